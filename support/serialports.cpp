// The DNP3 master's serial ports: a descriptor and the saved and current settings per port
// number. Used by the master's worker thread (set up before it starts, in qorInit).
#include "serialports.h"

#include "rootpath.h"
#include "serial_termios.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velmora::serialports {

namespace {

namespace sd = velmora::serialdetail;

// Keeps a table of ports indexed by port number, each with its own descriptor and settings, so a
// change to one leaves the others alone. A slot is free while its fd is -1. SerialOpen fills a
// slot, the setters edit its newtio and push that to the device, and SerialClose restores the
// saved settings and frees the slot. Reads, writes and setters look the port up first and stop
// with a negative result when it is closed.
struct Port {
    int fd = -1;
    bool haveOld = false;
    termios oldtio{};
    termios newtio{};
};

std::array<Port, kMaxPorts> fd_map;

// Leaves both the range check and the open check to FindFD, so a pointer returned here is inside
// the table and has an open descriptor.
Port *openPort(int port) {
    if (FindFD(port) < 0)
        return nullptr;
    return &fd_map[static_cast<size_t>(port)];
}

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

int FindFD(int port) {
    if (port < 0 || port >= kMaxPorts)
        return -1;
    return fd_map[static_cast<size_t>(port)].fd;
}

int SerialOpen(int port) {
    // An open port is refused, where the one-port form returns its descriptor. Opening it again
    // would lose that descriptor and save the settings in force over the original ones.
    if (port < 0 || port >= kMaxPorts || fd_map[static_cast<size_t>(port)].fd >= 0)
        return -2;
    char fixed[32];
    std::snprintf(fixed, sizeof fixed, "/dev/ttyS%d", port);
    Port &p = fd_map[static_cast<size_t>(port)];
    const int fd = sd::openRaw(velmora::systemPath(fixed).c_str(), p.oldtio, p.haveOld, p.newtio);
    // openRaw touches the slot's settings only once the device is open, and fd is stored last, so
    // a failed open leaves the slot free.
    if (fd < 0)
        return -2;
    p.fd = fd;
    std::printf("\n Serial Port Handle is %d , port=%d", fd, port);
    return fd;
}

int SerialWrite(int port, const void *buf, int len) {
    const int fd = FindFD(port);
    if (fd < 0)
        return fd;
    if (len < 0 || (!buf && len > 0))
        return -1;
    return static_cast<int>(write(fd, buf, static_cast<size_t>(len)));
}

int SerialNonBlockRead(int port, void *buf, int n) {
    const int fd = FindFD(port);
    if (fd < 0)
        return fd;
    if (n < 0 || !buf)
        return -1;
    // The flag stays set until the port is closed, so writes after the first read do not wait
    // either and may accept fewer than len bytes.
    setNonBlocking(fd);
    return static_cast<int>(read(fd, buf, static_cast<size_t>(n)));
}

int SerialBlockRead(int port, void *buf, int n) { return SerialNonBlockRead(port, buf, n); }

int SerialClose(int port) {
    Port *p = openPort(port);
    if (!p)
        return -1;
    sd::closeRestoring(p->fd, p->oldtio, p->haveOld);
    // From here FindFD gives -1 for this number, and SerialOpen accepts it again.
    p->fd = -1;
    p->haveOld = false;
    return 0;
}

int SerialDataInInputQueue(int port) {
    const int fd = FindFD(port);
    return fd < 0 ? fd : sd::queuedBytes(fd, FIONREAD);
}

int SerialDataInOutputQueue(int port) {
    const int fd = FindFD(port);
    return fd < 0 ? fd : sd::queuedBytes(fd, TIOCOUTQ);
}

int SerialFlowControl(int port, int type) {
    Port *p = openPort(port);
    if (!p)
        return -1;
    if (!sd::setFlow(p->newtio, type))
        return -3;
    tcflush(p->fd, TCIFLUSH);
    tcsetattr(p->fd, TCSANOW, &p->newtio);
    return 0;
}

int SerialSetSpeed(int port, int baud) {
    Port *p = openPort(port);
    if (!p)
        return -1;
    // Input already received is kept here, while the flow and format setters discard it.
    sd::setSpeed(p->newtio, baud);
    tcsetattr(p->fd, TCSANOW, &p->newtio);
    return 0;
}

int SerialSetParam(int port, int parity, int dataBits, int stopBits) {
    Port *p = openPort(port);
    if (!p)
        return -1;
    sd::setParam(p->newtio, parity, dataBits, stopBits);
    tcflush(p->fd, TCIFLUSH);
    tcsetattr(p->fd, TCSANOW, &p->newtio);
    return 0;
}

int SerialSetMode(int port, unsigned int mode) {
    // For a closed port FindFD gives -1, and modeRequest then opens the "/dev/ttyM%d" device for
    // this one request, so the mode can be set without SerialOpen.
    return sd::modeRequest(FindFD(port), port, sd::kSetModeRequest, &mode);
}

int SerialGetMode(int port) {
    unsigned int mode = 0;
    const int r = sd::modeRequest(FindFD(port), port, sd::kGetModeRequest, &mode);
    return r < 0 ? r : static_cast<int>(mode);
}

int FlushPort(int port) {
    const int fd = FindFD(port);
    if (fd < 0)
        return fd;
    tcflush(fd, TCIOFLUSH);
    return 0;
}

}  // namespace velmora::serialports
