// BLVSlave binding: drvlib/blvi<n>/libqorBLVSlave.so, registered like the DNP3 outstation with
// its own code table; selected tags kept in the tag-value log.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"

#include <cstdio>

namespace {
// Ties the BLVSlave driver kind to the shared driver code, with each step passing kBlvSlaveKind to
// a drv_ function. What is particular to the kind sits in that description, in the configuration
// reader and in the type table given at registration.
DrvModuleList g_list;
}  // namespace

// The description carries a pointer to g_list, so the drv_ calls made with it share this one
// module list.
const DrvKind kBlvSlaveKind = {
    "BLVSlave", "blv", "qorBLVSlave.so", kCommonNineBinds.data(), kCommonNineCount, &g_list, 8,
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
    // The shared routine gets the function that reads this kind's tags and the table for their
    // type codes, so no tag buffer is kept here.
    return drv_init_outstation_tags(kBlvSlaveKind, drv, qorGetblvDrvTags, kBlvTypes);
}

void blv_init_driver(int slot) { drv_init_driver(kBlvSlaveKind, slot); }

void blv_read_inputs(DrvInstance *drv) {
    // Fetching the values comes before the log check, so the check follows this scan's read.
    drv_read_changed(kBlvSlaveKind, drv, false);
    drv_log_check(kBlvSlaveKind, drv);
}

void blv_write_outputs(DrvInstance *drv) { drv_write_outputs(kBlvSlaveKind, drv, DrvWriteForm::Flag1); }

// The order of the entries is what assigns each function to its step.
const DrvSteps kBlvSlaveSteps = {blv_opendll,   blv_get_param_num, blv_get_param_name, blv_setoption,
                                 blv_init_tags, blv_init_driver,   blv_read_inputs,    blv_write_outputs};
