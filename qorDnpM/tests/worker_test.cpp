// Worker of the DNP3 master, pass by pass on the test clock against the scripted outstation on
// 127.0.0.1: start-up sequence, polls, controls, unsolicited responses, mode requests, a silent
// outstation, the link keep-alive, channel redundancy and the interface check.
#include "unit_support.h"

#include <string>
#include <unistd.h>

#include "dnp3_frame.h"
#include "dnp3_testutil.h"
#include "dnpm_api.h"
#include "outstation_sim.h"
#include "ptypair.h"
#include "qorDataLink.h"
#include "serialports.h"
#include "testkit.h"

using namespace dnpmtest;

namespace {

class DnpmWorker : public DnpmTest {
protected:
    void SetUp() override {
        DnpmTest::SetUp();
        listener = std::make_unique<testkit::LoopbackListener>(0);
        ASSERT_TRUE(listener->ok());
        sim = std::make_unique<OutstationSim>(listener->fd(), false);
        param("RTUIP", "127.0.0.1");
        param("TCPPort", std::to_string(listener->port()));
        param("MasterID", "1");
        param("RTUID", "10");
    }
    void TearDown() override {
        dnpm::WaitWorkersStopped();
        sim.reset();
        dnpm::ResetForTest();  // closes the master's socket
    }
    static void param(const char *name, const std::string &v) { qorSetParamValueByName(name, v.c_str()); }
    // qorInit without its thread: the test runs the passes. The master goes online with the
    // first point that reaches a tag, so there is always one.
    void start(bool active = true) {
        qorAddTag("online", 4, 0, 0);
        ASSERT_EQ(qorInit(), 0);
        ASSERT_TRUE(dnpm::WaitWorkersStopped());
        if (active)
            qorChangeRTUMode(1);
    }
    // Runs passes (1 ms apart, so the outstation can answer) until pred holds; at most 2 s.
    bool runUntil(const std::function<bool()> &pred, int maxPasses = 2000) {
        for (int i = 0; i < maxPasses; ++i) {
            dnpm::TcpPass();
            if (pred())
                return true;
            usleep(1000);
        }
        return false;
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) {
            dnpm::TcpPass();
            usleep(1000);
        }
    }
    // The pseudo-terminal linked as root/device, root as the runtime root, and no TCP outstation.
    void serialRoot(testkit::TempRoot &root, testkit::PtyPair &pty, const char *device) {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(pty.linkAs(root / device));
        setenv("VELMORA_ROOT", root.path().c_str(), 1);
        sim.reset();
    }
    std::vector<int> functions() {
        std::vector<int> out;
        for (const Bytes &r : sim->requests())
            out.push_back(r[1]);
        return out;
    }
    double value(int h) {
        double v = -99;
        qorReadTag(h, &v);
        return v;
    }
    bool online() {
        const bool ok = runUntil([] { return qorGetRTUStatus() == 100; });
        if (!ok) {
            std::string seen;
            for (const Bytes &r : sim->requests())
                seen += dnp3test::toHex(r) + " | ";
            ADD_FAILURE() << "state " << qorGetRTUStatus() << " requests: " << seen << " app " << dnpm::AppState().soState
                          << " expected seq " << dnpm::AppState().expectedSeq;
        }
        return ok;
    }
    std::unique_ptr<testkit::LoopbackListener> listener;
    std::unique_ptr<OutstationSim> sim;
};

}  // namespace

TEST_F(DnpmWorker, StartUpSequenceBringsTheOutstationOnline) {
    param("EnableUnsolicited", "1");
    const int bi = qorAddTag("bi", 1, 0, 0);
    const int ai = qorAddTag("ai", 8, 2, 0);
    const int conn = qorAddTag("conn", 10, 1, 0);
    start();
    ASSERT_TRUE(online());
    ASSERT_TRUE(runUntil([&] { return sim->countFunction(0x14) == 1; }));
    passes(20);
    // Time synchronisation, disable unsolicited, integrity poll, enable unsolicited.
    EXPECT_EQ(functions(), (std::vector<int>{0x02, 0x15, 0x01, 0x14}));
    EXPECT_EQ(value(bi), 1);
    EXPECT_EQ(value(ai), 31.5);
    EXPECT_EQ(value(conn), 100);
    const auto frames = sim->frames();
    ASSERT_FALSE(frames.empty());
    const Bytes reset = dnp3test::linkFrame(0xC0, 10, 1);
    EXPECT_EQ(dnp3test::toHex(frames[0]), dnp3test::toHex(reset));
    EXPECT_EQ(dnp3test::tsharkCheck(frames, true), "");
}

TEST_F(DnpmWorker, StartUpWithoutTimeSyncAndIntegrityPoll) {
    param("TSPeriod", "-1");
    param("IPPeriod", "-1");
    start();
    ASSERT_TRUE(online());
    ASSERT_TRUE(runUntil([&] { return sim->requests().size() >= 2; }));
    passes(20);
    EXPECT_EQ(functions(), (std::vector<int>{0x15, 0x15}));  // disable at start-up and when online
}

TEST_F(DnpmWorker, NoConnectionBeforeModeOneAndModeRequests) {
    start(false);
    passes(30);
    EXPECT_EQ(sim->connections(), 0);
    qorChangeRTUMode(1);
    ASSERT_TRUE(online());
    qorChangeRTUMode(0);
    ASSERT_TRUE(runUntil([&] { return !sim->connected(); }));
    passes(30);
    EXPECT_EQ(sim->connections(), 1);
    EXPECT_EQ(qorGetRTUStatus(), 0);
    qorChangeRTUMode(4);
    ASSERT_TRUE(runUntil([&] { return sim->connections() == 2 && qorGetRTUStatus() == 100; }));
    passes(30);
    EXPECT_EQ(sim->connections(), 2);
}

TEST_F(DnpmWorker, PeriodicPollsAndTheClockSteppingBack) {
    param("IPPeriod", "1");
    param("FCNTPeriod", "1");
    param("Class2Period", "30");
    start();
    ASSERT_TRUE(online());
    passes(20);
    const size_t before = sim->requests().size();
    testClock += 30;
    ASSERT_TRUE(runUntil([&] { return sim->countFunction(0x01) == 2; }));  // class 2 read
    testClock += 30;
    ASSERT_TRUE(runUntil([&] { return sim->countFunction(0x07) == 1 && sim->countFunction(0x01) == 4; }));
    EXPECT_EQ(sim->requests().size(), before + 4);  // class 2, integrity, freeze, class 2
    testClock -= 1000;  // the clock was set back: the timers restart instead of stalling
    passes(20);
    const size_t after = sim->requests().size();
    testClock += 59;
    passes(20);
    EXPECT_EQ(sim->countFunction(0x07), 1);
    testClock += 1;
    ASSERT_TRUE(runUntil([&] { return sim->countFunction(0x07) == 2; }));
    EXPECT_GT(sim->requests().size(), after);
}

TEST_F(DnpmWorker, ControlsFromTagWritesAndSystemTags) {
    const int dob = qorAddTag("dob", 3, 3, 0);
    const int dobSt = qorAddTag("dobSt", 38, 3, 0);
    const int freeze = qorAddTag("freeze", 10, 18, 0);
    start();
    ASSERT_TRUE(online());
    passes(20);
    qorWriteTag(dob, 1);
    EXPECT_EQ(value(dobSt), -1);
    ASSERT_TRUE(runUntil([&] { return value(dobSt) == 0; }));
    EXPECT_EQ(sim->countFunction(0x05), 1);
    qorSetParamValueByName("DefualtCommand", "2");
    sim->controlStatus = 0;
    qorWriteTag(dob, 0);
    ASSERT_TRUE(runUntil([&] { return sim->countFunction(0x04) == 1; }));
    EXPECT_EQ(sim->countFunction(0x03), 1);
    qorWriteTag(freeze, 1);
    ASSERT_TRUE(runUntil([&] { return sim->countFunction(0x07) == 1; }));
    EXPECT_EQ(dnp3test::tsharkCheck(sim->frames(), true), "");
}

TEST_F(DnpmWorker, UnsolicitedResponsesAreConfirmedAndParsed) {
    param("EnableUnsolicited", "1");
    const int bi = qorAddTag("bi", 1, 0, 0);
    start();
    ASSERT_TRUE(online());
    ASSERT_TRUE(runUntil([&] { return sim->countFunction(0x14) == 1; }));
    passes(20);
    // A captured unsolicited response with events (CON set), then the same bytes again.
    Bytes unsol;
    for (const Bytes &f : captureFragments("dnp3-unsolicited.txt"))
        if (f[1] == 0x82 && f.size() > 10 && f[4] == 0x02) {
            unsol = f;
            break;
        }
    ASSERT_FALSE(unsol.empty());
    const double before = value(bi);
    sim->send(unsol);
    const uint8_t confirm = 0xD0 | (unsol[0] & 0x0F);
    auto confirms = [&] {
        int n = 0;
        for (const Bytes &r : sim->requests())
            n += r.size() == 2 && r[0] == confirm && r[1] == 0;
        return n;
    };
    ASSERT_TRUE(runUntil([&] { return confirms() == 1; }));
    passes(10);
    EXPECT_NE(value(bi), before);
    sim->send(unsol);
    ASSERT_TRUE(runUntil([&] { return confirms() == 2; }));
    passes(20);
    EXPECT_EQ(sim->countFunction(0x01), 1);  // a repetition is not followed by an integrity poll
}

TEST_F(DnpmWorker, SilentOutstationIsPolledAgainThenDisconnected) {
    sim->silent = true;
    start();
    ASSERT_TRUE(runUntil([&] { return sim->countFunction(0x02) == 1; }));
    int seconds = 0;
    while (sim->connections() < 2 && seconds < 200) {
        testClock += 1;  // every request waits for the 15 s response time-out
        ++seconds;
        passes(3);
    }
    EXPECT_EQ(sim->connections(), 2);
    // The start-up poll is repeated every 10 s (repetitions of a poll still queued behind the
    // unanswered requests are dropped); after the sixth, a minute after the first, the
    // connection is rebuilt.
    EXPECT_GE(sim->countFunction(0x01), 2);
    EXPECT_GE(seconds, 60);
    EXPECT_LE(seconds, 63);
}

TEST_F(DnpmWorker, UnansweredLinkResetIsRepeatedAndKeepAliveLossDisconnects) {
    sim->answerLink = false;
    start();
    auto resets = [&] {
        int n = 0;
        for (const Bytes &f : sim->frames())
            n += f[3] == 0xC0;
        return n;
    };
    ASSERT_TRUE(runUntil([&] { return resets() == 1; }));
    testClock += 29;
    passes(20);
    EXPECT_EQ(resets(), 1);
    EXPECT_EQ(qorGetRTUStatus(), 20);  // waits for the link
    testClock += 1;
    ASSERT_TRUE(runUntil([&] { return resets() == 2; }));
    sim->answerLink = true;
    testClock += 30;
    ASSERT_TRUE(online());
    // Keep-alive: after more than 60 s of silence the link status is asked for.
    sim->answerLink = false;
    testClock += 61;
    ASSERT_TRUE(runUntil([&] {
        for (const Bytes &f : sim->frames())
            if (f[3] == 0xC9)
                return true;
        return false;
    }));
    testClock += 61;
    ASSERT_TRUE(runUntil([&] { return sim->connections() == 2; }));
}

TEST_F(DnpmWorker, RedundantChannelTakesOverAfterTryCountFailuresAndBack) {
    const int primaryPort = testkit::freeTcpPort();  // nobody listens there
    param("TCPPort", std::to_string(primaryPort));
    param("EnableChannelRedundancy", "1");
    param("TryCountR", "5");
    param("RTUIPR", "127.0.0.1");
    param("TCPPortR", std::to_string(listener->port()));
    param("LANInterfaceName", "lo");
    param("LANInterfaceNameR", "lo");
    start();
    passes(3);
    for (int attempt = 1; attempt <= 6; ++attempt) {
        EXPECT_EQ(qorGetRTUStatus(), 11) << attempt;
        EXPECT_EQ(qorGetActiveChannel(), 1);
        testClock += 6;
        passes(2);
    }
    ASSERT_TRUE(online());
    EXPECT_EQ(qorGetActiveChannel(), 2);
    EXPECT_EQ(sim->connections(), 1);
    // The redundant channel goes away and the primary one comes up.
    sim.reset();
    listener.reset();
    testkit::LoopbackListener primary(primaryPort);
    ASSERT_TRUE(primary.ok());
    OutstationSim primarySim(primary.fd(), false);
    ASSERT_TRUE(runUntil([] { return qorGetRTUStatus() == 11; }));
    for (int attempt = 1; attempt <= 6; ++attempt) {
        testClock += 6;
        passes(2);
    }
    ASSERT_TRUE(online());
    EXPECT_EQ(qorGetActiveChannel(), 1);
    EXPECT_EQ(primarySim.connections(), 1);
    dnpm::ResetForTest();
}

// A connection whose interface is not up is closed at once, and the next attempt waits 6 s as
// after a refused connect, also when the interface goes down while the outstation is online.
TEST_F(DnpmWorker, InterfaceThatIsNotUpDropsTheConnection) {
    EXPECT_EQ(dnpm::InterfaceUpAndRunning("lo"), 1);
    EXPECT_EQ(dnpm::InterfaceUpAndRunning("nosuchif0"), 0);
    EXPECT_EQ(dnpm::InterfaceUpAndRunning("an-interface-name-too-long"), 0);
    EXPECT_EQ(dnpm::InterfaceUpAndRunning(""), 0);
    param("EnableChannelRedundancy", "1");
    param("LANInterfaceName", "lo");
    start();
    ASSERT_TRUE(online());
    testing::internal::CaptureStdout();
    param("LANInterfaceName", "nosuchif0");
    passes(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(qorGetRTUStatus(), 11);
    EXPECT_NE(out.find("\n DNP Master LAN interface \"nosuchif0\" is not up"), std::string::npos) << out;
    ASSERT_TRUE(runUntil([&] { return !sim->connected(); }));
    passes(100);
    testClock += 5;
    passes(20);
    EXPECT_EQ(sim->connections(), 1) << "no new connection within 6 s";
    testClock += 1;
    ASSERT_TRUE(runUntil([&] { return sim->connections() == 2; }));
    passes(100);
    EXPECT_EQ(sim->connections(), 2);
    EXPECT_NE(qorGetRTUStatus(), 100);
}

class DnpmInterfaceDown : public DnpmWorker, public testing::WithParamInterface<const char *> {};

// With redundancy on, a primary channel whose interface name is absent (the check stays on) or
// unknown: one connection per 6 s, and after more than "TryCountR" such failures the redundant
// channel, whose interface is up, takes over and stays online.
TEST_P(DnpmInterfaceDown, FailedChecksCountTowardTheChannelSwitch) {
    testkit::LoopbackListener redundant(0);
    ASSERT_TRUE(redundant.ok());
    OutstationSim redundantSim(redundant.fd(), false);
    param("EnableChannelRedundancy", "1");
    param("TryCountR", "2");
    param("RTUIPR", "127.0.0.1");
    param("TCPPortR", std::to_string(redundant.port()));
    if (GetParam())
        param("LANInterfaceName", GetParam());
    param("LANInterfaceNameR", "lo");
    testing::internal::CaptureStdout();
    // In a lambda, so a failed assertion still ends the capture.
    [&] {
        start();
        for (int attempt = 1; attempt <= 3; ++attempt) {
            ASSERT_TRUE(runUntil([&] { return sim->connections() == attempt; })) << attempt;
            passes(100);
            EXPECT_EQ(sim->connections(), attempt);
            EXPECT_EQ(qorGetRTUStatus(), 11) << attempt;
            EXPECT_EQ(qorGetActiveChannel(), 1) << attempt;
            testClock += 5;
            passes(20);
            EXPECT_EQ(sim->connections(), attempt) << "not before 6 s";
            testClock += 1;
        }
        ASSERT_TRUE(runUntil([] { return qorGetRTUStatus() == 100; }));
        EXPECT_EQ(qorGetActiveChannel(), 2);
        EXPECT_EQ(redundantSim.connections(), 1);
        for (int i = 0; i < 5; ++i) {
            testClock += 6;
            passes(20);
        }
        EXPECT_EQ(qorGetRTUStatus(), 100);
        EXPECT_EQ(qorGetActiveChannel(), 2);
        EXPECT_EQ(redundantSim.connections(), 1);
        EXPECT_EQ(sim->connections(), 3);
    }();
    const std::string out = testing::internal::GetCapturedStdout();
    dnpm::ResetForTest();  // closes the socket to the redundant outstation before it goes
    if (HasFatalFailure())
        return;
    const std::string line =
        std::string("\n DNP Master LAN interface \"") + (GetParam() ? GetParam() : "") + "\" is not up";
    int lines = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 3) << out;
}

INSTANTIATE_TEST_SUITE_P(PrimaryInterface, DnpmInterfaceDown, testing::Values(nullptr, "nosuchif0"),
                         [](const testing::TestParamInfo<const char *> &i) { return i.param ? "Unknown" : "Absent"; });

TEST_F(DnpmWorker, FrameTraceIsWrittenOnlyWithDnpLog) {
    testkit::TempRoot root;
    root.write("mnt/ramdisk/keep", "");
    setenv("VELMORA_ROOT", root.path().c_str(), 1);
    param("DNPLog", "1");
    start();
    ASSERT_TRUE(online());
    unsetenv("VELMORA_ROOT");
    const std::string trace = root.read("mnt/ramdisk/RTUDNPLog_10.txt");
    EXPECT_NE(trace.find("\n Write   To RTU:  "), std::string::npos);
    EXPECT_NE(trace.find("5 64 5 c0 a 0 1 0 "), std::string::npos) << trace.substr(0, 200);  // the link reset
    EXPECT_NE(trace.find("\n Read  From RTU:  "), std::string::npos);
    EXPECT_NE(trace.find(",5,64,5,0,1,0,a,0"), std::string::npos);  // its acknowledgement
}

TEST_F(DnpmWorker, FrameTraceSwitchesItselfOffWhenItCannotBeWritten) {
    testkit::TempRoot root;  // no mnt/ramdisk below it
    setenv("VELMORA_ROOT", root.path().c_str(), 1);
    param("DNPLog", "1");
    start();
    ASSERT_TRUE(online());
    unsetenv("VELMORA_ROOT");
    EXPECT_EQ(dnpm::P.dnpLog, 0);
    EXPECT_FALSE(testkit::exists(root / "mnt/ramdisk/RTUDNPLog_10.txt"));
}

TEST_F(DnpmWorker, ReconnectRequestKeepsTheOnlineEntryDone) {
    param("EnableUnsolicited", "1");
    start();
    ASSERT_TRUE(online());
    ASSERT_TRUE(runUntil([&] { return sim->countFunction(0x14) == 1; }));
    qorChangeRTUMode(4);
    ASSERT_TRUE(runUntil([&] { return sim->connections() == 2 && qorGetRTUStatus() == 100; }));
    passes(30);
    EXPECT_EQ(sim->countFunction(0x14), 1);  // enable unsolicited is not sent again
    EXPECT_EQ(sim->countFunction(0x01), 2);  // but the start-up integrity poll is
}

// The serial layer discards the port's queues before it writes; bytes of the outstation that
// arrived after the pass's read are taken first, so a burst longer than one read is not lost.
TEST_F(DnpmWorker, SerialWriteKeepsBytesThatArrivedAfterTheRead) {
    testkit::TempRoot root;
    testkit::PtyPair pty;
    ASSERT_NO_FATAL_FAILURE(serialRoot(root, pty, "dev/ttyS0"));
    param("PhysicalLayer", "RS232");
    param("SerialPort", "1");
    param("TSPeriod", "-1");
    const int first = qorAddTag("first", 5, 0, -1);
    const int third = qorAddTag("third", 5, 100, -1);
    ASSERT_EQ(qorInit(), 0);
    ASSERT_TRUE(dnpm::WaitWorkersStopped());
    unsetenv("VELMORA_ROOT");
    dnpm::StartSerialWorker();
    dnpm::SerialPass();  // sends the link reset
    const Bytes ack = dnp3test::linkFrame(0x00, 1, 10);
    ASSERT_TRUE(testkit::writeAll(pty.master(), std::string(ack.begin(), ack.end())));
    usleep(20000);
    dnpm::SerialPass();
    ASSERT_EQ(IsDLLInitilized(), 1);
    dnpm::InitialIntegrityPollCompleted = 1;  // unsolicited responses are taken from the next pass on
    dnpm::SerialPass();
    // Three unsolicited fragments of 46 analog values each, 280 bytes per frame.
    std::string burst;
    for (int f = 0; f < 3; ++f) {
        Bytes seg{static_cast<uint8_t>(0xC0 | f), static_cast<uint8_t>(0xC0 | f), 0x82, 0x00, 0x00, 0x1E, 0x01, 0x01};
        const int start = 46 * f, stop = start + 45;
        for (int v : {start & 0xFF, start >> 8, stop & 0xFF, stop >> 8})
            seg.push_back(static_cast<uint8_t>(v));
        for (int i = start; i <= stop; ++i)
            for (int b : {0x01, i + 1000, (i + 1000) >> 8, 0, 0})
                seg.push_back(static_cast<uint8_t>(b & 0xFF));
        const Bytes frame = dnp3test::linkFrame(0x44, 1, 10, seg);
        burst.append(frame.begin(), frame.end());
    }
    ASSERT_GT(burst.size(), 800u);
    testkit::readFor(pty.master(), 4096, std::chrono::milliseconds(20));  // what the master sent so far
    ASSERT_TRUE(testkit::writeAll(pty.master(), burst));
    usleep(20000);
    const uint8_t segment[] = {0xC0, 0xC0, 0x00};
    DataLinkService(segment, sizeof segment);  // a frame to write in the next pass
    for (int i = 0; i < 12; ++i)
        dnpm::SerialPass();
    EXPECT_EQ(value(first), 1000);
    EXPECT_EQ(value(third), 1100);
    velmora::serialports::SerialClose(0);
}

TEST_F(DnpmWorker, SerialLineOverAPtyPair) {
    testkit::TempRoot root;
    testkit::PtyPair pty;
    ASSERT_NO_FATAL_FAILURE(serialRoot(root, pty, "dev/ttyS2"));
    OutstationSim serialSim(pty.master(), true);
    param("PhysicalLayer", "RS232");
    param("SerialPort", "3");
    const int bi = qorAddTag("bi", 1, 2, 0);
    ASSERT_EQ(qorInit(), 0);
    ASSERT_TRUE(dnpm::WaitWorkersStopped());
    dnpm::StartSerialWorker();
    bool ok = false;
    for (int i = 0; i < 2000 && !ok; ++i) {
        dnpm::SerialPass();
        ok = qorGetRTUStatus() == 100;
        usleep(1000);
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(value(bi), 1);
    EXPECT_EQ(serialSim.countFunction(0x01), 1);
    velmora::serialports::SerialClose(2);
    unsetenv("VELMORA_ROOT");
}
