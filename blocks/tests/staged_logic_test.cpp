// The staged velmorad runs a logic of blocks from all five libraries: values cross links,
// retained state lands on the RAM disk below VELMORA_ROOT, and a warm update keeps it while a
// cold update (which empties the RAM disk) restarts file-kept state but not ProcBlocks' tables.
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

#include "testkit.h"

using namespace std::chrono_literals;

namespace {

class StagedLogic : public ::testing::Test {
protected:
    void SetUp() override {
        exe = root.installRuntime();
        home = root / "home/qorLX";
        testkit::copyFile(testkit::testBinDir() + "/fake_lmp/libqorLMP.so", home + "/lmp/libqorLMP.so");
        root.write("home/qorLX/logic.cfg", R"(<Cfg><Node LogicScanTime="10"/></Cfg>)");
        // A square wave of 40 ms counted by three counters; a latch, a sum and the clock.
        root.write("home/qorLX/logic.c11", R"(<Logic>
          <LogicTagNode FBGroup="ProcBlocks" FBName="PulseGen" StaticTagID="pg" InNum="2" In0="CNT:i#1" In1="CNT:i#20"
                        OutNum="1" POutNum0="1" Out0_0="LNK:pulse"/>
          <LogicTagNode FBGroup="StdBlocks" FBName="CTU" StaticTagID="c1" InNum="3" In0="LNK:pulse" In1="CNT:i#0"
                        In2="CNT:i#1000000" OutNum="2"/>
          <LogicTagNode FBGroup="Counters" FBName="UpCounter" StaticTagID="u1" InNum="4" In0="LNK:pulse" In1="CNT:i#0"
                        In2="CNT:i#1000000" In3="CNT:i#0" OutNum="2"/>
          <LogicTagNode FBGroup="ProcBlocks" FBName="CTU" StaticTagID="c1" InNum="3" In0="LNK:pulse" In1="CNT:i#0"
                        In2="CNT:i#1000000" OutNum="2"/>
          <LogicTagNode FBGroup="Logical" FBName="Latch" StaticTagID="l1" InNum="1" In0="LNK:pulse" OutNum="1"/>
          <LogicTagNode FBGroup="Scheduling" FBName="GetDT" StaticTagID="dt" InNum="2" In0="CNT:i#1" In1="CNT:i#1" OutNum="6"/>
          <LogicTagNode FBGroup="Logical" FBName="AND2" StaticTagID="and" InNum="2" In0="CNT:i#1" In1="LNK:sum" OutNum="1"/>
          <LogicTagNode FBGroup="StdBlocks" FBName="ADD2" StaticTagID="add" InNum="2" In0="CNT:f#1.5" In1="CNT:f#2"
                        OutNum="1" POutNum0="1" Out0_0="LNK:sum"/>
        </Logic>)");
        root.write("home/qorLX/lmp/connected", "");
        proc = std::make_unique<testkit::Process>(std::vector<std::string>{exe},
                                                  std::vector<std::string>{"VELMORA_ROOT=" + root.path()},
                                                  root / "out.txt");
        ASSERT_TRUE(proc->waitForOutput("Running main loop...", 10s)) << proc->output();
    }

    std::vector<std::string> calls() const {
        std::istringstream in(root.read("home/qorLX/lmp/calls.log"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    // Output values of block's monitor updates, from the first line after `after` (or all).
    std::vector<std::vector<double>> outputsOf(int block, const std::string &after = "") const {
        const std::string head = "lmpUpdateFB " + std::to_string(block) + " ";
        std::vector<std::vector<double>> found;
        bool on = after.empty();
        for (const std::string &l : calls()) {
            if (!on) {
                on = l == after;
                continue;
            }
            if (l.rfind(head, 0) != 0)
                continue;
            std::istringstream s(l.substr(l.find(" out") + 4));
            std::vector<double> v;
            for (double x; s >> x;)
                v.push_back(x);
            found.push_back(v);
        }
        return found;
    }
    double lastOutput(int block, int k) const {
        const auto all = outputsOf(block);
        return all.empty() || all.back().size() <= static_cast<size_t>(k) ? -1 : all.back()[k];
    }
    void command(int cmd) {
        root.write("home/qorLX/lmp/command", std::to_string(cmd));
        ASSERT_TRUE(testkit::waitFor([&] { return !testkit::exists(home + "/lmp/command"); }, 5s));
    }

    testkit::TempRoot root;
    std::string exe, home;
    std::unique_ptr<testkit::Process> proc;
};

TEST_F(StagedLogic, BlocksOfAllLibrariesRunAndKeepTheirState) {
    ASSERT_TRUE(testkit::waitFor([&] { return lastOutput(1, 1) >= 5; }, 10s)) << proc->output();
    EXPECT_EQ(proc->output().find("TmpLuaError"), std::string::npos) << proc->output();
    // Sum and gate through a link; the clock reader gives this year in UTC.
    EXPECT_EQ(lastOutput(7, 0), 3.5);
    EXPECT_EQ(lastOutput(6, 0), 1.0);
    const time_t t = std::time(nullptr);
    struct tm utc;
    gmtime_r(&t, &utc);
    EXPECT_EQ(lastOutput(5, 0), utc.tm_year + 1900);
    for (const char *file : {"CTU_logic_c1.dat", "UpCounter_logic_u1.dat", "Latch_logic_l1.dat"})
        EXPECT_TRUE(testkit::exists(root / ("mnt/ramdisk/" + std::string(file)))) << file;
    EXPECT_FALSE(testkit::exists(root / "mnt/ramdisk/GetDT_logic_dt.dat"));

    // Warm update: every counter continues from where it was.
    const double before = lastOutput(1, 1);
    command(1);
    ASSERT_TRUE(testkit::waitFor([&] { return outputsOf(1, "lmpResetMasterCmd").size() >= 3; }, 5s));
    for (int block : {1, 2, 3})
        EXPECT_GE(outputsOf(block, "lmpResetMasterCmd").front()[1], before) << block;

    // Cold update: the RAM disk is emptied, so the file-kept counters start again; the
    // ProcBlocks counter lives in its library's table and continues.
    ASSERT_TRUE(testkit::waitFor([&] { return lastOutput(1, 1) >= before + 10; }, 10s));
    const double procBefore = lastOutput(3, 1);
    root.write("home/qorLX/lmp/calls.log", "");  // only what follows the command
    command(2);
    ASSERT_TRUE(testkit::waitFor([&] { return outputsOf(3, "lmpResetMasterCmd").size() >= 3; }, 5s));
    EXPECT_LE(outputsOf(1, "lmpResetMasterCmd").front()[1], 2.0);
    EXPECT_LE(outputsOf(2, "lmpResetMasterCmd").front()[1], 2.0);
    EXPECT_GE(outputsOf(3, "lmpResetMasterCmd").front()[1], procBefore);
    EXPECT_TRUE(proc->running());
}

}  // namespace
