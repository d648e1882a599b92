// UpCounter and DownCounter: counting to the limit, Q at the limit, reset, initial value,
// state across calls and restarts, and the staged library's exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "blockhost.h"
#include "exportcheck.h"
#include "testkit.h"

BLOCKHOST_DECLARE(UpCounter, 4, 2)
BLOCKHOST_DECLARE(DownCounter, 4, 2)

namespace {

using blockhost::Step;

const blockhost::Block kUp{"UpCounter", UpCounter, 4, 2};
const blockhost::Block kDown{"DownCounter", DownCounter, 4, 2};

class CountersTest : public ::testing::Test {
protected:
    testkit::TempRoot root;
    blockhost::Host host{root.path()};
};

// Steps alternating count edges (c = 1) and releases (c = 0), with fixed reset, limit, init.
std::vector<Step> pulses(const std::vector<std::pair<double, double>> &afterEachEdge, double limit, double init) {
    std::vector<Step> s;
    for (const auto &qcv : afterEachEdge) {
        s.push_back({0, {1, 0, limit, init}, {qcv.first, qcv.second}});
        s.push_back({0, {0, 0, limit, init}, {qcv.first, qcv.second}});
    }
    return s;
}

TEST_F(CountersTest, UpCounterStopsAtItsLimit) {
    blockhost::runSteps(host, kUp, "a", {{0, {0, 0, 3, 0}, {0, 0}}});
    blockhost::runSteps(host, kUp, "a", pulses({{0, 1}, {0, 2}, {0, 3}, {1, 3}, {1, 3}}, 3, 0));
    blockhost::runSteps(host, kUp, "a", {{0, {0, 1, 3, 0}, {0, 0}}, {0, {0, 1, 3, 0}, {0, 0}}, {0, {1, 0, 3, 0}, {0, 1}}});
    // First call with Init above Limit: CV Init, then the first edge pulls it to the limit.
    blockhost::runSteps(host, kUp, "b", {{0, {0, 0, 3, 5}, {0, 5}}, {0, {1, 0, 3, 5}, {1, 3}}});
    // Reset wins over a count in the same call; a count of 2.0 never counts.
    blockhost::runSteps(host, kUp, "c", {{0, {1, 1, 9, 4}, {0, 4}}, {0, {0, 0, 9, 4}, {0, 4}}, {0, {2, 0, 9, 4}, {0, 4}},
                                         {0, {1, 0, 9, 4}, {0, 4}}});
}

TEST_F(CountersTest, DownCounterStopsAtItsLimit) {
    blockhost::runSteps(host, kDown, "a", {{0, {0, 0, 0, 3}, {0, 3}}});
    blockhost::runSteps(host, kDown, "a", pulses({{0, 2}, {0, 1}, {0, 0}, {1, 0}}, 0, 3));
    blockhost::runSteps(host, kDown, "a", {{0, {0, 1, 0, 3}, {0, 3}}});
}

TEST_F(CountersTest, IntegerLimitsDoNotOverflow) {
    blockhost::runSteps(host, kUp, "max", {{0, {1, 0, 3e9, 3e9}, {1, 2147483647.0}}});
    blockhost::runSteps(host, kDown, "min", {{0, {1, 0, -3e9, -3e9}, {1, -2147483648.0}}});
}

TEST_F(CountersTest, StateFileAndRestart) {
    blockhost::runSteps(host, kUp, "7", pulses({{0, 1}, {0, 2}}, 10, 0));
    EXPECT_EQ(blockhost::readRecords(testkit::readFile(host.stateFile("UpCounter", "7"))),
              (std::vector<std::pair<std::string, std::string>>{{"RstOld", "0"}, {"TrgOld", "0"}, {"TmpQ", "0"}, {"TmpOutCount", "2"}}));
    blockhost::Host restarted(root.path());
    blockhost::runSteps(restarted, kUp, "7", {{0, {1, 0, 10, 0}, {0, 3}}});
    // An existing file without a count reads CV 0, not Init.
    root.write("UpCounter_logic_8.dat", blockhost::stateRecords({{"TrgOld", "0"}}));
    blockhost::runSteps(host, kUp, "8", {{0, {1, 0, 10, 5}, {0, 1}}});
}

TEST_F(CountersTest, BlocksTakeExtremeInputs) { blockhost::callWithExtremeInputs(host, {kUp, kDown}); }
TEST_F(CountersTest, BlocksTakeForeignStateFiles) { blockhost::callWithForeignState(host, {kUp, kDown}); }

TEST(CountersExports, StagedLibraryExportsBothCounters) {
    const std::vector<std::string> names = blockhost::readExportList(VELMORA_BLOCK_EXPORTS);
    EXPECT_EQ(names, (std::vector<std::string>{"UpCounter", "DownCounter"}));
    void *lib = blockhost::expectLibraryExports(VELMORA_BLOCK_LIBRARY, names);
    ASSERT_NE(lib, nullptr);
    blockhost::expectTouchesOnlyItsOutputs(kUp);
    blockhost::expectTouchesOnlyItsOutputs(kDown);
    testkit::TempRoot root;
    blockhost::Host host(root.path());
    auto up = reinterpret_cast<FBFunction>(dlsym(lib, "UpCounter"));
    EXPECT_EQ(host.call(up, "1", {1, 0, 5, 2}, 2), (std::vector<double>{0, 3}));
}

}  // namespace
