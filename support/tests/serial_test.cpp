// The one-port serial helpers over pseudo-terminal pairs below a temporary VELMORA_ROOT, and the
// settings edits on a bare termios record (a pty keeps speed, stop bits and flow flags, but
// forces 8 data bits without parity on its own record).
#include "serial.h"
#include "serial_termios.h"

#include "ptypair.h"
#include "testkit.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace sd = velmora::serialdetail;

// The count includes the "." and ".." entries and the descriptor that opendir itself uses, so only
// the difference between two calls has a meaning.
int openFdCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Terminal settings belong to the device and not to one descriptor, so reading them through the
// test's own slave descriptor shows what the helpers set through theirs. If the read fails, the
// record stays all zero.
termios settingsOf(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be set before a test opens a port by number, since that path is built below this
        // root.
        setenv("VELMORA_ROOT", root.path().c_str(), 1);
        ASSERT_TRUE(pty.ok());
    }
    void TearDown() override {
        // The helpers take no handle and keep the one open port between calls, so a port left open
        // by one test would still be there in the next.
        SerialClose();
        unsetenv("VELMORA_ROOT");
    }
    testkit::TempRoot root;
    testkit::PtyPair pty;
};

TEST_F(SerialPort, OpensByNumberBelowRootAndMovesBytesBothWays) {
    ASSERT_TRUE(pty.linkAs(root / "dev/ttyS1"));
    testkit::writeAll(pty.master(), "stale");
    // Waits until all 5 bytes are queued on the slave side. Bytes arriving after the open would
    // not be discarded by it, and the check further down would fail.
    ASSERT_TRUE(testkit::waitFor(
        [&] {
            int n = 0;
            return ioctl(pty.slave(), FIONREAD, &n) == 0 && n == 5;
        },
        1s));
    const int fd = SerialOpen(1, "");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SerialOpen(1, ""), fd) << "a second open keeps the open descriptor";

    char buf[16];
    EXPECT_EQ(SerialNonBlockRead(buf, sizeof buf), -1) << "input pending at open is discarded";

    // The third byte is zero, so the length is given explicitly here and again for the expected
    // string; a C string would end after two bytes.
    EXPECT_EQ(SerialWrite("\x01\x03\x00\x10", 4), 4);
    EXPECT_EQ(testkit::readFor(pty.master(), 4, 1s), std::string("\x01\x03\x00\x10", 4));

    testkit::writeAll(pty.master(), "abc");
    ASSERT_TRUE(testkit::waitFor([] { return SerialDataInInputQueue() == 3; }, 1s));
    // The call returns the 3 bytes that wait and does not hold out for a full buffer of 16.
    EXPECT_EQ(SerialBlockRead(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_GE(SerialDataInOutputQueue(), 0);

    testkit::writeAll(pty.master(), "xy");
    ASSERT_TRUE(testkit::waitFor([] { return SerialDataInInputQueue() == 2; }, 1s));
    EXPECT_EQ(SerialNonBlockRead(buf, sizeof buf), 2);
    EXPECT_EQ(SerialNonBlockRead(buf, sizeof buf), -1);

    EXPECT_EQ(SerialClose(), 0);
    EXPECT_EQ(SerialWrite("z", 1), -1) << "closed port";
    // Closing again is no error here, although a write to the closed port is.
    EXPECT_EQ(SerialClose(), 0);
}

TEST_F(SerialPort, OpensByNameWhateverThePortNumber) {
    // Port number 1 has no device below the root in this test, so the open can only succeed
    // through the name.
    ASSERT_GE(SerialOpen(1, pty.slavePath().c_str()), 0);
    EXPECT_EQ(SerialWrite("n", 1), 1);
    EXPECT_EQ(testkit::readFor(pty.master(), 1, 1s), "n");
}

TEST_F(SerialPort, MissingDeviceGivesMinus2AndLeavesNoPort) {
    EXPECT_EQ(SerialOpen(4, ""), -2);
    EXPECT_EQ(SerialOpen(0, (root / "dev/nothing").c_str()), -2);
    EXPECT_EQ(SerialWrite("z", 1), -1);
}

TEST_F(SerialPort, RawSettingsAtOpenAndOldSettingsBackAtClose) {
    // The echo, line and translation modes are switched on first, so that both the raw mode at
    // open and the return of the old settings at close are real changes.
    termios cooked = settingsOf(pty.slave());
    cooked.c_lflag |= ICANON | ECHO;
    cooked.c_oflag |= OPOST;
    cooked.c_iflag |= ICRNL;
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &cooked), 0);

    ASSERT_GE(SerialOpen(0, pty.slavePath().c_str()), 0);
    const termios t = settingsOf(pty.slave());
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_iflag, 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    // With VMIN 1 and VTIME 0 a blocking read waits for at least one byte and has no time limit.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    SerialClose();
    const termios back = settingsOf(pty.slave());
    EXPECT_TRUE(back.c_lflag & ICANON);
    EXPECT_TRUE(back.c_lflag & ECHO);
}

TEST_F(SerialPort, SettersApplyToThePort) {
    ASSERT_GE(SerialOpen(0, pty.slavePath().c_str()), 0);
    // A rate that is not in the standard list goes up to the next one: 14400 becomes 19200 and
    // 100000 becomes 115200. Zero and negative values end at the lowest rate, 50, and anything
    // above 921600 stays at 921600.
    struct {
        int baud;
        speed_t line;
    } speeds[] = {{9600, B9600}, {0, B50},         {100000, B115200}, {14400, B19200},
                  {50, B50},     {921600, B921600}, {2000000, B921600}, {-5, B50}};
    for (const auto &c : speeds) {
        EXPECT_EQ(SerialSetSpeed(c.baud), 0);
        const termios t = settingsOf(pty.slave());
        EXPECT_EQ(cfgetospeed(&t), c.line) << c.baud;
        EXPECT_EQ(cfgetispeed(&t), c.line) << c.baud;
    }

    // Two stop bits show as CSTOPB, parity mode 1 as INPCK. The second call must clear both again,
    // since the settings carry over from call to call.
    EXPECT_EQ(SerialSetParam(1, 8, 2), 0);
    EXPECT_TRUE(settingsOf(pty.slave()).c_cflag & CSTOPB);
    EXPECT_TRUE(settingsOf(pty.slave()).c_iflag & INPCK);
    EXPECT_EQ(SerialSetParam(0, 8, 1), 0);
    EXPECT_FALSE(settingsOf(pty.slave()).c_cflag & CSTOPB);
    EXPECT_FALSE(settingsOf(pty.slave()).c_iflag & INPCK);

    EXPECT_EQ(SerialFlowControl(1), 0);
    EXPECT_TRUE(settingsOf(pty.slave()).c_cflag & CRTSCTS);
    EXPECT_EQ(SerialFlowControl(2), 0);
    EXPECT_EQ(settingsOf(pty.slave()).c_iflag & (IXON | IXOFF | IXANY), tcflag_t(IXON | IXOFF | IXANY));
    const termios before = settingsOf(pty.slave());
    // An unknown mode is refused with -3 before the port is touched, which the comparison of both
    // flag words confirms.
    EXPECT_EQ(SerialFlowControl(5), -3);
    const termios after = settingsOf(pty.slave());
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(SerialFlowControl(0), 0);
    EXPECT_FALSE(settingsOf(pty.slave()).c_cflag & CRTSCTS);
    EXPECT_EQ(settingsOf(pty.slave()).c_iflag & (IXON | IXOFF | IXANY), 0u);
}

TEST_F(SerialPort, FlushAndFlushingWriteDropUnreadInput) {
    ASSERT_GE(SerialOpen(0, pty.slavePath().c_str()), 0);
    char buf[8];
    testkit::writeAll(pty.master(), "old");
    // The bytes must have arrived before the flush, or they would come in after it and make the
    // next read succeed.
    ASSERT_TRUE(testkit::waitFor([] { return SerialDataInInputQueue() == 3; }, 1s));
    EXPECT_EQ(FlushPort(), 0);
    EXPECT_EQ(SerialNonBlockRead(buf, sizeof buf), -1);

    testkit::writeAll(pty.master(), "late");
    ASSERT_TRUE(testkit::waitFor([] { return SerialDataInInputQueue() == 4; }, 1s));
    // Only unread input is thrown away; the request itself must still reach the other side. This
    // keeps a late answer from being taken for the reply to the new request.
    EXPECT_EQ(SerialWriteFlushInput("req", 3), 3);
    EXPECT_EQ(testkit::readFor(pty.master(), 3, 1s), "req");
    EXPECT_EQ(SerialNonBlockRead(buf, sizeof buf), -1);
}

TEST_F(SerialPort, OpenPrintHandleNamesThePort) {
    ASSERT_TRUE(pty.linkAs(root / "dev/ttyS3"));
    testing::internal::CaptureStdout();
    const int fd = SerialOpenPrintHandle(3, "");
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(out, "\n Serial Port Handle is " + std::to_string(fd) + " , port=3");
    SerialClose();

    testing::internal::CaptureStdout();
    // With a device name the number plays no part, and the line reports port 0 although 3 was
    // passed.
    const int fd2 = SerialOpenPrintHandle(3, pty.slavePath().c_str());
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n Serial Port Handle is " + std::to_string(fd2) + " , port=0");
}

TEST_F(SerialPort, InterfaceModeRequests) {
    // No "/dev/ttyM2": the device cannot be opened.
    EXPECT_EQ(SerialSetMode(2, 0), -2);
    EXPECT_EQ(SerialGetMode(2), -2);

    // A device without the requests (a pty): opened for the request, refused, closed again.
    ASSERT_TRUE(pty.linkAs(root / "dev/ttyM2"));
    const int fds = openFdCount();
    // -1 stands for a device that opened but refused the request, -2 above for one that could not
    // be opened at all. The equal descriptor count shows that the temporary open is undone on the
    // refusal.
    EXPECT_EQ(SerialSetMode(2, 0), -1);
    EXPECT_EQ(SerialGetMode(2), -1);
    EXPECT_EQ(openFdCount(), fds);
    EXPECT_EQ(SerialWrite("z", 1), -1) << "no port was left open";

    // With a port open the request goes to it, and the port stays open.
    ASSERT_GE(SerialOpen(0, pty.slavePath().c_str()), 0);
    ASSERT_TRUE(testkit::exists(root / "dev/ttyM2"));
    // With the device gone, an attempt to open it would give -2, so the -1 below can only come
    // from the port that is already open.
    unlink((root / "dev/ttyM2").c_str());
    EXPECT_EQ(SerialSetMode(2, 1), -1) << "the open port was asked, not the missing device";
    EXPECT_EQ(SerialWrite("k", 1), 1);
    EXPECT_EQ(testkit::readFor(pty.master(), 1, 1s), "k");
}

// The record edits themselves, including what a pty does not keep.
TEST(SerialSettings, ParityDataAndStopBits) {
    struct Case {
        int parity, dataBits, stopBits;
        tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
    };
    // Stop value 0 has no single outcome: the row 4,8,0 ends with CSTOPB set and the row 3,5,0
    // with it clear. A zero in the iflag columns means that nothing is checked there, as for
    // parity 2 and 3.
    const Case cases[] = {
        {2, 7, 1, PARENB | CS7, PARODD | CSTOPB, 0, 0},
        {4, 8, 1, CS8, PARENB | CSTOPB, 0, INPCK},
        {4, 8, 0, CS8 | CSTOPB, PARENB, 0, INPCK},
        {1, 6, 2, PARENB | PARODD | CS6 | CSTOPB, 0, INPCK, 0},
        {3, 5, 0, CS5, PARENB | CSTOPB, 0, 0},
        {0, 8, 2, CS8 | CSTOPB, PARENB, 0, INPCK},
    };
    for (const auto &c : cases) {
        termios t;
        sd::rawSettings(t);
        // Set in advance, so that rows expecting one stop bit prove that the flag is really
        // cleared.
        t.c_cflag |= CSTOPB;
        sd::setParam(t, c.parity, c.dataBits, c.stopBits);
        const std::string tag = std::to_string(c.parity) + "," + std::to_string(c.dataBits) + "," +
                                std::to_string(c.stopBits);
        EXPECT_EQ(t.c_cflag & c.cflagSet, c.cflagSet) << tag;
        EXPECT_EQ(t.c_cflag & c.cflagClear, 0u) << tag;
        EXPECT_EQ(t.c_iflag & c.iflagSet, c.iflagSet) << tag;
        EXPECT_EQ(t.c_iflag & c.iflagClear, 0u) << tag;
        // The character size is a field of two bits and not a set of separate flags. CS8 contains
        // the bits of CS6, so the check of the set flags alone would pass with the wrong size.
        EXPECT_EQ(t.c_cflag & CSIZE, c.cflagSet & CSIZE) << tag << ": one character size only";
    }
}

TEST(SerialSettings, EvenParityKeepsTheInputCheckAndBadValuesChangeNothing) {
    termios t;
    sd::rawSettings(t);
    sd::setParam(t, 1, 8, 1);
    // Going from odd to even must drop PARODD but leave the input check that the first call
    // switched on.
    sd::setParam(t, 2, 8, 1);
    EXPECT_TRUE(t.c_iflag & INPCK);
    EXPECT_FALSE(t.c_cflag & PARODD);

    termios u;
    sd::rawSettings(u);
    sd::setParam(u, 2, 7, 2);
    const termios before = u;
    // None of the three values is valid in either call. The record already holds parity, 7 data
    // bits and 2 stop bits, so a fall back to some default would show.
    sd::setParam(u, 9, 9, 9);
    sd::setParam(u, -1, 4, 3);
    EXPECT_EQ(u.c_cflag, before.c_cflag);
    EXPECT_EQ(u.c_iflag, before.c_iflag);
    EXPECT_FALSE(sd::setFlow(u, 3));
    EXPECT_EQ(u.c_cflag, before.c_cflag);
}

}  // namespace
