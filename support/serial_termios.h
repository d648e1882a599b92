// Terminal-settings edits shared by the one-port and the eight-port serial units: raw mode, the
// speed table, parity/data/stop bits, flow control, and the interface-mode device requests.
#pragma once

#include <termios.h>

namespace velmora::serialdetail {

// Raw mode at 9600 baud, 8 data bits, receiver on, modem lines ignored, VMIN 1, VTIME 0.
void rawSettings(termios &tio);
// Picks the line speed for baud from the speed table and sets input and output speed.
void setSpeed(termios &tio, int baud);
// Parity (0 none, 1 odd, 2 even, 3 space, 4 mark), then data bits 5..8, then stop bits 1 or 2.
void setParam(termios &tio, int parity, int dataBits, int stopBits);
// 0 none, 1 RTS/CTS, 2 XON/XOFF; false (tio unchanged) for any other type.
bool setFlow(termios &tio, int type);

// Opens path for a port (read and write, not as controlling terminal), saves its settings in
// oldtio (haveOld false for a non-terminal), discards pending input and applies the raw settings
// kept in newtio. Returns the descriptor, or -1.
int openRaw(const char *path, termios &oldtio, bool &haveOld, termios &newtio);
// Restores the saved settings when there are any, and closes fd.
void closeRestoring(int fd, const termios &oldtio, bool haveOld);
// Bytes waiting in the driver's queue that request names (FIONREAD: received, TIOCOUTQ: not yet
// transmitted), or -1.
int queuedBytes(int fd, unsigned long request);

// The interface-mode requests of the "/dev/ttyM%d" serial driver.
constexpr unsigned long kSetModeRequest = 0x442;
constexpr unsigned long kGetModeRequest = 0x443;

// Makes request with mode on openFd when it is open (>= 0); otherwise opens "/dev/ttyM%d" for
// port (below VELMORA_ROOT) for this request only. Returns the request's result, or -2 when the
// device cannot be opened.
int modeRequest(int openFd, int port, unsigned long request, unsigned int *mode);

}  // namespace velmora::serialdetail
