// The serial port of a driver library: one port per library, opened by number ("/dev/ttyS%d")
// or by device path, in raw mode, with speed, frame format and flow control set by the library.
// Each library links its own copy, so each has its own port. Results: a descriptor or count,
// 0 for success, negative for failure (-2: the port cannot be opened).
#pragma once

// Opens name when it is not empty, else "/dev/ttyS%d" for port. A second call while the port
// is open returns the open descriptor.
int SerialOpen(int port, const char *name);
int SerialWrite(const void *buf, int len);
// Reads up to n waiting bytes; -1 when none waits.
int SerialNonBlockRead(void *buf, int n);
// Waits for at least one byte, reads up to n.
int SerialBlockRead(void *buf, int n);
// Restores the settings the port had at open and closes it; 0.
int SerialClose();
int SerialDataInInputQueue();
int SerialDataInOutputQueue();
// 0 none, 1 RTS/CTS, 2 XON/XOFF; -3 (nothing changed) for any other type.
int SerialFlowControl(int type);
// The first speed of the table at or above baud (0 gives 50; above 921600 gives 921600).
int SerialSetSpeed(int baud);
// parity 0 none, 1 odd, 2 even, 3 space, 4 mark; dataBits 5..8; stopBits 1 or 2.
int SerialSetParam(int parity, int dataBits, int stopBits);
// Interface mode of "/dev/ttyM%d" ports, on the open port or on "/dev/ttyM%d" for port opened
// for the request only: the request's result (-2 when the device cannot be opened).
int SerialSetMode(int port, unsigned int mode);
// The mode, or a negative result.
int SerialGetMode(int port);
// Discards unread input and untransmitted output; 0.
int FlushPort();

// Variants of single libraries.
// DNP3 outstation: SerialOpen that prints "\n Serial Port Handle is %d , port=%d" (port 0 when
// a name is given). Its non-waiting block read is SerialNonBlockRead.
int SerialOpenPrintHandle(int port, const char *name);
// IEC slave: discards the port's unread input, then writes.
int SerialWriteFlushInput(const void *buf, int len);
