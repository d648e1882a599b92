// Program directory rule and the 32-bit millisecond clock.
#include "utility.h"

#include <climits>
#include <cstdint>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

// Checks the path rule and the clock arithmetic on fixed inputs, apart from one test that reads
// the real clock. The expected values sit mostly at the edges: a program directly in "/", a path
// without a slash, and differences that cross the 32-bit wrap.
TEST(ProgramDirectory, Cases) {
    struct Case {
        const char *exe;
        bool ok;
        const char *dir;
    } cases[] = {
        {"/home/qorLX/velmorad", true, "/home/qorLX"},
        {"/velmorad", false, ""},
        {"velmorad", false, ""},
        {"/a/b/c/d/velmorad", true, "/a/b/c/d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.exe);
        char dir[kExePathSize] = "";
        EXPECT_EQ(executable_directory_of(c.exe, dir, sizeof dir), c.ok);
        // On failure only the result is checked, not the contents of dir.
        if (c.ok) {
            EXPECT_STREQ(dir, c.dir);
        }
    }
}

TEST(ProgramDirectory, LongDirectoryWorks) {
    const std::string dir = "/" + std::string(250, 'd') + "/" + std::string(200, 'e');
    char out[kExePathSize];
    ASSERT_TRUE(executable_directory_of((dir + "/velmorad").c_str(), out, sizeof out));
    EXPECT_EQ(dir, out);
}

TEST(Clock, MillisecondsAreTruncatedLow32Bits) {
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    const uint32_t t = static_cast<uint32_t>(qorgetTime());
    clock_gettime(CLOCK_REALTIME, &after);
    auto ms = [](const timespec &ts) {
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    };
    // The reading must lie between the two bracketing ones. Comparing unsigned distances from
    // before keeps this true across a wrap: from 0xFFFFFFFE to 1 is 3.
    EXPECT_LE(static_cast<uint32_t>(t - ms(before)), static_cast<uint32_t>(ms(after) - ms(before)));
    EXPECT_NEAR(qorgetTimeSec(), static_cast<double>(after.tv_sec), 1.0);
}

TEST(Clock, DifferenceAcrossTheWrap) {
    const int32_t before = static_cast<int32_t>(0xFFFFFF00u);  // 256 ms before the wrap
    const int32_t after = 0x00000010;                          // 16 ms after it
    EXPECT_EQ(velmora::elapsedMs(after, before), 272);
    EXPECT_EQ(velmora::elapsedMs(before, after), -272);
    // One step past the largest value lands on the smallest, so the distance is 1.
    EXPECT_EQ(velmora::elapsedMs(INT32_MIN, INT32_MAX), 1);
}

TEST(Clock, ReportedScanTimeWrapsAndIsNeverNegative) {
    // 50 - 5 - 10 gives 35; 50 - 40 - 20 would be -10 and is reported as 0. In the last row,
    // subtracting 0xFFFFFFFF adds 1 to the difference of 1.
    struct Case {
        int now, t0;
        uint32_t lock, update;
        int expected;
    } cases[] = {
        {1050, 1000, 5, 10, 35},
        {1050, 1000, 40, 20, 0},
        {0x10, static_cast<int>(0xFFFFFFF0u), 2, 3, 27},  // across the wrap of the readings
        // A clock set forward by half the 32-bit range: the difference itself wraps.
        {static_cast<int>(0x80000005u), 0, 10, 0, INT32_MAX - 4},
        {INT32_MIN, INT32_MAX, 0, 0xFFFFFFFFu, 2},  // a lock time the clock made negative
    };
    for (const auto &c : cases)
        EXPECT_EQ(scanTimeReportMs(c.now, c.t0, c.lock, c.update), c.expected) << c.now << " " << c.t0;
}

}  // namespace
