// OPCUaServer binding: drvlib/opcuai<n>/libqorOpcUaDrvV2.so; tags by name, node id, type code and
// initial value; logged tags written back at registration and checked for the log after each tag
// of the read step.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"
#include "qortime.h"

#include <cstdio>

namespace {
// Registers OPC UA tags with the driver library and exchanges their values by handle on each scan.
// opcua_init_tags reads the configuration into g_tags, adds each tag and stores it in the
// DrvInstance, whose parallel arrays the read and write steps then walk. Both of those steps mark
// m->log.dirty when a logged tag differs from the library, and checkLog, called only from the read
// step, saves the log and clears the mark.
DrvModuleList g_list;
DrvTagConfig g_tags[kOpcuaTagsCapacity];
}  // namespace

// The log directory prefix has to equal the one in kOpcuaReader: checkLog saves under this one,
// and the tag reader restores start values from the other.
const DrvKind kOpcuaKind = {"OPCUaServer", "opcua", "qorOpcUaDrvV2.so", kCommonNineBinds.data(), kCommonNineCount, &g_list, 2,
                            {nullptr, "\n Error at loading opcua Lib", LoadErrorText::DlError, false, nullptr,
                             "\n OPC UA  driver opened %s \n", "\n  opcua_startup = %s ,TmpDllPath = %s "},
                            "opcua", true};

int opcua_opendll(const char *instance, const char *startPath) { return drv_opendll(kOpcuaKind, instance, startPath); }

int opcua_get_param_num(int slot) {
    std::printf("\n opcua_get_param_num ");
    return drv_get_param_num(kOpcuaKind, slot);
}

void opcua_get_param_name(int slot, int j, char *name) {
    std::printf("\n opcua_get_param_name ");
    drv_get_param_name(kOpcuaKind, slot, j, name);
}

void opcua_setoption(int slot, const char *name, const char *value) { drv_setoption(kOpcuaKind, slot, name, value); }

int opcua_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kOpcuaKind, drv);
    if (!m)
        return 0;
    const int n = qorGetopcuaDrvTags(drv, g_tags);
    auto addTag = m->fn<opcua_qorAddTag_fn>(DrvEntry::AddTag);
    auto writeTag = m->fn<qorWriteTag_fn>(DrvEntry::WriteTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        const int code = MapTagType(t.type);
        const int h = addTag(t.name, t.id, code, t.init);
        if (t.log == 1) {
            // t.init may be a value restored from the log, so it is also written to the library.
            // Without a valid handle there is nothing to write to, but the line below is printed
            // all the same.
            if (h >= 0)
                writeTag(h, t.init);
            std::printf("\n ====> Log ===> %s=%f", t.name, t.init);
        }
        drv_store_tag(drv, t.name, h, t.init, typeMapTextWritten(kOpcuaTypes, t.type), code, 0, t.log == 1);
    }
    std::printf("\n opcua_init_tags OK+ ");
    return 0;
}

void opcua_init_driver(int slot) { drv_init_logging_driver(kOpcuaKind, slot); }

namespace {
// Saves only when the check is due and a logged value has changed. The mark is cleared only if
// taglogSave returns 0, so after a failed save the values are tried again at the next due check.
void checkLog(DrvModule *m, DrvInstance *drv) {
    if (!taglogDue(m->log, qorgetTimeSec()))
        return;
    std::printf("\n Time for check  Log Files Flag = %d \n ", m->log.dirty);
    if (m->log.dirty == 1 && taglogSave(kOpcuaKind.logDir, m->instance, *drv) == 0)
        m->log.dirty = 0;
}
}  // namespace

// The read value carries over from tag to tag within a pass when the library leaves it alone.
void opcua_read_inputs(DrvInstance *drv) {
    DrvModule *m = drv_started(kOpcuaKind, drv);
    if (!m)
        return;
    auto readTag = m->fn<qorReadTag_fn>(DrvEntry::ReadTag);
    double v = 0.0;
    for (int i = 0; i < drv_tag_count(drv); ++i) {
        if (drv->handles[i] >= 0) {
            readTag(drv->handles[i], &v);
            if (v != drv->values[i]) {
                drv->values[i] = v;
                std::printf("\n Change in OPC Tag %f ,Log = %d  \n", v, drv->logFlags[i]);
                if (drv->logFlags[i] == 1)
                    m->log.dirty = 1;
            }
        }
        // Runs after every tag, including those skipped for a negative handle, so a save can fall
        // in the middle of a pass. Tags further on then go into the log with their values from
        // before this pass; if one changes, it sets the mark again for a later save.
        checkLog(m, drv);
    }
}

void opcua_write_outputs(DrvInstance *drv) {
    DrvModule *m = drv_started(kOpcuaKind, drv);
    if (!m)
        return;
    auto readTag = m->fn<qorReadTag_fn>(DrvEntry::ReadTag);
    auto writeTag = m->fn<qorWriteTag_fn>(DrvEntry::WriteTag);
    for (int i = 0; i < drv_tag_count(drv); ++i) {
        const int h = drv->handles[i];
        if (drv->outputFlags[i] != 1 || h < 0)
            continue;
        if (drv->logFlags[i] == 1) {
            double lib = 0.0;
            // Compare before writing: once writeTag has run, the library's old value is no longer
            // there to show the change.
            readTag(h, &lib);
            if (lib != drv->values[i]) {
                std::printf("\n Set Flag to 1 , %s , %f , %f \n", drv->tagNames[i], drv->values[i], lib);
                m->log.dirty = 1;
            }
        }
        writeTag(h, drv->values[i]);
    }
}

const DrvSteps kOpcuaSteps = {opcua_opendll,   opcua_get_param_num, opcua_get_param_name, opcua_setoption,
                              opcua_init_tags, opcua_init_driver,   opcua_read_inputs,    opcua_write_outputs};
