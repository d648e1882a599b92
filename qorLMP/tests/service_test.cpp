// The service over TCP on 127.0.0.1 with a test clock: every reply form, paging, the idle limit
// (also with the clock set back), the allow-list, and texts that must change nothing.
#include "lmp_client.h"
#include "lmp_mirror.h"
#include "lmp_service.h"
#include "testkit.h"

#include <atomic>
#include <cfloat>
#include <gtest/gtest.h>
#include <sys/time.h>

using namespace std::chrono_literals;

// The service's clock: the wall clock moved by a test-controlled offset.
static std::atomic<int> g_clockOffset{0};
// Tests move g_clockOffset instead of sleeping. Real seconds still pass underneath, so a test that
// sets an offset of 4 may see 5 by the time it checks.
extern "C" int qorgetTimeSec(void) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int>(tv.tv_sec) + g_clockOffset.load();
}
extern "C" int qorgetTime(void) { return qorgetTimeSec() * 1000; }

namespace {

// The static initialiser runs on the first call only, so the tests of this process share one
// service and one port. What a test leaves behind in the service therefore has to be undone by
// SetUp.
int servicePort() {
    static const int port = [] {
        const int p = testkit::freeTcpPort();
        lmp::startService(p);
        return p;
    }();
    return port;
}

class Service : public ::testing::Test {
protected:
    // The service outlives each test, so its blocks, allow-list and clock offset are put back
    // here. A null list lifts the address limit that the allow-list tests set.
    void SetUp() override {
        lmp::mirrorClearForTest();
        lmp::setAllowList(nullptr);
        g_clockOffset = 0;
    }
    // A connected client; the service listens again about a second after each disconnection.
    std::unique_ptr<lmptest::Client> connect() {
        auto c = lmptest::connectRetrying(servicePort());
        // A TCP connect can succeed before the service has accepted the socket. Waiting for
        // isConnected lets a test check the service's state right after this call.
        EXPECT_TRUE(testkit::waitFor([] { return lmp::isConnected() == 1; }, 5s));
        return c;
    }
    // Block i is named "B" plus i and has i as the value of all its inputs and outputs. The one
    // buffer serves both directions, so it takes the larger of the two counts.
    void addBlocks(int n, int in = 2, int out = 1) {
        for (int i = 0; i < n; ++i) {
            const int idx = lmp::mirrorAdd(("B" + std::to_string(i)).c_str(), in, out);
            std::vector<double> v(std::max(in, out), i);
            lmp::mirrorUpdate(idx, v.data(), v.data());
        }
    }
    // True when the service sends nothing within the time.
    static bool silent(lmptest::Client &c, std::chrono::milliseconds t = 600ms) { return c.reply(t).empty(); }
};

TEST_F(Service, EveryReplyFormOverTcp) {
    // Four inputs make InputIndex 2, used by the lock cases below, an existing input.
    addBlocks(2, 4, 1);
    lmp::setScanTime(12);
    auto c = connect();
    ASSERT_TRUE(c->ok());

    const lmptest::Parsed page = c->ask(lmptest::command("GetAllFB"));
    EXPECT_EQ(page.attr("Cmd"), "GetAllFB");
    EXPECT_EQ(page.attr("LST"), "12");
    EXPECT_EQ(page.blocks().size(), 2u);

    struct Case {
        const char *cmd;
        const char *attrs;
        std::vector<std::string> replyAttrs;  // empty: no reply at all
        // Expected masterCommand() once the command has been handled; 0 means that nothing is left
        // for the runtime to do.
        int pending;
    } cases[] = {
        {"LockTag", "FBID=\"B1\" InputIndex=\"2\" InputValue=\"5.5\"", {"Cmd", "FBID", "InputIndex", "InputValue"}, 0},
        {"ForceTag", "FBID=\"B1\" InputIndex=\"2\" InputValue=\"6\"", {"Cmd", "FBID", "InputIndex", "InputValue"}, 0},
        {"ReleaseTag", "FBID=\"B1\" InputIndex=\"2\" InputValue=\"6\"", {"Cmd", "FBID", "InputIndex", "InputValue"}, 0},
        {"ReleaseTagAll", "", {"Cmd"}, 0},
        {"WarmLogicUpdate", "", {"Cmd"}, 1},
        {"ColdLogicUpdate", "", {"Cmd"}, 2},
        {"ResetRTU", "", {}, 3},
        {"DelLogicCfg", "", {}, 4},
    };
    for (const Case &k : cases) {
        ASSERT_TRUE(c->send(lmptest::command(k.cmd, k.attrs)));
        if (k.replyAttrs.empty()) {
            EXPECT_TRUE(silent(*c)) << k.cmd;
        } else {
            const lmptest::Parsed r = lmptest::parse(c->reply());
            ASSERT_TRUE(r) << k.cmd;
            EXPECT_EQ(r.attr("Cmd"), k.cmd);
            EXPECT_EQ(lmptest::attrNames(r.command), k.replyAttrs) << k.cmd;
        }
        // Read only after the reply, or after the silent wait, so the service has had time to
        // handle the command.
        EXPECT_EQ(lmp::masterCommand(), k.pending) << k.cmd;
    }
    EXPECT_EQ(lmp::isConnected(), 1);
}

TEST_F(Service, PagesOfTwentyFiveBlocksThenFromTheStart) {
    addBlocks(25);
    auto c = connect();
    ASSERT_TRUE(c->ok());
    // 25 blocks in pages of ten start at 0, 10 and 20, the last holding five. The fourth request
    // starts again at block 0, so the service keeps the position between requests.
    const int firsts[] = {0, 10, 20, 0};
    const size_t sizes[] = {10, 10, 5, 10};
    for (int i = 0; i < 4; ++i) {
        const lmptest::Parsed r = c->ask(lmptest::command("GetAllFB"));
        const auto fbs = r.blocks();
        ASSERT_EQ(fbs.size(), sizes[i]) << i;
        EXPECT_EQ(velmora::attrOrEmpty(fbs[0], "ID"), "B" + std::to_string(firsts[i]));
    }
}

TEST_F(Service, FullPageOfWideBlocksArrivesWhole) {
    for (int i = 0; i < 12; ++i) {
        // Twelve distinct names of 63 equal letters, 'a' to 'l', and 32 values each way: two
        // blocks more than a page holds, so the page is full.
        const int idx = lmp::mirrorAdd(std::string(63, 'a' + i).c_str(), 32, 32);
        std::vector<double> v(32, DBL_MAX);
        lmp::mirrorUpdate(idx, v.data(), v.data());
    }
    auto c = connect();
    ASSERT_TRUE(c->ok());
    ASSERT_TRUE(c->send(lmptest::command("GetAllFB")));
    const std::string text = c->reply(5s);
    EXPECT_GT(text.size(), 100000u);
    const lmptest::Parsed r = lmptest::parse(text);
    ASSERT_EQ(r.blocks().size(), 10u);
    // The last output of the last block stands near the end of the text, so a reply cut short
    // would fail here. Equality with DBL_MAX also needs each digit that matters to arrive.
    EXPECT_EQ(std::strtod(velmora::attrOrEmpty(r.blocks()[9], "Out31"), nullptr), DBL_MAX);
}

TEST_F(Service, BadTextsChangeNothingAndTheServiceGoesOn) {
    addBlocks(1, 1, 1);
    auto c = connect();
    ASSERT_TRUE(c->ok());
    // The fourth text begins as a valid lock of B0 but never closes its element. The fifth needs
    // its explicit length of 33, because construction from a plain literal would stop at the
    // embedded zero byte.
    const std::string texts[] = {
        lmptest::command("getallfb"),
        "garbage",
        std::string(20000, 'x'),
        "<Command Cmd=\"LockTag\" FBID=\"B0\" InputIndex=\"0\" InputValue=\"1\"" + std::string(20000, ' '),
        std::string("<Command Cmd=\"WarmLogicUpdate\"\0/>", 33),
        lmptest::command("LockTag", "FBID=\"B0\" InputIndex=\"100000\" InputValue=\"1\""),
    };
    for (const std::string &t : texts) {
        ASSERT_TRUE(c->send(t));
        const std::string r = c->reply(700ms);
        // Only the out-of-range lock builds a reply (its echo); none acts.
        if (!r.empty()) {
            EXPECT_EQ(lmptest::parse(r).attr("InputIndex"), "100000");
        }
        EXPECT_EQ(lmp::masterCommand(), 0);
    }
    int flags[32] = {};
    double values[32] = {};
    // Two of the texts name B0, so its first lock flag shows whether either of them acted.
    lmp::mirrorGetLocks(0, flags, values);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(c->ask(lmptest::command("GetAllFB")).blocks().size(), 1u);
}

TEST_F(Service, SilentClientIsDroppedAfterSixSeconds) {
    auto c = connect();
    ASSERT_TRUE(c->ok());
    // Four leaves a margin below the limit of six: if the clock ticks over during the wait, the
    // idle time reads 5.
    g_clockOffset = 4;  // real seconds pass as well
    EXPECT_FALSE(c->closedByPeer(500ms));
    EXPECT_EQ(lmp::isConnected(), 1);
    g_clockOffset = 6;
    EXPECT_TRUE(c->closedByPeer(1s));
    EXPECT_EQ(lmp::isConnected(), 0);
}

TEST_F(Service, EachCommandRestartsTheIdleLimit) {
    auto c = connect();
    ASSERT_TRUE(c->ok());
    for (int step = 1; step <= 4; ++step) {
        // The offset reaches 16 in steps of 4. A limit counted from the connection would already
        // drop the client at step 2, where the offset is 8.
        g_clockOffset = step * 4;
        EXPECT_TRUE(c->ask(lmptest::command("GetAllFB"))) << step;
    }
    EXPECT_EQ(lmp::isConnected(), 1);
}

TEST_F(Service, ClockSetBackRestartsTheIdleLimitFromNow) {
    auto c = connect();
    ASSERT_TRUE(c->ok());
    // The idle time measured from the old clock is now negative. The client must be neither
    // dropped at once nor kept until the clock catches up, so the limit counts from the new time.
    g_clockOffset = -100000;
    EXPECT_FALSE(c->closedByPeer(500ms));
    g_clockOffset = -100000 + 4;  // real seconds pass as well
    EXPECT_FALSE(c->closedByPeer(500ms));
    g_clockOffset = -100000 + 6;
    EXPECT_TRUE(c->closedByPeer(1s));
}

TEST_F(Service, NewClientIsServedAfterTheFirstLeaves) {
    auto first = connect();
    ASSERT_TRUE(first->ok());
    first->closeNow();
    // Without this wait, the check in connect() could be met by the first client's connection that
    // is still counted.
    EXPECT_TRUE(testkit::waitFor([] { return lmp::isConnected() == 0; }, 2s));
    auto second = connect();
    ASSERT_TRUE(second->ok());
    EXPECT_TRUE(second->ask(lmptest::command("GetAllFB")));
}

TEST_F(Service, AllowListRefusesOtherAddresses) {
    lmp::setAllowList("10.9.8.7, 192.0.2.1");
    const int port = servicePort();
    // The refused client is closed at once and never counts as connected.
    ASSERT_TRUE(lmptest::refusedSoon(port, 5s));
    EXPECT_EQ(lmp::isConnected(), 0);
    lmp::setAllowList("10.9.8.7,127.0.0.1");
    lmptest::Client ok(port);
    ASSERT_TRUE(ok.ok());
    // The reply comes before the isConnected check because it proves that the service has accepted
    // this client, which was made without connect() and its wait.
    EXPECT_TRUE(ok.ask(lmptest::command("GetAllFB")));
    EXPECT_EQ(lmp::isConnected(), 1);
}

TEST_F(Service, AllowListWithoutValidAddressRefusesEveryone) {
    // A list without one usable address is not the same as no list: it shuts out even 127.0.0.1.
    lmp::setAllowList("not-an-address");
    ASSERT_TRUE(lmptest::refusedSoon(servicePort(), 5s));
    EXPECT_EQ(lmp::isConnected(), 0);
}

}  // namespace
