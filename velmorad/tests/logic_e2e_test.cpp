// The staged velmorad running a logic of test blocks (native and Lua) joined by links, seen
// through the file-driven test monitor's calls.log.
#include "e2e_fixture.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <thread>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Stages a runtime, writes a logic of test blocks and the monitor's control files under its home,
// starts the process, and judges it by the monitor's calls.log and by the process output. SetUp
// runs the base staging before adding both block libraries and the configuration. A test writes
// its logic before start() and then waits for a logged line that proves enough scans have passed,
// because the updates read afterwards are taken as they stand. Blocks are addressed by their
// position in the document, counted from 0 with nested blocks included.
class Logic : public e2e::StagedRuntime {
protected:
    void SetUp() override {
        e2e::StagedRuntime::SetUp();
        testBlocks("libTestBlocks.so");
        testBlocks("TestLua.luac");
        root.write("home/qorLX/logic.cfg", R"(<Cfg><Node LogicScanTime="10"/></Cfg>)");
    }
    void logic(const std::string &blocks) { root.write("home/qorLX/logic.c11", "<Logic>" + blocks + "</Logic>"); }
    // The file is empty, so its presence alone is the signal.
    void connect() { root.write("home/qorLX/lmp/connected", ""); }
    std::vector<std::string> calls() const { return fileLines("home/qorLX/lmp/calls.log"); }
    // Waits until calls.log holds line (exactly) at least times times.
    bool waitForCall(const std::string &line, int times = 1) const {
        return waitForLine("home/qorLX/lmp/calls.log", line, times);
    }
    // The monitor updates of one block, in order.
    std::vector<std::string> updatesOf(int block) const {
        // The trailing space keeps block 1 from also matching the lines of block 10.
        const std::string head = "lmpUpdateFB " + std::to_string(block) + " ";
        std::vector<std::string> found;
        for (const std::string &l : calls())
            if (l.rfind(head, 0) == 0)
                found.push_back(l.substr(head.size()));
        return found;
    }
    int count(const std::string &text) const { return e2e::occurrences(proc->output(), text); }
};

// Add computes 1.5 + 2 = 3.5 and writes it to three links, whose readers spell the names in
// another case, so matching must ignore case. Block 0 runs before the sum is written and shows 0
// in its first scan, then 3.5.
TEST_F(Logic, BlocksPassValuesThroughLinkVariables) {
    // The nested block runs second; "early" reads in the next scan what it writes.
    logic(R"(
      <LogicTagNode FBGroup="TestBlocks" FBName="Pass" StaticTagID="early" InNum="1" In0="lnk:later" OutNum="1"/>
      <Page>
        <LogicTagNode FBGroup="TestBlocks" FBName="Add" StaticTagID="sum" InNum="2" In0="CNT:f#1.5" In1="Init:r#2"
                      OutNum="1" POutNum0="3" Out0_0="LNK:Pump1" Out0_1="Interlock:Trip" Out0_2="LNK:Later"/>
      </Page>
      <LogicTagNode FBGroup="TestBlocks" FBName="Pass" StaticTagID="late" InNum="3" In0="lnk:pump1"
                    In1="INTERLOCK:trip" In2="Lnk:LATER" OutNum="1" POutNum0="1" Out0_0="lnk:lower"/>
      <LogicTagNode FBGroup="TestBlocks" FBName="Pass" StaticTagID="lower" InNum="1" In0="LNK:lower" OutNum="1"/>)");
    // Connected before the start so that the very first scan is logged; the front() checks below
    // rely on it.
    connect();
    start();
    // Block 0 can show 3.5 only after a full scan, so by now blocks 1 to 3 have logged updates
    // too.
    ASSERT_TRUE(waitForCall("lmpUpdateFB 0 in 3.5 out 3.5", 2));
    const std::vector<std::string> early = updatesOf(0);
    ASSERT_FALSE(early.empty());
    EXPECT_EQ(early.front(), "in 0 out 0");
    const std::vector<std::string> late = updatesOf(2);
    ASSERT_FALSE(late.empty());
    EXPECT_EQ(late.front(), "in 3.5 3.5 3.5 out 3.5");  // written earlier in the same scan
    EXPECT_EQ(updatesOf(1).front(), "in 1.5 2 out 3.5");
    EXPECT_EQ(updatesOf(3).back(), "in 0 out 0");  // a lower-case output prefix carries nothing
    // Three blocks use Pass, yet its line appears once: it is printed per function, not per block.
    EXPECT_EQ(count("\n TestBlocks ,Pass ,0"), 1);
    EXPECT_EQ(count("\n TestBlocks ,Add ,0"), 1);
}

TEST_F(Logic, LinkVariableKeepsItsValueAcrossAWarmUpdate) {
    // The block counts scans in "LNK:n".
    logic(R"(<LogicTagNode FBGroup="TestBlocks" FBName="Add" StaticTagID="n" InNum="2" In0="LNK:n" In1="CNT:i#1"
                           OutNum="1" POutNum0="1" Out0_0="LNK:n"/>)");
    start();
    // Lets the counter leave 0, since a kept 0 could not be told from a fresh variable.
    std::this_thread::sleep_for(100ms);
    logic(R"(<LogicTagNode FBGroup="TestBlocks" FBName="Pass" StaticTagID="read" InNum="1" In0="lnk:N" OutNum="1"/>)");
    // Written after the new logic, so the reload it requests finds the new text.
    root.write("home/qorLX/lmp/command", "1");
    connect();
    ASSERT_TRUE(waitForCall("lmpResetMasterCmd"));
    ASSERT_TRUE(testkit::waitFor([&] { return updatesOf(0).size() >= 3; }, 5s));
    const std::vector<std::string> seen = updatesOf(0);
    // Every update after the reload shows the count the old logic left, unchanged.
    const std::string last = seen.back();
    EXPECT_NE(last, "in 0 out 0");
    EXPECT_NE(last.find("in "), std::string::npos);
    // Two equal updates in a row show that the old counting block no longer runs.
    EXPECT_EQ(seen[seen.size() - 2], last);
    EXPECT_EQ(count("\n TestBlocks ,Pass ,0"), 1);
}

TEST_F(Logic, LuaBlocksRunWithStringKeyedTables) {
    // The text opens with the signature of compiled Lua but holds no valid chunk, so this library
    // fails on loading, while Raises fails only when called.
    root.write("home/qorLX/fblib/Broken.luac", "\x1bLua broken");
    logic(R"(
      <LogicTagNode FBGroup="TestLua" FBName="Sum" StaticTagID="s" InNum="2" In0="CNT:f#3.5" In1="CNT:i#-1"
                    OutNum="2" POutNum0="1" Out0_0="LNK:luaSum"/>
      <LogicTagNode FBGroup="TestLua" FBName="Raises" StaticTagID="r" InNum="0" OutNum="1"/>
      <LogicTagNode FBGroup="Broken" FBName="Any" StaticTagID="b" InNum="0" OutNum="1"/>
      <LogicTagNode FBGroup="TestBlocks" FBName="Pass" StaticTagID="p" InNum="1" In0="lnk:luasum" OutNum="1"/>)");
    connect();
    start();
    // Block 3 comes last in the scan, so its third update means that Raises has been called at
    // least three times.
    ASSERT_TRUE(waitForCall("lmpUpdateFB 3 in 2.5 out 2.5", 3));
    EXPECT_EQ(updatesOf(0).front(), "in 3.5 -1 out 2.5 7");
    // Two blocks share this library, and it is still loaded only once.
    EXPECT_EQ(count("\n " + home + "/fblib/TestLua.luac"), 1);
    EXPECT_EQ(count("Lua Lib Loaded"), 1);
    EXPECT_EQ(count("TmpLuaError="), 1);
    EXPECT_EQ(count("\n TestLua ,Sum ,1"), 1);
    EXPECT_EQ(count("\n TestLua ,Raises ,1"), 1);
    EXPECT_GE(count("TmpLuaCallStatus=2"), 3);  // every scan, and the runtime goes on
    EXPECT_TRUE(proc->running());
}

TEST_F(Logic, LockedInputKeepsItsForcedValue) {
    logic(R"(
      <LogicTagNode FBGroup="TestBlocks" FBName="Add" StaticTagID="a" InNum="2" In0="CNT:i#1" In1="CNT:i#2"
                    OutNum="1" POutNum0="1" Out0_0="LNK:x"/>
      <LogicTagNode FBGroup="TestBlocks" FBName="Pass" StaticTagID="forced" InNum="2" In0="lnk:x" In1="CNT:i#5"
                    OutNum="1" POutNum0="1" Out0_0="LNK:y"/>
      <LogicTagNode FBGroup="TestBlocks" FBName="Pass" StaticTagID="after" InNum="1" In0="lnk:y" OutNum="1"/>)");
    // The line gives block 1, input 0 and the value 42, which replaces the 1 + 2 = 3 arriving over
    // LNK:x.
    root.write("home/qorLX/lmp/locks", "1 0 42\n");
    connect();
    start();
    ASSERT_TRUE(waitForCall("lmpUpdateFB 1 in 42 5 out 42", 2));
    ASSERT_TRUE(waitForCall("lmpUpdateFB 2 in 42 out 42"));
    // The lock file exists before the start, so even the first update must show the forced value.
    EXPECT_EQ(updatesOf(1).front(), "in 42 5 out 42");
    // Released, the link delivers its source value again.
    std::remove((home + "/lmp/locks").c_str());
    EXPECT_TRUE(waitForCall("lmpUpdateFB 1 in 3 5 out 3"));
    EXPECT_TRUE(waitForCall("lmpUpdateFB 2 in 3 out 3"));
}

}  // namespace
