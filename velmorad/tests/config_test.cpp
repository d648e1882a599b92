// Readers of logic.cfg against small files under a temporary root.
#include "qorMngXML.h"
#include "root_fixture.h"
#include "testkit.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

using ConfigTest = UnderTempRoot;

// One row: the text of logic.cfg and what each of the three node readers must give for it. target
// is what a buffer holding "keep" contains after the call.
struct NodeCase {
    const char *name;
    const char *cfg;  // nullptr: no logic.cfg at all
    const char *target;
    float scanTime;
    int wdt;
};

// Settings may be spread over several Node elements: the first row takes TargetH from one and the
// scan time from the other. A scan time that is absent or in an unparsable file reads as 100, but
// a missing file or a text that is no number gives 0.
const NodeCase kNodeCases[] = {
    {"settings_over_two_nodes", "<R><Node TargetH=\"UNO-1110LX\"/><Node LogicScanTime=\"250\" WDT=\"7\"/></R>",
     "UNO-1110LX", 250.0f, 7},
    {"missing_attributes", "<R><Node/></R>", "keep", 100.0f, 0},
    {"missing_file", nullptr, "keep", 0.0f, 0},
    {"unparsable_file", "<R><Node TargetH=\"x\"", "keep", 100.0f, 0},
    {"not_a_number", "<R><Node LogicScanTime=\"fast\"/></R>", "keep", 0.0f, 0},
    {"nested_node", "<R><A><B><Node TargetH=\"k512\" LogicScanTime=\"12.5\"/></B></A></R>", "k512", 12.5f, 0},
};

TEST_F(ConfigTest, NodeSettingsTable) {
    for (const auto &c : kNodeCases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's file; otherwise missing_file would read the settings of the
        // row before it.
        std::remove((root / "home/qorLX/logic.cfg").c_str());
        if (c.cfg)
            cfg(c.cfg);
        char target[kTargetHSize];
        // A reader that finds no TargetH must leave the caller's buffer alone, so "keep" has to
        // survive in those rows.
        std::strcpy(target, "keep");
        qorGetTargetH(target);
        EXPECT_STREQ(target, c.target);
        EXPECT_FLOAT_EQ(qorGetLogicScanTime(), c.scanTime);
        EXPECT_EQ(qorGetWDT(), c.wdt);
    }
}

TEST_F(ConfigTest, LongTargetIsCut) {
    cfg("<R><Node TargetH=\"" + std::string(80, 'T') + "\"/></R>");
    char target[kTargetHSize + 8];
    // The eight bytes beyond kTargetHSize act as a guard: the 80 characters must be cut to
    // kTargetHSize - 1 plus the terminator, and the first guard byte must still be 'x'.
    std::memset(target, 'x', sizeof target);
    qorGetTargetH(target);
    EXPECT_EQ(std::strlen(target), kTargetHSize - 1);
    EXPECT_EQ(target[kTargetHSize], 'x');
}

TEST_F(ConfigTest, DriverListAndOptions) {
    // The empty Drv still counts as a driver, with an empty name. MB1 holds two options elements
    // at different depths; the first one answers, so Instance is 2 and not 9.
    cfg(R"(<Cfg><Drvs><Drv name="MB1" type="ModbusMaster"/><Drv name="Out" type="DNP3Slave"/><Drv/></Drvs>
           <MB1><x><options Instance="2" Port="502" IP="127.0.0.1"/></x><options Instance="9"/></MB1></Cfg>)");
    auto list = std::make_unique<DrvInstance[]>(kMaxDrivers);
    int n = -1;
    ASSERT_EQ(qorGetDrvList(list.get(), &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(list[0].name, "MB1");
    EXPECT_STREQ(list[1].type, "DNP3Slave");
    EXPECT_STREQ(list[2].name, "");

    char value[kOptionTextSize] = "unchanged";
    EXPECT_EQ(qorGetDrvOptions(&list[0], "Instance", value), 0);
    EXPECT_STREQ(value, "2");
    std::strcpy(value, "unchanged");
    EXPECT_EQ(qorGetDrvOptions(&list[0], "Baud", value), 1);
    EXPECT_STREQ(value, "unchanged");
    EXPECT_EQ(qorGetDrvOptions(&list[1], "Instance", value), 1);  // no section

    // Counts the attributes of the first options element only: Instance, Port and IP. They are
    // indexed from 0 in their written order, so 1 is Port and 3, one past the end, empties the
    // name.
    EXPECT_EQ(qor_get_Driver_param_num(&list[0], ""), 3);
    EXPECT_EQ(qor_get_Driver_param_num(&list[1], ""), 0);
    char name[kOptionTextSize];
    qor_get_Driver_param_name(&list[0], 1, name, value);
    EXPECT_STREQ(name, "Port");
    EXPECT_STREQ(value, "502");
    qor_get_Driver_param_name(&list[0], 3, name, value);
    EXPECT_STREQ(name, "");
}

TEST_F(ConfigTest, DriverListWithoutFile) {
    auto list = std::make_unique<DrvInstance[]>(kMaxDrivers);
    int n = -1;
    EXPECT_EQ(qorGetDrvList(list.get(), &n), 1);
    EXPECT_EQ(n, 0);
    char value[kOptionTextSize] = "unchanged";
    EXPECT_EQ(qorGetDrvOptions(&list[0], "Instance", value), 1);
}

// The array has room for exactly kMaxDrivers entries, so the three extra ones must be dropped
// without an error. D31 as the last entry kept also fixes the limit at 32.
TEST_F(ConfigTest, SurplusDriversAreLeftOut) {
    std::string text = "<R>";
    for (int i = 0; i < kMaxDrivers + 3; ++i)
        text += "<Drv name=\"D" + std::to_string(i) + "\" type=\"ModbusSlave\"/>";
    cfg(text + "</R>");
    auto list = std::make_unique<DrvInstance[]>(kMaxDrivers);
    int n = 0;
    EXPECT_EQ(qorGetDrvList(list.get(), &n), 0);
    EXPECT_EQ(n, kMaxDrivers);
    EXPECT_STREQ(list[kMaxDrivers - 1].name, "D31");
}

// Both texts have the same length, so a reader that kept its result until the file size changed
// would still return 10.
TEST_F(ConfigTest, EditIsSeenByTheNextQuery) {
    cfg("<R><Node LogicScanTime=\"10\"/></R>");
    EXPECT_FLOAT_EQ(qorGetLogicScanTime(), 10.0f);
    cfg("<R><Node LogicScanTime=\"20\"/></R>");
    EXPECT_FLOAT_EQ(qorGetLogicScanTime(), 20.0f);
}

}  // namespace
