// The driver binding frame: a driver kind described as data (type text, library path, names bound,
// module list, messages), the loaded library record DrvModule, and the steps every kind shares
// (open, parameters, start, read and write forms).
#pragma once

#include "drv_types.h"
#include "qorTagLog.h"
#include "velmora/drv_plugin.h"

#include <array>
#include <cstddef>

// Entry points the kernel calls, by role; a kind binds the names of its bind list into them.
enum class DrvEntry {
    None = -1,  // bound because binding requires it, never called
    GetNumofParams,
    GetParamName,
    SetParamValueByName,
    Init,
    AddTag,
    AddTag2,
    AddBlock,
    AddDevice,
    SetDeviceParamValueByName,
    ReadTag,
    WriteTag,
    ChangeRTUMode,
    ChangeRedMode,
    SetDeviceParam,
    GetDeviceNumofParams,
    GetDeviceParamName,
    AddSlot,
    AddSlotPRW8000ChatterFilter,
    AddSlotParams,
    Count
};
constexpr int kDrvEntryCount = static_cast<int>(DrvEntry::Count);

struct DrvBindName {
    const char *name;
    DrvEntry entry;
    bool optional;
    const char *missingLine;  // format (%s: loader error) printed when the name is missing; nullptr: load-error line
};

// One loaded driver library, allocated at open and never freed.
struct DrvModule {
    void *handle;
    char *path;
    void *entries[kDrvEntryCount];
    int instance;  // atoi of the Instance option
    TagLogState log;
    int skipFirstRead;  // IEC8705Slave: the first read step after start reads nothing

    template <typename Fn>
    Fn fn(DrvEntry e) const {
        return reinterpret_cast<Fn>(entries[static_cast<int>(e)]);
    }
    bool has(DrvEntry e) const { return entries[static_cast<int>(e)] != nullptr; }
};

// Capacity of the largest module list (DNP3Master, DNP3Slave, ModbusSlave).
constexpr int kMaxModulesPerKind = 24;

struct DrvModuleList {
    DrvModule *modules[kMaxModulesPerKind];
    int count;  // _<kind>_driver_index
};

enum class LoadErrorText { DlError, Path, PathAndDlError };

struct DrvOpenLines {
    const char *pathLine;     // printed with the path before loading; nullptr: none
    const char *loadError;    // printf format with one or two %s (see loadArg)
    LoadErrorText loadArg;
    bool loadErrorToStderr;
    const char *openError;    // printed after any failure; nullptr: none
    const char *openedLine;   // printed with the path after binding; nullptr: none
    const char *startupLine;  // printed with the program directory and the path first; nullptr: none
    const char *loadedLine = nullptr;    // printed once the library is loaded, before binding
    const char *returnedLine = nullptr;  // printed when the open returns, loaded or not
};

struct DrvKind {
    const char *type;       // type text of the Drv element
    const char *dir;        // directory prefix below drvlib
    const char *lib;        // file name after "/lib"
    const DrvBindName *binds;
    int bindCount;
    DrvModuleList *list;    // shared by kinds that share one list (the IEC masters)
    int capacity;
    DrvOpenLines lines;
    const char *logDir;     // tag-value log directory prefix; nullptr: the kind keeps no log
    bool storeInstance;
};

// One bind list made of pieces, in the order given.
template <size_t... N>
constexpr std::array<DrvBindName, (N + ... + 0)> joinBinds(const std::array<DrvBindName, N> &...pieces) {
    std::array<DrvBindName, (N + ... + 0)> out{};
    size_t at = 0;
    auto put = [&](const auto &piece) {
        for (const DrvBindName &b : piece)
            out[at++] = b;
    };
    (put(pieces), ...);
    return out;
}

// Pieces the bind lists of most kinds are made of: the parameter and start names with qorAddTag,
// and the write and read names that follow it (after a kind's own registration name).
inline constexpr std::array<DrvBindName, 6> kBindsUpToAddTag = {{
    {"qorGetNumofParams", DrvEntry::GetNumofParams, false, nullptr},
    {"qorGetParamName", DrvEntry::GetParamName, false, nullptr},
    {"qorSetParamValueByName", DrvEntry::SetParamValueByName, false, nullptr},
    {"qorInit", DrvEntry::Init, false, nullptr},
    {"qorDown", DrvEntry::None, false, nullptr},
    {"qorAddTag", DrvEntry::AddTag, false, nullptr},
}};
inline constexpr std::array<DrvBindName, 2> kBindsWriteRead = {{
    {"qorWriteTag", DrvEntry::WriteTag, false, nullptr},
    {"qorReadTag", DrvEntry::ReadTag, false, nullptr},
}};
inline constexpr std::array<DrvBindName, 1> kBindGetNumOfTag = {{{"qorGetNumOfTag", DrvEntry::None, false, nullptr}}};

// The common nine, in bind order.
inline constexpr auto kCommonNineBinds = joinBinds(kBindsUpToAddTag, kBindsWriteRead, kBindGetNumOfTag);
constexpr int kCommonNineCount = static_cast<int>(kCommonNineBinds.size());

// True when the Instance text may become part of a library path (empty or one plain name);
// otherwise prints a line naming the driver.
bool drvInstanceIsPlain(const char *kindType, const char *instance);

// Opens "<start>/drvlib/<dir>i<instance>/lib<lib>" with the kind's library name; the slot, or -1.
int drv_opendll(const DrvKind &k, const char *instance, const char *startPath);
// Opens an explicit path (kinds whose file name comes from a setting); the slot, or -1.
int drv_opendll_path(const DrvKind &k, const char *instance, const char *path);
DrvModule *drv_module_open(const DrvKind &k, const char *path);
// The module of slot, or nullptr when slot holds none.
DrvModule *drv_module(const DrvKind &k, int slot);

int drv_get_param_num(const DrvKind &k, int slot);
void drv_get_param_name(const DrvKind &k, int slot, int j, char *name);  // name holds kDrvParamNameSize
void drv_setoption(const DrvKind &k, int slot, const char *name, const char *value);
void drv_init_driver(const DrvKind &k, int slot);  // qorInit()
// qorInit(), then the log starts clean with its period at now (the kinds that start their log
// with the driver). The module, or nullptr when slot holds none.
DrvModule *drv_init_logging_driver(const DrvKind &k, int slot);

constexpr int kDrvParamNameSize = 256;

// The module of an instance that was started, or nullptr.
DrvModule *drv_started(const DrvKind &k, const DrvInstance *drv);

// Read forms. Direct: the library writes into the values table. Changed: into v preset to 0.0
// (or to the current value), stored when it differs; a logged tag that changes marks the log.
void drv_read_direct(const DrvKind &k, DrvInstance *drv);
void drv_read_changed(const DrvKind &k, DrvInstance *drv, bool presetCurrent);
// Runs the log check of a logging kind after its read step.
void drv_log_check(const DrvKind &k, DrvInstance *drv);

// Write forms: every output-flagged tag with a usable handle, in order.
enum class DrvWriteForm { Plain, Flag0, Flag1 };
void drv_write_outputs(const DrvKind &k, DrvInstance *drv, DrvWriteForm form);

// The number of tag positions of drv that the step loops visit (TagNum within the table).
int drv_tag_count(const DrvInstance *drv);

// Stores one registered tag at the next position of drv; false when the table is full.
bool drv_store_tag(DrvInstance *drv, const char *name, int handle, double value, int outputFlag, int typeCode,
                   int address, int logFlag);

// Steps of one kind as the I/O manager calls them.
struct DrvSteps {
    int (*opendll)(const char *instance, const char *startPath);
    int (*get_param_num)(int slot);
    void (*get_param_name)(int slot, int j, char *name);
    void (*setoption)(int slot, const char *name, const char *value);
    int (*init_tags)(DrvInstance *drv);
    void (*init_driver)(int slot);
    void (*read_inputs)(DrvInstance *drv);
    void (*write_outputs)(DrvInstance *drv);
};

// Defines <p>_opendll, <p>_get_param_num, <p>_get_param_name and <p>_setoption of a kind whose
// steps are the frame's own.
#define VELMORA_DRV_OPEN_STEPS(p, kind)                                                              \
    int p##_opendll(const char *instance, const char *startPath) {                                   \
        return drv_opendll(kind, instance, startPath);                                               \
    }                                                                                                 \
    int p##_get_param_num(int slot) { return drv_get_param_num(kind, slot); }                        \
    void p##_get_param_name(int slot, int j, char *name) { drv_get_param_name(kind, slot, j, name); } \
    void p##_setoption(int slot, const char *name, const char *value) { drv_setoption(kind, slot, name, value); }
