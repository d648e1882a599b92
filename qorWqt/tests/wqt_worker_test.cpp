// The worker's states driven tick by tick on a test clock, against a loopback server.
#include "testkit.h"
#include "wqt_client.h"
#include "wqt_frame.h"
#include "wqt_store.h"
#include "wqt_test_util.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// The worker reads the clock through these; the test owns them.
constexpr int kStartTime = 1000000;
static int g_now = kStartTime;
extern "C" int qorgetTimeSec(void) { return g_now; }
extern "C" int qorgetTime(void) { return g_now * 1000; }

extern "C" int qorAddTag(const char *typeText, int id, double init);
extern "C" int qorWriteTag(int pos, double value, int flag);
extern "C" int qorReadTag(int pos, double *value);
extern "C" int qorSetParamValueByName(const char *name, const char *value);

using namespace std::chrono_literals;

namespace {

constexpr int kRtu = 77;
// Longer than a whole retry chain (three attempts 11 s apart), so a report is not due again
// before the previous one ended.
constexpr int kPeriod = 50;
int noClock(int, int, int, int, int, int) { return 0; }

class Worker : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = kStartTime;  // every test starts at the same minute of the test clock
        setenv("VELMORA_ROOT", root.path().c_str(), 1);
        testkit::makeDirs(root / "mnt/sd/wqt");
        port = testkit::freeTcpPort();
        WqtParams &p = wqtParams();
        p = WqtParams{"127.0.0.1", kRtu, kPeriod, 0, "/mnt/sd/wqt", port, 180, 1000};
        wqtSetClockSetter(noClock);
        fileCount = qorAddTag("SYS", 3, 0);
        online = qorAddTag("SYS", 1, 0);
        qorAddTag("DI", 1, 0);
    }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    void init() {
        WQNSetRTUID(kRtu);
        WQNSetDefaultScanTime(wqtParams().SendWQTPeriod);
        wqtStartWorkerState();
    }
    // Advances the test clock by dt seconds and runs one tick; waits a moment after a send so the
    // server's answer is in the socket before the next non-blocking read.
    void tick(int dt = 1) {
        g_now += dt;
        wqtTick();
        std::this_thread::sleep_for(20ms);
    }
    int stored() { return wqtCountStored(root / "mnt/sd/wqt"); }
    double tag(int pos) {
        double v = -1;
        qorReadTag(pos, &v);
        return v;
    }
    void runUntilIdle(int maxTicks = 40) {
        for (int i = 0; i < maxTicks; ++i) {
            tick();
            if (wqtState() == 0)
                return;
        }
        FAIL() << "worker did not come back to idle, state " << wqtState();
    }
    testkit::TempRoot root;
    int port = 0;
    int fileCount = -1, online = -1;
};

TEST_F(Worker, ReportAnsweredGoesOnlineAndClosesAfterThreeTicks) {
    wqttest::Server server(port);
    server.setAnswer(wqttest::serverFrame(kRtu, 0, {}));
    init();
    tick(kPeriod - 1);
    EXPECT_EQ(wqtState(), 0) << "not due before the period";
    tick(1);  // due: connect
    EXPECT_EQ(wqtState(), 2);
    tick();  // send
    ASSERT_TRUE(testkit::waitFor([&] { return server.frames().size() == 1; }, 2s));
    tick();  // read the answer
    EXPECT_EQ(tag(online), 1.0);
    EXPECT_EQ(wqtState(), 3);
    tick();
    EXPECT_EQ(wqtState(), 0);
    EXPECT_EQ(server.frames()[0][0], 0x68);
}

TEST_F(Worker, ServerDownStoresAfterThirdFailureAndRespectsMaximum) {
    wqtParams().MaxLogFileNum = 2;
    init();
    tick(kPeriod);  // first failure
    EXPECT_EQ(wqtState(), 30);
    for (int attempt = 2; attempt <= 3; ++attempt) {
        tick(11);  // retry wait over
        EXPECT_EQ(wqtState(), 1);
        tick();
    }
    EXPECT_EQ(wqtState(), 3);
    EXPECT_EQ(stored(), 1);
    for (int report = 0; report < 3; ++report) {
        runUntilIdle();
        tick(kPeriod);
        for (int i = 0; i < 40 && wqtState() != 3; ++i)
            tick(11);
    }
    EXPECT_EQ(stored(), 2) << "MaxLogFileNum stops storing";
}

TEST_F(Worker, StoredFramesSentOldestFirstAndRemovedAfterValidAnswer) {
    const std::string dir = root / "mnt/sd/wqt";
    const unsigned char a[] = {0x68, 0, 1, 0xAA}, b[] = {0x68, 0, 1, 0xBB};
    testkit::writeFile(dir + "/BF_2026_1_2_3_4_5.dat", std::string(reinterpret_cast<const char *>(b), 4));
    testkit::writeFile(dir + "/BF_2025_12_31_23_59_59.dat", std::string(reinterpret_cast<const char *>(a), 4));
    testkit::writeFile(dir + "/notes.txt", "foreign");
    testkit::makeDirs(dir + "/BF_2020_1_1_1_1_1.dat");
    wqttest::Server server(port);
    server.setAnswer(wqttest::serverFrame(kRtu, 0, {}));
    init();
    tick(kPeriod);
    runUntilIdle();
    const auto frames = server.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].back(), 0xAA) << "the oldest stored frame goes first";
    EXPECT_EQ(frames[2].back(), 0xBB);
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(tag(fileCount), 0.0) << "the file-count tag follows the last removal";
    EXPECT_TRUE(testkit::exists(dir + "/notes.txt"));
    EXPECT_TRUE(testkit::exists(dir + "/BF_2020_1_1_1_1_1.dat"));
}

TEST_F(Worker, StoredFrameStaysWhenItsAnswerIsInvalid) {
    const std::string dir = root / "mnt/sd/wqt";
    testkit::writeFile(dir + "/BF_2026_1_2_3_4_5.dat", "stored");
    wqttest::Server server(port);
    server.setAnswer(wqttest::serverFrame(kRtu, 0, {}));
    init();
    tick(kPeriod);
    for (int i = 0; i < 3 && wqtState() != 12; ++i)
        tick();
    ASSERT_EQ(wqtState(), 12);
    server.setAnswer(wqttest::serverFrame(kRtu + 1, 0, {}));  // wrong RTU id from now on
    for (int i = 0; i < 20 && wqtState() != 0; ++i)
        tick();
    EXPECT_EQ(stored(), 1);
}

TEST_F(Worker, SendByChangeStartsAReportAtOnce) {
    wqtParams().SendbyChanges = 1;
    wqtParams().SendWQTPeriod = 3600;
    const int trigger = qorAddTag("SYS", 0, 0);
    wqttest::Server server(port);
    server.setAnswer(wqttest::serverFrame(kRtu, 0, {}));
    init();
    tick();
    EXPECT_EQ(wqtState(), 0);
    const struct {
        double value;
        bool starts;
    } steps[] = {{2, false}, {1, false}, {0, false}, {1, true}};
    for (const auto &s : steps) {
        qorWriteTag(trigger, s.value, 0);
        tick();
        EXPECT_EQ(wqtState() != 0, s.starts) << "trigger " << s.value;
        runUntilIdle();
    }
    EXPECT_EQ(server.frames().size(), 1u);
}

TEST_F(Worker, ServerForcesTheNextReportTime) {
    wqttest::Server server(port);
    server.setAnswer(wqttest::serverFrame(kRtu, 1, {10}));
    init();
    tick(kPeriod);
    runUntilIdle();
    EXPECT_EQ(WQNReadNextScanTime(), 10);
    tick(8);
    EXPECT_EQ(wqtState(), 0) << "the forced time counts from the close";
    tick(2);
    EXPECT_NE(wqtState(), 0);
}

TEST_F(Worker, SilenceStoresTheReportAndGoesOffline) {
    wqtParams().OfflineSec = 30;
    wqttest::Server server(port);
    server.setAnswer({}, false);
    init();
    tick(kPeriod);
    tick();
    ASSERT_TRUE(testkit::waitFor([&] { return server.frames().size() == 1; }, 2s));
    for (int i = 0; i < 11; ++i)
        tick();
    EXPECT_EQ(wqtState(), 3);
    EXPECT_EQ(stored(), 1);
    tick(30);
    EXPECT_EQ(tag(online), 0.0);
}

TEST_F(Worker, ClockSetBackRestartsReportAndOfflineTimersFromNow) {
    wqtParams().OfflineSec = 30;
    wqttest::Server server(port);
    server.setAnswer(wqttest::serverFrame(kRtu, 0, {}));
    init();
    tick(kPeriod);
    runUntilIdle();
    ASSERT_EQ(tag(online), 1.0);
    g_now -= 100000;  // another driver set the clock back; the next tick notices it
    for (int i = 0; i <= 30; ++i)
        tick();
    EXPECT_EQ(tag(online), 0.0) << "the offline limit counts from the set-back";
    for (int i = 30; i <= kPeriod && wqtState() == 0; ++i)
        tick();
    EXPECT_NE(wqtState(), 0) << "the next report comes one period after the set-back";
    runUntilIdle();
    EXPECT_EQ(server.frames().size(), 2u);
}

TEST_F(Worker, ClockSetBackRestartsTheRetryWaitFromNow) {
    init();
    tick(kPeriod);  // the server is down: first failure
    ASSERT_EQ(wqtState(), 30);
    g_now -= 100000;
    tick(11);
    tick(11);
    EXPECT_EQ(wqtState(), 1) << "the retry comes after the wait, counted from the set-back";
}

TEST_F(Worker, SaveTriggerStoresBelowALongLogPath) {
    // A log directory path longer than the 63 characters of the old parameter field.
    const std::string logPath = "/mnt/sd/" + std::string(40, 'd') + "/" + std::string(40, 'e');
    testkit::makeDirs(root.path() + logPath);
    qorSetParamValueByName("LogPath", logPath.c_str());
    const int save = qorAddTag("SYS", 2, 0);
    init();
    tick();
    qorWriteTag(save, 1.0, 0);
    tick();
    EXPECT_EQ(wqtCountStored(root.path() + logPath), 1);
    EXPECT_EQ(tag(fileCount), 1.0) << "the stored frame counts at once";
}

// A report that falls due while the previous one has not reached the server (still waiting to
// connect again, or connected but not yet sent) must not replace it unseen: the previous one is
// stored first and delivered later with the other stored frames.
TEST_F(Worker, ReportDueBeforeThePreviousWasSentKeepsThePrevious) {
    const struct {
        const char *name;
        int period;
        bool serverUp;
        int waitingState;
    } cases[] = {
        {"minute grid during the retry wait", 60, false, 30},
        {"period in seconds, connected but not sent", kPeriod, true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wqtParams().SendWQTPeriod = c.period;
        std::unique_ptr<wqttest::Server> server;
        if (c.serverUp) {
            server = std::make_unique<wqttest::Server>(port);
            server->setAnswer(wqttest::serverFrame(kRtu, 0, {}));
        }
        init();
        g_now += c.period;
        wqtTick();  // due: the first report connects (and fails while the server is down)
        ASSERT_EQ(wqtState(), c.waitingState);
        const int before = stored();
        g_now += c.period;
        wqtTick();  // the next report is due already
        EXPECT_EQ(stored(), before + 1);
        wqtStartWorkerState();  // closes the client's socket, so the server ends at once
        server.reset();
    }
}

// With a period of 5 s the next report falls due in the very tick in which the worker would count
// the log directory after removing a delivered frame. The file-count tag must still follow
// every removal: 0 once the frames of an outage are delivered.
TEST_F(Worker, FileCountFollowsDeliveryWhenTheNextReportComesAtOnce) {
    wqtParams().SendWQTPeriod = 5;
    init();
    for (int i = 0; i < 200 && stored() < 2; ++i)  // server down: two reports are stored
        tick();
    ASSERT_EQ(stored(), 2);
    EXPECT_EQ(tag(fileCount), 2.0) << "each stored frame counts as it is stored";
    wqttest::Server server(port);
    server.setAnswer(wqttest::serverFrame(kRtu, 0, {}));
    for (int i = 0; i < 60 && (stored() > 0 || wqtState() != 0); ++i)
        tick();
    ASSERT_EQ(stored(), 0);
    EXPECT_EQ(tag(fileCount), 0.0) << "both frames are delivered and removed";
    for (int i = 0; i < 15; ++i)  // three more reports with nothing stored
        tick();
    EXPECT_EQ(tag(fileCount), 0.0);
    EXPECT_GE(server.frames().size(), 6u) << "two reports, two stored frames, the later reports";
}

// The send trigger starting a report in that same tick.
TEST_F(Worker, FileCountFollowsTheLastRemovalWhenTheSendTriggerComesAtOnce) {
    wqtParams().SendbyChanges = 1;
    wqtParams().SendWQTPeriod = 3600;
    const int trigger = qorAddTag("SYS", 0, 0);
    testkit::writeFile(root / "mnt/sd/wqt/BF_2026_1_2_3_4_5.dat", std::string("\x68\x00\x01\xAA", 4));
    wqttest::Server server(port);
    server.setAnswer(wqttest::serverFrame(kRtu, 0, {}));
    init();
    qorWriteTag(trigger, 1.0, 0);
    tick();
    for (int i = 0; i < 10 && wqtState() != 12; ++i)
        tick();
    ASSERT_EQ(wqtState(), 12);
    EXPECT_EQ(tag(fileCount), 1.0);
    qorWriteTag(trigger, 0.0, 0);
    tick();  // the stored frame's answer: the file is removed
    ASSERT_EQ(wqtState(), 13);
    ASSERT_EQ(stored(), 0);
    qorWriteTag(trigger, 1.0, 0);
    tick();  // a new report takes the tick of the count
    EXPECT_EQ(tag(fileCount), 0.0);
    runUntilIdle();
    EXPECT_EQ(tag(fileCount), 0.0);
}

}  // namespace
