// The DNP3 outstation library loaded as the kernel loads it, served to a raw test master over
// TCP on 127.0.0.1 and over a pseudo-terminal: link services, foreign frames, the master IP
// filter, the no-communication time-outs and the master-online tag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "dnp3_testutil.h"
#include "dnps_peer.h"
#include "testkit.h"

using dnp3test::Bytes;
using dnp3test::hex;
using dnpstest::Host;
using dnpstest::masterFrame;
using dnpstest::Peer;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kOutstation = 4;
constexpr uint16_t kMaster = 3;
const Bytes kRead = hex("C0 C1 01 3C 01 06");

std::vector<std::string> tcpParams(int port, const std::string &extra = "") {
    std::vector<std::string> p = {"PhysicalLayer=TCP", "TCPIPPort=" + std::to_string(port), "SlaveAddress=4",
                                  "MasterAddress=3", "PhysicalLayerScanTime=5"};
    if (!extra.empty())
        p.push_back(extra);
    return p;
}

Bytes toMaster(uint8_t ctrl) { return masterFrame(ctrl, kMaster, kOutstation); }

}  // namespace

TEST(DnpsE2e, TcpLinkServices) {
    const int port = testkit::freeTcpPort();
    Host host(tcpParams(port, "MasterIPAddress=127.0.0.1"), {"10:0:0:0"});
    EXPECT_EQ(host.readTag(0), 0.0);
    Peer master = Peer::tcp(port, 3s);
    ASSERT_TRUE(master.ok());
    ASSERT_TRUE(testkit::waitFor([&] { return host.readTag(0) == 1.0; }, 3s));

    std::vector<Bytes> all;
    struct Step {
        const char *what;
        Bytes in;
        std::vector<Bytes> answers;
    } steps[] = {
        {"link status", masterFrame(0xC9, kOutstation, kMaster), {hex("05 64 05 0B 03 00 04 00 7F 66")}},
        {"reset", masterFrame(0xC0, kOutstation, kMaster), {toMaster(0x00)}},
        {"confirmed data", masterFrame(0xF3, kOutstation, kMaster, kRead),
         {toMaster(0x00), masterFrame(0x44, kMaster, kOutstation, hex("C0 C1 81 00 00"))}},
        {"the same again", masterFrame(0xF3, kOutstation, kMaster, kRead), {toMaster(0x00)}},
        {"test link", masterFrame(0xD2, kOutstation, kMaster), {toMaster(0x00)}},
        {"for another outstation", masterFrame(0xC9, 9, kMaster), {}},
        {"from another master", masterFrame(0xC9, kOutstation, 8), {}},
        {"broadcast link status", masterFrame(0xC9, 0xFFFF, kMaster), {toMaster(0x0B)}},
    };
    for (const Step &s : steps) {
        master.send(s.in);
        const auto got = master.frames(s.answers.size() + 1, s.answers.empty() ? 300ms : 1000ms);
        EXPECT_EQ(got, s.answers) << s.what;
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_TRUE(host.waitForOutput("\n NotFor me _FrameRTUAdd =9 ", 2s)) << host.output();
    EXPECT_TRUE(host.waitForOutput("\n DNP3  Connected to 127.0.0.1", 1s));
    EXPECT_EQ(dnp3test::tsharkCheck(all, false), "");

    // The master goes: the online tag drops and the next master is served.
    master.close();
    ASSERT_TRUE(testkit::waitFor([&] { return host.readTag(0) == 0.0; }, 3s));
    EXPECT_TRUE(host.waitForOutput("\n Connection closed .Read Error .", 1s));
    Peer next = Peer::tcp(port, 3s);
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(testkit::waitFor([&] { return host.readTag(0) == 1.0; }, 3s));
    next.send(masterFrame(0xC9, kOutstation, kMaster));
    EXPECT_EQ(next.frames(1, 1s), std::vector<Bytes>{toMaster(0x0B)});
}

TEST(DnpsE2e, MasterFromAnotherAddressIsRefused) {
    const int port = testkit::freeTcpPort();
    Host host(tcpParams(port, "MasterIPAddress=127.0.0.2"), {"10:0:0:0"});
    Peer master = Peer::tcp(port, 3s);
    ASSERT_TRUE(master.ok());
    EXPECT_TRUE(master.closedWithin(2s));
    EXPECT_TRUE(host.waitForOutput("\n Not Valid Master is trying to connect . ", 2s)) << host.output();
    EXPECT_EQ(host.readTag(0), 0.0);
    // The listener was made anew and still refuses.
    Peer again = Peer::tcp(port, 3s);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.closedWithin(2s));
}

// The wall clock runs 50 times faster for the host, so 30 s of silence pass in 0.6 s.
TEST(DnpsE2e, SilentMasterIsDroppedAfterNoCommTimeout) {
    const int port = testkit::freeTcpPort();
    Host host(tcpParams(port, "NoCommTimeout=30"), {"10:0:0:0"}, {"faketime", "-f", "+0 x50"});
    Peer master = Peer::tcp(port, 3s);
    ASSERT_TRUE(master.ok());
    ASSERT_TRUE(testkit::waitFor([&] { return host.readTag(0) == 1.0; }, 3s));
    EXPECT_TRUE(master.closedWithin(5s));
    EXPECT_TRUE(host.waitForOutput("\n Connection closed . ", 1s)) << host.output();
    EXPECT_TRUE(testkit::waitFor([&] { return host.readTag(0) == 0.0; }, 2s));
    Peer next = Peer::tcp(port, 3s);
    ASSERT_TRUE(next.ok());
    next.send(masterFrame(0xC9, kOutstation, kMaster));
    EXPECT_EQ(next.frames(1, 1s), std::vector<Bytes>{toMaster(0x0B)});
}

TEST(DnpsE2e, NoCommTimeoutZeroKeepsAnIdleMaster) {
    const int port = testkit::freeTcpPort();
    Host host(tcpParams(port, "NoCommTimeout=0"), {"10:0:0:0"}, {"faketime", "-f", "+0 x50"});
    Peer master = Peer::tcp(port, 3s);
    ASSERT_TRUE(master.ok());
    EXPECT_FALSE(master.closedWithin(2s));  // 100 s on the host's clock
    EXPECT_EQ(host.readTag(0), 1.0);
}

TEST(DnpsE2e, SerialLine) {
    int masterFd = -1, slaveFd = -1;
    char name[128];
    ASSERT_EQ(openpty(&masterFd, &slaveFd, name, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(masterFd, &raw);
    cfmakeraw(&raw);
    tcsetattr(masterFd, TCSANOW, &raw);
    Host host({"PhysicalLayer=RS232", std::string("COMPortName=") + name, "SlaveAddress=4", "MasterAddress=3",
               "PhysicalLayerScanTime=5", "NoCommTimeout=60"},
              {"10:0:0:0"});
    EXPECT_TRUE(host.waitForOutput("\n dnps Serial Port is opened . ", 2s)) << host.output();
    // No byte since start: reported once, and the master counts as not connected.
    EXPECT_TRUE(host.waitForOutput("\n Connection closed . Timeout1", 2s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.countOutput("\n Connection closed . Timeout1"), 1);
    EXPECT_EQ(host.readTag(0), 0.0);
    Peer line(masterFd);
    line.send(masterFrame(0xC9, kOutstation, kMaster));
    EXPECT_EQ(line.frames(1, 2s), std::vector<Bytes>{toMaster(0x0B)});
    EXPECT_TRUE(testkit::waitFor([&] { return host.readTag(0) == 1.0; }, 2s));
    line.send(masterFrame(0xC0, kOutstation, kMaster));
    EXPECT_EQ(line.frames(1, 2s), std::vector<Bytes>{toMaster(0x00)});
    close(slaveFd);
}

TEST(DnpsE2e, SerialPortThatCannotBeOpened) {
    Host host({"PhysicalLayer=RS232", "COMPortName=/nonexistent/tty", "PhysicalLayerScanTime=5"}, {"10:0:0:0"});
    EXPECT_TRUE(host.waitForOutput("\n host init 1", 2s)) << host.output();
    EXPECT_NE(host.output().find("\n Error in Opening Serial Port"), std::string::npos);
}
