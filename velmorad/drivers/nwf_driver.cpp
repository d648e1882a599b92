// ZevNWF binding: drvlib/nwfi<n>/libqorNWF.so, registered like the WQT client by Type text;
// logged tags written back at registration; "DI", "AI" and "SYS" tags written every scan.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"

namespace {
DrvModuleList g_list;
}  // namespace

const DrvKind kNwfKind = {
    "ZevNWF", "nwf", "qorNWF.so", kCommonNineBinds.data(), kCommonNineCount, &g_list, 8,
    {nullptr, "\n Error at loading NWF Lib = %s , %s", LoadErrorText::PathAndDlError, false, nullptr, nullptr,
     "\n  NWF_startup = %s ,TmpDllPath = %s "},
    "nwf", true};

VELMORA_DRV_OPEN_STEPS(nwf, kNwfKind)

int nwf_init_tags(DrvInstance *drv) {
    return drv_init_text_tags(kNwfKind, drv, qorGetnwfDrvTags, kNwfSoaWritten, "nwf");
}
void nwf_init_driver(int slot) { drv_init_logging_driver(kNwfKind, slot); }
void nwf_read_inputs(DrvInstance *drv) { drv_read_text_tags(kNwfKind, drv); }

void nwf_write_outputs(DrvInstance *drv) { drv_write_outputs(kNwfKind, drv, DrvWriteForm::Flag0); }

const DrvSteps kNwfSteps = {nwf_opendll,   nwf_get_param_num, nwf_get_param_name, nwf_setoption,
                            nwf_init_tags, nwf_init_driver,   nwf_read_inputs,    nwf_write_outputs};
