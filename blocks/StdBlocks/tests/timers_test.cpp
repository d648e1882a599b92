// StdBlocks timers under the test clock: TON and TP in whole seconds, TOF in milliseconds
// across a wrap of the 32-bit count, a clock set back, and the timer file format.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "testclock.h"
#include "testkit.h"

namespace {

using blockhost::Host;
using blockhost::Step;

constexpr int64_t kStartMs = 1768464000000LL;  // on a whole second
constexpr int64_t kWrap = 4294967296LL;

class StdTimers : public ::testing::Test {
protected:
    testkit::TempRoot root;
    std::string ramDisk = root / "mnt/ramdisk";
    Host host{ramDisk};
    void SetUp() override {
        testkit::makeDirs(ramDisk);
        testclock::setMs(kStartMs);
    }
    void steps(const char *name, const std::string &id, const std::vector<Step> &s) {
        blockhost::runSteps(host, blockhost::find(stdBlocks(), name), id, s);
    }
};

TEST_F(StdTimers, TonSwitchesOnAfterWholeSecondsAndFreezesEt) {
    steps("TON", "a", {{0, {1, 2500}, {0, 0}}, {900, {1, 2500}, {0, 0}}, {1000, {1, 2500}, {0, 1}},
                       {100, {1, 2500}, {1, 2}},  // 2 whole seconds since the edge
                       {5000, {1, 2500}, {1, 2}}, {100, {0, 2500}, {0, 0}}, {3000, {0, 2500}, {0, 0}},
                       {0, {1, 2500}, {0, 0}}, {2000, {1, 2500}, {1, 2}}});
    steps("TON", "short", {{0, {1, 999}, {1, 0}}});  // below 1000 ms: on at once
    steps("TON", "two", {{0, {2, 0}, {0, 0}}, {5000, {2, 0}, {0, 0}}});
}

TEST_F(StdTimers, TpRestartsOnEveryEdgeAndRunsToItsEnd) {
    std::vector<Step> toggling;
    for (int s = 0; s < 8; ++s)
        toggling.push_back({s ? 1000 : 0, {double((s + 1) % 2), 3000}, {1, double(s % 2)}});
    steps("TP", "a", toggling);
    // Input low: the pulse ends 3 s after the last edge and stays ended (ET frozen).
    steps("TP", "a", {{1000, {0, 3000}, {1, 2}}, {1000, {0, 3000}, {0, 3}}, {5000, {0, 3000}, {0, 3}},
                      {0, {1, 3000}, {1, 0}}});
    // Input held high past the end; the falling edge then clears ET.
    steps("TP", "b", {{0, {1, 3000}, {1, 0}}, {3000, {1, 3000}, {0, 3}}, {1000, {1, 3000}, {0, 3}},
                      {0, {0, 3000}, {0, 0}}, {1000, {0, 3000}, {0, 0}}});
    steps("TP", "short", {{0, {1, 500}, {0, 0}}});
}

TEST_F(StdTimers, TofHoldsForItsDelay) {
    steps("TOF", "a", {{0, {1, 500}, {1, 0}}, {100, {0, 500}, {1, 0}}, {100, {0, 500}, {1, 100}},
                       {299, {0, 500}, {1, 399}}, {100, {0, 500}, {1, 499}}, {1, {0, 500}, {0, 500}},
                       {1000, {0, 500}, {0, 500}}, {0, {1, 500}, {1, 0}}});
    // A rising edge during the delay cancels it.
    steps("TOF", "b", {{0, {1, 500}, {1, 0}}, {100, {0, 500}, {1, 0}}, {200, {1, 500}, {1, 0}},
                       {1000, {1, 500}, {1, 0}}, {0, {0, 500}, {1, 0}}, {600, {0, 500}, {0, 600}}});
    steps("TOF", "c", {{0, {0, 500}, {0, 0}}, {1000, {0, 500}, {0, 0}}});
}

TEST_F(StdTimers, TofAcrossTheWrapOfTheMillisecondCount) {
    testclock::setMs(412 * kWrap - 200);
    steps("TOF", "w", {{0, {1, 500}, {1, 0}}, {0, {0, 500}, {1, 0}}, {300, {0, 500}, {1, 300}},
                       {199, {0, 500}, {1, 499}}, {1, {0, 500}, {0, 500}}});
}

// A clock set back does not end a running timer early: it restarts from now.
TEST_F(StdTimers, ClockSetBackRestartsRunningTimers) {
    steps("TON", "b", {{0, {1, 10000}, {0, 0}}, {3000, {1, 10000}, {0, 3}}, {-3600000, {1, 10000}, {0, 0}},
                       {9000, {1, 10000}, {0, 9}}, {1000, {1, 10000}, {1, 10}}});
    testclock::setMs(kStartMs);
    steps("TOF", "b", {{0, {1, 500}, {1, 0}}, {0, {0, 500}, {1, 0}}, {-100000, {0, 500}, {1, 0}},
                       {499, {0, 500}, {1, 499}}, {1, {0, 500}, {0, 500}}});
}

TEST_F(StdTimers, TimerFileAndRestart) {
    steps("TON", "17", {{0, {1, 5000}, {0, 0}}, {2000, {1, 5000}, {0, 2}}});
    const std::string sec = std::to_string(kStartMs / 1000);
    EXPECT_EQ(testkit::readFile(ramDisk + "/TON_logic_17.dat"),
              blockhost::stateRecords({{"TrgOld", "1"}, {"TmpTime", sec}, {"TmpQ", "0"}, {"ETime", "2"}, {"State", "1"}}));
    // A restarted runtime continues against the wall clock, counting the time it was down.
    Host restarted(ramDisk);
    testclock::advanceMs(4000);
    blockhost::runSteps(restarted, blockhost::find(stdBlocks(), "TON"), "17", {{0, {1, 5000}, {1, 6}}});
}

TEST_F(StdTimers, TimerFileWithoutStartTimeTimesFromNow) {
    root.write("mnt/ramdisk/TON_logic_n.dat", blockhost::stateRecords({{"TrgOld", "1"}, {"State", "1"}}));
    steps("TON", "n", {{0, {1, 2000}, {0, 0}}, {1000, {1, 2000}, {0, 1}}, {1000, {1, 2000}, {1, 2}}});
    root.write("mnt/ramdisk/TOF_logic_n.dat", blockhost::stateRecords({{"TmpQ", "1"}, {"State", "1"}}));
    steps("TOF", "n", {{0, {0, 300}, {1, 0}}, {300, {0, 300}, {0, 300}}});
}

}  // namespace
