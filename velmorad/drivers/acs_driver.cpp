// qorACS and qorSDK bindings. qorACS: drvlib/acsi<n>/ with a file named by RFIDType, eight
// parameters, tags read only, device parameters after the tags. qorSDK: directory and library
// named by the DriverDirName and DriverLibName options, every option passed, every tag written.
#include "drv_kinds.h"
#include "qorDrvXML.h"
#include "qorMngXML.h"
#include "rootpath.h"

#include <cstdio>
#include <string>
#include <strings.h>

namespace {

// Binds two driver kinds whose library path comes from settings rather than from a fixed name.
// acs_opendll and sdk_opendll check those settings, build the path and hand it to
// drv_opendll_path; the remaining steps work on the slot or instance through the shared drv_
// functions. Each kind has its own module list, while the tag buffer serves both. The step tables
// at the end put both kinds into the common form, with placeholders where a kind has no such step.
DrvModuleList g_acsList;
DrvModuleList g_sdkList;
// Refilled by acs_init_tags and sdk_init_tags alike, so the contents count only within one call
// and the two must not overlap.
DrvTagConfig g_tags[kDrvTagsCapacity];

constexpr int kAcsParamCount = 8;  // qorGetParamName(0..7), whatever the library reports

constexpr std::array<DrvBindName, 3> kBindsAcsDevice = {{
    {"qorSetDeviceParam", DrvEntry::SetDeviceParam, false, nullptr},
    {"qorGetDeviceNumofParams", DrvEntry::GetDeviceNumofParams, false, nullptr},
    {"qorGetDeviceParamName", DrvEntry::GetDeviceParamName, false, nullptr},
}};
// The common nine without qorGetNumOfTag, then the device parameter names.
constexpr auto kAcsBinds = joinBinds(kBindsUpToAddTag, kBindsWriteRead, kBindsAcsDevice);

const DrvBindName kSdkBinds[] = {
    {"qorInit", DrvEntry::Init, false, nullptr},
    {"qorDown", DrvEntry::None, false, nullptr},
    {"qorAddTag", DrvEntry::AddTag, false, nullptr},
    {"qorWriteTag", DrvEntry::WriteTag, false, nullptr},
    {"qorReadTag", DrvEntry::ReadTag, false, nullptr},
    {"qorSetParamValueByName", DrvEntry::SetParamValueByName, false, "\n couldent find qorSetParamValueByName "},
};

// The text becomes part of the path of a library to load, so it has to be a single plain name. The
// message is printed here, and callers only need to return their error.
bool plainSetting(const char *kind, const char *what, const char *text) {
    if (velmora::isSafePathName(text))
        return true;
    std::printf("\n %s driver %s \"%s\" is not a plain name; the driver is not started", kind, what, text);
    return false;
}

}  // namespace

// The library file name is left empty because acs_opendll derives it from the RFIDType setting.
const DrvKind kAcsKind = {"qorACS", "acs", "", kAcsBinds.data(), static_cast<int>(kAcsBinds.size()),
                          &g_acsList, 8,
                          {"\n ACS dll driver = %s", "\n dlopen_error_%s\n", LoadErrorText::DlError, false,
                           "\n Error in Opening ACS   library", nullptr, nullptr},
                          nullptr, true};
// Directory prefix and file name are both empty, since sdk_opendll takes both from the options.
const DrvKind kSdkKind = {"qorSDK", "", "", kSdkBinds, static_cast<int>(sizeof kSdkBinds / sizeof kSdkBinds[0]),
                          &g_sdkList, 8,
                          {"\n TmpDllPath=%s", "dlopen_error_%s\n", LoadErrorText::DlError, false,
                           "\n Error in Opening qorSDK Library  ", "\n qorSDK driver opened", nullptr},
                          nullptr, true};

int acs_opendll(const char *instance, const char *startPath, const char *rfidType) {
    // The checks stop at the first failure, so one message is printed and -1 is returned before
    // any path is built.
    if (!drvInstanceIsPlain(kAcsKind.type, instance) || !plainSetting(kAcsKind.type, "RFIDType", rfidType))
        return -1;
    // KXT420 is matched in any letter case but always gives the same file name, so kxt420 becomes
    // libqorKXT420.so. Any other setting is used as written with .so added and no lib in front:
    // abc with instance 2 gives drvlib/acsi2/abc.so.
    const std::string file = strcasecmp(rfidType, "KXT420") == 0 ? "libqorKXT420.so" : std::string(rfidType) + ".so";
    const std::string path = std::string(startPath) + "/drvlib/acsi" + instance + "/" + file;
    return drv_opendll_path(kAcsKind, instance, path.c_str());
}

int acs_get_param_num(int) { return kAcsParamCount; }
void acs_get_param_name(int slot, int j, char *name) { drv_get_param_name(kAcsKind, slot, j, name); }
void acs_setoption(int slot, const char *name, const char *value) { drv_setoption(kAcsKind, slot, name, value); }

int acs_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kAcsKind, drv);
    if (!m)
        return 0;
    const int n = qorGetacsDrvTags(drv, g_tags);
    auto addTag = m->fn<acs_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        // Only the address comes from the configuration; the other two arguments are fixed at
        // zero.
        const int h = addTag(g_tags[i].address, 0, 0.0);
        drv_store_tag(drv, g_tags[i].name, h, 0.0, 0, 0, g_tags[i].address, 0);
    }
    // The library itself says how many device parameters it has; with 0 the loop is skipped.
    const int params = m->fn<acs_qorGetDeviceNumofParams_fn>(DrvEntry::GetDeviceNumofParams)();
    for (int i = 0; i < params; ++i) {
        // Both buffers start empty in each round, so nothing is carried over from the parameter
        // before.
        char name[kDrvParamNameSize] = "";
        char value[32] = "";
        m->fn<acs_qorGetDeviceParamName_fn>(DrvEntry::GetDeviceParamName)(i, name);
        // Ends the name within the buffer even if the library filled it completely.
        name[kDrvParamNameSize - 1] = '\0';
        // The value is looked up by position, not by name, so the configured values must follow
        // the order in which the library lists its parameters.
        qorGetacsDrvDeviceParamValue(drv, i, value);
        m->fn<acs_qorSetDeviceParam_fn>(DrvEntry::SetDeviceParam)(name, value);
    }
    return 0;
}

void acs_init_driver(int slot) { drv_init_driver(kAcsKind, slot); }
void acs_read_inputs(DrvInstance *drv) { drv_read_direct(kAcsKind, drv); }
// The tags of this kind are read only, but the step table still needs a function here.
void acs_write_outputs(DrvInstance *) {}

int sdk_opendll(const char *instance, const char *startPath, const char *dirName, const char *libName) {
    if (!drvInstanceIsPlain(kSdkKind.type, instance) || !plainSetting(kSdkKind.type, "DriverDirName", dirName) ||
        !plainSetting(kSdkKind.type, "DriverLibName", libName))
        return -1;
    // Directory DRV, instance 1 and library name abc give drvlib/DRVi1/libabc.so below startPath.
    // Unlike RFIDType, the library name is given without its lib prefix.
    const std::string path =
        std::string(startPath) + "/drvlib/" + dirName + "i" + instance + "/lib" + libName + ".so";
    std::printf("\n module_name = %s", libName);
    return drv_opendll_path(kSdkKind, instance, path.c_str());
}

// The last two arguments are accepted but not used.
void sdk_setoption(int slot, const char *name, const char *value, int, const char *) {
    drv_setoption(kSdkKind, slot, name, value);
}

int sdk_init_tags(DrvInstance *drv) {
    DrvModule *m = drv_started(kSdkKind, drv);
    if (!m)
        return 0;
    const int n = qorGetSdkDrvTags(drv, g_tags);
    auto addTag = m->fn<sdk_qorAddTag_fn>(DrvEntry::AddTag);
    for (int i = 0; i < n; ++i) {
        const DrvTagConfig &t = g_tags[i];
        // This library registers a tag by name, start value and address, where the qorACS one
        // takes the address first and no name.
        const int h = addTag(t.name, t.init, t.address);
        drv_store_tag(drv, t.name, h, 0.0, 1, 0, t.address, 0);
    }
    return 0;
}

void sdk_init_driver(int slot) { drv_init_driver(kSdkKind, slot); }
void sdk_read_inputs(DrvInstance *drv) { drv_read_direct(kSdkKind, drv); }
void sdk_write_outputs(DrvInstance *drv) { drv_write_outputs(kSdkKind, drv, DrvWriteForm::Plain); }

namespace {
// Fills the open step of the table; -1 reports a failure to a caller that goes through the table
// instead of acs_opendll.
int acs_open_unused(const char *, const char *) { return -1; }
int sdk_open_unused(const char *, const char *) { return -1; }
// A count of 0 gives a loop over the parameters nothing to do; options reach the library by name
// instead.
int sdk_param_num_unused(int) { return 0; }
// Leaves the caller a valid empty text rather than an unset buffer.
void sdk_param_name_unused(int, int, char *name) { name[0] = '\0'; }
// The same call as sdk_setoption, in the three-argument form that the step table needs.
void sdk_setoption2(int slot, const char *name, const char *value) { drv_setoption(kSdkKind, slot, name, value); }
}  // namespace

// Both kinds open through their own manager sequence (acs_opendll, sdk_opendll take settings).
const DrvSteps kAcsSteps = {acs_open_unused, acs_get_param_num, acs_get_param_name, acs_setoption,
                            acs_init_tags,   acs_init_driver,   acs_read_inputs,    acs_write_outputs};
// Entries go by position, and some neighbours share a signature, such as the read and write steps,
// so a swapped pair would still compile.
const DrvSteps kSdkSteps = {sdk_open_unused, sdk_param_num_unused, sdk_param_name_unused, sdk_setoption2,
                            sdk_init_tags,   sdk_init_driver,      sdk_read_inputs,       sdk_write_outputs};
