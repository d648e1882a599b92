// IEC8705Slave binding: drvlib/iecsi<n>/libqorIEC8705Slave.so. The PhysicalLayer parameter goes
// to the library as a number; logged tags are written back at registration; the first read step
// after start is skipped, so the first scan sees the initial (or logged) values.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"
#include "qortime.h"

#include <strings.h>

namespace {

DrvModuleList g_list;
// Refilled by each iec8705s_init_tags call; nothing in the rows outlives the next call.
DrvTagConfig g_tags[kDrvTagsCapacity];

struct PhysicalLayerRow {
    const char *text;
    const char *value;
};
// The right-hand values are digits held as text, because options are passed on as strings.
constexpr PhysicalLayerRow kPhysicalLayers[] = {{"RS232", "1"}, {"RS485", "2"}, {"RS422", "3"}, {"TCP", "4"}};

// The comparison ignores case, so "tcp" gives "4". Any text without a row, an empty one included,
// gives "1", the same as "RS232".
const char *physicalLayerValue(const char *text) {
    for (const auto &row : kPhysicalLayers)
        if (strcasecmp(row.text, text) == 0)
            return row.value;
    return "1";
}

}  // namespace

const DrvKind kIec8705SlaveKind = {
    "IEC8705Slave", "iecs", "qorIEC8705Slave.so", kCommonNineBinds.data(), kCommonNineCount, &g_list, 8,
    {"\n %s", nullptr, LoadErrorText::DlError, false, "Error in Opening iec8705s_module_open library", nullptr, nullptr},
    "iecs", true};

int iec8705s_opendll(const char *instance, const char *startPath) {
    return drv_opendll(kIec8705SlaveKind, instance, startPath);
}
int iec8705s_get_param_num(int slot) { return drv_get_param_num(kIec8705SlaveKind, slot); }
void iec8705s_get_param_name(int slot, int j, char *name) { drv_get_param_name(kIec8705SlaveKind, slot, j, name); }

// Only the PhysicalLayer value is translated. Its name is matched without regard to case but
// passed on in the fixed spelling; other names and values go through unchanged.
void iec8705s_setoption(int slot, const char *name, const char *value) {
    if (strcasecmp(name, "PhysicalLayer") == 0)
        drv_setoption(kIec8705SlaveKind, slot, "PhysicalLayer", physicalLayerValue(value));
    else
        drv_setoption(kIec8705SlaveKind, slot, name, value);
}

int iec8705s_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kIec8705SlaveKind, drv);
    if (!m)
        return 0;
    const int n = qorGetiec8705sDrvTags(drv, g_tags);
    auto addTag = m->fn<iecs_qorAddTag_fn>(DrvEntry::AddTag);
    auto writeTag = m->fn<qorWriteTag3_fn>(DrvEntry::WriteTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        const int code = Getiec8705sType(t.type);
        // Unlike the HVQ call, this one also hands over the tag's event class, so it must be read
        // from the configuration before registration.
        const int h = addTag(code, t.address, t.init, t.eventClass);
        // The write needs the handle that addTag has just returned, so it cannot come earlier, and
        // a negative handle is never written to. Tags with any other log value keep just the
        // initial value given to addTag.
        if (t.log == 1 && h >= 0)
            writeTag(h, t.init, 1);
        // The output flag comes from the row of the text, not of the code, so texts that shared a
        // code could still differ in it. The last argument is true only when log is exactly 1.
        drv_store_tag(drv, t.name, h, t.init, typeMapTextWritten(kIec8705sTypes, t.type), code, t.address,
                      t.log == 1);
    }
    return 0;
}

void iec8705s_init_driver(int slot) {
    // The skip is armed only when the logging start returns a module; on nullptr there is nothing
    // to mark.
    if (DrvModule *m = drv_init_logging_driver(kIec8705SlaveKind, slot))
        m->skipFirstRead = 1;
}

void iec8705s_read_inputs(DrvInstance *drv) {
    DrvModule *m = drv_started(kIec8705SlaveKind, drv);
    if (!m)
        return;
    // The flag is cleared as it is used, so each start costs one read step. The early return
    // leaves out the log check as well as the read.
    if (m->skipFirstRead) {
        m->skipFirstRead = 0;
        return;
    }
    // The read comes before the log check, so the check follows this scan's values and not those
    // of the scan before.
    drv_read_changed(kIec8705SlaveKind, drv, true);
    drv_log_check(kIec8705SlaveKind, drv);
}

void iec8705s_write_outputs(DrvInstance *drv) { drv_write_outputs(kIec8705SlaveKind, drv, DrvWriteForm::Flag1); }

const DrvSteps kIec8705SlaveSteps = {iec8705s_opendll,     iec8705s_get_param_num, iec8705s_get_param_name,
                                     iec8705s_setoption,   iec8705s_init_tags,     iec8705s_init_driver,
                                     iec8705s_read_inputs, iec8705s_write_outputs};
