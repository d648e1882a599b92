// HVQClient and qorSOA bindings: drvlib/hvqi<n>/libqorHVQ.so (tags by type code, address and
// initial value) and drvlib/soai<n>/libqorSOA.so (tags by name, Type text and initial value).
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"

#include <cstdio>

namespace {
// kHvqKind holds the address of this list and kSoaKind that of the next one, so the loaded modules
// of the two kinds are kept apart.
DrvModuleList g_hvqList;
DrvModuleList g_soaList;
// Work rows shared by hvq_init_tags and soa_init_tags. Each call reads its configuration into them
// afresh, so the rows describe only the instance read last, and the two steps must not overlap.
DrvTagConfig g_tags[kDrvTagsCapacity];
}  // namespace

const DrvKind kHvqKind = {"HVQClient", "hvq", "qorHVQ.so", kCommonNineBinds.data(), kCommonNineCount, &g_hvqList, 8,
                          {nullptr, "\n Error at loading HVQ Lib", LoadErrorText::DlError, false, nullptr, nullptr,
                           "\n  HVQ_startup = %s ,TmpDllPath = %s "},
                          nullptr, true};
const DrvKind kSoaKind = {"qorSOA", "soa", "qorSOA.so", kCommonNineBinds.data(), kCommonNineCount, &g_soaList, 8,
                          {nullptr, "\n Error at loading SOA Lib", LoadErrorText::DlError, false, nullptr, nullptr,
                           "\n  SOA_startup = %s ,TmpDllPath = %s "},
                          nullptr, true};

// Supplies the open, parameter and option steps (hvq_opendll to hvq_setoption) that kHvqSteps
// lists, bound to kHvqKind.
VELMORA_DRV_OPEN_STEPS(hvq, kHvqKind)
VELMORA_DRV_OPEN_STEPS(soa, kSoaKind)

int hvq_init_tags(DrvInstance *drv) {
    // Without a started module nothing is registered and the result is 0, the same as after a full
    // run, so the return value does not tell the two apart.
    DrvModule *m = drv_started(kHvqKind, drv);
    if (!m)
        return 0;
    const int n = qorGethvqDrvTags(drv, g_tags);
    auto addTag = m->fn<hvq_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        // The library gets no name here; only drv_store_tag ties the configured name to the
        // returned handle.
        const int h = addTag(t.typeCode, t.address, t.init);
        // The flag is looked up by code, since the rows already carry typeCode and this step
        // converts no Type text.
        drv_store_tag(drv, t.name, h, t.init, typeMapWritten(kHvqTypes, t.typeCode), t.typeCode, t.address, 0);
    }
    std::printf("\n hvq_init_tags OK+ ");
    return 0;
}

int soa_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kSoaKind, drv);
    if (!m)
        return 0;
    const int n = qorGetsoaDrvTags(drv, g_tags);
    auto addTag = m->fn<soa_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        // This library takes the name and the Type text as they are, so no code is worked out.
        const int h = addTag(t.name, t.type, t.init);
        // The stored value starts at 0.0 although the library received t.init. Code and address
        // are stored as 0 because this kind registers tags by name and text.
        drv_store_tag(drv, t.name, h, 0.0, typeMapTextWritten(kNwfSoaWritten, t.type), 0, 0, 0);
    }
    std::printf("\n soa_init_tags OK+ ");
    return 0;
}

void hvq_init_driver(int slot) { drv_init_driver(kHvqKind, slot); }
void hvq_read_inputs(DrvInstance *drv) { drv_read_direct(kHvqKind, drv); }
void hvq_write_outputs(DrvInstance *drv) { drv_write_outputs(kHvqKind, drv, DrvWriteForm::Plain); }
void soa_init_driver(int slot) { drv_init_driver(kSoaKind, slot); }
void soa_read_inputs(DrvInstance *drv) { drv_read_direct(kSoaKind, drv); }
void soa_write_outputs(DrvInstance *drv) { drv_write_outputs(kSoaKind, drv, DrvWriteForm::Plain); }

// The entries are positional. The read and write steps have the same signature, so swapping them
// would still compile.
const DrvSteps kHvqSteps = {hvq_opendll,   hvq_get_param_num, hvq_get_param_name, hvq_setoption,
                            hvq_init_tags, hvq_init_driver,   hvq_read_inputs,    hvq_write_outputs};
const DrvSteps kSoaSteps = {soa_opendll,   soa_get_param_num, soa_get_param_name, soa_setoption,
                            soa_init_tags, soa_init_driver,   soa_read_inputs,    soa_write_outputs};
