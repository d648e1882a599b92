// ModbusSlave binding: drvlib/msi<n>/libqorModbusSLX.so. The slave library finds a tag by its
// table (type code) and Modbus address, so reads and writes pass those instead of the handle;
// selected tags are kept in the tag-value log.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"
#include "qortime.h"

namespace {

// Links configured Modbus tags to the slave library and moves their values on each scan.
// ms_init_tags registers the tags and stores them in the DrvInstance; ms_read_inputs then copies
// library values into drv->values, and ms_write_outputs sends the flagged ones back. Both scan
// steps set m->log.dirty when a logged tag differs, but only the read step ends with the log
// check. The three tag steps do nothing when drv_started gives no module.
DrvModuleList g_list;
// Shared by all instances of this kind; each ms_init_tags call refills it from the start.
DrvTagConfig g_tags[kDrvTagsCapacity];

const DrvBindName kMsBinds[] = {
    {"qorInit", DrvEntry::Init, false, nullptr},
    {"qorDown", DrvEntry::None, false, nullptr},
    {"qorAddTag", DrvEntry::AddTag, false, nullptr},
    {"qorWriteTag", DrvEntry::WriteTag, false, nullptr},
    {"qorReadTag", DrvEntry::ReadTag, false, nullptr},
    {"qorGetNumofParams", DrvEntry::GetNumofParams, false, nullptr},
    {"qorSetParamValueByName", DrvEntry::SetParamValueByName, false, nullptr},
    {"qorGetParamName", DrvEntry::GetParamName, false, nullptr},
};

}  // namespace

const DrvKind kModbusSlaveKind = {
    "ModbusSlave", "ms", "qorModbusSLX.so", kMsBinds, static_cast<int>(sizeof kMsBinds / sizeof kMsBinds[0]),
    &g_list, 24, {nullptr, "dlopen_error_%s\n", LoadErrorText::DlError, true, nullptr, nullptr, nullptr}, "ms", true};

VELMORA_DRV_OPEN_STEPS(ms, kModbusSlaveKind)

int ms_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kModbusSlaveKind, drv);
    if (!m)
        return 0;
    const int n = qorGetmsDrvTags(drv, g_tags);
    auto addTag = m->fn<ms_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        const int code = GetmsType(t.type);
        const int h = addTag(t.name, code, t.init, t.address);
        // A tag with a negative handle is stored too, and the scan steps skip it by that handle.
        // Log counts only when it is exactly 1.
        drv_store_tag(drv, t.name, h, t.init, typeMapTextWritten(kMsTypes, t.type), code, t.address, t.log == 1);
    }
    taglogStart(m->log, qorgetTimeSec());
    return 0;
}

void ms_init_driver(int slot) { drv_init_driver(kModbusSlaveKind, slot); }

void ms_read_inputs(DrvInstance *drv) {
    DrvModule *m = drv_started(kModbusSlaveKind, drv);
    if (!m)
        return;
    auto readTag = m->fn<ms_qorReadTag_fn>(DrvEntry::ReadTag);
    for (int i = 0; i < drv_tag_count(drv); ++i) {
        if (drv->handles[i] < 0)
            continue;
        // Reset for each tag, so one the library leaves untouched reads as 0 and not as its
        // neighbour's value.
        double v = 0.0;
        readTag(drv->typeCodes[i], drv->addresses[i], &v);
        if (v != drv->values[i]) {
            drv->values[i] = v;
            if (drv->logFlags[i] == 1)
                m->log.dirty = 1;
        }
    }
    drv_log_check(kModbusSlaveKind, drv);
}

void ms_write_outputs(DrvInstance *drv) {
    DrvModule *m = drv_started(kModbusSlaveKind, drv);
    if (!m)
        return;
    auto readTag = m->fn<ms_qorReadTag_fn>(DrvEntry::ReadTag);
    auto writeTag = m->fn<ms_qorWriteTag_fn>(DrvEntry::WriteTag);
    for (int i = 0; i < drv_tag_count(drv); ++i) {
        if (drv->outputFlags[i] != 1 || drv->handles[i] < 0)
            continue;
        if (drv->logFlags[i] == 1) {
            double lib = 0.0;
            // Has to come before writeTag: with 5.0 in the library and 7.5 here the log becomes
            // dirty, while after the write the difference would be lost.
            readTag(drv->typeCodes[i], drv->addresses[i], &lib);
            if (lib != drv->values[i])
                m->log.dirty = 1;
        }
        writeTag(drv->typeCodes[i], drv->addresses[i], drv->values[i]);
    }
}

// Positional, so the order must follow the fields of DrvSteps.
const DrvSteps kModbusSlaveSteps = {ms_opendll,   ms_get_param_num, ms_get_param_name, ms_setoption,
                                    ms_init_tags, ms_init_driver,   ms_read_inputs,    ms_write_outputs};
