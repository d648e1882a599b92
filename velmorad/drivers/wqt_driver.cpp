// WQTClient binding: drvlib/wqti<n>/libqorWqt.so. Tags are registered by their Type text; logged
// tags are written back at registration; the values the client reports are written every scan.
// ZevNWF, which differs only in its names and written texts, shares the tag steps.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"
#include "qortime.h"

#include <cstdio>

namespace {
// Registers tags whose type stays a text, and checks the tag log on each read. The two tag steps
// take the kind as a parameter, and registration also the reader, written map and label, so the
// wqt_ functions just supply those of WQT. Every kind that calls drv_init_text_tags fills the same
// g_tags, whose contents matter only during that call.
DrvModuleList g_list;
DrvTagConfig g_tags[kDrvTagsCapacity];
}  // namespace

const DrvKind kWqtClientKind = {
    "WQTClient", "wqt", "qorWqt.so", kCommonNineBinds.data(), kCommonNineCount, &g_list, 8,
    {nullptr, "\n Error at loading WQT Lib = %s , %s", LoadErrorText::PathAndDlError, false, nullptr, nullptr,
     "\n  WQT_startup = %s ,TmpDllPath = %s "},
    "wqt", true};

VELMORA_DRV_OPEN_STEPS(wqt, kWqtClientKind)

int drv_init_text_tags(const DrvKind &k, DrvInstance *drv, DrvTagReader reader, const TypeMap &written,
                       const char *label) {
    DrvModule *m = drv_started(k, drv);
    if (!m)
        return 0;
    const int n = reader(drv, g_tags);
    // The function types are the same for each kind passed in, so its library must take a type
    // text, address and start value here and three arguments in the write.
    auto addTag = m->fn<wqt_qorAddTag_fn>(DrvEntry::AddTag);
    auto writeTag = m->fn<qorWriteTag3_fn>(DrvEntry::WriteTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        if (t.log == 1)
            std::printf("\n %s Tag Name = %s ,log status = %d", label, t.name, t.log);
        const int h = addTag(t.type, t.address, t.init);
        // A negative handle, such as -1, is not written, though the tag is still stored below.
        if (t.log == 1 && h >= 0)
            writeTag(h, t.init, 0);
        // The log flag becomes 0 or 1: a configured 2 stores 0.
        drv_store_tag(drv, t.name, h, t.init, typeMapTextWritten(written, t.type), 0, t.address, t.log == 1);
    }
    std::printf("\n %s_init_tags OK+ ", label);
    return 0;
}

void drv_read_text_tags(const DrvKind &k, DrvInstance *drv) {
    DrvModule *m = drv_started(k, drv);
    if (!m)
        return;
    // Values are read before the log check, which gets *drv, so a save due now sees this scan's
    // values.
    drv_read_changed(k, drv, false);
    if (taglogCheck(m->log, qorgetTimeSec(), k.logDir, m->instance, *drv))
        std::printf("\n -------------->Time for Log Save 2 ");
}

int wqt_init_tags(DrvInstance *drv) {
    return drv_init_text_tags(kWqtClientKind, drv, qorGetwqtDrvTags, kWqtWritten, "wqt");
}
void wqt_init_driver(int slot) { drv_init_logging_driver(kWqtClientKind, slot); }
void wqt_read_inputs(DrvInstance *drv) { drv_read_text_tags(kWqtClientKind, drv); }
void wqt_write_outputs(DrvInstance *drv) { drv_write_outputs(kWqtClientKind, drv, DrvWriteForm::Flag0); }

const DrvSteps kWqtClientSteps = {wqt_opendll,   wqt_get_param_num, wqt_get_param_name, wqt_setoption,
                                  wqt_init_tags, wqt_init_driver,   wqt_read_inputs,    wqt_write_outputs};
