// Block runtime and Lua bridge: the block group table, the call records of native blocks and
// the string-keyed tables of Lua blocks, against the test block library and chunk.
#include "logic_records.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// A Pass block with every input and output a record holds; input j carries value(j).
void passEverything(LogicFB &fb, const char *id, double (*value)(int)) {
    setBlock(fb, "TestBlocks", "Pass", id);
    fb.InNum = kFBMaxIO;
    fb.OutNum = kFBMaxIO;
    for (int j = 0; j < kFBMaxIO; ++j)
        fb.InValue[j] = value(j);
}

class BlockRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string from = testkit::testBinDir() + "/test_blocks/";
        testkit::copyFile(from + "libTestBlocks.so", root / "fblib/libTestBlocks.so");
        testkit::copyFile(from + "TestLua.luac", root / "fblib/TestLua.luac");
        VMSetStartPath(root.path().c_str());
        VMSetRAMDrivePath("/mnt/ramdisk");
        VMSetSRAMDrivePath("");
        VMSetSDDrive("/mnt/sd");
    }
    // Builds the group table for b and returns what VMInit printed.
    std::string init(Blocks &b) {
        CaptureStdout();
        VMInit(b.list, b.count);
        return GetCapturedStdout();
    }
    std::string run(Blocks &b, int i) {
        CaptureStdout();
        VMRunFB(i, b.list);
        return GetCapturedStdout();
    }
    testkit::TempRoot root;
};

TEST_F(BlockRuntime, OneEntryPerBlockType) {
    root.write("fblib/Broken.luac", "this is no chunk (");
    Blocks b(16);
    for (int i = 0; i < 10; ++i)
        setBlock(b[i], "TestBlocks", "Add", std::to_string(i).c_str());
    setBlock(b[10], "TestBlocks", "Pass", "10");
    setBlock(b[11], "TestBlocks", "NotExported", "11");
    setBlock(b[12], "../fblib/TestBlocks", "Add", "12");
    setBlock(b[13], "TestLua", "Sum", "13");
    setBlock(b[14], "TestLua", "Calls", "14");
    setBlock(b[15], "Broken", "Any", "15");
    const std::string out = init(b);

    int size = 0;
    const FBGroupEntry *t = VMGroupTable(&size);
    ASSERT_EQ(size, 4) << out;
    const struct {
        const char *group, *name;
        int kind;
    } expect[] = {{"TestBlocks", "Add", 0}, {"TestBlocks", "Pass", 0}, {"TestLua", "Sum", 1}, {"TestLua", "Calls", 1}};
    for (int e = 0; e < size; ++e) {
        EXPECT_STREQ(t[e].FBGroup, expect[e].group);
        EXPECT_STREQ(t[e].FBName, expect[e].name);
        EXPECT_EQ(t[e].kind, expect[e].kind);
        EXPECT_NE(out.find("\n " + std::string(expect[e].group) + " ," + expect[e].name + " ," +
                           std::to_string(expect[e].kind)),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(t[0].library, t[1].library);
    EXPECT_NE(t[0].library, nullptr);
    EXPECT_EQ(occurrences(out, root / "fblib/TestLua.luac"), 1) << out;
    EXPECT_EQ(occurrences(out, "Lua Lib Loaded"), 1) << out;
    EXPECT_EQ(occurrences(out, "TmpLuaError="), 1) << out;
    EXPECT_EQ(occurrences(out, "is not a plain name"), 1) << out;
}

TEST_F(BlockRuntime, NativeOutputFillsEveryLinkSlot) {
    Blocks b(2);
    setBlock(b[0], "TestBlocks", "Add", "1");
    b[0].InNum = 2;
    b[0].InValue[0] = 1.25;
    b[0].InValue[1] = 2;
    setOutputLinks(b[0], 0, {"LNK:a", "LNK:b", "LNK:c"});
    setBlock(b[1], "TestBlocks", "Missing", "2");
    b[1].OutNum = 1;
    b[1].POutNum[0] = 1;
    b[1].OutValue[0][0] = 5;
    init(b);
    VMRunFB(0, b.list);
    VMRunFB(1, b.list);
    for (int l = 0; l < 3; ++l)
        EXPECT_DOUBLE_EQ(b[0].OutValue[0][l], 3.25);
    EXPECT_DOUBLE_EQ(b[1].OutValue[0][0], 5);  // a block without code never runs
}

TEST_F(BlockRuntime, CallRecordsAreFilledAndClearedEachCall) {
    Blocks b(2);
    setBlock(b[0], "TestBlocks", "Probe", "Pump17");
    b[0].InNum = 2;
    b[0].InValue[0] = 3;
    b[0].InValue[1] = 4;
    b[0].OutNum = 8;  // no links: slot 0 still shows each output
    setBlock(b[1], "TestBlocks", "Probe", "0");
    init(b);
    for (int call = 0; call < 2; ++call) {
        VMRunFB(0, b.list);
        const double expect[] = {12, 6, 1, 0, 7, 7, 0, 1};
        for (int k = 0; k < 8; ++k)
            EXPECT_DOUBLE_EQ(b[0].OutValue[k][0], expect[k]) << "call " << call << " output " << k;
    }
    VMRunFB(1, b.list);  // InNum 0: the texts still come
    EXPECT_DOUBLE_EQ(b[1].OutValue[0][0], 0);  // OutNum 0: nothing is copied
}

// The call records outlive a call: what one block was given or wrote must not reach the next.
TEST_F(BlockRuntime, NoBlockSeesTheValuesOfTheBlockBefore) {
    Blocks b(3);
    passEverything(b[0], "all", [](int) { return 100.0; });
    setBlock(b[1], "TestBlocks", "Probe", "few");
    b[1].InNum = 2;
    b[1].InValue[0] = 3;
    b[1].InValue[1] = 4;
    b[1].OutNum = 8;
    setBlock(b[2], "TestBlocks", "Probe", "none");
    b[2].OutNum = 8;
    init(b);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        VMRunFB(0, b.list);  // 64 inputs in, 64 outputs of 100 out
        VMRunFB(1, b.list);
        EXPECT_DOUBLE_EQ(b[1].OutValue[5][0], 7);  // inputs beyond its two read as 0
        EXPECT_DOUBLE_EQ(b[1].OutValue[6][0], 0);  // no output of Pass left in the records
        VMRunFB(2, b.list);  // Probe left 1000 in the last output record
        EXPECT_DOUBLE_EQ(b[2].OutValue[5][0], 0);
        EXPECT_DOUBLE_EQ(b[2].OutValue[6][0], 0);
    }
}

// A block may write into any record it is handed, inputs beyond its count and the texts included;
// the next block still gets its own texts, 0 beyond its inputs and no output left over.
TEST_F(BlockRuntime, WhatABlockWritesIntoItsRecordsReachesNoOtherBlock) {
    const struct {
        int inNum, outNum;
    } shapes[] = {{0, 0}, {2, 1}, {kFBMaxIO, kFBMaxIO}};
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.inNum);
        Blocks b(2);
        setBlock(b[0], "TestBlocks", "Scribble", "s");
        b[0].InNum = shape.inNum;
        b[0].OutNum = shape.outNum;
        setBlock(b[1], "TestBlocks", "Probe", "Pump17");
        b[1].InNum = 2;
        b[1].InValue[0] = 3;
        b[1].InValue[1] = 4;
        b[1].OutNum = 8;
        init(b);
        for (int round = 0; round < 2; ++round) {
            VMRunFB(0, b.list);
            VMRunFB(1, b.list);
            // "/mnt/ramdisk", "Pump17", "logic", "", "/mnt/sd", 3 + 4, nothing found, entry
            const double expect[] = {12, 6, 1, 0, 7, 7, 0, 1};
            for (int k = 0; k < 8; ++k)
                EXPECT_DOUBLE_EQ(b[1].OutValue[k][0], expect[k]) << "round " << round << " output " << k;
        }
    }
}

// Blocks with as many inputs as the block before each get their own text and values, and a
// changed drive path reaches the next call.
TEST_F(BlockRuntime, BlocksOfOneShapeEachGetTheirOwnRecords) {
    Blocks b(3);
    const char *ids[] = {"Pump17", "x", "Valve2"};
    const double inputs[][2] = {{3, 4}, {5, 6}, {0, 0}};
    for (int i = 0; i < 3; ++i) {
        setBlock(b[i], "TestBlocks", "Probe", ids[i]);
        b[i].InNum = 2;
        b[i].InValue[0] = inputs[i][0];
        b[i].InValue[1] = inputs[i][1];
        b[i].OutNum = 8;
    }
    init(b);
    const double expect[][8] = {{12, 6, 1, 0, 7, 7, 0, 1}, {12, 1, 1, 0, 7, 11, 0, 1}, {12, 6, 1, 0, 7, 0, 0, 1}};
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3; ++i) {
            VMRunFB(i, b.list);
            for (int k = 0; k < 8; ++k)
                EXPECT_DOUBLE_EQ(b[i].OutValue[k][0], expect[i][k]) << "round " << round << " block " << i << " output " << k;
        }
    VMSetRAMDrivePath("/mnt/ramdisk2");
    VMRunFB(0, b.list);
    EXPECT_DOUBLE_EQ(b[0].OutValue[0][0], 13);
}

// The kernel catches a block's write beyond its records; any other fault still ends the process.
TEST_F(BlockRuntime, AFaultOutsideTheCallRecordsStillEndsTheProcess) {
    Blocks b(1);
    setBlock(b[0], "TestBlocks", "Probe", "p");
    b[0].OutNum = 1;
    init(b);
    VMRunFB(0, b.list);  // Probe writes beyond its one output
    EXPECT_DEATH(*static_cast<volatile int *>(nullptr) = 1, "");
}

TEST_F(BlockRuntime, EveryDeclaredInputAndOutputReachesTheBlock) {
    Blocks b(1);
    passEverything(b[0], "big", [](int j) { return j + 1.0; });
    const std::string out = init(b);
    EXPECT_EQ(occurrences(out, "declares"), 0) << out;
    VMRunFB(0, b.list);
    EXPECT_DOUBLE_EQ(b[0].OutValue[40][0], 41);
    EXPECT_DOUBLE_EQ(b[0].OutValue[41][0], 42);
    EXPECT_DOUBLE_EQ(b[0].OutValue[kFBMaxIO - 1][0], kFBMaxIO);
}

double &variable(int index) { return LNKList[index].value; }

// One step per block moves its inputs in, runs it and moves its outputs out: a later block sees
// what an earlier one wrote in the same scan, a block reads its own output of the scan before,
// every slot of an output holds its value, unlinked links and outputs without links move nothing.
TEST_F(BlockRuntime, AStepMovesInputsRunsTheBlockAndMovesOutputs) {
    Blocks b(3);
    setBlock(b[0], "TestBlocks", "Add", "s0");
    setInputs(b[0], {"LNK:stepIn", "CNT:i#2"});
    setOutputLinks(b[0], 0, {"LNK:stepMid", "LOC:nowhere", "Interlock:stepTrip"});
    setBlock(b[1], "TestBlocks", "Pass", "s1");
    setInputs(b[1], {"lnk:stepmid", "CNT:f#0.25", "INTERLOCK:steptrip", "", "LNK:stepP2a"});
    setOutputLinks(b[1], 0, {"LNK:stepP0"});
    setOutputLinks(b[1], 2, {"LNK:stepP2a", "LNK:stepP2b"});
    setOutputLinks(b[1], 4, {"LNK:stepLate"});
    setBlock(b[2], "TestBlocks", "Probe", "Pump17");
    setInputs(b[2], {"LNK:stepP0", "CNT:i#4"});
    b[2].OutNum = 8;
    init(b);
    b.resolve();
    const struct {
        double in;          // LNK:stepIn before the scan
        double sum;         // b0's output: in + 2
        double late;        // b1's input 4: LNK:stepP2a as the scan before left it
    } scans[] = {{1.5, 3.5, 0}, {10, 12, 3.5}};
    for (const auto &scan : scans) {
        SCOPED_TRACE(scan.in);
        variable(b[0].InIndex[0]) = scan.in;
        EXPECT_EQ(VMStepBlocks(b.list, 0, 3, nullptr, nullptr), 3);
        EXPECT_DOUBLE_EQ(b[0].InValue[0], scan.in);
        for (int l = 0; l < 3; ++l)
            EXPECT_DOUBLE_EQ(b[0].OutValue[0][l], scan.sum) << "slot " << l;
        EXPECT_DOUBLE_EQ(variable(b[0].OutIndex[0][0]), scan.sum);
        EXPECT_DOUBLE_EQ(InterlockList[b[0].OutIndex[0][2]].value, scan.sum);
        const double passed[] = {scan.sum, 0.25, scan.sum, 0, scan.late};
        for (int k = 0; k < 5; ++k) {
            EXPECT_DOUBLE_EQ(b[1].InValue[k], passed[k]) << "input " << k;
            EXPECT_DOUBLE_EQ(b[1].OutValue[k][0], passed[k]) << "output " << k;
        }
        EXPECT_DOUBLE_EQ(b[1].OutValue[2][1], scan.sum);
        EXPECT_DOUBLE_EQ(variable(b[1].OutIndex[0][0]), scan.sum);
        EXPECT_DOUBLE_EQ(variable(b[1].OutIndex[2][0]), scan.sum);
        EXPECT_DOUBLE_EQ(variable(b[1].OutIndex[2][1]), scan.sum);
        EXPECT_DOUBLE_EQ(variable(b[1].OutIndex[4][0]), scan.late);
        // "/mnt/ramdisk", "Pump17", "logic", "", "/mnt/sd", its two inputs, nothing left of
        // Pass's 64 outputs, the entry
        const double probed[] = {12, 6, 1, 0, 7, scan.sum + 4, 0, 1};
        for (int k = 0; k < 8; ++k)
            EXPECT_DOUBLE_EQ(b[2].OutValue[k][0], probed[k]) << "probe output " << k;
    }
}

// A block that gives no output in a step (its code was not found, its Lua call failed) still has
// its inputs moved in, and its outputs move the values they last had.
TEST_F(BlockRuntime, AStepWithoutOutputsMovesTheLastValues) {
    const char *names[][2] = {{"TestBlocks", "Missing"}, {"TestLua", "Raises"}};
    Blocks b(2);
    for (int i = 0; i < 2; ++i) {
        setBlock(b[i], names[i][0], names[i][1], names[i][1]);
        setInputs(b[i], {i == 0 ? "LNK:stepNoOutIn0" : "LNK:stepNoOutIn1"});
        setOutputLinks(b[i], 0, {i == 0 ? "LNK:stepNoOut0" : "LNK:stepNoOut1"});
    }
    init(b);
    b.resolve();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i][1]);
        b[i].OutValue[0][0] = 9 + i;
        variable(b[i].InIndex[0]) = 4 + i;
        CaptureStdout();
        EXPECT_EQ(VMStepBlocks(b.list, i, i + 1, nullptr, nullptr), i + 1);
        GetCapturedStdout();
        EXPECT_DOUBLE_EQ(b[i].InValue[0], 4 + i);
        EXPECT_DOUBLE_EQ(b[i].OutValue[0][0], 9 + i);
        EXPECT_DOUBLE_EQ(variable(b[i].OutIndex[0][0]), 9 + i);
    }
}

// Counts lowered after the links were resolved: the links beyond them still move their values,
// and the block is given only what it now declares.
TEST_F(BlockRuntime, AStepAfterTheCountsWereLoweredStillMovesEveryLink) {
    Blocks b(1);
    setBlock(b[0], "TestBlocks", "Pass", "lowered");
    setInputs(b[0], {"LNK:lowIn0", "CNT:i#6", "LNK:lowIn2"});
    setOutputLinks(b[0], 0, {"LNK:lowOut0"});
    setOutputLinks(b[0], 1, {"LNK:lowOut1a", "LNK:lowOut1b"});
    init(b);
    b.resolve();
    variable(b[0].InIndex[0]) = 1.5;
    variable(b[0].InIndex[2]) = 2.5;
    b[0].InNum = 2;
    b[0].POutNum[1] = 1;
    b[0].OutValue[1][1] = 8;
    EXPECT_EQ(VMStepBlocks(b.list, 0, 1, nullptr, nullptr), 1);
    const double inputs[] = {1.5, 6, 2.5};
    for (int j = 0; j < 3; ++j)
        EXPECT_DOUBLE_EQ(b[0].InValue[j], inputs[j]) << "input " << j;
    EXPECT_DOUBLE_EQ(variable(b[0].OutIndex[0][0]), 1.5);
    EXPECT_DOUBLE_EQ(variable(b[0].OutIndex[1][0]), 6);
    EXPECT_DOUBLE_EQ(variable(b[0].OutIndex[1][1]), 8);  // its slot is no longer filled
    EXPECT_DOUBLE_EQ(b[0].OutValue[1][1], 8);
}

// The caller is asked after each step and can end the run there; the blocks after it wait.
TEST_F(BlockRuntime, StepsEndWhereTheCallerSays) {
    Blocks b(4);
    for (int i = 0; i < 4; ++i) {
        setBlock(b[i], "TestBlocks", "Seq", std::to_string(i).c_str());
        b[i].OutNum = 1;
    }
    init(b);
    struct Asked {
        int stopAfter;
        std::string blocks;
    } asked{1, ""};
    auto after = [](void *context, int i) {
        auto &a = *static_cast<Asked *>(context);
        a.blocks += std::to_string(i);
        return i == a.stopAfter ? 1 : 0;
    };
    EXPECT_EQ(VMStepBlocks(b.list, 0, 4, after, &asked), 2);
    EXPECT_EQ(asked.blocks, "01");
    EXPECT_EQ(VMStepBlocks(b.list, 2, 4, after, &asked), 4);
    EXPECT_EQ(asked.blocks, "0123");
    // Seq counts the calls of its block type: each block ran once, in order.
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(b[i].OutValue[0][0], i + 1) << "block " << i;
}

TEST_F(BlockRuntime, LuaArgumentTableHoldsStrings) {
    Blocks b(3);
    setBlock(b[0], "TestLua", "Sum", "1");
    b[0].InNum = 2;
    b[0].InValue[0] = 3.5;
    b[0].InValue[1] = -1;
    b[0].OutNum = 2;
    setBlock(b[1], "TestLua", "Sum", "2");
    b[1].OutNum = 2;
    setBlock(b[2], "TestLua", "Texts", "42");
    b[2].InNum = 1;
    b[2].InValue[0] = 3.5;
    b[2].OutNum = 6;
    init(b);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run(b, i), "");
    EXPECT_DOUBLE_EQ(b[0].OutValue[0][0], 2.5);
    EXPECT_DOUBLE_EQ(b[0].OutValue[1][0], 7);  // keys "1" to "7"
    EXPECT_DOUBLE_EQ(b[1].OutValue[1][0], 5);
    const double texts[] = {1, 42, 1, 1, 1, 1};
    for (int k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(b[2].OutValue[k][0], texts[k]) << "output " << k;
}

TEST_F(BlockRuntime, LuaResultsWithoutAValueKeepThePreviousOne) {
    const char *names[] = {"IntKeys", "NotTable", "Mixed", "Guarded"};
    Blocks b(4);
    for (int i = 0; i < 4; ++i) {
        setBlock(b[i], "TestLua", names[i], names[i]);
        b[i].OutNum = 4;
        for (int k = 0; k < 4; ++k) {
            b[i].POutNum[k] = 2;
            b[i].OutValue[k][0] = b[i].OutValue[k][1] = 100 + k;
        }
    }
    init(b);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(run(b, i), "") << names[i];
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) {
            double expect = 100 + k;
            if (i == 2 && k == 1)
                expect = 2.5;
            if (i == 2 && k == 3)
                expect = 7;
            EXPECT_DOUBLE_EQ(b[i].OutValue[k][1], expect) << names[i] << " output " << k;
        }
}

TEST_F(BlockRuntime, FailingLuaCallsReportEveryRunAndCopyNothing) {
    Blocks b(3);
    setBlock(b[0], "TestLua", "Raises", "1");
    setBlock(b[1], "TestLua", "RaisesTable", "2");
    setBlock(b[2], "TestLua", "NoSuchFunction", "3");
    for (int i = 0; i < 3; ++i) {
        b[i].OutNum = 1;
        b[i].POutNum[0] = 1;
        b[i].OutValue[0][0] = 9;
    }
    init(b);
    for (int scan = 0; scan < 2; ++scan) {
        const std::string raised = run(b, 0);
        EXPECT_NE(raised.find("TmpLuaCallStatus=2"), std::string::npos) << raised;
        EXPECT_NE(raised.find("boom"), std::string::npos) << raised;
        EXPECT_NE(run(b, 1).find("(error object is not a string)"), std::string::npos);
        EXPECT_NE(run(b, 2).find("TmpLuaCallStatus=2"), std::string::npos);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(b[i].OutValue[0][0], 9);
}

TEST_F(BlockRuntime, EachLoadStartsAFreshLuaState) {
    Blocks b(1);
    setBlock(b[0], "TestLua", "Calls", "1");
    b[0].OutNum = 1;
    for (int load = 0; load < 2; ++load) {
        const std::string out = init(b);
        EXPECT_EQ(occurrences(out, "Lua Lib Loaded"), 1) << out;
        for (int scan = 1; scan <= 3; ++scan) {
            VMRunFB(0, b.list);
            EXPECT_DOUBLE_EQ(b[0].OutValue[0][0], scan);
        }
    }
}

}  // namespace
