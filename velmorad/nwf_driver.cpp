// ZevNWF binding: drvlib/nwfi<n>/libqorNWF.so, registered like the WQT client by Type text;
// logged tags written back at registration; "DI", "AI" and "SYS" tags written every scan.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"
#include "qortime.h"

#include <cstdio>

namespace {
// Runs the same tag cycle as the WQT binding with its own copy of the steps: registration, then
// reads that also check the tag log. nwf_init_driver has to run before the reads, as it starts the
// log state in the module that nwf_read_inputs checks. g_tags is filled on each registration and
// not used afterwards.
DrvModuleList g_list;
DrvTagConfig g_tags[kDrvTagsCapacity];
}  // namespace

const DrvKind kNwfKind = {
    "ZevNWF", "nwf", "qorNWF.so", kCommonNineBinds.data(), kCommonNineCount, &g_list, 8,
    {nullptr, "\n Error at loading NWF Lib = %s , %s", LoadErrorText::PathAndDlError, false, nullptr, nullptr,
     "\n  NWF_startup = %s ,TmpDllPath = %s "},
    "nwf", true};

VELMORA_DRV_OPEN_STEPS(nwf, kNwfKind)

int nwf_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kNwfKind, drv);
    if (!m)
        return 0;
    const int n = qorGetnwfDrvTags(drv, g_tags);
    // The WQT function type serves here too, so this library must take the same type text, address
    // and start value.
    auto addTag = m->fn<wqt_qorAddTag_fn>(DrvEntry::AddTag);
    auto writeTag = m->fn<qorWriteTag3_fn>(DrvEntry::WriteTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        if (t.log == 1)
            std::printf("\n nwf Tag Name = %s ,log status = %d", t.name, t.log);
        const int h = addTag(t.type, t.address, t.init);
        // Handle 0 is valid and gets the write; a negative one is skipped, yet the tag is stored
        // either way.
        if (t.log == 1 && h >= 0)
            writeTag(h, t.init, 0);
        drv_store_tag(drv, t.name, h, t.init, typeMapTextWritten(kNwfSoaWritten, t.type), 0, t.address, t.log == 1);
    }
    std::printf("\n nwf_init_tags OK+ ");
    return 0;
}

void nwf_init_driver(int slot) {
    DrvModule *m = drv_module(kNwfKind, slot);
    if (!m)
        return;
    m->fn<qorInit_fn>(DrvEntry::Init)();
    // Uses the same clock as the taglogCheck call in nwf_read_inputs, so the two times can be
    // compared.
    taglogStart(m->log, qorgetTimeSec());
}

void nwf_read_inputs(DrvInstance *drv) {
    DrvModule *m = drv_started(kNwfKind, drv);
    if (!m)
        return;
    drv_read_changed(kNwfKind, drv, false);
    if (taglogCheck(m->log, qorgetTimeSec(), kNwfKind.logDir, m->instance, *drv))
        std::printf("\n -------------->Time for Log Save 2 ");
}

void nwf_write_outputs(DrvInstance *drv) { drv_write_outputs(kNwfKind, drv, DrvWriteForm::Flag0); }

const DrvSteps kNwfSteps = {nwf_opendll,   nwf_get_param_num, nwf_get_param_name, nwf_setoption,
                            nwf_init_tags, nwf_init_driver,   nwf_read_inputs,    nwf_write_outputs};
