// Reading logic.c11 into block records.
#include "qorVM.h"
#include "testkit.h"

#include <gtest/gtest.h>

namespace {

// Feeds small XML texts to ReadLogic and checks the records, the count and the printed lines.
// Nested nodes land in one flat list in document order, and counts outside the record's range are
// brought back into it. The caller releases the list with FreeLogic.
TEST(ReadLogic, NestedBlocksInDocumentOrder) {
    testkit::TempRoot root;
    root.write("logic.c11", R"(<Logic>
      <LogicTagNode FBGroup="StdBlocks" FBName="AND" StaticTagID="1" InNum="2" OutNum="1" In0="C:1" POutNum0="2" Out0_0="V:a" Out0_1="V:b"/>
      <Page><LogicTagNode FBGroup="StdBlocks" FBName="NOT" StaticTagID="2" InNum="2" In0="V:a" OutNum="1" POutNum0="-3"/></Page>
    </Logic>)");
    // Starting at -1 shows whether the reader stored a count at all.
    int n = -1;
    LogicFB *list = ReadLogic((root / "logic.c11").c_str(), &n);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0].FBName, "AND");
    EXPECT_EQ(list[0].POutNum[0], 2);
    EXPECT_STREQ(list[0].OutLink[0][1], "V:b");
    EXPECT_STREQ(list[1].StaticTagID, "2");
    EXPECT_EQ(list[1].POutNum[0], 0);  // a negative link count means none
    EXPECT_STREQ(list[1].InLink[1], "");  // declared but absent
    FreeLogic(list);
}

TEST(ReadLogic, CountsAboveTheRecordAreCut) {
    testkit::TempRoot root;
    // Three counts are too large here, 500, 70 and 99, but the block may print only one line about
    // them.
    root.write("logic.c11", R"(<L><LogicTagNode FBGroup="G" FBName="F" StaticTagID="9" InNum="500" OutNum="70" POutNum0="99"/></L>)");
    int n = 0;
    testing::internal::CaptureStdout();
    LogicFB *list = ReadLogic((root / "logic.c11").c_str(), &n);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(n, 1);
    size_t lines = 0;
    for (size_t p = out.find("declares more than"); p != std::string::npos; p = out.find("declares more than", p + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << "one line per block: " << out;
    EXPECT_EQ(list[0].InNum, kFBMaxIO);
    EXPECT_EQ(list[0].OutNum, kFBMaxIO);
    EXPECT_EQ(list[0].POutNum[0], kFBMaxIO);
    FreeLogic(list);
}

TEST(ReadLogic, MissingOrBrokenFile) {
    testkit::TempRoot root;
    // The 42 is a marker: a missing file must leave it untouched, whereas a file that does not
    // parse sets the count to 0.
    int n = 42;
    EXPECT_EQ(ReadLogic((root / "none.c11").c_str(), &n), nullptr);
    EXPECT_EQ(n, 42);
    root.write("bad.c11", "<L><LogicTagNode FBGroup=");
    LogicFB *list = ReadLogic((root / "bad.c11").c_str(), &n);
    EXPECT_EQ(n, 0);
    FreeLogic(list);
}

}  // namespace
