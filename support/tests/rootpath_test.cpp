// Fixed system paths below VELMORA_ROOT, and the single-name check for configured texts.
#include "rootpath.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(SystemPath, RootIsPrefixed) {
    // Clears a value inherited from the caller's environment, which would otherwise prefix the
    // first result.
    unsetenv("VELMORA_ROOT");
    EXPECT_EQ(velmora::systemPath("/mnt/ramdisk"), "/mnt/ramdisk");
    setenv("VELMORA_ROOT", "/tmp/r", 1);
    EXPECT_EQ(velmora::systemPath("/home/qorLX/logic.cfg"), "/tmp/r/home/qorLX/logic.cfg");
    char small[8];
    // "/tmp/r/mnt/ramdisk" needs 18 characters and a terminator. With only 8 bytes the result is
    // an empty string, not a shortened path that might name something else.
    EXPECT_EQ(velmora::systemPath(small, sizeof small, "/mnt/ramdisk"), -1);
    EXPECT_STREQ(small, "");
    char ok[64];
    EXPECT_EQ(velmora::systemPath(ok, sizeof ok, "/dev/ttyS0"), 0);
    EXPECT_STREQ(ok, "/tmp/r/dev/ttyS0");
    unsetenv("VELMORA_ROOT");
}

TEST(SystemPath, SafeNames) {
    // A name must stay one component inside its directory, which rules out separators, the dot
    // entries, empty text and null.
    struct {
        const char *name;
        bool ok;
    } cases[] = {{"1", true}, {"qorKXT420", true}, {"", false}, {"..", false}, {".", false},
                 {"a/b", false}, {"../x", false}, {nullptr, false}};
    for (const auto &c : cases)
        EXPECT_EQ(velmora::isSafePathName(c.name), c.ok) << (c.name ? c.name : "null");
}

}  // namespace
