// The WQT library loaded as the kernel loads it (drvhost), reporting to a loopback server that
// answers with the clock and a DO command; the clock goes through a recording date stand-in.
#include "testkit.h"
#include "velmora/drv_plugin.h"
#include "wqt_test_util.h"

#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

TEST(WqtLibrary, ReportsAppliesCommandsAndSetsClock) {
    testkit::TempRoot root;
    const std::string log = root / "clock.log";
    root.write("bin/date", "#!/bin/sh\n{ printf date; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> '" + log +
                               "'\n");
    chmod((root / "bin/date").c_str(), 0755);
    testkit::makeDirs(root / "mnt/sd/wqt");
    const int port = testkit::freeTcpPort();
    wqttest::Server server(port);
    // Control byte 2: commands follow; DO id 4 := 1.
    server.setAnswer(wqttest::serverFrame(77, 2, {0, 3, 1, 4, 1}));
    root.write("host.txt", "kind WQTClient\nlibrary " WQT_LIBRARY "\ndir " + root.path() + "/home/qorLX\nperiod 50\n"
               "param MasterIPAddress 127.0.0.1\nparam TCPPort " + std::to_string(port) + "\nparam RTUID 77\n"
               "param SendWQTPeriod 5\nparam LogPath /mnt/sd/wqt\n"
               "tag In1 DI 1 0 out\ntag Cmd4 DO 4 0\ntag Online SYS 1 0 out\nat 2 set In1 1\n");
    testkit::Process host({testkit::testBinDir() + "/drvhost", root / "host.txt"},
                          {"VELMORA_ROOT=" + root.path(), "PATH=" + root / "bin" + ":" + std::getenv("PATH")},
                          root / "out.txt");
    ASSERT_TRUE(host.waitForOutput("@ Cmd4 = 1", 15s)) << host.output();
    const auto frames = server.frames();
    ASSERT_FALSE(frames.empty());
    const auto &f = frames[0];
    ASSERT_GE(f.size(), 17u);
    EXPECT_EQ(f[4], 0);
    EXPECT_EQ(f[5], 77);
    // DI group: code 1, one tag, id 1 (value 1 once the host wrote it; the first report may be older).
    EXPECT_EQ(f[14], 1);
    EXPECT_EQ(f[15], 1);
    EXPECT_EQ(f[16], 1);
    EXPECT_TRUE(testkit::waitFor([&] { return testkit::readFile(log).find("date|-s|2026-12-18 20:15:30") != std::string::npos; }, 5s))
        << testkit::readFile(log);
    EXPECT_TRUE(host.waitForOutput("@ Online = 1", 5s)) << host.output();
}

// The two state-byte setters are exported names of the library (nothing in the system calls them):
// bound by name from an instance copy, as a caller outside the library would, they fill bytes 12
// and 13 of the next report.
TEST(WqtLibrary, StateByteSettersAreExportedAndFillBytes12And13) {
    testkit::TempRoot root;
    const std::string lib = root / "drvlib/wqti1/libqorWqt.so";
    testkit::makeDirs(root / "drvlib/wqti1");
    testkit::copyFile(WQT_LIBRARY, lib);
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    const auto state1 = reinterpret_cast<wqt_WQNSetRTUState_fn>(dlsym(h, "WQNSetRTUState1"));
    const auto state2 = reinterpret_cast<wqt_WQNSetRTUState_fn>(dlsym(h, "WQNSetRTUState2"));
    const auto setParam = reinterpret_cast<qorSetParamValueByName_fn>(dlsym(h, "qorSetParamValueByName"));
    const auto addTag = reinterpret_cast<wqt_qorAddTag_fn>(dlsym(h, "qorAddTag"));
    const auto init = reinterpret_cast<qorInit_fn>(dlsym(h, "qorInit"));
    const auto down = reinterpret_cast<qorDown_fn>(dlsym(h, "qorDown"));
    ASSERT_NE(state1, nullptr);
    ASSERT_NE(state2, nullptr);
    ASSERT_TRUE(setParam && addTag && init && down);

    const int port = testkit::freeTcpPort();
    wqttest::Server server(port);
    server.setAnswer({}, false);  // no answer: the clock is never set
    setParam("MasterIPAddress", "127.0.0.1");
    setParam("TCPPort", std::to_string(port).c_str());
    setParam("RTUID", "77");
    setParam("SendWQTPeriod", "3");
    addTag("DI", 1, 0);
    state1(0x5A);
    state2(0xC3);
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(testkit::waitFor([&] { return !server.frames().empty(); }, 10s));
    down();
    const auto f = server.frames()[0];
    ASSERT_EQ(f.size(), 21u);
    EXPECT_EQ(f[12], 0x5A);
    EXPECT_EQ(f[13], 0xC3);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 14, f.begin() + 18), (std::vector<uint8_t>{0x01, 0x01, 0x01, 0x00}));
}

}  // namespace
