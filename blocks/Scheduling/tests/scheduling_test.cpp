// Scheduling blocks at fixed times of the test clock, with TZ set for local time.
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "blockhost.h"
#include "catalogue_tests.h"
#include "exportcheck.h"
#include "testclock.h"
#include "testkit.h"
#include "velmora/export.h"

// Name, inputs read and outputs written. DailySch reads EN, the entry count and six entries of
// three values, 2 + 6 * 3 = 20. The list is expanded twice, for the declarations and for the
// catalogue, so a new block is added here only.
#define SCHEDULING_BLOCKS(X) X(DailySch, 20, 2) X(WeeklySch, 2, 1) X(MonthlySch, 2, 1) X(YearlySch, 2, 1) X(GetDT, 2, 6)
SCHEDULING_BLOCKS(BLOCKHOST_DECLARE)
VELMORA_EXPORT int getCurrentMin(void);
VELMORA_EXPORT int getCurrentHour(void);

namespace {

using blockhost::Host;

const std::vector<blockhost::Block> &schedulingBlocks() {
    static const std::vector<blockhost::Block> catalogue = {SCHEDULING_BLOCKS(BLOCKHOST_ENTRY)};
    return catalogue;
}

constexpr int64_t kThursdayMidnightUtc = 1768435200LL;  // 2026-01-15 00:00:00 UTC

// Sets an absolute time, day 0 being Thursday the 15th; setUtc(1, 8, 0) is Friday at 08:00. Tests
// may therefore also move the clock back, as when a second instance starts again from 07:59.
void setUtc(int day, int hour, int minute, int second = 0) {
    testclock::setMs((kThursdayMidnightUtc + day * 86400LL + hour * 3600 + minute * 60 + second) * 1000);
}

// localtime_r need not look at TZ again by itself, so tzset must follow each change for the blocks
// to see the new zone.
void setZone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// One switching time; the duration is in seconds. The fields are doubles because block inputs are.
struct Entry {
    double hour, minute, duration;
};

// Builds the full input list in pin order: EN, the count, then hour, minute and duration of
// entries 1 to 6, so entry 1 fills inputs 2 to 4. Entries not given get 99:99, a time that no
// clock reading matches.
std::vector<double> daily(double en, double n, const std::vector<Entry> &entries) {
    std::vector<double> in = {en, n};
    for (int k = 0; k < 6; ++k) {
        const Entry e = k < static_cast<int>(entries.size()) ? entries[k] : Entry{99, 99, 0};
        in.insert(in.end(), {e.hour, e.minute, e.duration});
    }
    return in;
}

// The zone belongs to the whole process, so it is put back after each test as well as set before
// it.
class SchedulingTest : public ::testing::Test {
protected:
    // Must stay above host: members are initialised in the order of declaration, and host takes
    // its path from root.
    testkit::TempRoot root;
    Host host{root.path()};
    void SetUp() override { setZone("UTC0"); }
    void TearDown() override { setZone("UTC0"); }
    std::vector<double> call(const char *name, const std::string &id, const std::vector<double> &in) {
        return host.call(blockhost::find(schedulingBlocks(), name), id, in);
    }
    using Out = std::vector<double>;
};

// Both entries match at 06:30 and the later one in the loop, entry 2, is kept, so its 60 s count
// and not the 600 s of entry 1. The period still runs at 59 s and ends at 60.
TEST_F(SchedulingTest, DailySameTimeHighestEntryWins) {
    const auto in = daily(1, 2, {{6, 30, 600}, {6, 30, 60}});
    // The first call only stores its minute. Without it the call at 06:30 would be the first one
    // and would not switch.
    setUtc(0, 6, 29);
    EXPECT_EQ(call("DailySch", "a", in), (Out{0, 0}));
    setUtc(0, 6, 30);
    EXPECT_EQ(call("DailySch", "a", in), (Out{1, 2}));
    setUtc(0, 6, 30, 59);
    EXPECT_EQ(call("DailySch", "a", in), (Out{1, 2}));
    setUtc(0, 6, 31);
    EXPECT_EQ(call("DailySch", "a", in), (Out{0, 0}));
    setUtc(0, 6, 45);
    EXPECT_EQ(call("DailySch", "a", in), (Out{0, 0}));
}

TEST_F(SchedulingTest, DailySkipsTimesWithinAnActivePeriod) {
    const auto in = daily(1, 2, {{8, 0, 7200}, {9, 0, 60}});
    setUtc(0, 7, 59);
    call("DailySch", "b", in);
    // The period starts at the call that finds the match, 08:00:10, not at the full minute, so its
    // 7200 s end at 10:00:10.
    setUtc(0, 8, 0, 10);
    EXPECT_EQ(call("DailySch", "b", in), (Out{1, 1}));
    setUtc(0, 9, 0, 0);
    EXPECT_EQ(call("DailySch", "b", in), (Out{1, 1}));
    setUtc(0, 10, 0, 10);
    EXPECT_EQ(call("DailySch", "b", in), (Out{0, 0}));
    // Needed for the next day: while an entry is active the stored minute stays at 0, from 08:00.
    // This call moves it to 1; otherwise 08:00 tomorrow would look like the same minute and not
    // switch.
    setUtc(0, 10, 1);
    EXPECT_EQ(call("DailySch", "b", in), (Out{0, 0}));
    // A restarted runtime continues an active period from the file.
    setUtc(1, 8, 0, 0);
    EXPECT_EQ(call("DailySch", "b", in), (Out{1, 1}));
    // A second host on the same root finds the start time 08:00:00 in the state file: 7199 s have
    // passed at 09:59:59, 7200 at 10:00:00.
    Host restarted(root.path());
    setUtc(1, 9, 59, 59);
    EXPECT_EQ(restarted.call(blockhost::find(schedulingBlocks(), "DailySch"), "b", in), (Out{1, 1}));
    setUtc(1, 10, 0, 0);
    EXPECT_EQ(restarted.call(blockhost::find(schedulingBlocks(), "DailySch"), "b", in), (Out{0, 0}));
}

// The first call falls within the switching minute and stores minute 0, so the second call sees no
// new minute. The call at 08:01 stores 1, which lets the next day's 08:00 switch.
TEST_F(SchedulingTest, DailyFirstCallMinuteDoesNotSwitch) {
    const auto in = daily(1, 1, {{8, 0, 60}});
    setUtc(0, 8, 0, 30);
    EXPECT_EQ(call("DailySch", "c", in), (Out{0, 0}));
    setUtc(0, 8, 0, 50);
    EXPECT_EQ(call("DailySch", "c", in), (Out{0, 0}));
    setUtc(0, 8, 1);
    EXPECT_EQ(call("DailySch", "c", in), (Out{0, 0}));
    setUtc(1, 8, 0, 5);
    EXPECT_EQ(call("DailySch", "c", in), (Out{1, 1}));
}

TEST_F(SchedulingTest, DailyDisabledOrBadCountNeverSwitches) {
    // The counts just outside the valid range of 1 to 6.
    for (const double n : {0.0, 7.0}) {
        const std::string id = "n" + std::to_string(int(n));
        setUtc(0, 7, 59);
        call("DailySch", id, daily(1, n, {{8, 0, 60}}));
        setUtc(0, 8, 0);
        EXPECT_EQ(call("DailySch", id, daily(1, n, {{8, 0, 60}})), (Out{0, 0}));
    }
    setUtc(0, 7, 59);
    call("DailySch", "off", daily(0, 1, {{8, 0, 60}}));
    setUtc(0, 8, 0);
    EXPECT_EQ(call("DailySch", "off", daily(0, 1, {{8, 0, 60}})), (Out{0, 0}));
    // Enabled active, then disabled: off at once.
    setUtc(0, 7, 59);
    call("DailySch", "drop", daily(1, 1, {{8, 0, 600}}));
    setUtc(0, 8, 0);
    EXPECT_EQ(call("DailySch", "drop", daily(1, 1, {{8, 0, 600}})), (Out{1, 1}));
    EXPECT_EQ(call("DailySch", "drop", daily(0, 1, {{8, 0, 600}})), (Out{0, 0}));
}

TEST_F(SchedulingTest, DailyActiveEntryAboveNHoldsAndForeignStateIsSafe) {
    setUtc(0, 7, 59);
    call("DailySch", "h", daily(1, 2, {{0, 0, 0}, {8, 0, 60}}));
    setUtc(0, 8, 0);
    EXPECT_EQ(call("DailySch", "h", daily(1, 2, {{0, 0, 0}, {8, 0, 60}})), (Out{1, 2}));
    // The 60 s are long over, but with N = 1 the active entry 2 is out of range and its time is
    // not examined. With N = 2 again, 300 s have passed and it ends.
    setUtc(0, 8, 5);
    EXPECT_EQ(call("DailySch", "h", daily(1, 1, {{0, 0, 0}, {8, 0, 60}})), (Out{1, 2}));  // stays
    EXPECT_EQ(call("DailySch", "h", daily(1, 2, {{0, 0, 0}, {8, 0, 60}})), (Out{0, 0}));
    // TmpState occurs twice and the last record counts. An active entry of 99 lies above N = 6, so
    // both stored values go out unchanged.
    root.write("DailySch_logic_x.dat", blockhost::stateRecords({{"TmpState", "-5"}, {"TmpQ", "1"}, {"TmpState", "99"}}));
    EXPECT_EQ(call("DailySch", "x", daily(1, 6, {})), (Out{1, 99}));
}

TEST_F(SchedulingTest, DailyUsesLocalTime) {
    setZone("UTC-3");  // local time is UTC + 3
    const auto in = daily(1, 1, {{11, 0, 60}});
    setUtc(0, 7, 59);
    call("DailySch", "tz", in);
    setUtc(0, 8, 0);
    EXPECT_EQ(call("DailySch", "tz", in), (Out{1, 1}));
    EXPECT_EQ(getCurrentHour(), 11);
    EXPECT_EQ(getCurrentMin(), 0);
}

// Fields count as in struct tm: weekdays from 0 for Sunday, so Thursday is 4 and 7 never matches;
// months from 0 for January, so 12 never matches; days of the month from 1. EN is cut to an
// integer, so 1.7 is on and 2 is off.
TEST_F(SchedulingTest, DayMatches) {
    setUtc(0, 12, 0);  // Thursday 15 January
    struct Case {
        const char *block;
        double en, value, out;
    };
    for (const Case &c : {Case{"WeeklySch", 1, 4, 1}, Case{"WeeklySch", 1, 7, 0}, Case{"WeeklySch", 0, 4, 0},
                          Case{"WeeklySch", 1.7, 4, 1}, Case{"MonthlySch", 1, 15, 1}, Case{"MonthlySch", 1, 16, 0},
                          Case{"YearlySch", 1, 0, 1}, Case{"YearlySch", 1, 1, 0}, Case{"YearlySch", 1, 12, 0},
                          Case{"YearlySch", 2, 0, 0}})
        EXPECT_EQ(call(c.block, "1", {c.en, c.value})[0], c.out) << c.block << " " << c.value;
    setUtc(6, 12, 0);  // Wednesday 21st
    EXPECT_EQ(call("WeeklySch", "1", {1, 3})[0], 1.0);
}

// 22:15:42 UTC is 01:15:42 on the 16th at UTC + 3, so the day changes along with the hour. The
// month is 0 for January; with EN off the year is 0 too, which tells the two apart.
TEST_F(SchedulingTest, GetDTInUtcAndLocalTime) {
    setZone("UTC-3");
    setUtc(0, 22, 15, 42);
    EXPECT_EQ(call("GetDT", "1", {1, 1}), (Out{2026, 0, 15, 22, 15, 42}));
    EXPECT_EQ(call("GetDT", "1", {1, 0}), (Out{2026, 0, 16, 1, 15, 42}));
    EXPECT_EQ(call("GetDT", "1", {0, 1}), (Out{0, 0, 0, 0, 0, 0}));
}

BLOCKHOST_CATALOGUE_TESTS(SchedulingCatalogue, schedulingBlocks)
BLOCKHOST_STATE_FILE_TESTS(SchedulingCatalogue, schedulingBlocks)

TEST(SchedulingExports, StagedLibraryExportsBlocksHelpersAndClock) {
    void *lib = blockhost::expectCatalogueExports(
        schedulingBlocks(), {"getCurrentMin", "getCurrentHour", "qorgetTime", "qorgetTimeSec"}, VELMORA_BLOCK_EXPORTS,
        VELMORA_BLOCK_LIBRARY);
    // Stops the test here: with glibc a null handle makes dlsym search the whole process instead
    // of the library.
    ASSERT_NE(lib, nullptr);
    // This test has no fixture to set the zone; UTC makes the library's local hour comparable with
    // gmtime_r.
    setenv("TZ", "UTC0", 1);
    tzset();
    auto hour = reinterpret_cast<int (*)()>(dlsym(lib, "getCurrentHour"));
    const time_t t = std::time(nullptr);
    struct tm b;
    gmtime_r(&t, &b);
    EXPECT_EQ(hour(), b.tm_hour);  // the library reads the real clock
}

}  // namespace
