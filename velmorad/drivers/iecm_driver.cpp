// IEC8705Master binding: drvlib/iecmi<n>/libqorIEC101M.so for a serial link ("RS232"), else
// libqorIEC104M.so; both libraries share one module list and the iec101m parameter and start
// steps. Devices are registered with their parameters, then their tags; every tag is written.
#include "drv_kinds.h"
#include "drv_typemaps.h"
#include "qorDrvXML.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Both kinds point at this list, so a slot opened with the 104 library is also found through
// kIec101MasterKind. That is why the parameter, start, read and write steps name only the 101
// kind; separate lists would break them for 104 slots.
DrvModuleList g_list;
// Each row holds the device's parameter texts, its library handle once registered, and the range
// of its tags in g_tags.
IecmDeviceConfig g_devices[kIecmDevicesCapacity];  // _iec101m_Devcies
DrvTagConfig g_tags[kMaxTagsPerDriver];

constexpr std::array<DrvBindName, 1> kBindAddTag2 = {{{"qorAddTag2", DrvEntry::AddTag2, false, nullptr}}};
// Names paired with DrvEntry::None have no entry of their own to be fetched with fn<>, and no step
// here calls them.
constexpr std::array<DrvBindName, 5> kBindsIecmDevice = {{
    {"qorAddDevice", DrvEntry::AddDevice, false, nullptr},
    {"qorGetDeviceParamName", DrvEntry::None, false, nullptr},
    {"qorGetNumofDeviceParams", DrvEntry::None, false, nullptr},
    {"qorSetDeviceParamValueByName", DrvEntry::SetDeviceParamValueByName, false, nullptr},
    {"qorChangeRedMode", DrvEntry::ChangeRedMode, false, nullptr},
}};
// One table serves both libraries, with AddTag and AddTag2 bound side by side; initDevices is told
// which of the two to call.
constexpr auto kIecmBinds = joinBinds(kBindsUpToAddTag, kBindAddTag2, kBindsWriteRead, kBindsIecmDevice);
constexpr int kIecmBindCount = static_cast<int>(kIecmBinds.size());

constexpr DrvOpenLines kIecmLines = {nullptr, "dlopen_error_%s\n", LoadErrorText::DlError, false,
                                     "\n Error in Opening iecm Library  ", "\n iecm   driver opened", nullptr};

// Names are sent to the library in this order. Each must also stand in kIecmDeviceParamNames with
// the same spelling, or deviceParam finds nothing and an empty value is sent.
constexpr const char *k101DeviceParams[] = {"LAZ",         "COTZ",           "CAOAZ",
                                            "IOZ",         "GITParam",       "CITParam",
                                            "Class1Period", "Class2Period",  "LinkAddress",
                                            "DisconnectTime", "SendLinkStatusPeriod"};
// The spelling counts here too, "CmdDefualtMode" included: changing it in this list alone would
// make the lookup fail without any message.
constexpr const char *k104DeviceParams[] = {"RTUAddress", "CITParam", "DisconnectTime", "RTUIP",
                                            "GITParam",   "KParam",   "WParam",         "NParam",
                                            "T0Param",    "T1Param",  "T2Param",        "T3Param",
                                            "TSTParam",   "FCNTPeriod", "SBOTimeout",   "CmdDefualtMode"};

// kIecmDeviceParamNames and d.params run in parallel, so the index of the name is the index of its
// value. The match is exact, and an unknown name gives the empty text, never nullptr.
const char *deviceParam(const IecmDeviceConfig &d, const char *name) {
    for (int p = 0; p < kIecmDeviceParamCount; ++p)
        if (std::strcmp(kIecmDeviceParamNames[p], name) == 0)
            return d.params[p];
    return "";
}

// The instance text becomes part of a directory name, so it is checked before the path is built,
// and a refused one returns -1 without a load. With start path "/opt/v" and instance "2", the 101
// kind gives "/opt/v/drvlib/iecmi2/libqorIEC101M.so".
int openLibrary(const DrvKind &k, const char *label, const char *instance, const char *startPath) {
    if (!drvInstanceIsPlain(k.type, instance))
        return -1;
    const std::string path = std::string(startPath) + "/drvlib/iecmi" + instance + "/lib" + k.lib;
    std::printf("\n %s  dll driver = %s", label, path.c_str());
    const int slot = drv_opendll_path(k, instance, path.c_str());
    if (slot >= 0)
        std::printf("\n iec101m_opendll end");
    return slot;
}

// Registers the devices with the given parameters, then each device's tags through addTagEntry.
int initDevices(DrvInstance *drv, const char *const *params, int paramCount, bool enable, DrvEntry addTagEntry,
                bool print104) {
    DrvModule *m = drv_started(kIec101MasterKind, drv);
    if (!m)
        return 0;
    // The result counts devices, not tags; the tags of all devices lie in one flat array.
    const int n = qorGetiec101mDrvTags(drv, g_devices, g_tags, kMaxTagsPerDriver);
    if (print104)
        std::printf("\n TmpBlockSize = %d\n", n);
    auto addDevice = m->fn<iecm_qorAddDevice_fn>(DrvEntry::AddDevice);
    auto setParam = m->fn<iecm_qorSetDeviceParamValueByName_fn>(DrvEntry::SetDeviceParamValueByName);
    // AddTag and AddTag2 are called through the same function type, so the loop below serves both
    // libraries.
    auto addTag = m->fn<iecm_qorAddTag_fn>(addTagEntry);
    for (int d = 0; d < n; ++d) {
        IecmDeviceConfig &dev = g_devices[d];
        // The handle must exist before any parameter or tag call. The 101 list has no RTUAddress,
        // so for that library this is the one place the address is passed; for 104 it is set again
        // as a parameter.
        dev.handle = addDevice(deviceParam(dev, "RTUAddress"));
        // Every listed name is set, even when its text is empty.
        for (int p = 0; p < paramCount; ++p)
            setParam(dev.handle, params[p], deviceParam(dev, params[p]));
        // Enabling follows the parameters, so the device already has its settings by then. Only
        // the 104 step asks for it.
        if (enable)
            setParam(dev.handle, "Enable", "1");
        for (int t = 0; t < dev.tagCount; ++t) {
            // A device with firstTag 10 and tagCount 3 takes rows 10, 11 and 12.
            const DrvTagConfig &tag = g_tags[dev.firstTag + t];
            const int code = Getiec101mType(tag.type);
            const int h = addTag(dev.handle, code, tag.address, 0.0);
            // The output flag is a fixed 1 with no type map lookup, and the stored value starts at
            // 0.0 whatever the configuration gives as initial value.
            drv_store_tag(drv, tag.name, h, 0.0, 1, code, tag.address, 0);
        }
    }
    drv->DeviceNum = n;
    std::printf("\n iec101m  init tag done pDrv->TagNum=%d ,pDrv->DeviceNum=%d", drv->TagNum, drv->DeviceNum);
    return 0;
}

}  // namespace

// The two kinds differ only in the library file, which openLibrary puts into the path.
const DrvKind kIec101MasterKind = {"IEC8705Master", "iecm", "qorIEC101M.so", kIecmBinds.data(), kIecmBindCount,
                                   &g_list, 8, kIecmLines, nullptr, true};
const DrvKind kIec104MasterKind = {"IEC8705Master", "iecm", "qorIEC104M.so", kIecmBinds.data(), kIecmBindCount,
                                   &g_list, 8, kIecmLines, nullptr, true};

int iec101m_opendll(const char *instance, const char *startPath) {
    return openLibrary(kIec101MasterKind, "iec101m", instance, startPath);
}
int iec104m_opendll(const char *instance, const char *startPath) {
    return openLibrary(kIec104MasterKind, "iec104m", instance, startPath);
}

int iec101m_get_param_num(int slot) { return drv_get_param_num(kIec101MasterKind, slot); }
void iec101m_get_param_name(int slot, int j, char *name) { drv_get_param_name(kIec101MasterKind, slot, j, name); }
void iec101m_setoption(int slot, const char *name, const char *value) {
    drv_setoption(kIec101MasterKind, slot, name, value);
}

int iec101m_init_tags(DrvInstance *drv) {
    // Sends 11 parameters per device and leaves out the Enable call.
    return initDevices(drv, k101DeviceParams, static_cast<int>(sizeof k101DeviceParams / sizeof *k101DeviceParams),
                       false, DrvEntry::AddTag, false);
}
int iec104m_init_tags(DrvInstance *drv) {
    // Sends 16 parameters per device, then Enable, and registers the tags through AddTag2.
    return initDevices(drv, k104DeviceParams, static_cast<int>(sizeof k104DeviceParams / sizeof *k104DeviceParams),
                       true, DrvEntry::AddTag2, true);
}

void iec101m_init_driver(int slot) {
    DrvModule *m = drv_module(kIec101MasterKind, slot);
    if (!m)
        return;
    // The mode is set before Init, so the library starts with it already in place. This step calls
    // Init itself and does not use drv_init_driver, which has no place for the extra call.
    m->fn<iecm_qorChangeRedMode_fn>(DrvEntry::ChangeRedMode)(1);
    m->fn<qorInit_fn>(DrvEntry::Init)();
}

void iec101m_read_inputs(DrvInstance *drv) { drv_read_direct(kIec101MasterKind, drv); }
void iec101m_write_outputs(DrvInstance *drv) { drv_write_outputs(kIec101MasterKind, drv, DrvWriteForm::Plain); }

// The manager picks the library (and so the opening and tag steps) by PhysicalLayer itself.
const DrvSteps kIecMasterSteps = {iec101m_opendll,   iec101m_get_param_num, iec101m_get_param_name,
                                  iec101m_setoption, iec101m_init_tags,     iec101m_init_driver,
                                  iec101m_read_inputs, iec101m_write_outputs};
