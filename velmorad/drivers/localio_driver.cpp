// LOCAL_IO binding: the device's own I/O through drvlib/localioi1/lib<file by TargetH>. Six
// targets configure their tags in slots (one per I/O module, registered first with its module
// code); every other target uses a plain tag list.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

DrvModuleList g_list;
// Each slot row names its tags by firstTag and tagCount in g_tags. Both arrays are refilled by the
// next init call, and g_tags also serves the plain tag list.
LocalioSlotConfig g_slots[kLocalioSlotsCapacity];
DrvTagConfig g_tags[kMaxTagsPerDriver];

// The two entries marked true are those slotExtra tests with has() before calling; AddSlot is
// called without such a test.
constexpr std::array<DrvBindName, 4> kBindsLocalioSlots = {{
    {"qorAddSlot", DrvEntry::AddSlot, false, nullptr},
    {"qorGetRedStatus", DrvEntry::None, false, nullptr},
    {"qorAddSlotPRW8000ChatterFilter", DrvEntry::AddSlotPRW8000ChatterFilter, true, nullptr},
    {"qorAddSlotParams", DrvEntry::AddSlotParams, true, nullptr},
}};
constexpr auto kLocalioBinds = joinBinds(kCommonNineBinds, kBindsLocalioSlots);

struct TargetFile {
    const char *target;
    const char *file;
};

// Targets are matched exactly, case included. Several names may share a file, as APAX-5522LX and
// APAX-5522LXR do.
constexpr TargetFile kTargetFiles[] = {
    {"APAX-5522LX", "Apax5522lx.so"},  {"APAX-5522LXR", "Apax5522lx.so"}, {"ADAM-3600", "qorADAM3600.so"},
    {"UNO-1110LX", "qorUno1110.so"},   {"UNO-1252G", "qorUNO1252G.so"},   {"IA-240", "qorIA240.so"},
    {"ZEV-GVT6000", "qorGVT6000.so"},  {"ZEV-PRW8000", "qorPRW8000.so"},  {"ZEV-RTU70", "qorRTU70.so"},
    {"ZEV-XRTUN", "qorXRTUN.so"},      {"ZEV-T7000-RTU", "ZEV7000.so"},   {"ZEV-T7000-GW", "zev7kgw.so"},
    {"QOR-R810", "qorR810.so"},        {"QOR-R810P", "qorR810P.so"},      {"QOR-G620", "qorG620.so"},
    {"QOR-G640", "qorG640.so"},        {"VNX", "qorTRQVN7.so"},           {"Marlo-100", "qorMarlo100.so"},
};

// The library file of a target; the empty text (and so a path that cannot load) for any other.
const char *targetFile(const char *target) {
    for (const auto &t : kTargetFiles)
        if (std::strcmp(t.target, target) == 0)
            return t.file;
    return "";
}

// The flag belongs to the module, so all tags in one slot share it: "APAX-5045O" gives code 8 and
// written tags, "APAX-5045I" code 7 and read-only ones.
constexpr TypeMapRow kApaxModules[] = {
    {"APAX-5013", 1, false}, {"APAX-5017", 2, false},  {"APAX-5017H", 3, false}, {"APAX-5018", 4, false},
    {"APAX-5028", 5, true},  {"APAX-5040", 6, false},  {"APAX-5045I", 7, false}, {"APAX-5045O", 8, true},
    {"APAX-5046", 9, true},  {"APAX-5060", 10, true},  {"APAX-5080", 11, false}, {"APAX-5082", 12, false},
    {"SYS", 13, false},
};
constexpr TypeMapRow kGvtModules[] = {
    {"GVT6845", 1, true}, {"GVT6745", 2, false}, {"GVT6965", 3, true},
    {"GVT6955", 4, true}, {"GVT6145", 5, false}, {"GVT6165", 6, false},
};
constexpr TypeMapRow kPrwModules[] = {
    {"PRW8145", 1, false}, {"PRW8165", 2, false}, {"PRW8945", 3, true}, {"PRW8955", 4, true},
    {"PRW8965", 5, true},  {"PRW8745", 6, false}, {"PRW8755", 7, false}, {"PRW8756", 8, false},
    {"PRW8845", 9, true},  {"PRW8855", 10, true},
};
// The codes have gaps (2, 4, 5, 6, 8 and so on), so a row's position must never stand in for its
// code.
constexpr TypeMapRow kTrqModules[] = {
    {"DI735", 2, false}, {"DO785", 4, true},  {"DO776", 5, true},  {"AI826", 6, false},
    {"AO878", 8, true},  {"AI828", 9, false}, {"AI827", 11, false}, {"AO877", 13, true},
};
// The same text can differ between families: "SYS" is code 100 and written here, but code 13 and
// read only in kApaxModules. Each family must therefore use its own table.
constexpr TypeMapRow kT7000Modules[] = {
    {"DI16", 1, false},   {"DI32", 2, false},    {"DO16", 3, true},    {"DO32", 4, true},   {"AI12", 5, false},
    {"AI24", 6, false},   {"AO4", 7, true},      {"AO8", 8, true},     {"TC4", 9, false},   {"TC8", 10, false},
    {"RTD4", 11, false},  {"RTD8", 12, false},   {"PWA", 13, false},   {"DIO32", 14, true}, {"AI8", 15, false},
    {"AI16", 16, false},  {"CDIO32", 17, true},  {"ADIO20", 18, true}, {"SYS", 100, true},
};

// N is taken from the array, so the count follows when rows are added. The map keeps a pointer to
// the rows, so they must live as long as the map does; the tables above are static.
template <int N>
constexpr TypeMap exactMap(const TypeMapRow (&rows)[N]) {
    return TypeMap{rows, N, TypeCase::Exact};
}

// Selects the additional library call, if there is one, made for each slot after AddSlot.
enum class SlotExtra { None, ChatterFilter, SlotParams };

// Everything in which the slot targets differ: how their configuration is read, which module table
// applies and which extra call follows. A new family needs one such constant and a step that
// passes it to initSlots.
struct SlotFamily {
    LocalioFamilyReader reader;
    TypeMap modules;
    SlotExtra extra;
};

const SlotFamily kApax = {{"APAX-5000", "S", 33, false, false, "\n qorGetlocalioDrvTagsAPAX Type =  %s",
                           "\n ===> Get Slot = %d , Type = %s"},
                          exactMap(kApaxModules), SlotExtra::None};
const SlotFamily kGvt = {{"GVT6000", "Base", 10, true, false, "\n qorGetlocalioDrvTagsAPAX Type =  %s",
                          "\n ===> Get Slot Base = %d , Type = %s"},
                         exactMap(kGvtModules), SlotExtra::None};
const SlotFamily kPrw = {{"PRW8000", "Base", 10, true, false, "\n qorGetlocalioDrvTagsAPAX Type =  %s",
                          "\n ===> Get Slot Base = %d , Type = %s"},
                         exactMap(kPrwModules), SlotExtra::ChatterFilter};
const SlotFamily kTrq = {{"VNX", "Base", 16, true, false, "\n qorGetlocalioDrvTagsTRQVN7 Type =  %s",
                          "\n ===> Get Slot Base = %d , Type = %s"},
                         exactMap(kTrqModules), SlotExtra::SlotParams};
// initSlots recognises this family by the address of this very object, so a copy would not be
// taken for it.
const SlotFamily kT7000 = {{"T7000-RTU", "ID", 33, true, true, "\n qorGetlocalioDrvTagsZEV7000 Type =  %s",
                            "\n ===> Get Slot ID = %d , Type = %s"},
                           exactMap(kT7000Modules), SlotExtra::None};

// When the loaded library lacks the optional entry, the call is left out without a message and the
// slot stays registered without these settings.
void slotExtra(DrvModule *m, const SlotFamily &f, int handle, const LocalioSlotConfig &s) {
    if (f.extra == SlotExtra::ChatterFilter && m->has(DrvEntry::AddSlotPRW8000ChatterFilter))
        m->fn<localio_qorAddSlotPRW8000ChatterFilter_fn>(DrvEntry::AddSlotPRW8000ChatterFilter)(
            handle, s.chatterEnable, s.chatterBaseTime, s.chatterFreezeTime, s.chatterNum);
    else if (f.extra == SlotExtra::SlotParams && m->has(DrvEntry::AddSlotParams))
        m->fn<localio_qorAddSlotParams_fn>(DrvEntry::AddSlotParams)(handle, s.slotIndex, s.ohLimit, s.ohHystersis);
}

// Shared by the five slot steps below. Slots are handled one at a time: AddSlot, the extra call,
// then the slot's own tags, because the later calls need the handle AddSlot returns.
int initSlots(DrvInstance *drv, const SlotFamily &f) {
    DrvModule *m = drv_started(kLocalioKind, drv);
    if (!m)
        return 0;
    // Returns the number of slots; their tags land in g_tags one after another, up to the given
    // capacity.
    const int n = qorGetlocalioDrvSlots(drv, f.reader, g_slots, g_tags, kMaxTagsPerDriver);
    if (&f == &kT7000 && n > 0)
        std::printf("\n This is ZEV_7000RTU ");
    auto addSlot = m->fn<localio_qorAddSlot_fn>(DrvEntry::AddSlot);
    auto addTag = m->fn<localio_qorAddTag_fn>(DrvEntry::AddTag);
    for (int s = 0; s < n; ++s) {
        const LocalioSlotConfig &slot = g_slots[s];
        // A module type missing from the family's table gives code 0. The slot is still registered
        // with that code, and its tags become read only.
        const int code = typeMapCode(f.modules, slot.type);
        std::printf("\n ------------> %d,%d", slot.position, code);
        const int handle = addSlot(slot.position, code, slot.scan);
        slotExtra(m, f, handle, slot);
        // Looked up once per slot, since the flag depends on the module and not on the single tag.
        const int written = typeMapWritten(f.modules, code);
        for (int t = 0; t < slot.tagCount; ++t) {
            const DrvTagConfig &tag = g_tags[slot.firstTag + t];
            // With initForSafeValue set, range and filter are replaced by "" and 0. The configured
            // initial value is the last argument in both cases.
            const int h = f.reader.initForSafeValue ? addTag(handle, tag.address, "", 0, tag.init)
                                                    : addTag(handle, tag.address, tag.range, tag.filter, tag.init);
            // The stored value follows the same switch: the configured value with
            // initForSafeValue, otherwise 0.0, even though the library was given tag.init. The
            // code stored is the module's, as the tags have none of their own.
            drv_store_tag(drv, tag.name, h, f.reader.initForSafeValue ? tag.init : 0.0, written, code, tag.address, 0);
        }
    }
    std::printf("\n ------------> slots=%d, tags=%d", n, drv->TagNum);
    return 0;
}

}  // namespace

// The library name is left empty because the file depends on the target; localio_opendll builds
// the full path itself.
const DrvKind kLocalioKind = {"LOCAL_IO", "localio", "", kLocalioBinds.data(),
                              static_cast<int>(kLocalioBinds.size()), &g_list, 1,
                              {"\n ==>localio_module_open ", "\n dlopen Error =%s", LoadErrorText::DlError, false,
                               nullptr, "\n  localio_module_open  done", nullptr, "\n localIO dlopen done",
                               "\n ==>localio_module_open2 "},
                              nullptr, true};

// Takes the target as a third argument, unlike the open step in DrvSteps. With start path
// "/opt/v", instance "1" and target "QOR-G620" the path is
// "/opt/v/drvlib/localioi1/libqorG620.so"; an unknown target leaves it ending in "/lib".
int localio_opendll(const char *instance, const char *startPath, const char *target) {
    std::printf("\n localio_opendll started");
    const std::string dir = std::string(startPath) + "/drvlib/localioi" + instance;
    const std::string path = dir + "/lib" + targetFile(target);
    std::printf("\n TmpDllPath = %s ,pTargetH = %s", path.c_str(), target);
    std::printf("\n IO2 Driver Path=%s,pStartPath=%s", path.c_str(), startPath);
    const int slot = drv_opendll_path(kLocalioKind, instance, path.c_str());
    // The printed Tmpret is 0 both for slot 0 and for a failed open; only the returned value,
    // negative on failure, tells them apart.
    std::printf("\n localio_opendll End path=%s ,Tmpret=%d", path.c_str(), slot < 0 ? 0 : slot);
    return slot;
}

int localio_get_param_num(int slot) {
    std::printf("\n localio_get_param_num = %d", slot);
    const int n = drv_get_param_num(kLocalioKind, slot);
    std::printf("\n localio_get_param_num=%d", n);
    return n;
}

void localio_get_param_name(int slot, int j, char *name) {
    drv_get_param_name(kLocalioKind, slot, j, name);
    // Printed after the call because name is an output buffer that the call fills.
    std::printf("\n localio_get_param_name-->TmpParamName=%s", name);
}

void localio_setoption(int slot, const char *name, const char *value) {
    std::printf("\n localio_setoption pValue = %s", value);
    drv_setoption(kLocalioKind, slot, name, value);
}

// This step and the next four differ only in the family they pass. Each returns 0 whether or not a
// started module was found.
int localio_init_tagsAPAX(DrvInstance *drv) { return initSlots(drv, kApax); }
int localio_init_tagsGVT6000(DrvInstance *drv) { return initSlots(drv, kGvt); }
int localio_init_tagsPRW8000(DrvInstance *drv) { return initSlots(drv, kPrw); }
int localio_init_tagsTRQVN7(DrvInstance *drv) { return initSlots(drv, kTrq); }
int localio_init_tagsZEV_RTU7000_RTU(DrvInstance *drv) { return initSlots(drv, kT7000); }

// For targets without slots. AddTag has the same form as in initSlots, but its first argument is
// the tag's type code instead of a slot handle.
int localio_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kLocalioKind, drv);
    if (!m)
        return 0;
    const int n = qorGetlocalioDrvTags(drv, g_tags);
    auto addTag = m->fn<localio_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        const int code = GetlocalioType(t.type);
        // The filter argument is a fixed 0 here; the configured range and initial value are passed
        // on.
        const int h = addTag(code, t.address, t.range, 0, t.init);
        // Each tag has its own type here, so the flag is looked up per tag, and the stored value
        // starts at t.init.
        drv_store_tag(drv, t.name, h, t.init, typeMapWritten(kLocalioTypes, code), code, t.address, 0);
    }
    return 0;
}

void localio_init_driver(int slot) { drv_init_driver(kLocalioKind, slot); }
void localio_read_inputs(DrvInstance *drv) { drv_read_direct(kLocalioKind, drv); }
void localio_write_outputs(DrvInstance *drv) { drv_write_outputs(kLocalioKind, drv, DrvWriteForm::Plain); }

namespace {
// Fills the open position of kLocalioSteps, whose signature has no room for the target. It returns
// -1, so opening through the table reports failure and loads nothing.
int localio_open_unused(const char *, const char *) { return -1; }
}  // namespace

// Opened and set up by the manager's own local-I/O sequence (instance "1", the target's file).
const DrvSteps kLocalioSteps = {localio_open_unused, localio_get_param_num, localio_get_param_name,
                                localio_setoption,   localio_init_tags,     localio_init_driver,
                                localio_read_inputs, localio_write_outputs};
