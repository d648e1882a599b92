// Readers of the driver sections of logic.cfg against small files under a temporary root.
#include "qorDrvXML.h"
#include "root_fixture.h"
#include "testkit.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Shared setup for calling the readers directly, with no runtime involved: a test writes
// logic.cfg, passes drv("section name") and the tags array to one reader, then looks at the count
// and the filled entries.
class DrvReaders : public UnderTempRoot {
protected:
    // Returns the same object each time, cleared and renamed, so a pointer from an earlier call
    // sees the new name. Only the name is set, which is what ties a reader to its section.
    DrvInstance *drv(const char *name) {
        std::memset(instance.get(), 0, sizeof(DrvInstance));
        std::snprintf(instance->name, sizeof instance->name, "%s", name);
        return instance.get();
    }
    std::unique_ptr<DrvInstance> instance = std::make_unique<DrvInstance>();
    // Not cleared between calls in one test, so entries at or beyond the returned count may hold
    // an earlier call's data.
    std::unique_ptr<DrvTagConfig[]> tags = std::make_unique<DrvTagConfig[]>(kDrvTagsCapacity);
};

struct SectionCase {
    const char *name;
    // With nullptr the row runs without any logic.cfg.
    const char *cfg;
    const char *driver;
    int count;
    const char *firstName;  // nullptr when count is 0
};

// The search stays inside the driver's section and uses its first Tags element, even when that one
// is empty; Tag elements may lie deeper within it but not outside. Of two elements with the
// driver's name the first wins, so a driver called Node gets "early" from the element that holds
// TargetH. Broken XML and a missing file both count as no tags.
const SectionCase kSections[] = {
    {"plain", "<C><s1><options/><Tags><Tag Name=\"a\"/><Tag Name=\"b\"/></Tags></s1></C>", "s1", 2, "a"},
    {"first_tags_empty", "<C><s1><Tags/><Tags><Tag Name=\"a\"/></Tags></s1></C>", "s1", 0, nullptr},
    {"tag_outside_tags", "<C><s1><Tag Name=\"x\"/><Tags><Tag Name=\"a\"/></Tags></s1></C>", "s1", 1, "a"},
    {"tags_of_other_section", "<C><s1/><s2><Tags><Tag Name=\"a\"/></Tags></s2></C>", "s1", 0, nullptr},
    {"nested_tags", "<C><s1><G><Tags><H><Tag Name=\"deep\"/></H></Tags></G></s1></C>", "s1", 1, "deep"},
    {"no_section", "<C><s2><Tags><Tag Name=\"a\"/></Tags></s2></C>", "s1", 0, nullptr},
    {"driver_named_like_earlier_element",
     "<C><Node TargetH=\"x\"><Tags><Tag Name=\"early\"/></Tags></Node><Node><Tags><Tag Name=\"late\"/></Tags></Node></C>",
     "Node", 1, "early"},
    {"unparsable", "<C><s1><Tags><Tag Name=\"a\"", "s1", 0, nullptr},
    {"no_file", nullptr, "s1", 0, nullptr},
};

TEST_F(DrvReaders, SectionShapes) {
    for (const auto &c : kSections) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's file, without which the no_file row would read the text of the
        // row before it. The result is ignored since the file may not exist yet.
        std::remove((root / "home/qorLX/logic.cfg").c_str());
        if (c.cfg)
            cfg(c.cfg);
        ASSERT_EQ(qorGetdnpmDrvTags(drv(c.driver), tags.get()), c.count);
        // Rows with count 0 skip this, as tags[0] may still hold the name from an earlier row.
        if (c.firstName) {
            EXPECT_STREQ(tags[0].name, c.firstName);
        }
    }
}

TEST_F(DrvReaders, OutstationFieldsAndDefaults) {
    cfg(R"(<C><o><Tags>
      <Tag Name="t1" Address="7" Type="ai" Init="2.5" Class="2" Log="0"/>
      <Tag Name="t2"/>
    </Tags></o></C>)");
    ASSERT_EQ(qorGetdnpsDrvTags(drv("o"), tags.get()), 2);
    EXPECT_EQ(tags[0].address, 7);
    EXPECT_STREQ(tags[0].type, "ai");
    EXPECT_DOUBLE_EQ(tags[0].init, 2.5);
    EXPECT_EQ(tags[0].eventClass, 2);
    EXPECT_STREQ(tags[1].name, "t2");
    // t2 carries only a name: absent texts must read as empty and absent numbers as 0.
    EXPECT_STREQ(tags[1].type, "");
    EXPECT_EQ(tags[1].address, 0);
    EXPECT_DOUBLE_EQ(tags[1].init, 0.0);
    EXPECT_EQ(tags[1].log, 0);
}

TEST_F(DrvReaders, MasterTagsHaveNoInitAndNoLog) {
    cfg(R"(<C><m><Tags><Tag Name="t" Type="bob" Address="3" Init="9" Log="1"/></Tags></m></C>)");
    ASSERT_EQ(qorGetdnpmDrvTags(drv("m"), tags.get()), 1);
    // The file says Init 9 and Log 1, yet both stay 0 because this reader takes neither, unlike
    // the outstation reader above.
    EXPECT_DOUBLE_EQ(tags[0].init, 0.0);
    EXPECT_EQ(tags[0].log, 0);
    EXPECT_EQ(tags[0].address, 3);
}

TEST_F(DrvReaders, LongTextsAreCutToTheirFields) {
    const std::string longName(300, 'n');
    cfg("<C><w><Tags><Tag Name=\"" + longName + "\" Type=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"/></Tags></w></C>");
    ASSERT_EQ(qorGetwqtDrvTags(drv("w"), tags.get()), 1);
    // The field keeps room for the terminating null, so a name of 300 characters ends up one
    // shorter than kTagNameSize.
    EXPECT_EQ(std::strlen(tags[0].name), kTagNameSize - 1u);
    EXPECT_STREQ(tags[0].type, "ABCDEFGHIJKLMNO");  // 15 characters
}

TEST_F(DrvReaders, SurplusTagsAreLeftOut) {
    std::string text = "<C><s><Tags>";
    // Three tags more than fit. The count must stop at the capacity, and the last entry kept must
    // be the one numbered capacity minus 1, so the surplus is dropped from the end.
    for (int i = 0; i < kSqliteTagsCapacity + 3; ++i)
        text += "<Tag Name=\"t" + std::to_string(i) + "\"/>";
    cfg(text + "</Tags></s></C>");
    EXPECT_EQ(qorGetsqliteDrvTags(drv("s"), tags.get()), kSqliteTagsCapacity);
    EXPECT_STREQ(tags[kSqliteTagsCapacity - 1].name, ("t" + std::to_string(kSqliteTagsCapacity - 1)).c_str());
}

TEST_F(DrvReaders, ModbusMasterBlocksAndTags) {
    cfg(R"(<C><mm><Blocks>
      <Block Name="B1" Type="AO" SlaveID="3" IP="10.0.0.9" StartAdd="100" Count="4" Wait="250"/>
      <Block Name="B2"/>
    </Blocks><Tags><Tag Name="x" BlockName="B1" Address="101"/><Tag Name="y" BlockName="none"/></Tags></mm></C>)");
    MmBlockConfig blocks[kMmBlocksCapacity];
    ASSERT_EQ(qorGetmmDrvBlocks(drv("mm"), blocks), 2);
    EXPECT_STREQ(blocks[0].name, "B1");
    EXPECT_STREQ(blocks[0].type, "AO");
    EXPECT_EQ(blocks[0].slaveId, 3);
    EXPECT_STREQ(blocks[0].ip, "10.0.0.9");
    EXPECT_EQ(blocks[0].startAdd, 100);
    EXPECT_EQ(blocks[0].count, 4);
    EXPECT_EQ(blocks[0].wait, 250);
    // B2 has no Type, so the reader itself must store an empty text in this local array.
    EXPECT_STREQ(blocks[1].type, "");
    ASSERT_EQ(qorGetmmDrvTags(drv("mm"), tags.get()), 2);
    EXPECT_STREQ(tags[0].blockName, "B1");
    EXPECT_EQ(tags[0].address, 101);
    // No block is called "none". The reader keeps the name as written and does not check it
    // against the blocks.
    EXPECT_STREQ(tags[1].blockName, "none");
}

TEST_F(DrvReaders, IecMasterDevicesWithTheirOwnTags) {
    cfg(R"(<C><im><Devices>
      <Device RTUAddress="5" LAZ="2" RTUIP="192.168.100.200" CmdDefualtMode="1">
        <Tags><Tag Name="a" Type="di" Address="1"/><Tag Name="b" Type="ai" Address="2"/></Tags></Device>
      <Device RTUAddress="6"><Tags><Tag Name="c" Type="cnt" Address="3"/></Tags></Device>
      <Device RTUAddress="7"/>
    </Devices></im></C>)");
    IecmDeviceConfig devices[kIecmDevicesCapacity];
    // Returns the number of devices, not tags. All tags share one array, and each device marks its
    // part by firstTag and tagCount: a and b take entries 0 and 1, so the second device starts at
    // 2.
    ASSERT_EQ(qorGetiec101mDrvTags(drv("im"), devices, tags.get(), kDrvTagsCapacity), 3);
    EXPECT_STREQ(devices[0].params[0], "5");
    EXPECT_STREQ(devices[0].params[1], "2");
    // Parameters are stored by fixed position, not by their order in the file: RTUIP is at 12 and
    // CmdDefualtMode, spelled that way in the configuration, at 23.
    EXPECT_STREQ(devices[0].params[12], "192.168.100.200");
    EXPECT_STREQ(devices[0].params[23], "1");
    EXPECT_EQ(devices[0].tagCount, 2);
    EXPECT_EQ(devices[1].tagCount, 1);
    EXPECT_EQ(devices[1].firstTag, 2);
    EXPECT_STREQ(tags[devices[1].firstTag].name, "c");
    EXPECT_EQ(devices[2].tagCount, 0);
}

TEST_F(DrvReaders, LocalIoInitIsReadAsAnInteger) {
    cfg(R"(<C><io><Tags><Tag Name="t" Init="1.5" Range="0-10V" Type="AO"/></Tags></io></C>)");
    ASSERT_EQ(qorGetlocalioDrvTags(drv("io"), tags.get()), 1);
    // Reading stops at the decimal point, so 1.5 gives 1. The generic_list row of the end-to-end
    // test expects the same.
    EXPECT_DOUBLE_EQ(tags[0].init, 1.0);
    EXPECT_STREQ(tags[0].range, "0-10V");
}

TEST_F(DrvReaders, AcsTagsOverAllDevicesAndTheLastDevicesParameters) {
    std::string text = "<C><a><Devices><Device P=\"one\"><Tags>";
    for (int i = 0; i < 10; ++i)
        text += "<Tag Name=\"x" + std::to_string(i) + "\" Address=\"" + std::to_string(i) + "\"/>";
    text += "</Tags></Device><Device Reader=\"r9\" Antenna=\"a2\"><Tags>";
    for (int i = 0; i < 10; ++i)
        text += "<Tag Name=\"y" + std::to_string(i) + "\"/>";
    cfg(text + "</Tags></Device></Devices></a><b/></C>");
    // The file holds 20 tags over two devices, more than the capacity. Numbering runs on across
    // devices, so y0 follows x9 at entry 10.
    EXPECT_EQ(qorGetacsDrvTags(drv("a"), tags.get()), kAcsTagsCapacity);
    EXPECT_EQ(tags[9].address, 9);
    EXPECT_STREQ(tags[10].name, "y0");
    char value[32];
    // The index counts attributes of the last Device: Reader is 0, Antenna is 1, and 2 is past the
    // end and gives an empty text.
    qorGetacsDrvDeviceParamValue(drv("a"), 1, value);
    EXPECT_STREQ(value, "a2");
    qorGetacsDrvDeviceParamValue(drv("a"), 2, value);
    EXPECT_STREQ(value, "");
    // Filled beforehand to prove that the reader writes an empty text for a section without
    // devices instead of leaving the buffer alone.
    std::strcpy(value, "x");
    qorGetacsDrvDeviceParamValue(drv("b"), 0, value);
    EXPECT_STREQ(value, "");
}

TEST_F(DrvReaders, SlotsOfAFamilyOnlyWhenTheDriverNamesIt) {
    cfg(R"(<C><io Type="PRW8000"><Slots><Slot Base="3" Type="PRW8945" Scan="20" ChatterNum="4">
        <Tag Name="a" Address="1" Range="r" Filter="2" SafeValue="0.5"/><Tag Name="b" Address="2"/></Slot>
        <Slot Base="4" Type="PRW8145"/></Slots></io></C>)");
    const LocalioFamilyReader prw{"PRW8000", "Base", 10, true, false, "", ""};
    const LocalioFamilyReader t7000{"T7000-RTU", "ID", 33, true, true, "", ""};
    LocalioSlotConfig slots[kLocalioSlotsCapacity];
    ASSERT_EQ(qorGetlocalioDrvSlots(drv("io"), prw, slots, tags.get(), kDrvTagsCapacity), 2);
    EXPECT_EQ(slots[0].position, 3);
    EXPECT_EQ(slots[0].scan, 20);
    EXPECT_EQ(slots[0].chatterNum, 4);
    EXPECT_EQ(slots[0].tagCount, 2);
    EXPECT_STREQ(tags[0].range, "r");
    EXPECT_EQ(tags[0].filter, 2);
    // This family's starting value comes from SafeValue.
    EXPECT_DOUBLE_EQ(tags[0].init, 0.5);
    EXPECT_EQ(slots[1].tagCount, 0);
    // A slot without tags still records the next free entry, here 2 after the two tags of the
    // first slot.
    EXPECT_EQ(slots[1].firstTag, 2);
    // The section says PRW8000, so a reader for T7000-RTU must find no slots in it, although Slot
    // elements are there.
    EXPECT_EQ(qorGetlocalioDrvSlots(drv("io"), t7000, slots, tags.get(), kDrvTagsCapacity), 0);
}

TEST_F(DrvReaders, HvqMapsItsTypeExactly) {
    cfg(R"(<C><h><Tags><Tag Name="a" Type="SYS"/><Tag Name="b" Type="ai"/></Tags></h></C>)");
    ASSERT_EQ(qorGethvqDrvTags(drv("h"), tags.get()), 2);
    EXPECT_EQ(tags[0].typeCode, 10);
    EXPECT_EQ(tags[1].typeCode, 0);
}

}  // namespace
