// Block links: value forms of constants and initial values, link resolution by prefix, and the
// moves between link variables, driver tags and block records.
#include "logic_records.h"
#include "qorIOMng.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

struct ValueCase {
    const char *text;
    double expected;
};

TEST(LinkValueForms, Constants) {
    const ValueCase cases[] = {
        {"CNT:t#1h30m20s", 5420000},
        {"cnt:t#90s", 90000},
        {"CNT:T#2M", 120000},
        {"CNT:t#5", 0},            // no unit letter closes the field
        {"CNT:t#1h5", 3600000},    // digits after the last unit are dropped
        {"CNT:t#1h2h", 7200000},   // a later value of a unit replaces the earlier one
        {"CNT:t#1:30m", 7800000},  // ':' is skipped inside a field
        {"CNT:t#3x7s", 3000},      // the field is read as atoi reads it
        {"CNT:t#999999999h", 999999999.0 * 3600 * 1000},  // 64-bit arithmetic
        {"CNT:t#99999999999999h", 2147483647.0 * 3600 * 1000},  // a field saturates at int
        {"CNT:i#42", 42},
        {"CNT:i#-7.9", -7},
        {"CNT:i#99999999999", 2147483647},
        {"cnt:F#2.5", 2.5},
        {"CNT:d#-1e3", -1000},
        {"CNT:b#TRUE", 1},
        {"CNT:b#true", 1},
        {"CNT:b#yes", 0},
        {"CNT:b#truex", 0},
        {"CNT:x#3", 0},
        {"CNT:i", 0},
        {"CNT:", 0},
        {"CNT:i-5", 0},
    };
    for (const ValueCase &c : cases)
        EXPECT_DOUBLE_EQ(GetCntValue(c.text), c.expected) << c.text;
}

TEST(LinkValueForms, InitialValues) {
    const ValueCase cases[] = {
        {"Init:true", 1},        {"INIT:TRUEISH", 1}, {"Init:false", 0}, {"init:False1", 0},
        {"Init:r#2.5", 2.5},     {"Init:r#12.5", 12.5}, {"Init:t#2m", 120000}, {"init:T#1h30m20s", 5420000},
        {"Init:i#-3", -3},       {"Init:", 0},        {"Init:r#", 0},    {"Init:r", 0},
    };
    for (const ValueCase &c : cases)
        EXPECT_DOUBLE_EQ(GetDefaultValue(c.text), c.expected) << c.text;
}

// One driver "MB1" with tags Flow, Line:1 and Out1 at handles 0, 1, 2, and a refused tag.
class LinkResolution : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&DrvList[0], 0, sizeof DrvList[0]);
        std::snprintf(DrvList[0].name, sizeof DrvList[0].name, "MB1");
        const char *tags[] = {"Flow", "Line:1", "Out1", "Refused"};
        const int handles[] = {0, 1, 2, -1};
        for (int t = 0; t < 4; ++t) {
            std::snprintf(DrvList[0].tagNames[t], kTagNameSize, "%s", tags[t]);
            DrvList[0].handles[t] = handles[t];
        }
        DrvList[0].TagNum = 4;
        _DrvNum = 1;
    }
    void TearDown() override { _DrvNum = 0; }
};

TEST_F(LinkResolution, InputPrefixesIgnoreCase) {
    Blocks b(1);
    setInputs(b[0], {"drv:MB1:Flow", "DRV:MB1:Line:1", "DRV:XX:Flow", "DRV:MB1:None", "DRV:MB1:Refused", "DRV:MB1",
                     "cnt:i#7", "lnk:InKind", "LOC:x", "interlock:InKind", "INIT:r#2.5", "", "Foo:1", "DRV:mb1:Flow"});
    b.resolve();
    struct Expect {
        int kind, driver, index;
        double value;
    };
    const Expect expect[] = {
        {LINK_DRV, 0, 0, 0},   {LINK_DRV, 0, 1, 0},  {LINK_DRV, -1, -1, 0}, {LINK_DRV, 0, -1, 0},
        {LINK_DRV, 0, -1, 0},  {LINK_DRV, 0, -1, 0}, {LINK_CNT, -1, -1, 7}, {LINK_LNK, -1, -2, 0},
        {LINK_LOC, -1, -1, 0}, {LINK_INTERLOCK, -1, -2, 0}, {LINK_INIT, -1, -1, 2.5}, {LINK_NONE, -1, -1, 0},
        {LINK_NONE, -1, -1, 0}, {LINK_DRV, -1, -1, 0},  // driver names compare exactly
    };
    for (int j = 0; j < b[0].InNum; ++j) {
        SCOPED_TRACE(b[0].InLink[j]);
        EXPECT_EQ(b[0].InKind[j], expect[j].kind);
        EXPECT_DOUBLE_EQ(b[0].InValue[j], expect[j].value);
        if (expect[j].kind == LINK_DRV) {
            EXPECT_EQ(b[0].InDriver[j], expect[j].driver);
            EXPECT_EQ(b[0].InIndex[j], expect[j].index);
        }
    }
    EXPECT_STREQ(LNKList[b[0].InIndex[7]].text, "lnk:InKind");
    EXPECT_STREQ(InterlockList[b[0].InIndex[9]].text, "interlock:InKind");
}

TEST_F(LinkResolution, OutputPrefixesAreExact) {
    Blocks b(1);
    setOutputLinks(b[0], 0, {"drv:MB1:Flow", "DRV:MB1:Out1", "LNK:OutKind", "lnk:OutKind", "CNT:i#1", "LOC:x",
                             "Init:true", "Interlock:OutKind", "interlock:OutKind"});
    b.resolve();
    const int expect[] = {LINK_NONE, LINK_DRV, LINK_LNK, LINK_NONE, LINK_NONE,
                          LINK_NONE, LINK_NONE, LINK_INTERLOCK, LINK_NONE};
    for (int l = 0; l < b[0].POutNum[0]; ++l)
        EXPECT_EQ(b[0].OutKind[0][l], expect[l]) << b[0].OutLink[0][l];
    EXPECT_EQ(b[0].OutDriver[0][1], 0);
    EXPECT_EQ(b[0].OutIndex[0][1], 2);
}

TEST_F(LinkResolution, ValuesMoveBetweenBlocksTagsAndVariables) {
    Blocks b(2);
    // Block 0 writes one output to three targets; block 1 reads them back.
    setOutputLinks(b[0], 0, {"LNK:Pump1", "DRV:MB1:Out1", "Interlock:Trip"});
    setOutputLinks(b[0], 1, {"DRV:MB1:Nothing", "DRV:None:Out1", "LOC:z"});
    setInputs(b[1], {"lnk:pump1", "DRV:MB1:Out1", "INTERLOCK:TRIP", "DRV:MB1:Flow", "CNT:f#4", "LOC:y", "LNK:unseen"});
    b.resolve();
    EXPECT_EQ(b[0].OutIndex[0][0], b[1].InIndex[0]);  // one variable for both spellings

    for (int l = 0; l < 3; ++l)
        b[0].OutValue[0][l] = 6.25;
    for (int l = 0; l < 3; ++l)
        b[0].OutValue[1][l] = 99;
    DrvList[0].values[0] = 1.5;
    b[1].InValue[5] = 8;  // as a force from the monitor leaves it
    const double valuesBefore = DrvList[0].values[1];
    qorMapfromOutputListValue(&b[0]);
    EXPECT_DOUBLE_EQ(DrvList[0].values[1], valuesBefore);  // unresolved tag moves nothing
    qorMaptoInputListValue(&b[1]);
    const double expect[] = {6.25, 6.25, 6.25, 1.5, 4, 8, 0};
    for (int j = 0; j < b[1].InNum; ++j)
        EXPECT_DOUBLE_EQ(b[1].InValue[j], expect[j]) << b[1].InLink[j];
    EXPECT_DOUBLE_EQ(DrvList[0].values[2], 6.25);
}

// A library that numbers only the tags it accepts: after a refused first tag, the tag at position
// 1 has handle 0. The read step fills values[1] for it, so its links must use position 1.
TEST_F(LinkResolution, DriverLinksIndexByTagPosition) {
    std::snprintf(DrvList[1].name, sizeof DrvList[1].name, "DS");
    const char *tags[] = {"Refused", "Level", "Setpoint"};
    const int handles[] = {-1, 0, 1};
    for (int t = 0; t < 3; ++t) {
        std::snprintf(DrvList[1].tagNames[t], kTagNameSize, "%s", tags[t]);
        DrvList[1].handles[t] = handles[t];
        DrvList[1].values[t] = 0;
    }
    DrvList[1].TagNum = 3;
    _DrvNum = 2;
    Blocks b(1);
    setInputs(b[0], {"DRV:DS:Level", "DRV:DS:Refused"});
    setOutputLinks(b[0], 0, {"DRV:DS:Setpoint"});
    b.resolve();
    EXPECT_EQ(b[0].InIndex[0], 1);
    EXPECT_EQ(b[0].InIndex[1], -1);
    EXPECT_EQ(b[0].OutIndex[0][0], 2);
    DrvList[1].values[1] = 7.5;
    qorMaptoInputListValue(&b[0]);
    EXPECT_DOUBLE_EQ(b[0].InValue[0], 7.5);
    b[0].OutValue[0][0] = 3;
    qorMapfromOutputListValue(&b[0]);
    EXPECT_DOUBLE_EQ(DrvList[1].values[2], 3);
    EXPECT_DOUBLE_EQ(DrvList[1].values[1], 7.5);
    std::memset(&DrvList[1], 0, sizeof DrvList[1]);
}

TEST_F(LinkResolution, VariablesKeepTheirValueAcrossReloads) {
    {
        Blocks first(1);
        setOutputLinks(first[0], 0, {"LNK:kept"});
        first.resolve();
        first[0].OutValue[0][0] = 12;
        qorMapfromOutputListValue(&first[0]);
    }
    Blocks other(1);
    setInputs(other[0], {"LNK:other"});
    other.resolve();
    Blocks again(1);
    setInputs(again[0], {"Lnk:KEPT"});
    again.resolve();
    qorMaptoInputListValue(&again[0]);
    EXPECT_DOUBLE_EQ(again[0].InValue[0], 12);
}

TEST(LinkVariables, SurplusVariablesAreLeftUnlinked) {
    // Runs in a child, as the tables cannot be emptied again.
    EXPECT_EXIT(
        {
            Blocks b(1);
            b[0].InNum = kFBMaxIO;
            int made = 0;
            while (Lnk_Size < kLinkVarCapacity) {
                for (int j = 0; j < kFBMaxIO; ++j)
                    std::snprintf(b[0].InLink[j], kLinkTextSize, "LNK:v%d", made++);
                qorMakeLinkLogic_TagsInputs(b.list, 1);
            }
            setInputs(b[0], {"LNK:v0", "LNK:oneMore", "Interlock:fits"});
            b.resolve();
            const bool ok = b[0].InKind[0] == LINK_LNK && b[0].InKind[1] == LINK_NONE &&
                            b[0].InKind[2] == LINK_INTERLOCK && Lnk_Size == kLinkVarCapacity;
            qorMaptoInputListValue(&b[0]);
            std::fflush(stdout);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
