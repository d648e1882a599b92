// BLVSlave binding: drvlib/blvi<n>/libqorBLVSlave.so, registered like the DNP3 outstation with
// its own code table; selected tags kept in the tag-value log.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"
#include "qortime.h"

#include <cstdio>

namespace {
// Ties the BLVSlave driver kind to the shared driver code: most steps just pass kBlvSlaveKind to
// the matching drv_ function. Tag registration is spelled out here, from reading the configuration
// to starting the log. kBlvSlaveSteps gathers the steps in one table.
DrvModuleList g_list;
// One buffer serves all instances and is refilled by each blv_init_tags call, so its contents
// count only during that call and two calls must not overlap.
DrvTagConfig g_tags[kDrvTagsCapacity];
}  // namespace

const DrvKind kBlvSlaveKind = {
    "BLVSlave", "blv", "qorBLVSlave.so", kCommonNineBinds, kCommonNineCount, &g_list, 8,
    {"\n %s", "\n BLV Cleint Driver dlopen error %s", LoadErrorText::Path, false, "Error in Opening BLV Slave  library",
     "BLV  Driver Module - Proc Defined Done", nullptr},
    "blv", true};

int blv_opendll(const char *instance, const char *startPath) {
    std::printf("\n blv_opendll -->%s", instance);
    return drv_opendll(kBlvSlaveKind, instance, startPath);
}
int blv_get_param_num(int slot) { return drv_get_param_num(kBlvSlaveKind, slot); }
void blv_get_param_name(int slot, int j, char *name) { drv_get_param_name(kBlvSlaveKind, slot, j, name); }
void blv_setoption(int slot, const char *name, const char *value) { drv_setoption(kBlvSlaveKind, slot, name, value); }

int blv_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kBlvSlaveKind, drv);
    // Without a started module there is nothing to register with, and the step still returns 0.
    if (!m)
        return 0;
    const int n = qorGetblvDrvTags(drv, g_tags);
    auto addTag = m->fn<dnps_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        const int code = GetblvType(t.type);
        const int h = addTag(code, t.address, t.eventClass, t.init);
        // The handle from the library is stored with the tag's name and code. Only a log setting
        // of exactly 1 selects the tag for the log.
        drv_store_tag(drv, t.name, h, t.init, typeMapTextWritten(kBlvTypes, t.type), code, t.address, t.log == 1);
    }
    taglogStart(m->log, qorgetTimeSec());
    return 0;
}

void blv_init_driver(int slot) { drv_init_driver(kBlvSlaveKind, slot); }

void blv_read_inputs(DrvInstance *drv) {
    // The read comes first, so the log check runs after this scan's values were fetched.
    drv_read_changed(kBlvSlaveKind, drv, false);
    drv_log_check(kBlvSlaveKind, drv);
}

void blv_write_outputs(DrvInstance *drv) { drv_write_outputs(kBlvSlaveKind, drv, DrvWriteForm::Flag1); }

const DrvSteps kBlvSlaveSteps = {blv_opendll,   blv_get_param_num, blv_get_param_name, blv_setoption,
                                 blv_init_tags, blv_init_driver,   blv_read_inputs,    blv_write_outputs};
