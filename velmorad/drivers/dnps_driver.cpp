// DNP3Slave binding: drvlib/dnpsi<n>/libqorDnpSLx.so, tags by point kind, address and event class,
// values written back to the outstation every scan, selected tags kept in the tag-value log. The
// tag registration serves BLVSlave too, which differs only in its code table.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"
#include "qortime.h"

namespace {
DrvModuleList g_list;
DrvTagConfig g_tags[kDrvTagsCapacity];
}  // namespace

const DrvKind kDnp3SlaveKind = {
    "DNP3Slave", "dnps", "qorDnpSLx.so", kCommonNineBinds.data(), kCommonNineCount, &g_list, 24,
    {"\n %s", "\n DNP3 Slave Driver dlopen error %s", LoadErrorText::Path, false, "Error in Opening DNP3 Slave  library",
     "DNP3 Driver Module - Proc Defined Done", nullptr},
    "dnps", true};

VELMORA_DRV_OPEN_STEPS(dnps, kDnp3SlaveKind)

int drv_init_outstation_tags(const DrvKind &k, DrvInstance *drv, DrvTagReader reader, const TypeMap &types) {
    DrvModule *m = drv_started(k, drv);
    if (!m)
        return 0;
    const int n = reader(drv, g_tags);
    auto addTag = m->fn<dnps_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        const int code = typeMapCode(types, t.type);
        const int h = addTag(code, t.address, t.eventClass, t.init);
        drv_store_tag(drv, t.name, h, t.init, typeMapTextWritten(types, t.type), code, t.address, t.log == 1);
    }
    taglogStart(m->log, qorgetTimeSec());
    return 0;
}

int dnps_init_tags(DrvInstance *drv) {
    return drv_init_outstation_tags(kDnp3SlaveKind, drv, qorGetdnpsDrvTags, kDnpsTypes);
}

void dnps_init_driver(int slot) { drv_init_driver(kDnp3SlaveKind, slot); }

void dnps_read_inputs(DrvInstance *drv) {
    drv_read_changed(kDnp3SlaveKind, drv, false);
    drv_log_check(kDnp3SlaveKind, drv);
}

void dnps_write_outputs(DrvInstance *drv) { drv_write_outputs(kDnp3SlaveKind, drv, DrvWriteForm::Flag1); }

const DrvSteps kDnp3SlaveSteps = {dnps_opendll,   dnps_get_param_num, dnps_get_param_name, dnps_setoption,
                                  dnps_init_tags, dnps_init_driver,   dnps_read_inputs,    dnps_write_outputs};
