// The staged velmorad end to end under a temporary root, with the file-driven test monitor.
#include "e2e_fixture.h"
#include "testkit.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Runs the staged runtime as a separate process and judges it from outside, by its printed output,
// the files left under the temporary root and the monitor's calls.log. A test puts its
// configuration in place, calls start(), then steers the monitor through the files command and
// connected. The command is written before connected, so it is already waiting when the tool
// appears. Checks made right after start() rely on the startup output being complete by then;
// later effects are polled for up to 5 s.
const char *kTwoBlocks = R"(<Logic>
  <LogicTagNode FBGroup="StdBlocks" FBName="AND" StaticTagID="1" InNum="2" OutNum="1" POutNum0="0"/>
  <LogicTagNode FBGroup="StdBlocks" FBName="OR" StaticTagID="2" InNum="2" OutNum="1" POutNum0="0"/>
</Logic>)";

class Runtime : public e2e::StagedRuntime {
protected:
    void SetUp() override {
        e2e::StagedRuntime::SetUp();
        root.write("home/qorLX/logic.c11", kTwoBlocks);
    }
    // The attributes are pasted in unescaped, so the caller supplies the quotes. Tests call it
    // before start(), because the scan time and target are printed during startup.
    void cfg(const std::string &nodeAttrs) { root.write("home/qorLX/logic.cfg", "<Cfg><Node " + nodeAttrs + "/></Cfg>"); }
    std::string calls() const { return root.read("home/qorLX/lmp/calls.log"); }
    // Counts at least, not exactly: EXPECT_FALSE with times = 2 therefore means "at most once".
    bool callsContain(const std::string &text, int times = 1) const { return e2e::occurrences(calls(), text) >= times; }
    void connect() { root.write("home/qorLX/lmp/connected", ""); }
    void command(int cmd) { root.write("home/qorLX/lmp/command", std::to_string(cmd)); }
};

TEST_F(Runtime, StartupLinesInOrderWithDefaultScanTime) {
    start();
    const std::string out = proc->output();
    // Each search begins at the previous match, so a line printed too early fails, while other
    // output between the lines is accepted.
    const char *lines[] = {"Velmora Runtime Kernel for Linux . ", "Ver 3.RC3 5 Oct 2019", "\n Target is ",
                           "\n Logic Scan Time is 100.000000", "\n loading Logic...", "\n Running main loop..."};
    size_t pos = 0;
    for (const char *l : lines) {
        const size_t at = out.find(l, pos);
        ASSERT_NE(at, std::string::npos) << l << "\n" << out;
        pos = at;
    }
    EXPECT_TRUE(callsContain("lmpInit 20001"));
    EXPECT_TRUE(callsContain("lmpSetStartupPath " + home));
    // Tag 2 with two inputs and one output. The result is 1 for the second block of the list; the
    // first gets 0, as the cold update test checks.
    EXPECT_TRUE(callsContain("lmpAddFB 2 2 1 -> 1"));
}

TEST_F(Runtime, ScanTimeAndTargetFromLogicCfg) {
    cfg("TargetH=\"APAX-5522LXR\" LogicScanTime=\"250\" Lan2CIP=\"\" Lan2CIPR=\"10.0.0.2\"");
    start();
    EXPECT_NE(proc->output().find("\n Target is APAX-5522LXR"), std::string::npos);
    EXPECT_NE(proc->output().find("\n Logic Scan Time is 250.000000"), std::string::npos);
    EXPECT_NE(proc->output().find("\n Lan2StandByIP=10.0.0.2"), std::string::npos);
}

TEST_F(Runtime, ThreadIsNamedMainLogic) {
    start();
    const std::string task = "/proc/" + std::to_string(proc->pid()) + "/task";
    bool found = false;
    DIR *d = opendir(task.c_str());
    ASSERT_NE(d, nullptr);
    // Linux keeps each thread's name in its comm file and ends it with a newline, so the
    // comparison includes one.
    while (dirent *e = readdir(d))
        if (testkit::readFile(task + "/" + e->d_name + "/comm") == "MainLogic\n")
            found = true;
    closedir(d);
    EXPECT_TRUE(found);
}

// Only files directly in the ramdisk go; a file in a subdirectory stays. The second lmpReinit and
// the second "-> 0" for tag 1 show that the block list was rebuilt from its start, not appended
// to.
TEST_F(Runtime, ColdUpdateClearsRamDiskAndReloads) {
    cfg("LogicScanTime=\"10\"");
    root.write("mnt/ramdisk/TON_logic_17.dat", "state");
    root.write("mnt/ramdisk/keep/inner.dat", "x");
    start();
    command(2);
    connect();
    // The reset of the command marks the update as done, so the file checks below do not race with
    // the runtime.
    ASSERT_TRUE(testkit::waitFor([&] { return callsContain("lmpResetMasterCmd"); }, 5s)) << calls();
    EXPECT_FALSE(testkit::exists(root / "mnt/ramdisk/TON_logic_17.dat"));
    EXPECT_TRUE(testkit::exists(root / "mnt/ramdisk/keep/inner.dat"));
    EXPECT_TRUE(callsContain("lmpReinit", 2));
    EXPECT_TRUE(callsContain("lmpAddFB 1 2 1 -> 0", 2));
}

TEST_F(Runtime, WarmUpdateRereadsLogic) {
    cfg("LogicScanTime=\"10\"");
    root.write("mnt/ramdisk/TON_logic_17.dat", "state");
    start();
    // Replaced after startup, so block 33 can only reach the monitor through a reread. Unlike the
    // cold update, the ramdisk state must survive.
    root.write("home/qorLX/logic.c11",
               R"(<L><LogicTagNode FBGroup="StdBlocks" FBName="XOR" StaticTagID="33" InNum="3" OutNum="2"/></L>)");
    command(1);
    connect();
    ASSERT_TRUE(testkit::waitFor([&] { return callsContain("lmpResetMasterCmd"); }, 5s)) << calls();
    EXPECT_TRUE(callsContain("lmpAddFB 33 3 2 -> 0"));
    EXPECT_TRUE(testkit::exists(root / "mnt/ramdisk/TON_logic_17.dat"));
}

TEST_F(Runtime, DeleteLogicFilesKeepsRunning) {
    cfg("LogicScanTime=\"10\"");
    start();
    command(4);
    connect();
    ASSERT_TRUE(testkit::waitFor([&] { return callsContain("lmpResetMasterCmd"); }, 5s)) << calls();
    EXPECT_FALSE(testkit::exists(home + "/logic.c11"));
    EXPECT_FALSE(testkit::exists(home + "/logic.cfg"));
    // About twenty scans at 10 ms: enough for a command that was not cleared to be read as 4 a
    // second time.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(proc->running());
    EXPECT_TRUE(callsContain("lmpResetMasterCmd", 1));
    EXPECT_FALSE(callsContain("lmpGetMasterCmd -> 4", 2));
}

// A command outside the table is read at the end of every connected scan but not acted on and
// not reset: the logic is not reloaded, no file goes, the runtime runs on.
TEST_F(Runtime, UnknownCommandIsLeftAlone) {
    cfg("LogicScanTime=\"10\"");
    root.write("mnt/ramdisk/TON_logic_17.dat", "state");
    start();
    command(7);
    connect();
    // Three reads show that the command stayed pending across scans, which gives the negative
    // checks below their meaning.
    ASSERT_TRUE(testkit::waitFor([&] { return callsContain("lmpGetMasterCmd -> 7", 3); }, 5s)) << calls();
    EXPECT_FALSE(callsContain("lmpResetMasterCmd"));
    EXPECT_FALSE(callsContain("lmpReinit", 2));
    EXPECT_TRUE(testkit::exists(root / "mnt/ramdisk/TON_logic_17.dat"));
    EXPECT_TRUE(testkit::exists(home + "/logic.cfg"));
    EXPECT_TRUE(proc->running());
}

TEST_F(Runtime, ResetEndsTheProcessWithStatusZero) {
    cfg("LogicScanTime=\"10\"");
    start();
    command(3);
    connect();
    // The process itself ends here, so the test waits for its exit status instead of a log entry.
    EXPECT_EQ(proc->waitExit(5s), 0);
}

TEST_F(Runtime, CommandWaitsForTheTool) {
    cfg("LogicScanTime=\"10\"");
    start();
    command(3);
    // Some thirty scans pass with the command pending but no tool connected; neither the reset nor
    // a scan time report may happen until connect().
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(proc->running());
    EXPECT_FALSE(callsContain("lmpUpdateLogicScanTime"));
    connect();
    EXPECT_EQ(proc->waitExit(5s), 0);
}

TEST_F(Runtime, ScanTimeReportIsNeverNegative) {
    cfg("LogicScanTime=\"10\"");
    start();
    connect();
    // Waits for five reports first, since a log without any report would pass the next check for
    // nothing.
    ASSERT_TRUE(testkit::waitFor([&] { return callsContain("lmpUpdateLogicScanTime", 5); }, 5s));
    EXPECT_FALSE(callsContain("negative"));
}

TEST_F(Runtime, RunsWithoutMonitorLibrary) {
    // Must come before start(), so that loading the monitor fails and the runtime has to carry on
    // without it.
    std::remove((home + "/lmp/libqorLMP.so").c_str());
    cfg("LogicScanTime=\"10\"");
    start();
    EXPECT_NE(proc->output().find("dlopen_error_"), std::string::npos);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(proc->running());
}

TEST_F(Runtime, MonitorLackingAFunctionIsNotBound) {
    useMonitor("fake_lmp_noreinit");
    cfg("LogicScanTime=\"10\"");
    start();
    // The library itself opens, so no load error is printed; the lacking function alone keeps the
    // monitor out of use.
    EXPECT_EQ(proc->output().find("dlopen_error_"), std::string::npos);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(proc->running());  // its "connected" answer is never asked
}

}  // namespace
