// Loading logic.c11: texts that do not fit their fields, and a load that finds block code and
// resolves links in one go.
#include "qorVM.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Checks how logic.c11 becomes runnable blocks. One test gives ReadLogic texts that are too long
// and compares the records with the lines printed on stdout: a group or name that is cut leaves
// the group empty, while an ID or link keeps its leading part. The other lets LoadLogic fill the
// global list, then steps the blocks by hand to show that their code and links were found.
TEST(LoadLogic, TextsLongerThanTheirFieldsAreCutWithALine) {
    testkit::TempRoot root;
    // Each text exceeds its limit: 40 characters against 31, 70 and 80 against 63, and 4 + 200 =
    // 204 against 127.
    const std::string longGroup(40, 'G'), longName(70, 'N'), longId(80, '7'), longLink = "LNK:" + std::string(200, 'x');
    root.write("logic.c11", "<L>"
                            "<LogicTagNode FBGroup=\"" + longGroup + "\" FBName=\"F\" StaticTagID=\"1\"/>"
                            "<LogicTagNode FBGroup=\"G\" FBName=\"" + longName + "\" StaticTagID=\"2\"/>"
                            "<LogicTagNode FBGroup=\"G\" FBName=\"F\" StaticTagID=\"" + longId + "\" InNum=\"1\" In0=\"" +
                                longLink + "\"/>"
                            "</L>");
    int n = 0;
    CaptureStdout();
    LogicFB *list = ReadLogic((root / "logic.c11").c_str(), &n);
    const std::string out = GetCapturedStdout();
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(list[0].FBGroup, "");  // a cut group or name could name other code
    EXPECT_STREQ(list[1].FBGroup, "");
    EXPECT_STREQ(list[2].FBGroup, "G");
    EXPECT_EQ(std::string(list[2].StaticTagID), longId.substr(0, 63));
    // kLinkTextSize counts the terminating zero, so one character less is kept.
    EXPECT_EQ(std::string(list[2].InLink[0]), longLink.substr(0, kLinkTextSize - 1));
    for (const char *line : {"\n Block 1: FBGroup is cut to 31 characters", "\n Block 2: FBName is cut to 63 characters",
                             "StaticTagID is cut to 63 characters", "In0 is cut to 127 characters"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    FreeLogic(list);
}

TEST(LoadLogic, FindsBlockCodeAndResolvesLinks) {
    testkit::TempRoot root;
    testkit::copyFile(testkit::testBinDir() + "/test_blocks/libTestBlocks.so", root / "fblib/libTestBlocks.so");
    root.write("logic.c11", R"(<L>
      <LogicTagNode FBGroup="TestBlocks" FBName="Add" StaticTagID="a" InNum="2" In0="CNT:i#2" In1="Init:r#0.5"
                    OutNum="1" POutNum0="1" Out0_0="LNK:loaded"/>
      <LogicTagNode FBGroup="TestBlocks" FBName="Pass" StaticTagID="b" InNum="1" In0="lnk:LOADED" OutNum="1"/>
    </L>)");
    // LoadLogic takes no arguments, so both paths must be set before it is called.
    VMSetStartPath(root.path().c_str());
    VMSetLogicPath((root / "logic.c11").c_str());
    // The second round repeats the load in the same process and must give the same result.
    for (int load = 0; load < 2; ++load) {
        FreeLogic(FBList);
        NumberOfFB = LoadLogic();
        ASSERT_EQ(NumberOfFB, 2);
        for (int i = 0; i < NumberOfFB; ++i) {
            // Inputs, call and outputs are finished block by block, so block 1 reads the 2 + 0.5 =
            // 2.5 that block 0 has just written.
            qorMaptoInputListValue(&FBList[i]);
            VMRunFB(i, FBList);
            qorMapfromOutputListValue(&FBList[i]);
        }
        EXPECT_DOUBLE_EQ(FBList[1].OutValue[0][0], 2.5);
    }
    FreeLogic(FBList);
    // The list is freed, so the global must not keep pointing at it.
    FBList = nullptr;
    VMSetLogicPath((root / "missing.c11").c_str());
    EXPECT_EQ(LoadLogic(), 0);
}

}  // namespace
