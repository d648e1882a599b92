// The built libqorLMP.so as the kernel loads it: the ten exported functions as units, and the
// service they start on a free loopback port (locks and commands come only from the tool).
#include "lmp_client.h"
#include "testkit.h"
#include "velmora/lmp_api.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Resolves the library's entry points by name into one table of function pointers and calls them
// directly, while lmptest::Client plays the engineering tool over TCP. The library, the table and
// the service last for the whole process, so the tests share one mirror. SetUp calls reinit, which
// restarts the block indices at 0 but keeps a pending master command. A test that needs a client
// calls connect(), which starts the service on first use and then waits for the connection flag.
struct Monitor {
    void *handle = nullptr;
    lmpInit_fn init = nullptr;
    lmpIsItConnected_fn connected = nullptr;
    lmpAddFB_fn add = nullptr;
    lmpUpdateFB_fn update = nullptr;
    lmpGetLocks_fn locks = nullptr;
    lmpGetMasterCmd_fn masterCmd = nullptr;
    lmpSetStartupPath_fn startupPath = nullptr;
    lmpUpdateLogicScanTime_fn scanTime = nullptr;
    lmpResetMasterCmd_fn resetCmd = nullptr;
    lmpReinit_fn reinit = nullptr;
};

// Fn is deduced from the slot, so each symbol is cast to the type its field declares. A name that
// dlsym cannot find leaves the slot null.
template <typename Fn>
void bind(void *h, const char *name, Fn *slot) {
    *slot = reinterpret_cast<Fn>(dlsym(h, name));
}

// Loaded once per process, as the kernel does; the service is started on demand.
Monitor &monitor() {
    static Monitor m = [] {
        Monitor x;
        // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
        // keeps the library's symbols reachable only through this handle.
        x.handle = dlopen(QORLMP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!x.handle)
            return x;
        bind(x.handle, "lmpInit", &x.init);
        bind(x.handle, "lmpIsItConnected", &x.connected);
        bind(x.handle, "lmpAddFB", &x.add);
        bind(x.handle, "lmpUpdateFB", &x.update);
        bind(x.handle, "lmpGetLocks", &x.locks);
        bind(x.handle, "lmpGetMasterCmd", &x.masterCmd);
        bind(x.handle, "lmpSetStartupPath", &x.startupPath);
        bind(x.handle, "lmpUpdateLogicScanTime", &x.scanTime);
        bind(x.handle, "lmpResetMasterCmd", &x.resetCmd);
        bind(x.handle, "lmpReinit", &x.reinit);
        return x;
    }();
    return m;
}

int servicePort() {
    static const int port = [] {
        const int p = testkit::freeTcpPort();
        monitor().init(p);
        return p;
    }();
    return port;
}

class Api : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test calls through the
        // table when the load failed.
        ASSERT_TRUE(monitor().handle) << dlerror();
        ASSERT_TRUE(monitor().reinit);
        m.reinit();
    }
    // A connected client; the service listens again about a second after each disconnection.
    std::unique_ptr<lmptest::Client> connect() {
        auto c = lmptest::connectRetrying(servicePort());
        // A TCP connect can succeed before the service thread has accepted the client, so the flag
        // is awaited, not read once.
        EXPECT_TRUE(testkit::waitFor([&] { return m.connected() == 1; }, 5s));
        return c;
    }
    Monitor &m = monitor();
};

TEST_F(Api, ExportsExactlyTheTenFunctions) {
    for (const char *name : {"lmpInit", "lmpIsItConnected", "lmpAddFB", "lmpUpdateFB", "lmpGetLocks",
                             "lmpGetMasterCmd", "lmpSetStartupPath", "lmpUpdateLogicScanTime", "lmpResetMasterCmd",
                             "lmpReinit"})
        EXPECT_TRUE(dlsym(m.handle, name)) << name;
    // Its own clock and helpers stay private, so they never bind to another library's.
    for (const char *name : {"qorgetTime", "qorgetTimeSec", "TCPWrite", "TCPServerInit", "LMP_Proc"})
        EXPECT_FALSE(dlsym(m.handle, name)) << name;
}

TEST_F(Api, AddFBIndicesRestartAfterReinitAndStopAtCapacity) {
    EXPECT_EQ(m.add("a", 1, 1), 0);
    EXPECT_EQ(m.add("b", 1, 1), 1);
    EXPECT_EQ(m.add("c", 1, 1), 2);
    m.reinit();
    EXPECT_EQ(m.add("d", 1, 1), 0);
    // "d" holds index 0, so 1 to 1023 fill the 1024 blocks. The repeated name gets a new index
    // each time: duplicates are not merged.
    for (int i = 1; i < 1024; ++i)
        ASSERT_EQ(m.add("x", 2, 2), i);
    EXPECT_EQ(m.add("over", 2, 2), -1);
    EXPECT_EQ(m.add(nullptr, 2, 2), -1);
    m.reinit();
    EXPECT_EQ(m.add(nullptr, -5, 99), 0);
}

TEST_F(Api, IndicesOutsideTheMirrorTouchNothing) {
    m.add("a", 32, 32);
    const std::vector<double> in(64, 1.0);
    int flags[64];
    double values[64];
    // With one block added, 1 and 1023 lie inside the array but name no block, so the bound is the
    // current count, not just the capacity.
    for (int bad : {-1, 1, 1023, 1024, 1 << 30}) {
        m.update(bad, in.data(), in.data());
        std::fill(flags, flags + 64, 7);
        std::fill(values, values + 64, 7.0);
        m.locks(bad, flags, values);
        EXPECT_EQ(flags[0], 7) << bad;
        EXPECT_EQ(values[31], 7.0) << bad;
    }
    m.update(0, nullptr, nullptr);
    m.locks(0, nullptr, nullptr);
}

TEST_F(Api, GetLocksFillsOnlyTheMirroredInputs) {
    m.add("wide", 40, 40);  // the mirror keeps 32 of each
    m.add("two", 2, 1);
    std::vector<double> in(40, 3.0);
    m.update(0, in.data(), in.data());
    int flags[64];
    double values[64];
    std::fill(flags, flags + 64, 7);
    std::fill(values, values + 64, 7.0);
    // Block 1 has two inputs, so entries 0 and 1 are written and entry 2 keeps the marker 7.
    m.locks(1, flags, values);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], 7);
    std::fill(flags, flags + 64, 7);
    m.locks(0, flags, values);
    EXPECT_EQ(flags[31], 0);
    EXPECT_EQ(flags[32], 7);
}

TEST_F(Api, ServiceStartsInThreadLMPAndReportsTheConnection) {
    auto c = connect();
    ASSERT_TRUE(c && c->ok());
    EXPECT_EQ(m.connected(), 1);
    bool named = false;
    // Linux lists each thread of the process here, and its comm file holds the thread name
    // followed by a newline.
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = d ? readdir(d) : nullptr)
        if (testkit::readFile(std::string("/proc/self/task/") + e->d_name + "/comm") == "LMP\n")
            named = true;
    if (d)
        closedir(d);
    EXPECT_TRUE(named);
    c->closeNow();
    EXPECT_TRUE(testkit::waitFor([&] { return m.connected() == 0; }, 3s));
}

TEST_F(Api, LocksFromTheToolReachGetLocksAndReinitReleasesThem) {
    m.add("F1", 4, 1);
    m.add("F2", 2, 1);
    const double in1[4] = {1, 2, 3, 4}, out1[1] = {9};
    m.update(0, in1, out1);
    m.scanTime(42);
    auto c = connect();
    ASSERT_TRUE(c && c->ok());
    EXPECT_EQ(c->ask(lmptest::command("LockTag", "FBID=\"F1\" InputIndex=\"3\" InputValue=\"5.5\"")).attr("Cmd"),
              "LockTag");
    int flags[32] = {};
    double values[32] = {};
    // The service answers only after the command has run, so once ask() has a reply the lock is
    // already in the mirror.
    m.locks(0, flags, values);
    EXPECT_EQ(flags[3], 1);
    EXPECT_EQ(values[3], 5.5);
    EXPECT_EQ(flags[0] + flags[1] + flags[2], 0);

    const lmptest::Parsed page = c->ask(lmptest::command("GetAllFB"));
    EXPECT_EQ(page.attr("LST"), "42");
    mxml_node_t *f1 = page.block("F1");
    ASSERT_TRUE(f1);
    EXPECT_STREQ(mxmlElementGetAttr(f1, "In3"), "5.500000");
    EXPECT_STREQ(mxmlElementGetAttr(f1, "Lock3"), "1");
    EXPECT_STREQ(mxmlElementGetAttr(f1, "Out0"), "9.000000");

    // A logic load releases every lock; forced values become the last mirrored inputs.
    const double in2[4] = {10, 20, 30, 40};
    // This must precede reinit, which copies the mirrored inputs over the forced values: input 3
    // goes from 5.5 to 40.
    m.update(0, in2, out1);
    m.reinit();
    // Without a block at index 0, locks would write nothing. Adding it again leaves the slot's
    // forced values alone, so 10 and 40 show up with no further update.
    EXPECT_EQ(m.add("F1", 4, 1), 0);
    m.locks(0, flags, values);
    EXPECT_EQ(flags[3], 0);
    EXPECT_EQ(values[0], 10.0);
    EXPECT_EQ(values[3], 40.0);
}

TEST_F(Api, MasterCommandStaysPendingUntilReset) {
    auto c = connect();
    ASSERT_TRUE(c && c->ok());
    EXPECT_EQ(m.masterCmd(), 0);
    EXPECT_EQ(c->ask(lmptest::command("WarmLogicUpdate")).attr("Cmd"), "WarmLogicUpdate");
    EXPECT_EQ(m.masterCmd(), 1);
    EXPECT_EQ(m.masterCmd(), 1);  // reading does not clear it
    m.reinit();                   // nor does a logic load
    EXPECT_EQ(m.masterCmd(), 1);
    m.resetCmd();
    EXPECT_EQ(m.masterCmd(), 0);
    // ResetRTU has no reply, so ask() would sit out its timeout; the test sends and polls the
    // pending command instead.
    ASSERT_TRUE(c->send(lmptest::command("ResetRTU")));
    EXPECT_TRUE(testkit::waitFor([&] { return m.masterCmd() == 3; }, 2s));
    // The command outlives reinit, so leaving it set would break a later test that expects 0.
    m.resetCmd();
}

// On the library's own wall clock: a silent client goes after about six seconds.
TEST_F(Api, SilentClientIsDroppedAfterAboutSixSeconds) {
    auto c = connect();
    ASSERT_TRUE(c && c->ok());
    // The service counts whole seconds: a client noted at 10.9 s reads as 10 and can be dropped at
    // 16.0, after only 5.1 s. Hence 4.5 s must pass quietly, and the drop must come within 7.5 s.
    EXPECT_FALSE(c->closedByPeer(4500ms));
    EXPECT_TRUE(c->closedByPeer(3s));
    EXPECT_TRUE(testkit::waitFor([&] { return m.connected() == 0; }, 1s));
}

TEST_F(Api, StartupPathOfAnyLengthIsAccepted) {
    m.startupPath(std::string(1000, 'p').c_str());
    m.startupPath(nullptr);
}

}  // namespace
