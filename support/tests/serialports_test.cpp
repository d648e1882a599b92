// The DNP3 master's eight-port serial helpers over pseudo-terminal pairs below a temporary root.
#include "serialports.h"

#include "ptypair.h"
#include "testkit.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <termios.h>

namespace {

using namespace std::chrono_literals;
namespace sp = velmora::serialports;

// The two pairs stand in as ports 0 and 5 below the root; every other number in range has no
// device, which the refusal tests depend on.
class SerialPorts : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELMORA_ROOT", root.path().c_str(), 1);
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_TRUE(a.linkAs(root / "dev/ttyS0"));
        ASSERT_TRUE(b.linkAs(root / "dev/ttyS5"));
    }
    void TearDown() override {
        // Goes over all the ports, opened or not, because the descriptors outlive a single test.
        // On a port that is not open the close merely returns -1.
        for (int p = 0; p < sp::kMaxPorts; ++p)
            sp::SerialClose(p);
        unsetenv("VELMORA_ROOT");
    }
    // Opens through the helper and keeps the line it prints in printed, which each call
    // overwrites, so a test must look at it before the next open.
    int open(int port) {
        testing::internal::CaptureStdout();
        const int fd = sp::SerialOpen(port);
        std::fflush(stdout);
        printed = testing::internal::GetCapturedStdout();
        return fd;
    }
    testkit::TempRoot root;
    testkit::PtyPair a, b;
    std::string printed;
};

TEST_F(SerialPorts, EachPortKeepsItsOwnDescriptorAndSettings) {
    const int fd0 = open(0);
    ASSERT_GE(fd0, 0);
    EXPECT_EQ(printed, "\n Serial Port Handle is " + std::to_string(fd0) + " , port=0");
    const int fd5 = open(5);
    ASSERT_GE(fd5, 0);
    EXPECT_EQ(sp::FindFD(0), fd0);
    EXPECT_EQ(sp::FindFD(5), fd5);

    // The ports get different speeds, stop bits and flow control, so a setting that lands on the
    // wrong port shows up in the records read below. 100000 is raised to 115200.
    EXPECT_EQ(sp::SerialSetSpeed(0, 19200), 0);
    EXPECT_EQ(sp::SerialSetSpeed(5, 100000), 0);
    EXPECT_EQ(sp::SerialSetParam(5, 0, 8, 2), 0);
    EXPECT_EQ(sp::SerialFlowControl(0, 1), 0);
    termios ta{}, tb{};
    tcgetattr(a.slave(), &ta);
    tcgetattr(b.slave(), &tb);
    EXPECT_EQ(cfgetospeed(&ta), speed_t(B19200));
    EXPECT_EQ(cfgetospeed(&tb), speed_t(B115200));
    EXPECT_FALSE(ta.c_cflag & CSTOPB);
    EXPECT_TRUE(tb.c_cflag & CSTOPB);
    EXPECT_TRUE(ta.c_cflag & CRTSCTS);
    EXPECT_FALSE(tb.c_cflag & CRTSCTS);
    EXPECT_EQ(sp::SerialFlowControl(5, 7), -3);

    EXPECT_EQ(sp::SerialWrite(5, "five", 4), 4);
    EXPECT_EQ(sp::SerialWrite(0, "zero", 4), 4);
    EXPECT_EQ(testkit::readFor(b.master(), 4, 1s), "five");
    EXPECT_EQ(testkit::readFor(a.master(), 4, 1s), "zero");

    testkit::writeAll(b.master(), "in");
    ASSERT_TRUE(testkit::waitFor([] { return sp::SerialDataInInputQueue(5) == 2; }, 1s));
    char buf[8];
    // Data waits on port 5 at this moment, so the -1 proves that port 0 does not read from it.
    EXPECT_EQ(sp::SerialNonBlockRead(0, buf, sizeof buf), -1);
    EXPECT_EQ(sp::SerialBlockRead(5, buf, sizeof buf), 2);
    EXPECT_EQ(sp::SerialBlockRead(5, buf, sizeof buf), -1) << "the block read does not wait";
    EXPECT_GE(sp::SerialDataInOutputQueue(0), 0);

    testkit::writeAll(a.master(), "junk");
    ASSERT_TRUE(testkit::waitFor([] { return sp::SerialDataInInputQueue(0) == 4; }, 1s));
    EXPECT_EQ(sp::FlushPort(0), 0);
    EXPECT_EQ(sp::SerialNonBlockRead(0, buf, sizeof buf), -1);

    EXPECT_EQ(sp::SerialClose(0), 0);
    // Closing one port must free its own entry alone; port 5 keeps its descriptor.
    EXPECT_EQ(sp::FindFD(0), -1);
    EXPECT_EQ(sp::FindFD(5), fd5);
    EXPECT_GE(open(0), 0) << "a closed port opens again";
}

TEST_F(SerialPorts, RefusedOpensAndCallsOnClosedPorts) {
    const int fd0 = open(0);
    ASSERT_GE(fd0, 0);
    // Unlike the one-port SerialOpen, which returns the open descriptor again, a second open is
    // refused here, and the port stays usable.
    EXPECT_EQ(open(0), -2) << "already open";
    EXPECT_EQ(printed, "");
    EXPECT_EQ(sp::FindFD(0), fd0);
    EXPECT_EQ(sp::SerialWrite(0, "x", 1), 1);

    EXPECT_EQ(open(8), -2);
    EXPECT_EQ(open(-1), -2);
    EXPECT_EQ(open(3), -2) << "no device";

    char buf[4];
    EXPECT_EQ(sp::SerialWrite(3, "x", 1), -1);
    // Asks for two bytes but expects only the "x" written to port 0 earlier, so a byte sent by the
    // failed write to port 3 would be noticed.
    EXPECT_EQ(testkit::readFor(a.master(), 2, 100ms), "x") << "nothing reached another port";
    // 3 is a valid number that is not open, while 8 and -1 lie outside the range 0 to 7. The calls
    // must give the same -1 for both kinds, without using the number as an index first.
    for (int port : {3, 8, -1}) {
        EXPECT_EQ(sp::FindFD(port), -1);
        EXPECT_EQ(sp::SerialNonBlockRead(port, buf, sizeof buf), -1);
        EXPECT_EQ(sp::SerialSetSpeed(port, 9600), -1);
        EXPECT_EQ(sp::SerialSetParam(port, 0, 8, 1), -1);
        EXPECT_EQ(sp::SerialFlowControl(port, 0), -1);
        EXPECT_EQ(sp::FlushPort(port), -1);
        EXPECT_EQ(sp::SerialClose(port), -1);
        EXPECT_EQ(sp::SerialDataInInputQueue(port), -1);
    }
}

TEST_F(SerialPorts, InterfaceModeOnMissingAndOpenPorts) {
    // No device exists for port 1, so the request fails with -2 at the open.
    EXPECT_EQ(sp::SerialSetMode(1, 0), -2);
    EXPECT_EQ(sp::SerialGetMode(1), -2);
    ASSERT_GE(open(0), 0);
    EXPECT_EQ(sp::SerialSetMode(0, 0), -1) << "asked on the open pty, which has no such request";
    EXPECT_GE(sp::FindFD(0), 0);
}

}  // namespace
