// The DNP3 outstation library loaded as the kernel loads it, served to a raw test master over
// TCP on 127.0.0.1 and over a pseudo-terminal: link services, foreign frames, the master IP
// filter, the no-communication time-outs and the master-online tag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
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

// These have to agree with SlaveAddress and MasterAddress in the host's parameters, which the
// tests write out as text.
constexpr uint16_t kOutstation = 4;
constexpr uint16_t kMaster = 3;
// A class 0 read: transport byte C0 (single segment, sequence 0), application control C1 (single
// fragment, sequence 1), function 01 (READ), then group 60 variation 1 with qualifier 06, all
// points.
const Bytes kRead = hex("C0 C1 01 3C 01 06");

std::vector<std::string> tcpParams(int port, const std::string &extra = "") {
    std::vector<std::string> p = {"PhysicalLayer=TCP", "TCPIPPort=" + std::to_string(port), "SlaveAddress=4",
                                  "MasterAddress=3", "PhysicalLayerScanTime=5"};
    if (!extra.empty())
        p.push_back(extra);
    return p;
}

// A frame without data from the outstation to the master, used as an expected answer: control 0x00
// is the link ACK and 0x0B the link status.
Bytes toMaster(uint8_t ctrl) { return masterFrame(ctrl, kMaster, kOutstation); }

}  // namespace

// The steps share one connection and build on each other: the link reset comes before the first
// confirmed data, and the frame count bit carries over from step to step. 0xF3 has the bit set;
// sent again unchanged it is a repeat, which gets the ACK but no second response. 0xD2 then has
// the bit cleared, so it counts as new.
TEST(DnpsE2e, TcpLinkServices) {
    const int port = testkit::freeTcpPort();
    Host host(tcpParams(port, "MasterIPAddress=127.0.0.1"), {"10:0:0:0"});
    // Handle 0 is the first tag registered. This one reads 0 while no master is connected and 1
    // while one is.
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
        // Asks for one frame more than expected, so a surplus answer fails the comparison. Each
        // step therefore waits out its full time, 300 ms where silence is expected.
        const auto got = master.frames(s.answers.size() + 1, s.answers.empty() ? 300ms : 1000ms);
        EXPECT_EQ(got, s.answers) << s.what;
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_TRUE(host.waitForOutput("\n NotFor me _FrameRTUAdd =9 ", 2s)) << host.output();
    EXPECT_TRUE(host.waitForOutput("\n DNP3  Connected to 127.0.0.1", 1s));
    EXPECT_EQ(dnp3test::tsharkCheck(all, false), "");

    // The master goes: the online tag drops and the next master is served.
    master.close();
    // Waiting for 0 first makes sure that the 1 read further down belongs to the second connection
    // and is not left over from the first.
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
    // The prefix has exactly the three-part form the Host constructor recognises; any other form
    // would be run as a command in front of the host.
    Host host(tcpParams(port, "NoCommTimeout=30"), {"10:0:0:0"}, {"faketime", "-f", "+0 x50"});
    Peer master = Peer::tcp(port, 10s);
    ASSERT_TRUE(master.ok());
    ASSERT_TRUE(testkit::waitFor([&] { return host.readTag(0) == 1.0; }, 3s));
    // The limit of 5 s is measured on the test's own clock, which is not sped up, and leaves ample
    // room beyond the expected 0.6 s.
    EXPECT_TRUE(master.closedWithin(5s));
    EXPECT_TRUE(host.waitForOutput("\n Connection closed . ", 1s)) << host.output();
    EXPECT_TRUE(testkit::waitFor([&] { return host.readTag(0) == 0.0; }, 2s));
    Peer next = Peer::tcp(port, 3s);
    ASSERT_TRUE(next.ok());
    next.send(masterFrame(0xC9, kOutstation, kMaster));
    EXPECT_EQ(next.frames(1, 1s), std::vector<Bytes>{toMaster(0x0B)});
}

// Counterpart of the test above: at the same 50-fold speed the idle connection has to outlast more
// than three times the 30 s used there.
TEST(DnpsE2e, NoCommTimeoutZeroKeepsAnIdleMaster) {
    const int port = testkit::freeTcpPort();
    Host host(tcpParams(port, "NoCommTimeout=0"), {"10:0:0:0"}, {"faketime", "-f", "+0 x50"});
    Peer master = Peer::tcp(port, 10s);
    ASSERT_TRUE(master.ok());
    EXPECT_FALSE(master.closedWithin(2s));  // 100 s on the host's clock
    EXPECT_EQ(host.readTag(0), 1.0);
}

// The test keeps the master side of a pseudo-terminal and gives the host the name of the slave
// side as its serial port.
TEST(DnpsE2e, SerialLine) {
    int masterFd = -1, slaveFd = -1;
    char name[128];
    ASSERT_EQ(openpty(&masterFd, &slaveFd, name, nullptr, nullptr), 0);
    termios raw{};
    // Raw mode turns off echo and character translation. With echo on, the test would read back
    // its own frames, and bytes such as 0D could be changed on the way.
    tcgetattr(masterFd, &raw);
    cfmakeraw(&raw);
    tcsetattr(masterFd, TCSANOW, &raw);
    Host host({"PhysicalLayer=RS232", std::string("COMPortName=") + name, "SlaveAddress=4", "MasterAddress=3",
               "PhysicalLayerScanTime=5", "NoCommTimeout=60"},
              {"10:0:0:0"});
    EXPECT_TRUE(host.waitForOutput("\n dnps Serial Port is opened . ", 2s)) << host.output();
    // No byte since start: reported once, and the master counts as not connected.
    EXPECT_TRUE(host.waitForOutput("\n Connection closed . Timeout1", 2s));
    // The pause gives a repeated report time to appear before the lines are counted.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.countOutput("\n Connection closed . Timeout1"), 1);
    EXPECT_EQ(host.readTag(0), 0.0);
    // From here the Peer owns masterFd and closes it, so the test closes slaveFd alone.
    Peer line(masterFd);
    line.send(masterFrame(0xC9, kOutstation, kMaster));
    EXPECT_EQ(line.frames(1, 2s), std::vector<Bytes>{toMaster(0x0B)});
    EXPECT_TRUE(testkit::waitFor([&] { return host.readTag(0) == 1.0; }, 2s));
    line.send(masterFrame(0xC0, kOutstation, kMaster));
    EXPECT_EQ(line.frames(1, 2s), std::vector<Bytes>{toMaster(0x00)});
    // A class-0 poll is answered over the line as over TCP.
    line.send(masterFrame(0xC4, kOutstation, kMaster, hex("C0 C3 01 3C 01 06")));
    // The response repeats application sequence 3 from the request. It carries no objects, since
    // the sole tag registered is the master-online one.
    EXPECT_EQ(line.frames(1, 2s), std::vector<Bytes>{masterFrame(0x44, kMaster, kOutstation, hex("C0 C3 81 00 00"))});
    // Held open until now so that the slave side has at least one user throughout; on Linux,
    // reading the master side fails once the last one closes.
    close(slaveFd);
}

// qorInit still returns 1 here, so the failed open shows in the printed message and not in the
// return value.
TEST(DnpsE2e, SerialPortThatCannotBeOpened) {
    Host host({"PhysicalLayer=RS232", "COMPortName=/nonexistent/tty", "PhysicalLayerScanTime=5"}, {"10:0:0:0"});
    EXPECT_TRUE(host.waitForOutput("\n host init 1", 2s)) << host.output();
    EXPECT_NE(host.output().find("\n Error in Opening Serial Port"), std::string::npos);
}

namespace {

// The captures' outstation database: four points of every kind (addresses 0..3) and command
// targets for every control object of the captures.
struct CaptureDatabase {
    std::vector<std::string> tags;
    // Handles are taken to be positions in tags, which holds as long as the host hands them out in
    // order from 0. Seven kinds of four points come first, so these become 28, 32 and 36. Adding a
    // kind above moves them along.
    int firstCrob = 0, firstAnalogCmd = 0, firstFloatCmd = 0;
    CaptureDatabase() {
        // Adds four tags of one type whose start values rise by step: add(5, 2, 100, 100) gives
        // 100, 200, 300 and 400 at addresses 0 to 3, all in class 2.
        auto add = [&](int type, int cls, double init0, double step) {
            for (int a = 0; a < 4; ++a)
                tags.push_back(std::to_string(type) + ":" + std::to_string(a) + ":" + std::to_string(cls) + ":" +
                               std::to_string(init0 + step * a));
        };
        add(1, 1, 1, 0);  // binary inputs
        add(9, 1, 2, 0);  // double-bit inputs
        add(5, 2, 100, 100);
        add(8, 2, 31.5, 10.5);
        add(4, 3, 1000, 1000);
        add(2, 1, 0, 0);
        add(6, 2, 0, 0);
        firstCrob = static_cast<int>(tags.size());
        add(3, 0, 0, 0);
        firstAnalogCmd = static_cast<int>(tags.size());
        add(7, 0, 0, 0);
        firstFloatCmd = static_cast<int>(tags.size());
        add(12, 0, 0, 0);
    }
};

struct Replay {
    std::vector<Bytes> sent;      // our frames
    std::vector<Bytes> responses; // application fragments of our frames (single segments)
    // Requests that should have been answered but brought no frame within 1.5 s.
    int unanswered = 0;
};

// Sends every master frame of a capture in order; requests that want an answer wait for it.
Replay replay(Peer &master, const std::string &file) {
    Replay r;
    auto take = [&](const std::vector<Bytes> &frames) {
        for (const Bytes &f : frames) {
            r.sent.push_back(f);
            // Link function 4 is unconfirmed user data, which is how the outstation sends its
            // application data. ACKs and link status frames are kept in sent but have no fragment
            // to extract.
            if (f.size() > 12 && (f[3] & 0x0F) == 4) {
                Bytes data;
                // After the 10-byte header come blocks of up to 16 data bytes, each followed by a
                // 2-byte CRC. For 20 data bytes the frame has 34 bytes: the first block of 18
                // yields 16 and the second of 6 yields 4.
                for (size_t pos = 10; pos < f.size(); pos += 18) {
                    const size_t block = std::min<size_t>(18, f.size() - pos);
                    data.insert(data.end(), f.begin() + pos, f.begin() + pos + block - 2);
                }
                // Drops the transport byte, so index 0 of a response is the application control, 1
                // the function code, and 2 and 3 the two IIN bytes.
                r.responses.emplace_back(data.begin() + 1, data.end());
            }
        }
    };
    for (const auto &f : dnp3test::loadCapture(file)) {
        if (!f.fromMaster)
            continue;
        master.send(f.bytes);
        // Byte 12 is the application function code, after the 10-byte header, the transport byte
        // and the application control. Frames that carry no application data get -1.
        const int fc = f.bytes.size() > 12 ? f.bytes[12] : -1;
        // Function 0 is a confirm, and 6, 8 and 10 are the no-response forms of direct operate,
        // freeze and freeze-and-clear. Waiting for an answer to these would cost 1.5 s each and
        // count them as unanswered.
        const bool answered = fc > 0 && fc != 6 && fc != 8 && fc != 10;
        // An answered request returns at its first frame; a further one stays buffered in the Peer
        // for a later call. For the others, whatever arrives within 30 ms is collected.
        const auto got = master.frames(answered ? 1 : 8, answered ? 1500ms : 30ms);
        if (answered && got.empty())
            ++r.unanswered;
        take(got);
    }
    // Picks up frames still buffered or on their way after the last request, so that they are
    // checked too.
    take(master.frames(16, 200ms));
    return r;
}

}  // namespace

struct CaptureCase {
    const char *capture;
    int iin2;  // IIN2 of every response (-1: not checked)
};

class DnpsCapturedSession : public ::testing::TestWithParam<CaptureCase> {};

// Replays one capture against a fresh host and checks that requests are answered, that the frames
// pass tshark and that IIN2 is as expected. The extra checks further down are chosen by file name,
// so a renamed capture would silently lose them.
TEST_P(DnpsCapturedSession, IsServed) {
    const CaptureDatabase db;
    const CaptureCase c = GetParam();
    {
        const int port = testkit::freeTcpPort();
        // The two addresses have to be those used in the captured frames, because a frame for
        // another outstation gets no answer.
        Host host({"PhysicalLayer=TCP", "TCPIPPort=" + std::to_string(port), "SlaveAddress=10", "MasterAddress=1",
                   "PhysicalLayerScanTime=2", "UseLocalTime=0"},
                  db.tags);
        Peer master = Peer::tcp(port, 3s);
        ASSERT_TRUE(master.ok()) << c.capture;
        const Replay r = replay(master, std::string(DNP3_CAPTURE_DIR) + "/" + c.capture);
        EXPECT_EQ(r.unanswered, 0) << c.capture;
        ASSERT_FALSE(r.sent.empty()) << c.capture;
        EXPECT_EQ(dnp3test::tsharkCheck(r.sent, true), "") << c.capture;
        for (const Bytes &resp : r.responses) {
            ASSERT_GE(resp.size(), 4u) << c.capture;
            if (c.iin2 >= 0 && resp[1] == 0x81) {
                // Bit 0x08 of IIN2 reports an event buffer overflow and is masked out, so 0x08
                // passes where 0 is expected while any other bit fails. Unsolicited responses,
                // function 0x82, are not compared.
                EXPECT_EQ(resp[3] & ~0x08, c.iin2) << c.capture << ": " << dnp3test::toHex(resp);
            }
        }
        const std::string name = c.capture;
        if (name == "dnp3-crob-sbo.txt") {
            EXPECT_EQ(host.readTag(db.firstCrob), 1.0);      // LATCH_ON on index 0
            EXPECT_EQ(host.readTag(db.firstCrob + 1), 0.0);  // LATCH_OFF on index 1
        }
        if (name == "dnp3-analog-output.txt") {
            EXPECT_NE(host.readTag(db.firstAnalogCmd), 0.0);
            EXPECT_NE(host.readTag(db.firstFloatCmd + 2), 0.0);
        }
        if (name == "dnp3-command-rejected.txt") {
            // Counts the responses with IIN2 bit 0x04, parameter error. This is why the capture
            // has -1 in the table: its responses do not share one IIN2 value.
            int rejected = 0;
            for (const Bytes &resp : r.responses)
                rejected += resp.size() > 3 && (resp[3] & 0x04) ? 1 : 0;
            EXPECT_EQ(rejected, 2);
        }
        if (name == "dnp3-timesync-nonlan.txt") {
            EXPECT_NE(host.clockCalls().find("date -s "), std::string::npos) << host.clockCalls();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dnp3Captures, DnpsCapturedSession,
                         ::testing::Values(CaptureCase{"dnp3-integrity-poll.txt", 0}, CaptureCase{"dnp3-crob-sbo.txt", 0},
                                           CaptureCase{"dnp3-crob-direct.txt", 0}, CaptureCase{"dnp3-analog-output.txt", 0},
                                           CaptureCase{"dnp3-command-rejected.txt", -1},
                                           CaptureCase{"dnp3-timesync-nonlan.txt", -1},
                                           CaptureCase{"dnp3-event-polls.txt", 0},
                                           CaptureCase{"dnp3-mixed-session.txt", -1}));

// Handle 0 is a binary input in class 1 and handle 1 an analog input in class 2. The first change
// is fetched by a poll, the second has to arrive unasked once unsolicited reports are enabled.
TEST(DnpsE2e, KernelWritesBecomeEventsAndUnsolicitedReports) {
    const int port = testkit::freeTcpPort();
    Host host(tcpParams(port), {"1:0:1:0", "5:1:2:0"});
    Peer master = Peer::tcp(port, 3s);
    ASSERT_TRUE(master.ok());
    auto ask = [&](const std::string &app) {
        master.send(masterFrame(0xC4, kOutstation, kMaster, hex(app)));
        return master.frames(1, 1500ms);
    };
    host.command("w 1 42");
    auto f = ask("C0 C1 01 3C 03 06");  // class 2
    ASSERT_EQ(f.size(), 1u);
    // Byte 10 is the transport byte. E1 is the application control with the confirm bit set and
    // sequence 1, so the response asks for the confirm sent next, which has to carry the same
    // sequence number.
    EXPECT_EQ(dnp3test::toHex(Bytes(f[0].begin() + 10, f[0].begin() + 14)), "C0 E1 81 00");
    ask("C1 C1 00");  // confirm
    EXPECT_TRUE(ask("C2 C2 14 3C 02 06 3C 03 06 3C 04 06").size() == 1);  // enable unsolicited
    host.command("w 0 1");
    // Nothing was sent to the outstation after the enable request, so a frame arriving here is its
    // own report of the change on handle 0.
    const auto uns = master.frames(1, 2s);
    ASSERT_EQ(uns.size(), 1u);
    EXPECT_EQ(uns[0][11] & 0xF0, 0xF0);  // FIR FIN CON UNS
    EXPECT_EQ(uns[0][12], 0x82);
    EXPECT_EQ(dnp3test::tsharkCheck({f[0], uns[0]}, true), "");
}

// The staged runtime: velmorad loads the outstation from drvlib/dnpsi1 as configured in
// logic.cfg, a block of the logic feeds one of its points, and a master polls it over TCP.
TEST(DnpsE2e, StagedRuntimeServesTheLogicsValues) {
    // Declared before the process so that it is destroyed after it: the daemon has stopped by the
    // time its directory goes away.
    testkit::TempRoot root;
    const std::string exe = root.installRuntime();
    const std::string home = root / "home/qorLX";
    testkit::copyFile(testkit::testBinDir() + "/fake_lmp/libqorLMP.so", home + "/lmp/libqorLMP.so");
    testkit::copyFile(testkit::testBinDir() + "/test_blocks/libTestBlocks.so", home + "/fblib/libTestBlocks.so");
    const int port = testkit::freeTcpPort();
    root.write("home/qorLX/logic.cfg", R"(<Config>
  <Node TargetH="UNO-1110LX" LogicScanTime="20"/>
  <DrvList><Drv name="Outstation" type="DNP3Slave"/></DrvList>
  <Outstation>
    <options Instance="1" TCPIPPort=")" + std::to_string(port) +
                                           R"(" SlaveAddress="4" MasterAddress="3" PhysicalLayerScanTime="5"/>
    <Tags>
      <Tag Name="BI0" Address="0" Type="di" Init="1" Class="1"/>
      <Tag Name="AI0" Address="0" Type="ai" Init="0" Class="2"/>
    </Tags>
  </Outstation>
</Config>)");
    // The block adds the constants 40.5 and 2 and writes the sum to the driver's tag AI0, naming
    // the driver as it is called in logic.cfg.
    root.write("home/qorLX/logic.c11", R"(<Logic>
  <LogicTagNode FBGroup="TestBlocks" FBName="Add" StaticTagID="feed" InNum="2" In0="CNT:f#40.5" In1="CNT:f#2"
                OutNum="1" POutNum0="1" Out0_0="DRV:Outstation:AI0"/>
</Logic>)");
    testkit::Process velmorad({exe}, {"VELMORA_ROOT=" + root.path()}, root / "out.txt");
    ASSERT_TRUE(velmorad.waitForOutput("\n DNP3 Slave Driver is started", 10s)) << velmorad.output();
    Peer master = Peer::tcp(port, 5s);
    ASSERT_TRUE(master.ok()) << velmorad.output();
    // The block's 42.5 reaches the point: a class-2 event, then the static value in class 0.
    std::vector<Bytes> polls;
    int seq = 0;
    // The daemon may be up before the logic has run its first scan, so the class 2 poll is
    // repeated until a response carries an object.
    ASSERT_TRUE(testkit::waitFor(
        [&] {
            // A new sequence number each time: the same one would be answered as a repeat.
            seq = (seq + 1) % 8;
            const Bytes poll = {0xC0, static_cast<uint8_t>(0xC0 | seq), 0x01, 0x3C, 0x03, 0x06};
            master.send(masterFrame(0xC4, kOutstation, kMaster, poll));
            polls = master.frames(1, 1s);
            // A response without objects is 17 bytes: the 10-byte header, five data bytes and
            // their CRC.
            return !polls.empty() && polls[0].size() > 17;  // more than a null response
        },
        5s))
        << velmorad.output();
    // Group 32 variation 4 with one point at index 0, flag 01 (online) and a 16-bit value, low
    // byte first. 2A 00 is 42 and 2B 00 is 43, so 42.5 may be rounded either way. The text ends at
    // data byte 15, inside the first block of 16, so no CRC splits it and the raw frame can be
    // searched.
    EXPECT_TRUE(dnp3test::toHex(polls[0]).find("20 04 28 01 00 00 00 01 2A 00") != std::string::npos ||
                dnp3test::toHex(polls[0]).find("20 04 28 01 00 00 00 01 2B 00") != std::string::npos)
        << dnp3test::toHex(polls[0]);
    // Application sequence 10 cannot repeat one from the loop above, which uses 0 to 7.
    master.send(masterFrame(0xC4, kOutstation, kMaster, hex("C1 CA 01 3C 01 06")));
    const auto class0 = master.frames(1, 2s);
    ASSERT_EQ(class0.size(), 1u);
    EXPECT_EQ(dnp3test::tsharkCheck({polls[0], class0[0]}, true), "");
    Bytes data;
    // This response spans several blocks, so their CRCs are taken out first; otherwise one could
    // fall inside the byte sequences looked for.
    for (size_t pos = 10; pos < class0[0].size(); pos += 18)
        data.insert(data.end(), class0[0].begin() + pos, class0[0].begin() + pos + std::min<size_t>(16, class0[0].size() - pos - 2));
    const std::string objects = dnp3test::toHex(data);
    // Group 1 variation 2 at index 0: 81 is state 1 plus online, from the Init value of BI0, which
    // the logic does not write. The next check finds AI0 as group 30 variation 4, a 16-bit value
    // without a flag byte.
    EXPECT_NE(objects.find("01 02 28 01 00 00 00 81"), std::string::npos) << objects;
    EXPECT_NE(objects.find("1E 04 28 01 00 00 00 2A 00"), std::string::npos) << objects;
}

// The library shows the kernel its plug-in functions and nothing else: its clock, rings and
// layers stay private to each loaded copy.
TEST(DnpsE2e, LibraryExportsOnlyItsPlugInFunctions) {
    void *lib = dlopen(DNPS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name : {"qorGetNumofParams", "qorGetParamName", "qorSetParamValueByName", "qorInit", "qorDown",
                             "qorAddTag", "qorReadTag", "qorWriteTag", "qorGetNumOfTag", "qorWriteTagWithTime"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // dlsym with a handle also searches the libraries that one depends on, so these names must not
    // be exported there either.
    for (const char *name : {"qorgetTime", "qorgetTimeSec", "computeCRC", "NewCRC16", "DLL_InsertData",
                             "Transport_RunFSM", "GetDNPTime", "SerialOpen", "TCPWrite", "dnpdebug"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
}
