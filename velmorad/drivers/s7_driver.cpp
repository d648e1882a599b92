// S7ConnectClient and ADAM4000 bindings: drvlib/s7connecti<n>/libqorS7Client.so with blocks of
// tags, and drvlib/adam4ki<n>/libqorADAM4000.so with devices of tags. Both register each block or
// device first and pass its handle to its tags.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"

#include <cstdio>
#include <string>

namespace {

// Binds two client libraries whose tags sit below a block or device, and offers each as a DrvSteps
// table. An init step has the configuration reader fill g_groups and g_tags, registers a group,
// then its tags, and passes each tag handle to drv_store_tag. The other steps mostly hand the kind
// and the instance or slot to the shared drv_ functions. Each kind has its own module list, but
// both use g_groups and g_tags as scratch space, so one init step must be done with them before
// another begins.
DrvModuleList g_s7List;
DrvModuleList g_adamList;
DrvGroupConfig g_groups[kS7BlocksCapacity];
DrvTagConfig g_tags[kMaxTagsPerDriver];

constexpr std::array<DrvBindName, 1> kBindAddBlock = {{{"qorAddBlock", DrvEntry::AddBlock, false, nullptr}}};
constexpr std::array<DrvBindName, 1> kBindAddDevice = {{{"qorAddDevice", DrvEntry::AddDevice, false, nullptr}}};
// The common nine without qorGetNumOfTag, with the block or device registration after qorAddTag.
constexpr auto kS7Binds = joinBinds(kBindsUpToAddTag, kBindAddBlock, kBindsWriteRead);

constexpr auto kAdamBinds = joinBinds(kBindsUpToAddTag, kBindAddDevice, kBindsWriteRead);

// S7ConnectParamaters: the only parameters passed; the library's own list is not asked.
constexpr const char *kS7Params[] = {"PLCIP", "Rack", "Slot", "BlockScanTime"};
constexpr int kS7ParamCount = static_cast<int>(sizeof kS7Params / sizeof kS7Params[0]);

}  // namespace

const DrvKind kS7Kind = {"S7ConnectClient", "s7connect", "qorS7Client.so", kS7Binds.data(),
                         static_cast<int>(kS7Binds.size()), &g_s7List, 8,
                         {"\n S7Connect dll driver = %s", "dlopen_error_%s\n", LoadErrorText::DlError, false,
                          "\n Error in Opening S7Connect Library  ", "\n S7Connect Clinet  driver opened", nullptr},
                         nullptr, true};
const DrvKind kAdam4kKind = {"ADAM4000", "adam4k", "qorADAM4000.so", kAdamBinds.data(),
                             static_cast<int>(kAdamBinds.size()), &g_adamList, 8,
                             {"\n Adam4k  dll driver = %s", "dlopen_error_%s\n", LoadErrorText::DlError, false,
                              "\n Error in Opening Adam4k Library  ", "\n adam4k Clinet  driver opened", nullptr},
                             nullptr, true};

int s7_opendll(const char *instance, const char *startPath) { return drv_opendll(kS7Kind, instance, startPath); }
int s7_get_param_num(int) { return kS7ParamCount; }
void s7_get_param_name(int, int j, char *name) {
    // Indexes 0 to 3 give a name; -1 or 4 gives an empty text instead of reading outside the
    // array. The buffer must hold kDrvParamNameSize characters, the limit snprintf gets.
    std::snprintf(name, kDrvParamNameSize, "%s", j >= 0 && j < kS7ParamCount ? kS7Params[j] : "");
}
void s7_setoption(int slot, const char *name, const char *value) { drv_setoption(kS7Kind, slot, name, value); }

int s7_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kS7Kind, drv);
    if (!m)
        return 0;
    // The last argument is the length of g_tags; the result counts blocks, not tags, and bounds
    // the walk over g_groups.
    const int n = qorGets7DrvTags(drv, g_groups, g_tags, kMaxTagsPerDriver);
    auto addBlock = m->fn<s7_qorAddBlock_fn>(DrvEntry::AddBlock);
    auto addTag = m->fn<s7_qorAddTag_fn>(DrvEntry::AddTag);
    for (int b = 0; b < n; ++b) {
        DrvGroupConfig &blk = g_groups[b];
        const int code = Gets7Type(blk.type);
        blk.handle = addBlock(blk.dbNum, blk.start, blk.channels, code);
        for (int t = 0; t < blk.tagCount; ++t) {
            // Tags of all blocks lie in one array: a block with firstTag 5 and tagCount 3 owns
            // g_tags[5] to g_tags[7].
            const DrvTagConfig &tag = g_tags[blk.firstTag + t];
            const int h = addTag(blk.handle, tag.address, tag.init);
            // The type belongs to the block, so its tags share one code and one written flag. The
            // library gets tag.init, while the stored value starts at 0.0.
            drv_store_tag(drv, tag.name, h, 0.0, typeMapWritten(kS7Types, code), code, tag.address, 0);
        }
    }
    drv->DeviceNum = n;
    std::printf("\n s7connect Clinet init tag done pDrv->TagNum=%d ,pDrv->DeviceNum=%d", drv->TagNum, drv->DeviceNum);
    return 0;
}

void s7_init_driver(int slot) { drv_init_driver(kS7Kind, slot); }
void s7_read_inputs(DrvInstance *drv) { drv_read_direct(kS7Kind, drv); }
void s7_write_outputs(DrvInstance *drv) { drv_write_outputs(kS7Kind, drv, DrvWriteForm::Plain); }

// Supplies the open, parameter and option steps that kAdam4kSteps lists. S7 writes these four out
// by hand because its parameter names come from kS7Params.
VELMORA_DRV_OPEN_STEPS(adam4k, kAdam4kKind)

int adam4k_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kAdam4kKind, drv);
    if (!m)
        return 0;
    const int n = qorGetadam4kDrvTags(drv, g_groups, g_tags, kMaxTagsPerDriver);
    auto addDevice = m->fn<adam4k_qorAddDevice_fn>(DrvEntry::AddDevice);
    auto addTag = m->fn<adam4k_qorAddTag_fn>(DrvEntry::AddTag);
    for (int d = 0; d < n; ++d) {
        DrvGroupConfig &dev = g_groups[d];
        const int code = Getadam4kType(dev.type);
        dev.handle = addDevice(code, dev.address, dev.wait);
        for (int t = 0; t < dev.tagCount; ++t) {
            const DrvTagConfig &tag = g_tags[dev.firstTag + t];
            const int h = addTag(dev.handle, tag.channel, tag.init);
            // "<device type>.<device address>.<tag>", the name links use
            const std::string name = std::string(dev.type) + "." + std::to_string(dev.address) + "." + tag.name;
            // A device of type "X" at address 3 with tag "T1" is stored as "X.3.T1". Device code 0
            // alone sets the written flag; any other code stores 0.
            drv_store_tag(drv, name.c_str(), h, 0.0, code == 0 ? 1 : 0, code, tag.channel, 0);
        }
    }
    drv->DeviceNum = n;
    std::printf("\n adam4k  init tag done pDrv->TagNum=%d ,pDrv->DeviceNum=%d", drv->TagNum, drv->DeviceNum);
    return 0;
}

void adam4k_init_driver(int slot) { drv_init_driver(kAdam4kKind, slot); }
void adam4k_read_inputs(DrvInstance *drv) { drv_read_direct(kAdam4kKind, drv); }
void adam4k_write_outputs(DrvInstance *drv) { drv_write_outputs(kAdam4kKind, drv, DrvWriteForm::Plain); }

// Filled by position, so the order must follow the fields of DrvSteps. The read and write steps
// have the same signature, so swapping them would still compile.
const DrvSteps kS7Steps = {s7_opendll,   s7_get_param_num, s7_get_param_name, s7_setoption,
                           s7_init_tags, s7_init_driver,   s7_read_inputs,    s7_write_outputs};
const DrvSteps kAdam4kSteps = {adam4k_opendll,   adam4k_get_param_num, adam4k_get_param_name, adam4k_setoption,
                               adam4k_init_tags, adam4k_init_driver,   adam4k_read_inputs,    adam4k_write_outputs};
