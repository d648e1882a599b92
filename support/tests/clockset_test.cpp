// The clock helper against recording stand-ins for date and hwclock: PATH holds only their
// directory, so the machine's own date and hwclock can never run here.
#include "clockset.h"

#include "testkit.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using velmora::ClockTime;
using velmora::HwClock;

// Checks the clock helper by replacing both commands with shell scripts that log their arguments,
// then comparing the log with the exact text expected. SetUp writes the scripts into a temporary
// root and points PATH at them, a test may rewrite or remove one to cause a failure, and TearDown
// puts PATH back. The tests outside the fixture cover the formatted command text and the lookup
// below a local root. PATH and VELMORA_ROOT belong to the whole process, so tests that change them
// must not overlap in one process.
class ClockSet : public ::testing::Test {
protected:
    void SetUp() override {
        const char *p = std::getenv("PATH");
        // Copied into a string because the pointer from getenv may no longer be valid once setenv
        // has run.
        oldPath = p ? p : "";
        log = root / "calls.log";
        standIn("date", 0);
        standIn("hwclock", 0);
        setenv("PATH", (root / "bin").c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

    // A stand-in that appends "name|arg|arg..." to the log (shell builtins only) and exits code.
    void standIn(const std::string &name, int code) {
        const std::string path = root / ("bin/" + name);
        root.write("bin/" + name, "#!/bin/sh\n{ printf '%s' " + name +
                                      "; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '\\n'; } >> '" +
                                      log + "'\nexit " + std::to_string(code) + "\n");
        // Without the execute permission the script could not be started and would look like a
        // missing command.
        chmod(path.c_str(), 0755);
    }
    std::string calls() { return testkit::readFile(log); }

    testkit::TempRoot root;
    std::string oldPath, log;
};

TEST_F(ClockSet, RunsDateThenHwclockWithArgumentVectors) {
    EXPECT_EQ(velmora::setSystemClock({2024, 1, 2, 3, 4, 5}, HwClock::Utc), velmora::kClockSet);
    EXPECT_EQ(calls(), "date|-s|2024-1-2 3:4:5\nhwclock|--systohc|-D|--noadjfile|--utc\n");

    // The scripts append, so the log is emptied between cases; otherwise the exact comparison
    // would also see the earlier lines.
    testkit::writeFile(log, "");
    EXPECT_EQ(velmora::setSystemClock({2030, 12, 31, 23, 59, 59}, HwClock::LocalTime), velmora::kClockSet);
    EXPECT_EQ(calls(), "date|-s|2030-12-31 23:59:59\nhwclock|--systohc|-D|--noadjfile|--localtime\n");

    testkit::writeFile(log, "");
    EXPECT_EQ(velmora::setSystemClock({2024, 2, 29, 0, 0, 0}, HwClock::None), velmora::kClockSet);
    EXPECT_EQ(calls(), "date|-s|2024-2-29 0:0:0\n");
}

TEST_F(ClockSet, RefusesFieldsOutOfRangeWithoutRunningAnything) {
    // The rows lie just past the limits: years 1969 and 2100, months 0 and 13, hours -1 and 24,
    // and days that depend on the month, such as 31 April and 29 February 2023.
    const ClockTime bad[] = {
        {1969, 1, 1, 0, 0, 0},  {2100, 1, 1, 0, 0, 0},  {2024, 0, 1, 0, 0, 0},  {2024, 13, 1, 0, 0, 0},
        {2024, 1, 0, 0, 0, 0},  {2024, 1, 32, 0, 0, 0}, {2023, 2, 29, 0, 0, 0}, {2024, 4, 31, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, -1, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60},
        {2024, 1, 1, 0, 0, -1}, {2100, 2, 29, 0, 0, 0},
    };
    for (const auto &t : bad) {
        EXPECT_FALSE(velmora::clockTimeValid(t)) << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":"
                                                 << t.minute << ":" << t.second;
        EXPECT_EQ(velmora::setSystemClock(t, HwClock::Utc), velmora::kClockBadField);
    }
    // Nothing has written the log in this test, so the check relies on readFile giving an empty
    // text for a missing file.
    EXPECT_EQ(calls(), "");
    // 2000 is divisible by 400 and therefore a leap year, although it is also divisible by 100.
    EXPECT_TRUE(velmora::clockTimeValid({2000, 2, 29, 12, 30, 0}));
}

TEST_F(ClockSet, FailingCommandsAreReported) {
    standIn("date", 1);
    EXPECT_EQ(velmora::setSystemClock({2024, 1, 2, 3, 4, 5}, HwClock::Utc), velmora::kClockDateFailed);
    EXPECT_EQ(calls(), "date|-s|2024-1-2 3:4:5\n") << "no hwclock after a failed date";

    testkit::writeFile(log, "");
    standIn("date", 0);
    standIn("hwclock", 2);
    EXPECT_EQ(velmora::setSystemClock({2024, 1, 2, 3, 4, 5}, HwClock::LocalTime), velmora::kClockHwclockFailed);

    // PATH has no other directory, so this is the case of a command that cannot be found; it has
    // to give the same result as a non-zero exit.
    std::remove((root / "bin/hwclock").c_str());
    EXPECT_EQ(velmora::setSystemClock({2024, 1, 2, 3, 4, 5}, HwClock::Utc), velmora::kClockHwclockFailed);
    std::remove((root / "bin/date").c_str());
    EXPECT_EQ(velmora::setSystemClock({2024, 1, 2, 3, 4, 5}, HwClock::None), velmora::kClockDateFailed);
}

TEST(DateCommand, FormatsWithoutLeadingZeros) {
    char buf[64];
    EXPECT_EQ(velmora::formatDateCommand({2024, 1, 2, 3, 4, 5}, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "date -s '2024-1-2 3:4:5'");
    // The text above takes 24 characters and a zero byte. Ten bytes cannot hold it, and the buffer
    // must end up empty, not with part of a command.
    char small[10];
    EXPECT_EQ(velmora::formatDateCommand({2024, 1, 2, 3, 4, 5}, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

}  // namespace

namespace {

// Below a local root only <root>/bin/date runs: a date elsewhere in PATH is never reached.
TEST(ClockSetUnderRoot, OnlyTheRootsToolsRun) {
    testkit::TempRoot root, other;
    const std::string log = root / "calls.log";
    other.write("bin/date", "#!/bin/sh\necho elsewhere >> '" + log + "'\n");
    chmod((other / "bin/date").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (other / "bin").c_str(), 1);
    setenv("VELMORA_ROOT", root.path().c_str(), 1);
    // The root has no date yet while PATH offers a working one, so a failure here shows that the
    // helper does not fall back to PATH.
    EXPECT_EQ(velmora::setSystemClock({2024, 1, 2, 3, 4, 5}, velmora::HwClock::None), velmora::kClockDateFailed);
    root.write("bin/date", "#!/bin/sh\necho root \"$@\" >> '" + log + "'\n");
    chmod((root / "bin/date").c_str(), 0755);
    EXPECT_EQ(velmora::setSystemClock({2024, 1, 2, 3, 4, 5}, velmora::HwClock::None), velmora::kClockSet);
    // A failed EXPECT does not leave the test, so the environment is restored in that case too.
    unsetenv("VELMORA_ROOT");
    setenv("PATH", oldPath.c_str(), 1);
    // The single line shows that the first call ran nothing. echo joins its arguments with spaces,
    // so there are no bars here.
    EXPECT_EQ(testkit::readFile(log), "root -s 2024-1-2 3:4:5\n");
}

}  // namespace
