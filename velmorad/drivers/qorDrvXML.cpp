// Driver sections of logic.cfg: tags, Modbus master blocks and IEC master devices, read with
// Mini-XML. Every reader describes its kind as data (capacity, which attributes, which log).
#include "qorDrvXML.h"

#include "drv_typemaps.h"
#include "qorMngXML.h"
#include "qorTagLog.h"
#include "velmora/xmltree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using velmora::XmlTree;
using velmora::attrOrEmpty;

// Turns a driver's section of logic.cfg into flat tables for the bindings to register from. A
// table reader loads the file, finds the element named after the driver, walks its containers,
// fills the caller's arrays and returns the number of entries written. Plain tag readers share
// readTags and differ only in their TagReader row; block and device readers share readGroupsOf,
// which gives each group a run of one common tag table. A missing section or container yields 0
// entries, and elements beyond a capacity are counted and reported, not stored.
const char *const kIecmDeviceParamNames[kIecmDeviceParamCount] = {
    "RTUAddress", "LAZ",      "COTZ",           "CAOAZ",   "IOZ",     "GITParam",
    "CITParam",   "Class1Period", "Class2Period", "LinkAddress", "DisconnectTime", "SendLinkStatusPeriod",
    "RTUIP",      "KParam",   "WParam",         "NParam",  "T0Param", "T1Param",
    "T2Param",    "T3Param",  "TSTParam",       "FCNTPeriod", "SBOTimeout", "CmdDefualtMode",
};

namespace {

// How Init is parsed: for the text "2.7", Double gives 2.7 and Integer gives 2, while None leaves
// init at the 0 set by the memset in readTag.
enum class InitForm { None, Double, Integer };

// typeLen excludes the terminator, so it may be 19 at most for the 20-byte DrvTagConfig::type. A
// row with a logDir also needs an InitForm other than None if Init is to serve as the value handed
// to taglogRestore.
struct TagReader {
    const char *what;    // reader name, for the surplus line
    int capacity;
    int typeLen;         // characters of Type kept; 0: not read
    InitForm init;
    const char *logDir;  // tag-value log directory prefix; nullptr: Log is not read
    const TypeMap *mapType;  // the reader maps Type to typeCode itself (HVQClient)
};

XmlTree loadCfg() { return velmora::loadXmlFile(qorLogicCfgPath().c_str()); }

// Cuts src to size - 1 characters and always terminates dst; an 8-byte field keeps 7 characters.
void copyText(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src); }

// Text that is empty or does not start with a number gives 0, so a bad value cannot be told from a
// configured 0; "12abc" gives 12.
int intAttr(mxml_node_t *n, const char *name) { return std::atoi(attrOrEmpty(n, name)); }
double doubleAttr(mxml_node_t *n, const char *name) { return std::atof(attrOrEmpty(n, name)); }

// Finds the first element, at any depth, whose element name is the driver's name. Driver names
// therefore have to be unique among the element names of the file, or an earlier element is taken
// instead. The null and empty-name checks let callers pass an unloaded tree or an unset driver and
// get nullptr.
mxml_node_t *section(const XmlTree &tree, const DrvInstance *drv) {
    if (!tree || !drv || !drv->name[0])
        return nullptr;
    return mxmlFindElement(tree.get(), tree.get(), drv->name, nullptr, nullptr, MXML_DESCEND);
}

// Accepts a null top so that lookups can be chained: a missing section gives a missing container,
// and the loop over its items then runs zero times.
mxml_node_t *firstBelow(mxml_node_t *top, const char *name) {
    return top ? mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND) : nullptr;
}

// Goes on in document order from at and stays inside top. It also descends into at itself, so an
// element of the same name nested in another is visited as an item of its own. at must not be
// null.
mxml_node_t *nextBelow(mxml_node_t *at, mxml_node_t *top, const char *name) {
    return mxmlFindElement(at, top, name, nullptr, nullptr, MXML_DESCEND);
}

// Fills one entry from one element. The entry is zeroed first, so fields that the kind does not
// read are 0 or empty even if the table was used before.
void readTag(mxml_node_t *n, const TagReader &r, int instance, DrvTagConfig &t) {
    std::memset(&t, 0, sizeof t);
    copyText(t.name, sizeof t.name, attrOrEmpty(n, "Name"));
    if (r.typeLen > 0)
        copyText(t.type, static_cast<size_t>(r.typeLen) + 1, attrOrEmpty(n, "Type"));
    copyText(t.blockName, sizeof t.blockName, attrOrEmpty(n, "BlockName"));
    copyText(t.range, sizeof t.range, attrOrEmpty(n, "Range"));
    t.address = intAttr(n, "Address");
    t.channel = intAttr(n, "Channel");
    t.eventClass = intAttr(n, "Class");
    t.id = intAttr(n, "ID");
    // Maps the attribute's own text and not t.type, which stays empty for a reader whose typeLen
    // is 0, as in kHvqReader.
    if (r.mapType)
        t.typeCode = typeMapCode(*r.mapType, attrOrEmpty(n, "Type"));
    if (r.init == InitForm::Double)
        t.init = doubleAttr(n, "Init");
    else if (r.init == InitForm::Integer)
        t.init = intAttr(n, "Init");
    // Without a logDir, Log is ignored and t.log stays 0, whatever the configuration says. The
    // restore has to follow the parsing of Init, because the configured value is passed to
    // taglogRestore.
    if (r.logDir) {
        t.log = intAttr(n, "Log");
        if (t.log == 1)
            t.init = taglogRestore(r.logDir, instance, t.name, t.init);
    }
}

// Reads the Tag elements of container into tags (at most capacity); prints one line for a surplus.
int readTagList(mxml_node_t *container, const TagReader &r, int instance, DrvTagConfig *tags, int capacity,
                const DrvInstance *drv) {
    int count = 0, surplus = 0;
    for (mxml_node_t *n = firstBelow(container, "Tag"); n; n = nextBelow(n, container, "Tag")) {
        // Keeps walking when the table is full so that the message can give the whole excess: 1030
        // tags against a capacity of 1024 store 1024 and report 6. A capacity of 0 stores nothing
        // and counts every tag as surplus.
        if (count >= capacity) {
            ++surplus;
            continue;
        }
        readTag(n, r, instance, tags[count++]);
    }
    // drv->name is reached only with a surplus, which requires a container and so a non-null drv.
    if (surplus > 0)
        std::printf("\n %s: driver %s has %d tags more than the %d it holds; they are left out", r.what, drv->name,
                    surplus, capacity);
    return count;
}

int readTags(const DrvInstance *drv, DrvTagConfig *tags, const TagReader &r) {
    const int instance = r.logDir ? qorDrvInstanceNumber(drv) : 0;
    // The nodes belong to this tree, so it has to stay in scope until the tags have been copied
    // out.
    XmlTree tree = loadCfg();
    mxml_node_t *tagsElement = firstBelow(section(tree, drv), "Tags");
    if (!tagsElement)
        return 0;
    return readTagList(tagsElement, r, instance, tags, r.capacity, drv);
}

// A row's capacity must not exceed the array its binding passes, since readTags has no other
// bound. Its log prefix must be the one the binding saves under, or saved values are not found
// again.
const TagReader kDnpsReader{"qorGetdnpsDrvTags", kDrvTagsCapacity, 19, InitForm::Double, "dnps", nullptr};
const TagReader kBlvReader{"qorGetblvDrvTags", kDrvTagsCapacity, 19, InitForm::Double, "blv", nullptr};
const TagReader kIecsReader{"qorGetiec8705sDrvTags", kDrvTagsCapacity, 19, InitForm::Double, "iecs", nullptr};
const TagReader kMsReader{"qorGetmsDrvTags", kDrvTagsCapacity, 19, InitForm::Double, "ms", nullptr};
const TagReader kDnpmReader{"qorGetdnpmDrvTags", kDrvTagsCapacity, 19, InitForm::None, nullptr, nullptr};
const TagReader kWqtReader{"qorGetwqtDrvTags", kDrvTagsCapacity, 15, InitForm::Double, "wqt", nullptr};
const TagReader kNwfReader{"qorGetnwfDrvTags", kDrvTagsCapacity, 15, InitForm::Double, "nwf", nullptr};
const TagReader kOpcuaReader{"qorGetopcuaDrvTags", kOpcuaTagsCapacity, 15, InitForm::Double, "opcua", nullptr};
const TagReader kHvqReader{"qorGethvqDrvTags", kDrvTagsCapacity, 0, InitForm::Double, nullptr, &kHvqTypes};
const TagReader kSoaReader{"qorGetsoaDrvTags", kDrvTagsCapacity, 15, InitForm::Double, nullptr, nullptr};
const TagReader kSdkReader{"qorGetSdkDrvTags", kDrvTagsCapacity, 0, InitForm::Double, nullptr, nullptr};
const TagReader kSqliteReader{"qorGetsqliteDrvTags", kSqliteTagsCapacity, 0, InitForm::None, nullptr, nullptr};
const TagReader kMmReader{"qorGetmmDrvTags", kDrvTagsCapacity, 0, InitForm::None, nullptr, nullptr};
const TagReader kLocalioReader{"qorGetlocalioDrvTags", kLocalioTagsCapacity, 15, InitForm::Integer, nullptr,
                               nullptr};
// Capacity is 0 because only readTags looks at that field; readGroupsOf works out the room for
// each group and passes it to readTagList directly.
const TagReader kGroupTagReader{"tags of a block or device", 0, 0, InitForm::Double, nullptr, nullptr};
const TagReader kAcsReader{"qorGetacsDrvTags", kAcsTagsCapacity, 19, InitForm::None, nullptr, nullptr};
const TagReader kIecmReader{"qorGetiec101mDrvTags", kIecmTagsPerDevice, 7, InitForm::None, nullptr, nullptr};

}  // namespace

int qorDrvInstanceNumber(const DrvInstance *drv) {
    // Starts empty so that atoi yields 0 if no option text is filled in. Instances of one kind
    // that lack the option all get number 0 for their log.
    char instance[kOptionTextSize] = "";
    qorGetDrvOptions(drv, "Instance", instance);
    return std::atoi(instance);
}

int qorGetdnpsDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kDnpsReader); }
int qorGetblvDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kBlvReader); }
int qorGetiec8705sDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kIecsReader); }
int qorGetmsDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kMsReader); }
int qorGetdnpmDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kDnpmReader); }
int qorGetwqtDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kWqtReader); }
int qorGetnwfDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kNwfReader); }
int qorGetopcuaDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kOpcuaReader); }
int qorGethvqDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kHvqReader); }
int qorGetsoaDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kSoaReader); }
int qorGetSdkDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kSdkReader); }
int qorGetsqliteDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kSqliteReader); }
int qorGetmmDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kMmReader); }
int qorGetlocalioDrvTags(const DrvInstance *drv, DrvTagConfig *tags) { return readTags(drv, tags, kLocalioReader); }

// blocks must hold kMmBlocksCapacity entries. Only the blocks are read here; their tags come from
// qorGetmmDrvTags and refer to a block through blockName.
int qorGetmmDrvBlocks(const DrvInstance *drv, MmBlockConfig *blocks) {
    XmlTree tree = loadCfg();
    mxml_node_t *container = firstBelow(section(tree, drv), "Blocks");
    int count = 0, surplus = 0;
    for (mxml_node_t *n = firstBelow(container, "Block"); n; n = nextBelow(n, container, "Block")) {
        // The check precedes count++, so entry 64 is never touched; the remaining blocks are only
        // counted for the message.
        if (count >= kMmBlocksCapacity) {
            ++surplus;
            continue;
        }
        MmBlockConfig &b = blocks[count++];
        std::memset(&b, 0, sizeof b);
        copyText(b.name, sizeof b.name, attrOrEmpty(n, "Name"));
        copyText(b.type, sizeof b.type, attrOrEmpty(n, "Type"));
        b.slaveId = intAttr(n, "SlaveID");
        copyText(b.ip, sizeof b.ip, attrOrEmpty(n, "IP"));
        b.startAdd = intAttr(n, "StartAdd");
        b.count = intAttr(n, "Count");
        b.wait = intAttr(n, "Wait");
    }
    if (surplus > 0)
        std::printf("\n qorGetmmDrvBlocks: driver %s has %d blocks more than the %d it holds; they are left out",
                    drv->name, surplus, kMmBlocksCapacity);
    return count;
}

namespace {

// Reads the item elements of the driver's Devices container into groups (at most capacity), each
// with the tags of its first Tags element (at most tagsPerGroup, and no more than tagCapacity in
// all). fill reads an item's own attributes; surplus prints the line for items left out.
template <typename Group, typename Fill, typename Surplus>
int readGroupsOf(const DrvInstance *drv, const char *item, int capacity, int tagsPerGroup, const TagReader &tagReader,
                 Group *groups, DrvTagConfig *tags, int tagCapacity, Fill fill, Surplus surplusLine) {
    XmlTree tree = loadCfg();
    mxml_node_t *container = firstBelow(section(tree, drv), "Devices");
    // used is the next free position in the flat tag table, shared by all groups.
    int count = 0, surplus = 0, used = 0;
    for (mxml_node_t *n = firstBelow(container, item); n; n = nextBelow(n, container, item)) {
        if (count >= capacity) {
            ++surplus;
            continue;
        }
        Group &g = groups[count++];
        // Has to precede fill and the tag fields, which it would otherwise wipe. It also requires
        // Group to be a plain struct without constructors or owning members.
        std::memset(&g, 0, sizeof g);
        fill(n, g);
        // Set even when the item has no Tags element; such a group gets tagCount 0 and the
        // position where the next group's tags will begin.
        g.firstTag = used;
        // The smaller of the space left and the group's own limit. With tagCapacity 1000, 990 used
        // and 63 per group, the room is 10; a following group gets 0, and its tags are all
        // reported as surplus.
        const int room = tagCapacity - used < tagsPerGroup ? tagCapacity - used : tagsPerGroup;
        if (mxml_node_t *t = firstBelow(n, "Tags"))
            g.tagCount = readTagList(t, tagReader, 0, tags + used, room, drv);
        // Advances by the tags stored, not those configured, so the runs stay contiguous: groups
        // with 5 and 3 tags start at 0 and 5, and the next one at 8.
        used += g.tagCount;
    }
    if (surplus > 0)
        surplusLine(surplus);
    return count;
}

}  // namespace

int qorGetiec101mDrvTags(const DrvInstance *drv, IecmDeviceConfig *devices, DrvTagConfig *tags, int tagCapacity) {
    auto fill = [](mxml_node_t *n, IecmDeviceConfig &d) {
        // The index ties name and value together: params[p] holds the attribute named
        // kIecmDeviceParamNames[p]. Reordering the names moves values to other positions in the
        // record. Each text is cut to 31 characters.
        for (int p = 0; p < kIecmDeviceParamCount; ++p)
            copyText(d.params[p], sizeof d.params[p], attrOrEmpty(n, kIecmDeviceParamNames[p]));
    };
    auto surplusLine = [drv](int surplus) {
        std::printf("\n qorGetiec101mDrvTags: driver %s has %d devices more than the %d it holds; they are left out",
                    drv->name, surplus, kIecmDevicesCapacity);
    };
    return readGroupsOf(drv, "Device", kIecmDevicesCapacity, kIecmTagsPerDevice, kIecmReader, devices, tags,
                        tagCapacity, fill, surplusLine);
}

namespace {

// Blocks (S7) or devices (ADAM-4000) with their tags.
int readGroups(const DrvInstance *drv, const char *item, int capacity, int tagsPerGroup, DrvGroupConfig *groups,
               DrvTagConfig *tags, int tagCapacity) {
    // One fill serves both kinds: it reads the S7 and the ADAM-4000 attributes alike, and those an
    // element does not carry end up as 0.
    auto fill = [](mxml_node_t *n, DrvGroupConfig &g) {
        copyText(g.name, sizeof g.name, attrOrEmpty(n, "Name"));
        copyText(g.type, sizeof g.type, attrOrEmpty(n, "Type"));
        g.dbNum = intAttr(n, "DBNum");
        g.start = intAttr(n, "Start");
        g.channels = intAttr(n, "Channels");
        g.address = intAttr(n, "Address");
        g.wait = intAttr(n, "Wait");
    };
    auto surplusLine = [&](int surplus) {
        std::printf("\n driver %s has %d %s elements more than the %d it holds; they are left out", drv->name, surplus,
                    item, capacity);
    };
    return readGroupsOf(drv, item, capacity, tagsPerGroup, kGroupTagReader, groups, tags, tagCapacity, fill,
                        surplusLine);
}

// Walks all devices and keeps the last, or nullptr if there is none. The node belongs to tree, so
// the caller must keep the tree alive while using it.
mxml_node_t *lastDevice(const XmlTree &tree, const DrvInstance *drv) {
    mxml_node_t *container = firstBelow(section(tree, drv), "Devices");
    mxml_node_t *last = nullptr;
    for (mxml_node_t *n = firstBelow(container, "Device"); n; n = nextBelow(n, container, "Device"))
        last = n;
    return last;
}

void readSlotTag(mxml_node_t *n, const LocalioFamilyReader &f, DrvTagConfig &t) {
    std::memset(&t, 0, sizeof t);
    copyText(t.name, sizeof t.name, attrOrEmpty(n, "Name"));
    t.address = intAttr(n, "Address");
    // These families take init from Init and leave range empty and filter 0; the others take init
    // from SafeValue, so the meaning of init depends on the family.
    if (f.initForSafeValue) {
        t.init = doubleAttr(n, "Init");
        return;
    }
    copyText(t.range, sizeof t.range, attrOrEmpty(n, "Range"));
    t.filter = intAttr(n, "Filter");
    t.init = doubleAttr(n, "SafeValue");
}

}  // namespace

// 64 full blocks of 63 tags need a tagCapacity of 4032; with less, later blocks get fewer tags or
// none.
int qorGets7DrvTags(const DrvInstance *drv, DrvGroupConfig *blocks, DrvTagConfig *tags, int tagCapacity) {
    return readGroups(drv, "Block", kS7BlocksCapacity, kS7TagsPerBlock, blocks, tags, tagCapacity);
}

// 10 full devices of 19 tags need a tagCapacity of 190.
int qorGetadam4kDrvTags(const DrvInstance *drv, DrvGroupConfig *devices, DrvTagConfig *tags, int tagCapacity) {
    return readGroups(drv, "Device", kAdam4kDevicesCapacity, kAdam4kTagsPerDevice, devices, tags, tagCapacity);
}

// Joins the tags of all devices into one list and does not record which device a tag came from.
// tags must hold kAcsTagsCapacity entries for all devices together.
int qorGetacsDrvTags(const DrvInstance *drv, DrvTagConfig *tags) {
    XmlTree tree = loadCfg();
    mxml_node_t *container = firstBelow(section(tree, drv), "Devices");
    int count = 0;
    // Each device gets only the space the earlier ones left: with 10 tags in the first and 9 in
    // the second, the second has room for 6, and its surplus line reports 3.
    for (mxml_node_t *d = firstBelow(container, "Device"); d; d = nextBelow(d, container, "Device"))
        if (mxml_node_t *t = firstBelow(d, "Tags"))
            count += readTagList(t, kAcsReader, 0, tags + count, kAcsTagsCapacity - count, drv);
    return count;
}

void qorGetacsDrvDeviceParamValue(const DrvInstance *drv, int i, char *value) {
    // Cleared first, so that a missing device or an index out of range leaves an empty text.
    value[0] = '\0';
    XmlTree tree = loadCfg();
    mxml_node_t *device = lastDevice(tree, drv);
    if (!device || i < 0 || i >= mxmlElementGetAttrCount(device))
        return;
    const char *name = nullptr;
    const char *v = mxmlElementGetAttrByIndex(device, i, &name);
    // The 32 is the size value must have; at most 31 characters are kept.
    copyText(value, 32, v ? v : "");
}

int qorGetlocalioDrvSlots(const DrvInstance *drv, const LocalioFamilyReader &f, LocalioSlotConfig *slots,
                          DrvTagConfig *tags, int tagCapacity) {
    XmlTree tree = loadCfg();
    mxml_node_t *sec = section(tree, drv);
    const char *type = attrOrEmpty(sec, "Type");
    // typeLine and slotLine are format strings: the first must take exactly one string, the second
    // an int and then a string. The type is printed before the check, so it also shows when this
    // family does not match.
    std::printf(f.typeLine, type);
    // The comparison is exact and case-sensitive. Another family's type returns 0 before any slot
    // is touched.
    if (!sec || std::strcmp(type, f.driverType) != 0)
        return 0;
    mxml_node_t *container = firstBelow(sec, "Slots");
    int count = 0, surplus = 0, used = 0;
    for (mxml_node_t *n = firstBelow(container, "Slot"); n; n = nextBelow(n, container, "Slot")) {
        // A slot left out adds 1 to the surplus, however many tags it has, because its tags are
        // not visited.
        if (count >= f.slotCapacity) {
            ++surplus;
            continue;
        }
        LocalioSlotConfig &s = slots[count++];
        std::memset(&s, 0, sizeof s);
        copyText(s.type, sizeof s.type, attrOrEmpty(n, "Type"));
        s.position = intAttr(n, f.positionAttr);
        s.scan = f.readsScan ? intAttr(n, "Scan") : 1;
        s.chatterEnable = intAttr(n, "ChatterEnable");
        s.chatterBaseTime = intAttr(n, "ChatterBaseTime");
        s.chatterFreezeTime = intAttr(n, "ChatterFreezeTime");
        s.chatterNum = intAttr(n, "ChatterNum");
        s.slotIndex = intAttr(n, "SlotIndex");
        s.ohLimit = intAttr(n, "OHLimit");
        s.ohHystersis = intAttr(n, "OHHystersis");
        std::printf(f.slotLine, s.position, s.type);
        s.firstTag = used;
        // Tags are searched below the slot itself, at any depth, with no Tags container required.
        for (mxml_node_t *t = firstBelow(n, "Tag"); t; t = nextBelow(t, n, "Tag")) {
            // Two limits apply: the slot's own 128 tags and the space left in the common table.
            // Either one leaves the tag out and counts it in the same surplus as whole slots.
            if (s.tagCount >= kLocalioTagsPerSlot || used >= tagCapacity) {
                ++surplus;
                continue;
            }
            // used and s.tagCount advance together, so the slot's tags are exactly firstTag to
            // firstTag + tagCount - 1. Slots with 8 and 16 tags start at 0 and 8, and the next
            // slot at 24.
            readSlotTag(t, f, tags[used++]);
            ++s.tagCount;
        }
    }
    if (surplus > 0)
        std::printf("\n driver %s has %d slots or slot tags more than it holds; they are left out", drv->name, surplus);
    return count;
}
