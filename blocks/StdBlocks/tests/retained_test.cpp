// StdBlocks bistables, edges and counters with their state files, and the state-file cycle
// itself (format, order, foreign and torn files, unsafe and long ids).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "catalogue.h"
#include "testkit.h"
#include "twinsteps.h"

namespace {

using blockhost::Block;
using blockhost::Host;
using blockhost::Step;

class StdRetained : public ::testing::Test {
protected:
    testkit::TempRoot root;
    std::string ramDisk = root / "mnt/ramdisk";
    Host host{ramDisk};
    void SetUp() override { testkit::makeDirs(ramDisk); }
    const Block &block(const char *name) { return blockhost::find(stdBlocks(), name); }
    void steps(const char *name, const std::string &id, const std::vector<Step> &s) {
        blockhost::runSteps(host, block(name), id, s);
    }
};

TEST_F(StdRetained, Bistables) {
    steps("RS", "a", {{0, {1, 1}, {0}}});  // reset wins
    steps("SR", "a", {{0, {1, 1}, {1}}});  // set wins
    steps("RS", "b", {{0, {1, 0}, {1}}, {0, {0, 0}, {1}}, {0, {1, 0}, {1}}, {0, {0, 1}, {0}}, {0, {0, 1}, {0}},
                      {0, {1, 1}, {1}},   // reset held high gives no edge: the set edge acts
                      {0, {2, 0}, {1}}, {0, {0, 1.7}, {0}}});
    steps("SR", "b", {{0, {0, 1}, {0}}, {0, {1, 0}, {1}}, {0, {1, 0}, {1}}, {0, {0, 0}, {1}}, {0, {0, 1}, {0}}});
}

TEST_F(StdRetained, EdgeDetectors) {
    steps("R_TRIG", "a", {{0, {1}, {1}}, {0, {1}, {0}}, {0, {0}, {0}}, {0, {1.7}, {1}}});
    // 2.0 is no edge, and is stored as 2, so a following 1.0 is none either.
    steps("R_TRIG", "b", {{0, {2}, {0}}, {0, {1}, {0}}, {0, {0}, {0}}, {0, {1}, {1}}});
    steps("F_TRIG", "a", {{0, {0}, {0}}, {0, {1}, {0}}, {0, {0.4}, {1}}, {0, {0}, {0}}});
    steps("F_TRIG", "b", {{0, {1}, {0}}, {0, {-0.5}, {1}}});  // -0.5 converts to 0
}

TEST_F(StdRetained, Counters) {
    // CTU with PV 3; lowering PV pulls the count back on the next edge; R resets.
    steps("CTU", "a", {{0, {1, 0, 3}, {0, 1}}, {0, {0, 0, 3}, {0, 1}}, {0, {1, 0, 3}, {0, 2}},
                       {0, {0, 0, 3}, {0, 2}}, {0, {1, 0, 3}, {1, 3}}, {0, {0, 0, 3}, {1, 3}},
                       {0, {1, 0, 3}, {1, 3}}, {0, {0, 0, 2}, {1, 3}}, {0, {1, 0, 2}, {1, 2}},
                       {0, {0, 1, 2}, {0, 0}}, {0, {1, 1, 2}, {0, 1}}, {0, {0, 0, 2}, {0, 1}},
                       {0, {1, 1, 2}, {0, 0}}});  // reset wins over a count in the same call
    // CTD: first call Q 1 at CV 0; LD loads PV; five CD edges down to 0; a sixth keeps 0.
    std::vector<Step> ctd = {{0, {0, 0, 5}, {1, 0}}, {0, {0, 1, 5}, {0, 5}}, {0, {0, 0, 5}, {0, 5}}};
    for (int cv = 4; cv >= 0; --cv) {
        ctd.push_back({0, {1, 0, 5}, {cv == 0 ? 1.0 : 0.0, double(cv)}});
        ctd.push_back({0, {0, 0, 5}, {cv == 0 ? 1.0 : 0.0, double(cv)}});
    }
    ctd.push_back({0, {1, 0, 5}, {1, 0}});
    steps("CTD", "a", ctd);
    // CTUD: up to PV 5 (QU), down once, R and CU in one call give 1, load wins.
    steps("CTUD", "a", blockhost::ctudSteps());
}

// The state lives in the file: a new host (a restarted runtime) continues; deleting the file
// makes the next call a first call; two instances with one id share the file.
TEST_F(StdRetained, StateSurvivesARestartAndGoesWithItsFile) {
    steps("CTU", "17", {{0, {1, 0, 10}, {0, 1}}, {0, {0, 0, 10}, {0, 1}}});
    Host restarted(ramDisk);
    blockhost::runSteps(restarted, block("CTU"), "17", {{0, {1, 0, 10}, {0, 2}}});
    ASSERT_TRUE(testkit::exists(host.stateFile("CTU", "17")));
    ::unlink(host.stateFile("CTU", "17").c_str());
    steps("CTU", "17", {{0, {0, 0, 10}, {0, 0}}, {0, {1, 0, 10}, {0, 1}}});
    steps("CTU", "17", {{0, {0, 0, 10}, {0, 1}}, {0, {1, 0, 10}, {0, 2}}});  // same id: shared
    steps("CTU", "18", {{0, {1, 0, 10}, {0, 1}}});
}

TEST_F(StdRetained, FileFormatIsKeyOrderedRecords) {
    steps("CTUD", "9", {{0, {1, 0, 0, 0, 2}, {0, 0, 1}}, {0, {0, 1, 0, 0, 2}, {0, 1, 0}}});
    const std::string bytes = testkit::readFile(host.stateFile("CTUD", "9"));
    ASSERT_EQ(bytes.size(), 7u * 96);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"RstOld", "0"}, {"LDOld", "0"}, {"CUOld", "0"}, {"CDOld", "1"}, {"TmpQU", "0"}, {"TmpQD", "1"}, {"TmpCV", "0"}};
    EXPECT_EQ(blockhost::readRecords(bytes), want);
    EXPECT_EQ(bytes, blockhost::stateRecords(want));  // every byte after a terminator is 0
    // No temporary file stays behind.
    EXPECT_FALSE(testkit::exists(host.stateFile("CTUD", "9") + ".tmp"));
}

TEST_F(StdRetained, RecordsInAnyOrderAndForeignRecordsAreTolerated) {
    root.write("mnt/ramdisk/CTU_logic_5.dat",
               blockhost::stateRecords({{"Other", "77"}, {"TmpOutCount", "4"}, {"CUOld", "1"}, {"RstOld", "0"},
                                        {"TmpOutCount", "6"}, {"CUOld", "junk"}}));
    // Later TmpOutCount wins (6); CUOld "junk" is ignored, so CUOld stays 1: no edge.
    steps("CTU", "5", {{0, {1, 0, 10}, {0, 6}}, {0, {0, 0, 10}, {0, 6}}, {0, {1, 0, 10}, {0, 7}}});
    const auto records = blockhost::readRecords(testkit::readFile(host.stateFile("CTU", "5")));
    ASSERT_EQ(records.size(), 4u);
    for (const auto &r : records)
        EXPECT_NE(r.first, "Other");
}

TEST_F(StdRetained, TornFilesAreReadAsFarAsTheyGo) {
    std::string bytes = blockhost::stateRecords({{"RstOld", "0"}, {"CUOld", "0"}, {"TmpQ", "0"}, {"TmpOutCount", "3"}});
    // A name without terminator is not a record; a trailing partial record is dropped.
    std::string bad(96, 'x');
    bytes += bad;
    bytes += blockhost::stateRecords({{"TmpOutCount", "9"}}).substr(0, 50);
    root.write("mnt/ramdisk/CTU_logic_t.dat", bytes);
    steps("CTU", "t", {{0, {1, 0, 10}, {0, 4}}});
    // An empty (or foreign) file is an existing file with every key at 0.
    root.write("mnt/ramdisk/CTU_logic_e.dat", "");
    steps("CTU", "e", {{0, {1, 0, 10}, {0, 1}}});
    root.write("mnt/ramdisk/CTU_logic_f.dat", std::string(1000, '\xff'));
    steps("CTU", "f", {{0, {1, 0, 10}, {0, 1}}});
}

// A path that exists but cannot be read is a first call, and what is there is left alone.
TEST_F(StdRetained, UnreadableStateIsNotOverwritten) {
    const std::string path = host.stateFile("CTU", "d");
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    steps("CTU", "d", {{0, {1, 0, 10}, {0, 1}}, {0, {0, 0, 10}, {0, 0}}});
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(StdRetained, LongIdsAreUsedWhole) {
    const std::string id31(31, '7'), id63(63, 'a'), id62(62, 'a');
    steps("CTU", id31, {{0, {1, 0, 10}, {0, 1}}, {0, {0, 0, 10}, {0, 1}}, {0, {1, 0, 10}, {0, 2}}});
    EXPECT_TRUE(testkit::exists(host.stateFile("CTU", id31)));
    steps("CTU", id63, {{0, {1, 0, 10}, {0, 1}}, {0, {0, 0, 10}, {0, 1}}, {0, {1, 0, 10}, {0, 2}}});
    steps("CTU", id62, {{0, {1, 0, 10}, {0, 1}}});  // another instance, another file
    EXPECT_TRUE(testkit::exists(host.stateFile("CTU", id63)));
}

// An id that would take the file out of the RAM-disk directory keeps no state at all.
TEST_F(StdRetained, IdsWithASlashKeepNoState) {
    testkit::makeDirs(ramDisk + "/sub");
    for (const std::string id : {"../x", "sub/y", "/z"}) {
        steps("CTU", id, {{0, {1, 0, 10}, {0, 1}}, {0, {0, 0, 10}, {0, 0}}, {0, {1, 0, 10}, {0, 1}}});
    }
    EXPECT_FALSE(testkit::exists(root / "mnt/CTU_logic_.."));
    EXPECT_FALSE(testkit::exists(ramDisk + "/CTU_logic_../x.dat"));
    EXPECT_FALSE(testkit::exists(ramDisk + "/sub/y.dat"));
    EXPECT_FALSE(testkit::exists(root / "mnt/x.dat"));
}

}  // namespace
