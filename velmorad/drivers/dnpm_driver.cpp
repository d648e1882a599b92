// DNP3Master binding: drvlib/dnpmi<n>/libqorDnpM.so with its thirty names, tags by point kind and
// address, switched on with qorChangeRTUMode(1) after qorInit; command targets written every scan.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"

#include <cstdio>

namespace {

// The list hands out the slots: an open library's index here is the slot that the start steps take
// and that drv->slot must hold for the tag and scan steps. g_tags is one scratch table for all
// instances of the kind, refilled by each dnpm_init_tags call, so nothing may keep a pointer into
// it.
DrvModuleList g_list;
DrvTagConfig g_tags[kDrvTagsCapacity];

constexpr const char *kMissing = "dlopen_error_%s\n";

// Every name is required, so one missing name rejects the library, even a name bound to
// DrvEntry::None. Two of the lines have no %s; printf ignores the loader error passed to them.
const DrvBindName kDnpmBinds[] = {
    {"qorGetNumofParams", DrvEntry::GetNumofParams, false, "\n qorGetNumofParams Error "},
    {"qorGetParamName", DrvEntry::GetParamName, false, kMissing},
    {"qorSetParamValueByName", DrvEntry::SetParamValueByName, false, kMissing},
    {"qorInit", DrvEntry::Init, false, kMissing},
    {"qorDown", DrvEntry::None, false, kMissing},
    {"qorAddTag", DrvEntry::AddTag, false, "\n Error at opening qorAddTag"},
    {"qorWriteTag", DrvEntry::WriteTag, false, kMissing},
    {"qorReadTag", DrvEntry::ReadTag, false, kMissing},
    {"qorReadTag2", DrvEntry::None, false, kMissing},
    {"qorReadTagwithTime", DrvEntry::None, false, kMissing},
    {"qorGetNumOfTag", DrvEntry::None, false, kMissing},
    {"qorGetRTUStatus", DrvEntry::None, false, kMissing},
    {"qorSendTS", DrvEntry::None, false, kMissing},
    {"qorSendIP", DrvEntry::None, false, kMissing},
    {"qorSendRBE", DrvEntry::None, false, kMissing},
    {"qorSendFreezeCNT", DrvEntry::None, false, kMissing},
    {"qorEnableUnsolicitedComm", DrvEntry::None, false, kMissing},
    {"qorDisableUnsolicitedComm", DrvEntry::None, false, kMissing},
    {"qorReadClass", DrvEntry::None, false, kMissing},
    {"qorCROBSelect", DrvEntry::None, false, kMissing},
    {"qorCROBOperate", DrvEntry::None, false, kMissing},
    {"qorCROBDirOperate", DrvEntry::None, false, kMissing},
    {"qorGetActiveChannel", DrvEntry::None, false, kMissing},
    {"qorChangeRTUMode", DrvEntry::ChangeRTUMode, false, kMissing},
    {"qorgetRTUIIN1", DrvEntry::None, false, kMissing},
    {"qorgetRTUIIN2", DrvEntry::None, false, kMissing},
    {"qorG41_Write", DrvEntry::None, false, kMissing},
    {"qorCROB_Add2List", DrvEntry::None, false, kMissing},
    {"qorCROB_ClearList", DrvEntry::None, false, kMissing},
    {"qorCROB_DirOperateList", DrvEntry::None, false, kMissing},
};

}  // namespace

// The fields are positional. The null log directory turns off the log work in the shared read and
// write forms, and the capacity may not exceed kMaxModulesPerKind.
const DrvKind kDnp3MasterKind = {
    "DNP3Master", "dnpm", "qorDnpM.so", kDnpmBinds, static_cast<int>(sizeof kDnpmBinds / sizeof kDnpmBinds[0]),
    &g_list, 24,
    {"\n %s", "\n DNP3 Master  Driver dlopen error %s", LoadErrorText::Path, false,
     "Error in Opening DNP3 Master   library", "DNP3 Driver Module - Proc Defined Done", nullptr},
    nullptr, true};

VELMORA_DRV_OPEN_STEPS(dnpm, kDnp3MasterKind)

int dnpm_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kDnp3MasterKind, drv);
    if (!m)
        return 0;
    const int n = qorGetdnpmDrvTags(drv, g_tags);
    auto addTag = m->fn<dnpm_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        // The code and the output flag come from the same table row: "aob" gives 7 and flag 1,
        // "ao" gives 6 and flag 0. A text in no row is still registered, with code 0 and flag 0.
        const int code = GetdnpmType(t.type);
        const int h = addTag(t.name, code, t.address, 0.0);
        drv_store_tag(drv, t.name, h, 0.0, typeMapTextWritten(kDnpmTypes, t.type), code, t.address, 0);
    }
    return 0;
}

void dnpm_init_driver(int slot) {
    DrvModule *m = drv_module(kDnp3MasterKind, slot);
    if (!m)
        return;
    // Neither entry is tested for null, because a library lacking one of these names never gets a
    // slot.
    m->fn<qorInit_fn>(DrvEntry::Init)();
    m->fn<dnpm_qorChangeRTUMode_fn>(DrvEntry::ChangeRTUMode)(1);
    std::printf("\n dnpm_init_driver Done ");
}

// Each read starts from 0.0, not from the stored value.
void dnpm_read_inputs(DrvInstance *drv) { drv_read_changed(kDnp3MasterKind, drv, false); }
void dnpm_write_outputs(DrvInstance *drv) { drv_write_outputs(kDnp3MasterKind, drv, DrvWriteForm::Plain); }

// The order must follow the fields of DrvSteps; several steps share a signature, so a swap would
// still compile.
const DrvSteps kDnp3MasterSteps = {dnpm_opendll,   dnpm_get_param_num, dnpm_get_param_name, dnpm_setoption,
                                   dnpm_init_tags, dnpm_init_driver,   dnpm_read_inputs,    dnpm_write_outputs};
