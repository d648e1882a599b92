// Up to eight serial ports open at once ("/dev/ttyS0" to "/dev/ttyS7"), each named by its port
// number in every call: the DNP3 master's form of the serial helpers. Same settings as the
// one-port form; a call on a port that is not open returns FindFD's negative result.
#pragma once

namespace velmora::serialports {

constexpr int kMaxPorts = 8;  // port numbers 0..7 of the DNP3 master's channels

// The descriptor of port, or -1 when it is not open or outside 0..7.
int FindFD(int port);
// -2 when the port is open already, outside 0..7 or cannot be opened; prints
// "\n Serial Port Handle is %d , port=%d" and returns the descriptor.
int SerialOpen(int port);
int SerialWrite(int port, const void *buf, int len);
int SerialNonBlockRead(int port, void *buf, int n);
// Does not wait either (the descriptor is set non-blocking).
int SerialBlockRead(int port, void *buf, int n);
int SerialClose(int port);
int SerialDataInInputQueue(int port);
int SerialDataInOutputQueue(int port);
int SerialFlowControl(int port, int type);
int SerialSetSpeed(int port, int baud);
int SerialSetParam(int port, int parity, int dataBits, int stopBits);
int SerialSetMode(int port, unsigned int mode);
int SerialGetMode(int port);
int FlushPort(int port);

}  // namespace velmora::serialports
