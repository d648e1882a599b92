// Tag-value log: restore by name, save through logdata2.xml, the once-a-minute check, and files
// that are truncated or not ours.
#include "qorTagLog.h"
#include "root_fixture.h"
#include "testkit.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

// Exercises the tag log against real files under the temporary root. Tests fill a zeroed
// DrvInstance through tag(), save it to logdata.xml and read values back by name, where the
// fallback passed to dnpsGetValueFromFlash reveals that nothing usable was found. The timed tests
// pass the clock to taglogStart and taglogCheck as plain seconds, so no test has to wait. Only the
// directory of instance 1 is created, which lets another instance number stand for a save that
// cannot succeed.
class TagLog : public UnderTempRoot {
protected:
    void SetUp() override {
        UnderTempRoot::SetUp();
        testkit::makeDirs(root / "home/qorLX/drvlib/dnpsi1");
        std::memset(drv.get(), 0, sizeof(DrvInstance));
    }
    void tag(const char *name, double value, int log) {
        // One index serves all three arrays, so name, value and log flag of a tag stay together.
        const int i = drv->TagNum++;
        std::snprintf(drv->tagNames[i], kTagNameSize, "%s", name);
        drv->values[i] = value;
        drv->logFlags[i] = log;
    }
    std::string logFile() const { return root / "home/qorLX/drvlib/dnpsi1/logdata.xml"; }
    std::unique_ptr<DrvInstance> drv = std::make_unique<DrvInstance>();
};

TEST_F(TagLog, SavedValuesAreRestoredByName) {
    tag("a", 1.25, 1);
    tag("b", -7, 0);
    // Needs more digits than a float holds, so it shows that the value keeps double precision
    // through the text.
    tag("c", 123456789.5, 1);
    ASSERT_EQ(dnps_SaveLogDataV2(1, drv.get()), 0);
    EXPECT_FALSE(testkit::exists(root / "home/qorLX/drvlib/dnpsi1/logdata2.xml"));
    const std::string text = testkit::readFile(logFile());
    EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), std::string::npos) << text;
    EXPECT_NE(text.find("<data><node name=\"a\""), std::string::npos) << text;
    EXPECT_NE(text.find("value=\"1.250000\""), std::string::npos) << text;
    EXPECT_EQ(text.find("name=\"b\""), std::string::npos) << text;
    EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("a", 1, 9.0), 1.25);
    EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("c", 1, 9.0), 123456789.5);
    EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("b", 1, 9.0), 9.0);
    EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("A", 1, 9.0), 9.0);  // names compare exactly
    EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("a", 2, 9.0), 9.0);  // another instance's directory
}

TEST_F(TagLog, UnusableFilesGiveTheFallback) {
    // Empty, cut off inside an attribute, wrong root element, no value, a value that is no number,
    // and no XML. Accepting a damaged file would show up as 4 or 0 instead of 3.5.
    const char *files[] = {
        "",
        "<?xml version=\"1.0\"?><data><node name=\"a\" value=\"4",
        "<other><node name=\"a\" value=\"4\"/></other>",
        "<data><node name=\"a\"/></data>",
        "<data><node name=\"a\" value=\"high\"/></data>",
        "\x01\x02 not xml at all",
    };
    for (const char *f : files) {
        SCOPED_TRACE(f);
        testkit::writeFile(logFile(), f);
        EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("a", 1, 3.5), 3.5);
    }
    std::remove(logFile().c_str());
    EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("a", 1, 3.5), 3.5);
}

TEST_F(TagLog, LongValueTextIsParsedWhole) {
    // The text has 36 characters; cut to 31 digits it would come back about a thousand times too
    // small.
    testkit::writeFile(logFile(), "<data><node name=\"a\" value=\"1234567890123456789012345678901234.5\"/></data>");
    EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("a", 1, 0.0), 1234567890123456789012345678901234.5);
}

TEST_F(TagLog, FailedSaveKeepsTheOldFileAndTheDirtyFlag) {
    testkit::writeFile(logFile(), "<data><node name=\"a\" value=\"2\"/></data>");
    tag("a", 5, 1);
    TagLogState s;
    taglogStart(s, 1000);
    s.dirty = 1;
    // Without the directory nothing can be written: another instance number.
    EXPECT_EQ(taglogCheck(s, 1061, "dnps", 7, *drv), 0);
    EXPECT_EQ(s.dirty, 1);
    EXPECT_EQ(s.lastCheck, 1061);
    EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("a", 1, 0.0), 2.0);
}

TEST_F(TagLog, CheckSavesAtMostOnceAMinute) {
    tag("a", 5, 1);
    TagLogState s;
    taglogStart(s, 1000);
    EXPECT_EQ(taglogCheck(s, 1061, "dnps", 1, *drv), 0);  // clean: nothing written
    EXPECT_FALSE(testkit::exists(logFile()));
    EXPECT_EQ(s.lastCheck, 1061);
    s.dirty = 1;
    // The clean check at 1061 restarted the period: 1121 - 1061 = 60 is too early, 1122 - 1061 =
    // 61 saves.
    EXPECT_EQ(taglogCheck(s, 1121, "dnps", 1, *drv), 0);  // exactly 60 s: not yet
    EXPECT_EQ(taglogCheck(s, 1122, "dnps", 1, *drv), 1);
    EXPECT_EQ(s.dirty, 0);
    EXPECT_EQ(s.lastCheck, 1122);
    EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("a", 1, 0.0), 5.0);
}

TEST_F(TagLog, ClockSetBackRestartsThePeriod) {
    tag("a", 5, 1);
    TagLogState s;
    taglogStart(s, 100000);
    s.dirty = 1;
    // The step back saves nothing but moves lastCheck to 5000. If it stayed at 100000, saving
    // would stop until the clock had caught up.
    EXPECT_EQ(taglogCheck(s, 5000, "dnps", 1, *drv), 0);
    EXPECT_EQ(s.lastCheck, 5000);
    EXPECT_EQ(taglogCheck(s, 5061, "dnps", 1, *drv), 1);
}

TEST_F(TagLog, FailedWriteReportsFailureAndKeepsTheOldLog) {
    testkit::writeFile(logFile(), "<data><node name=\"a\" value=\"2\"/></data>");
    // A directory where the temporary file goes makes the write fail, for root too.
    testkit::makeDirs(root / "home/qorLX/drvlib/dnpsi1/logdata2.xml/inner");
    tag("a", 5, 1);
    // The value 2 read afterwards, not 5, proves that the old log was left in place.
    EXPECT_EQ(dnps_SaveLogDataV2(1, drv.get()), -1);
    EXPECT_DOUBLE_EQ(dnpsGetValueFromFlash("a", 1, 0.0), 2.0);
}

}  // namespace
