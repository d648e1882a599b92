// The built DNP3 master library end to end: loaded by drvhost as the kernel loads it, polling the
// scripted outstation over TCP on 127.0.0.1 and over a pty pair; tag values, controls, freeze,
// unsolicited responses with confirmation, malformed fragments, and tshark's view of the wire.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "dnp3_testutil.h"
#include "outstation_sim.h"
#include "ptypair.h"
#include "testkit.h"

using namespace std::chrono_literals;
using namespace dnpmtest;

namespace {

const std::string kHost = testkit::testBinDir() + "/drvhost";

const char *kTags =
    "tag bi0 1 0\n"
    "tag bi1 1 1\n"
    "tag ai1 5 1\n"
    "tag ai2 8 2\n"
    "tag cnt3 4 3\n"
    "tag conn 10 1 out\n"
    "tag dob 3 0 out\n"
    "tag dobSt 38 0\n"
    "tag freeze 10 18 out\n";

// drvhost with its standard input on a fifo that the test writes commands into.
class Host {
public:
    Host(const testkit::TempRoot &root, const std::string &params) : root_(root) {
        root.write("host.txt", "kind DNP3Master\nlibrary " + std::string(DNPM_LIBRARY) + "\ndir " + (root / "run") +
                                   "\nperiod 20\n" + params + kTags);
        fifo_ = root / "in";
        mkfifo(fifo_.c_str(), 0600);
        w_ = open(fifo_.c_str(), O_RDWR);
        p_ = std::make_unique<testkit::Process>(
            std::vector<std::string>{"/bin/sh", "-c", "exec '" + kHost + "' '" + (root / "host.txt") + "' < '" + fifo_ + "'"},
            std::vector<std::string>{"VELMORA_ROOT=" + root.path()}, root / "out.txt");
    }
    ~Host() {
        command("quit");
        p_->waitExit(5s);
        close(w_);
    }
    void command(const std::string &c) { (void)!write(w_, (c + "\n").data(), c.size() + 1); }
    bool waitFor(const std::string &text) { return p_->waitForOutput(text, 10s); }
    // Waits for text to appear in the output after what is there now.
    std::function<bool()> after(const std::string &text) {
        const size_t from = p_->output().size();
        return [this, text, from] { return p_->output().find(text, from) != std::string::npos; };
    }
    std::string output() const { return p_->output(); }
    testkit::Process &process() { return *p_; }

private:
    const testkit::TempRoot &root_;
    std::string fifo_;
    int w_ = -1;
    std::unique_ptr<testkit::Process> p_;
};

int confirmsOf(OutstationSim &sim, uint8_t first) {
    int n = 0;
    for (const Bytes &r : sim.requests())
        n += r.size() == 2 && r[0] == first && r[1] == 0;
    return n;
}

// The logic sets the command tag: one direct operate whose echo lands in the status companion.
// The outstation holds its answer so the logic sees the pending status before the result.
void operateDob(Host &host, OutstationSim &sim) {
    sim.controlDelayMs = 200;
    auto pending = host.after("@ dobSt = -1");
    host.command("set dob 1");
    ASSERT_TRUE(testkit::waitFor(pending, 10s)) << host.output();
    auto status = host.after("@ dobSt = 0");
    ASSERT_TRUE(testkit::waitFor(status, 10s)) << host.output();
    EXPECT_EQ(sim.countFunction(0x05), 1);
}

}  // namespace

TEST(DnpmEndToEnd, PollsControlsAndUnsolicitedOverTcp) {
    testkit::TempRoot root;
    testkit::LoopbackListener listener(0);
    ASSERT_TRUE(listener.ok());
    OutstationSim sim(listener.fd(), false);
    Host host(root, "param RTUIP 127.0.0.1\nparam TCPPort " + std::to_string(listener.port()) +
                        "\nparam MasterID 1\nparam RTUID 10\nparam EnableUnsolicited 1\n");
    for (const char *line : {"@ bi0 = 1", "@ ai1 = 200", "@ ai2 = 31.5", "@ cnt3 = 4000", "@ conn = 100"})
        ASSERT_TRUE(host.waitFor(line)) << line << "\n" << host.output();
    ASSERT_TRUE(testkit::waitFor([&] { return sim.countFunction(0x14) == 1; }, 5s));
    ASSERT_NO_FATAL_FAILURE(operateDob(host, sim));
    host.command("set freeze 1");
    ASSERT_TRUE(testkit::waitFor([&] { return sim.countFunction(0x07) == 1; }, 5s));
    // An unsolicited response with events is confirmed and reaches the tags.
    Bytes unsol;
    for (const Bytes &f : captureFragments("dnp3-unsolicited.txt"))
        if (f[1] == 0x82 && f.size() > 10 && f[4] == 0x02 && f[5] == 0x02) {
            unsol = f;
            break;
        }
    ASSERT_FALSE(unsol.empty());
    sim.send(unsol);
    ASSERT_TRUE(testkit::waitFor([&] { return confirmsOf(sim, 0xD0 | (unsol[0] & 0x0F)) == 1; }, 5s));
    // Malformed fragments do not disturb the master: counts past the end, unknown objects,
    // bad qualifiers, fragments shorter than their header.
    for (const char *bad : {"F1 82 00 00 01 02 00 00 FF 81", "F2 82 00 00 46 01 5B FF FF", "F3 82 00 00 01 02 5B",
                            "F4 82 00", "F5 82 00 00 1E 01 09 FF FF FF 7F 01", "F6 82 00 00 0C 01 28 01 00 00"})
        sim.send(dnp3test::hex(bad));
    ASSERT_TRUE(testkit::waitFor([&] { return confirmsOf(sim, 0xD6) == 1; }, 5s)) << host.output();
    host.command("set dob 0");
    ASSERT_TRUE(testkit::waitFor([&] { return sim.countFunction(0x05) == 2; }, 5s));
    EXPECT_TRUE(host.process().running());
    EXPECT_EQ(dnp3test::tsharkCheck(sim.frames(), true), "");
    // The kernel's write-back of its older copy does not clobber the connection status.
    const std::string out = host.output();
    EXPECT_EQ(out.find("@ conn = ", out.find("@ conn = 100") + 1), std::string::npos) << out;
}

TEST(DnpmEndToEnd, ReconnectsWhenTheOutstationDropsTheConnection) {
    testkit::TempRoot root;
    testkit::LoopbackListener listener(0);
    OutstationSim sim(listener.fd(), false);
    Host host(root, "param RTUIP 127.0.0.1\nparam TCPPort " + std::to_string(listener.port()) +
                        "\nparam MasterID 1\nparam RTUID 10\n");
    ASSERT_TRUE(host.waitFor("@ conn = 100")) << host.output();
    sim.dropConnection();
    ASSERT_TRUE(testkit::waitFor([&] { return sim.connections() == 2 && sim.connected(); }, 5s));
    ASSERT_TRUE(testkit::waitFor([&] { return sim.countFunction(0x01) >= 2; }, 5s));
}

TEST(DnpmEndToEnd, PollsOverASerialLine) {
    testkit::TempRoot root;
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.linkAs(root / "dev/ttyS0"));
    OutstationSim sim(pty.master(), true);
    Host host(root, "param PhysicalLayer RS232\nparam SerialPort 1\nparam BaudRate 19200\nparam MasterID 1\nparam RTUID 10\n");
    for (const char *line : {"@ bi0 = 1", "@ ai2 = 31.5", "@ cnt3 = 4000", "@ conn = 100"})
        ASSERT_TRUE(host.waitFor(line)) << line << "\n" << host.output();
    EXPECT_NE(host.output().find("dnps Serial Port is opened"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(operateDob(host, sim));
    EXPECT_EQ(dnp3test::tsharkCheck(sim.frames(), true), "");
}

TEST(DnpmEndToEnd, SerialPortThatCannotBeOpened) {
    testkit::TempRoot root;
    Host host(root, "param PhysicalLayer RS232\nparam SerialPort 5\n");
    ASSERT_TRUE(host.waitFor("@ started (qorInit 1)")) << host.output();
    EXPECT_NE(host.output().find("Error at DNP3 Master Init  Function"), std::string::npos);
}

// The staged runtime: velmorad loads the library from drvlib/dnpmi1 as configured in logic.cfg,
// switches it on, and a block of the logic turns a polled binary input into a control.
TEST(DnpmEndToEnd, StagedRuntimePollsAndTheLogicSendsAControl) {
    testkit::TempRoot root;
    const std::string exe = root.installRuntime();
    testkit::LoopbackListener listener(0);
    ASSERT_TRUE(listener.ok());
    OutstationSim sim(listener.fd(), false);
    root.write("home/qorLX/logic.cfg",
               "<Config><Node TargetH=\"UNO-1110LX\" LogicScanTime=\"20\"/><Drivers><Drv name=\"DNPM\" type=\"DNP3Master\"/>"
               "</Drivers><DNPM><options Instance=\"1\" PhysicalLayer=\"TCP\" RTUIP=\"127.0.0.1\" TCPPort=\"" +
                   std::to_string(listener.port()) +
                   "\" MasterID=\"1\" RTUID=\"10\"/><Tags><Tag Name=\"bi0\" Type=\"bi\" Address=\"0\"/>"
                   "<Tag Name=\"cmd\" Type=\"bob\" Address=\"0\"/></Tags></DNPM></Config>");
    root.write("home/qorLX/logic.c11",
               "<Logic><LogicTagNode FBGroup=\"StdBlocks\" FBName=\"NOT\" StaticTagID=\"1\" InNum=\"1\" OutNum=\"1\" "
               "In0=\"DRV:DNPM:bi0\" POutNum0=\"1\" Out0_0=\"DRV:DNPM:cmd\"/></Logic>");
    testkit::Process p({exe}, {"VELMORA_ROOT=" + root.path()}, root / "out.txt");
    ASSERT_TRUE(p.waitForOutput("dnpm_init_driver Done", 10s)) << p.output();
    // bi0 reads 0 until the integrity poll answers (NOT: LATCH_ON), then 1 (LATCH_OFF).
    auto codes = [&] {
        std::vector<int> out;
        for (const Bytes &r : sim.requests())
            if (r.size() == 20 && r[1] == 0x05)
                out.push_back(r[9]);
        return out;
    };
    ASSERT_TRUE(testkit::waitFor([&] { return codes().size() >= 2; }, 10s)) << p.output();
    EXPECT_EQ(codes(), (std::vector<int>{3, 4}));
    EXPECT_EQ(sim.countFunction(0x01), 1);
    EXPECT_EQ(dnp3test::tsharkCheck(sim.frames(), true), "");
    p.kill(SIGTERM);
}

// The master (through drvhost) against the runtime's own DNP3 outstation library, served by the
// staged velmorad: a pulse generator drives a binary input and a counter an analog input.
TEST(DnpmEndToEnd, PollsTheRuntimesOwnOutstation) {
    testkit::TempRoot root;
    const std::string exe = root.installRuntime();
    const int port = testkit::freeTcpPort();
    root.write("home/qorLX/logic.cfg",
               "<Config><Node TargetH=\"UNO-1110LX\" LogicScanTime=\"20\"/><Drivers><Drv name=\"DNPS\" type=\"DNP3Slave\"/>"
               "</Drivers><DNPS><options Instance=\"1\" PhysicalLayer=\"TCP\" TCPIPPort=\"" + std::to_string(port) +
                   "\" SlaveAddress=\"4\" MasterAddress=\"3\" NoCommTimeout=\"0\"/><Tags>"
                   "<Tag Name=\"Pulse\" Type=\"di\" Address=\"0\" Class=\"1\" Init=\"0\"/>"
                   "<Tag Name=\"Count\" Type=\"ai\" Address=\"0\" Class=\"2\" Init=\"0\"/></Tags></DNPS></Config>");
    root.write("home/qorLX/logic.c11",
               "<Logic><LogicTagNode FBGroup=\"ProcBlocks\" FBName=\"PulseGen\" StaticTagID=\"1\" InNum=\"2\" OutNum=\"1\" "
               "In0=\"CNT:b#TRUE\" In1=\"CNT:t#1s\" POutNum0=\"2\" Out0_0=\"LNK:Pulse\" Out0_1=\"DRV:DNPS:Pulse\"/>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"CTU\" StaticTagID=\"2\" InNum=\"3\" OutNum=\"2\" "
               "In0=\"LNK:Pulse\" In1=\"CNT:b#FALSE\" In2=\"CNT:i#1000\" POutNum0=\"0\" POutNum1=\"1\" "
               "Out1_0=\"DRV:DNPS:Count\"/></Logic>");
    // Recording stand-ins for the clock commands, should the outstation be told to set the clock.
    for (const char *cmd : {"date", "hwclock"}) {
        root.write(std::string("bin/") + cmd, std::string("#!/bin/sh\necho \"$0 $*\" >> ") + (root / "clock.log") + "\n");
        chmod((root / (std::string("bin/") + cmd)).c_str(), 0755);
    }
    testkit::Process runtime({exe}, {"VELMORA_ROOT=" + root.path(), "PATH=" + (root / "bin") + ":/usr/bin:/bin"},
                             root / "runtime.txt");
    ASSERT_TRUE(runtime.waitForOutput("Running main loop...", 10s)) << runtime.output();
    testkit::TempRoot hostRoot;
    Host host(hostRoot, "param RTUIP 127.0.0.1\nparam TCPPort " + std::to_string(port) +
                            "\nparam MasterID 3\nparam RTUID 4\nparam EnableUnsolicited 1\nparam TSPeriod -1\nparam Class0Period 1\n"
                            "tag pulse 1 0\ntag count 5 0\n");
    ASSERT_TRUE(host.waitFor("@ conn = 100")) << host.output() << runtime.output();
    ASSERT_TRUE(host.waitFor("@ pulse = 1")) << host.output();
    ASSERT_TRUE(host.waitFor("@ count = 2")) << host.output() << runtime.output();
    runtime.kill(SIGTERM);
}

TEST(DnpmEndToEnd, DownStopsTheWorkerAndLeavesTheConnection) {
    testkit::TempRoot root;
    testkit::LoopbackListener listener(0);
    OutstationSim sim(listener.fd(), false);
    Host host(root, "param RTUIP 127.0.0.1\nparam TCPPort " + std::to_string(listener.port()) +
                        "\nparam MasterID 1\nparam RTUID 10\nparam Class0Period 1\n");
    ASSERT_TRUE(host.waitFor("@ conn = 100")) << host.output();
    ASSERT_TRUE(testkit::waitFor([&] { return sim.countFunction(0x01) >= 2; }, 5s));  // class 0 reads
    host.command("down");
    ASSERT_TRUE(host.waitFor("@ qorDown 0"));
    std::this_thread::sleep_for(100ms);  // the pass under way ends
    const size_t before = sim.requests().size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sim.requests().size(), before);
    EXPECT_TRUE(sim.connected());  // closes nothing
}
