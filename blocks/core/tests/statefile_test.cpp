// State-file records: value texts by kind, and the fallback for held values too large for "%f".
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

#include "blockhost.h"
#include "statefile.h"
#include "testkit.h"

namespace {

using namespace velmora::blocks;

constexpr StateKey kKeys[] = {{"I", KeyKind::Int}, {"T", KeyKind::Time}, {"R", KeyKind::Real}};

FBValue *context(std::array<FBValue, kFBCallRecords> &in, const std::string &dir, const char *id) {
    std::memset(in.data(), 0, sizeof(FBValue) * in.size());
    std::snprintf(in[0].text, sizeof in[0].text, "%s", dir.c_str());
    std::snprintf(in[1].text, sizeof in[1].text, "%s", id);
    std::snprintf(in[2].text, sizeof in[2].text, "logic");
    return in.data();
}

TEST(StateFile, ValuesRoundTripByKind) {
    testkit::TempRoot root;
    std::array<FBValue, kFBCallRecords> in;
    struct Case {
        int32_t i;
        uint32_t t;
        double r;
        const char *iText, *tText;
        double rBack;
    };
    for (const Case &c : {Case{-2147483647 - 1, 4294967295u, 0.1234567, "-2147483648", "4294967295", 0.123457},
                          Case{7, 0, -1e55, "7", "0", -1e55}, Case{0, 1, 1e300, "0", "1", 1e300}}) {
        ::unlink((root / "Blk_logic_x.dat").c_str());
        StateFile sf;
        loadState(sf, context(in, root.path(), "x"), "Blk", kKeys);
        EXPECT_FALSE(sf.found);
        sf.i(0) = c.i;
        sf.t(1) = c.t;
        sf.r(2) = c.r;
        ASSERT_EQ(saveState(sf), 0);
        const auto records = blockhost::readRecords(testkit::readFile(root / "Blk_logic_x.dat"));
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].second, c.iText);
        EXPECT_EQ(records[1].second, c.tText);
        StateFile back;
        loadState(back, context(in, root.path(), "x"), "Blk", kKeys);
        EXPECT_TRUE(back.found);
        EXPECT_EQ(back.i(0), c.i);
        EXPECT_EQ(back.t(1), c.t);
        EXPECT_DOUBLE_EQ(back.r(2), c.rBack);
    }
}

TEST(StateFile, OutOfRangeTextsAreIgnored) {
    testkit::TempRoot root;
    root.write("Blk_logic_y.dat", blockhost::stateRecords({{"I", "2147483648"}, {"T", "-1"}, {"R", "1.5x"}}));
    std::array<FBValue, kFBCallRecords> in;
    StateFile sf;
    loadState(sf, context(in, root.path(), "y"), "Blk", kKeys);
    EXPECT_TRUE(sf.found);
    EXPECT_FALSE(sf.present(0));
    EXPECT_FALSE(sf.present(1));
    EXPECT_FALSE(sf.present(2));
}

TEST(StateFile, FailedWriteLeavesTheOldFile) {
    testkit::TempRoot root;
    std::array<FBValue, kFBCallRecords> in;
    StateFile sf;
    loadState(sf, context(in, root / "missing-dir", "z"), "Blk", kKeys);
    EXPECT_EQ(saveState(sf), -1);
    EXPECT_FALSE(testkit::exists(root / "missing-dir"));
}

}  // namespace
