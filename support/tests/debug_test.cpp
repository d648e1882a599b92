// dnpdebug prints one labelled line with the time in seconds.
#include "qorDebug.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(DnpDebug, PrintsLabelValueAndSeconds) {
    testing::internal::CaptureStdout();
    // Taken before the print, so the printed time cannot be lower; the upper bound of two more
    // seconds allows for the clock ticking over in between.
    const long long before = GetDebugTime();
    dnpdebug("TransportLayer - TmpReadNum", 12);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string head = "\n TransportLayer - TmpReadNum=12 DT=";
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    // stoll stops at the first non-digit, so the closing newline needs its own check.
    const long long secs = std::stoll(out.substr(head.size()));
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, before + 2);
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
