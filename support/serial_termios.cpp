// Terminal-settings edits of the serial units and the interface-mode requests of "/dev/ttyM%d".
#include "serial_termios.h"

#include "rootpath.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::serialdetail {

namespace {

// Turns plain numbers into termios bits and carries out the device calls for the serial units,
// holding no port state: callers pass in the descriptor and the settings. The setters change the
// structure in memory only, so the caller has to follow them with tcsetattr. rawSettings clears
// everything and so has to come before them; openRaw does that and applies the result. Speed,
// format and flow edit separate bits and can follow in any order.
struct SpeedEntry {
    int baud;
    speed_t line;
};

// Requested value to line speed: every speed the target kernels offer up to 921600.
constexpr std::array<SpeedEntry, 23> kSpeeds{{
    {0, B0},           {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},       {1200, B1200},
    {1800, B1800},     {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600},
}};

}  // namespace

void rawSettings(termios &tio) {
    // Zeroing leaves the input, output and local flags off: no echo, no line editing and no
    // newline translation, so binary frames pass unchanged.
    std::memset(&tio, 0, sizeof tio);
    tio.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    // With these two values a blocking read waits without a time limit for the first byte, then
    // returns what is there.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

void setSpeed(termios &tio, int baud) {
    // B0 (hang up) is never selected: the search starts at 50.
    const SpeedEntry *pick = nullptr;
    // The table ascends, so the first entry not below baud is the closest one at or above it:
    // 10000 gives 19200, 9600 gives itself, and a negative value gives 50.
    for (size_t i = 1; i < kSpeeds.size(); ++i) {
        if (kSpeeds[i].baud >= baud) {
            pick = &kSpeeds[i];
            break;
        }
    }
    if (!pick) {
        pick = &kSpeeds.back();
        std::printf("\n Serial speed %d is above %d, using %d", baud, pick->baud, pick->baud);
    }
    cfsetispeed(&tio, pick->line);
    cfsetospeed(&tio, pick->line);
}

void setParam(termios &tio, int parity, int dataBits, int stopBits) {
    switch (parity) {
    case 0:
        tio.c_cflag &= ~PARENB;
        tio.c_iflag &= ~INPCK;
        break;
    case 1:
        tio.c_cflag |= PARENB | PARODD;
        tio.c_iflag |= INPCK;
        break;
    case 2:
        tio.c_cflag |= PARENB;
        tio.c_cflag &= ~PARODD;
        break;
    case 3:  // "space"
        tio.c_cflag &= ~(PARENB | CSTOPB);
        break;
    case 4:  // "mark"
        tio.c_cflag &= ~PARENB;
        tio.c_cflag |= CSTOPB;
        tio.c_iflag &= ~INPCK;
        break;
    default:
        break;
    }
    constexpr std::array<tcflag_t, 4> kSizes{CS5, CS6, CS7, CS8};
    if (dataBits >= 5 && dataBits <= 8) {
        // The size is a field of several bits, so the old value has to be cleared first. dataBits
        // 7 takes index 2, CS7; a value outside 5..8 keeps the present size.
        tio.c_cflag &= ~CSIZE;
        tio.c_cflag |= kSizes[dataBits - 5];
    }
    if (stopBits == 1)
        tio.c_cflag &= ~CSTOPB;
    else if (stopBits == 2)
        tio.c_cflag |= CSTOPB;
}

bool setFlow(termios &tio, int type) {
    switch (type) {
    case 0:
        tio.c_cflag &= ~CRTSCTS;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        return true;
    case 1:
        tio.c_cflag |= CRTSCTS;
        return true;
    case 2:
        tio.c_iflag |= IXON | IXOFF | IXANY;
        return true;
    default:
        return false;
    }
}

int openRaw(const char *path, termios &oldtio, bool &haveOld, termios &newtio) {
    // O_CLOEXEC keeps programs started by this process from inheriting the port.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Has to come before the raw settings are applied, or the port's own would be lost. When it
    // fails, haveOld keeps closeRestoring from applying an oldtio that was not filled.
    haveOld = tcgetattr(fd, &oldtio) == 0;
    rawSettings(newtio);
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &newtio);
    return fd;
}

void closeRestoring(int fd, const termios &oldtio, bool haveOld) {
    if (haveOld)
        tcsetattr(fd, TCSANOW, &oldtio);
    close(fd);
}

int queuedBytes(int fd, unsigned long request) {
    int n = 0;
    // A descriptor of -1 makes ioctl fail, so a closed port gives -1 as well.
    return ioctl(fd, request, &n) < 0 ? -1 : n;
}

int modeRequest(int openFd, int port, unsigned long request, unsigned int *mode) {
    int fd = openFd;
    if (fd < 0) {
        char fixed[32];
        std::snprintf(fixed, sizeof fixed, "/dev/ttyM%d", port);
        const std::string path = systemPath(fixed);
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return -2;
    }
    const int r = ioctl(fd, request, mode);
    // Closes only a descriptor opened above; the caller's open port stays open.
    if (fd != openFd)
        close(fd);
    return r;
}

}  // namespace velmora::serialdetail
