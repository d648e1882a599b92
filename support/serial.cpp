// The one serial port of a driver library: its descriptor, the settings saved at open and the
// settings in force. Used by the library's worker thread only (after qorInit set it up).
#include "serial.h"

#include "rootpath.h"
#include "serial_termios.h"

#include <cstdio>
#include <string>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sd = velmora::serialdetail;

// Runs one port through file-wide state: opening fills the descriptor and both settings, the
// setters edit newtio in memory and push all of it to the port, and closing puts oldtio back.
// Because newtio accumulates, a new speed keeps the parity and flow control set before it. Opening
// the device resets newtio to the raw defaults, so speed, format and flow have to be set after
// that.
static int gFD = -1;
static termios oldtio;
static termios newtio;
static bool gHaveOld = false;  // oldtio holds the port's settings (false for a non-terminal)

static void applyNow() { tcsetattr(gFD, TCSANOW, &newtio); }

// Changes O_NONBLOCK alone and keeps the other status flags. The choice stays on the descriptor
// after the call, so each read sets the one it needs, and a later write runs in the mode the last
// read left.
static int setBlocking(bool blocking) {
    const int flags = fcntl(gFD, F_GETFL);
    if (flags < 0)
        return -1;
    return fcntl(gFD, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

int SerialOpen(int port, const char *name) {
    if (gFD >= 0)
        return gFD;
    std::string path;
    if (name && *name) {
        // A given name is used as it stands; the root directory goes before the numbered path
        // only.
        path = name;
    } else {
        char fixed[32];
        std::snprintf(fixed, sizeof fixed, "/dev/ttyS%d", port);
        path = velmora::systemPath(fixed);
    }
    const int fd = sd::openRaw(path.c_str(), oldtio, gHaveOld, newtio);
    if (fd < 0)
        return -2;
    gFD = fd;
    return fd;
}

int SerialOpenPrintHandle(int port, const char *name) {
    const int fd = SerialOpen(port, name);
    if (fd >= 0)
        std::printf("\n Serial Port Handle is %d , port=%d", fd, (name && *name) ? 0 : port);
    return fd;
}

int SerialWrite(const void *buf, int len) {
    if (len < 0 || (!buf && len > 0))
        return -1;
    return static_cast<int>(write(gFD, buf, static_cast<size_t>(len)));
}

int SerialWriteFlushInput(const void *buf, int len) {
    if (gFD >= 0)
        tcflush(gFD, TCIFLUSH);
    return SerialWrite(buf, len);
}

int SerialNonBlockRead(void *buf, int n) {
    if (n < 0 || !buf)
        return -1;
    setBlocking(false);
    return static_cast<int>(read(gFD, buf, static_cast<size_t>(n)));
}

int SerialBlockRead(void *buf, int n) {
    if (n < 0 || !buf)
        return -1;
    setBlocking(true);
    return static_cast<int>(read(gFD, buf, static_cast<size_t>(n)));
}

int SerialClose() {
    if (gFD < 0)
        return 0;
    sd::closeRestoring(gFD, oldtio, gHaveOld);
    gFD = -1;
    gHaveOld = false;
    return 0;
}

int SerialDataInInputQueue() { return sd::queuedBytes(gFD, FIONREAD); }

int SerialDataInOutputQueue() { return sd::queuedBytes(gFD, TIOCOUTQ); }

int SerialFlowControl(int type) {
    // An unknown type leaves before the flush, so waiting input is kept as well.
    if (!sd::setFlow(newtio, type))
        return -3;
    tcflush(gFD, TCIFLUSH);
    applyNow();
    return 0;
}

int SerialSetSpeed(int baud) {
    sd::setSpeed(newtio, baud);
    applyNow();
    return 0;
}

int SerialSetParam(int parity, int dataBits, int stopBits) {
    sd::setParam(newtio, parity, dataBits, stopBits);
    tcflush(gFD, TCIFLUSH);
    applyNow();
    return 0;
}

int SerialSetMode(int port, unsigned int mode) {
    return sd::modeRequest(gFD, port, sd::kSetModeRequest, &mode);
}

int SerialGetMode(int port) {
    unsigned int mode = 0;
    const int r = sd::modeRequest(gFD, port, sd::kGetModeRequest, &mode);
    // The mode itself comes back through the pointer; r only tells failure, so the -2 of a device
    // that cannot be opened is passed on.
    return r < 0 ? r : static_cast<int>(mode);
}

int FlushPort() {
    tcflush(gFD, TCIOFLUSH);
    return 0;
}
