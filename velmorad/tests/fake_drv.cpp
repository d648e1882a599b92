// A recording stand-in for the driver libraries, built once per plug-in signature family
// (FAKE_DRV_<family>; ZevNWF uses the WQT family, BLVSlave the DNPS one). It exports the names its family binds, logs every call with its arguments
// to calls.log in its own directory, and is steered by files there:
//   params   parameter names it reports, one a line (default: Instance Port DiagMode)
//   values   lines "<key> <value>": qorReadTag serves the value (key: handle; ModbusSlave:
//            "<type code>:<address>"); other tags read back their last written or initial value
//   refuse   registration indices (0-based) of tags it refuses with -1
#include "velmora/drv_plugin.h"
#include "fake_files.h"
#include "velmora/export.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Stream formatting drops trailing zeros, so 2.0 is logged as "2" and 1.5 as "1.5". The expected
// call texts in the tests depend on this; std::to_string would give "2.000000".
std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Read anew on every call, so a test can change the file while the library is loaded. Names are
// split at white space.
std::vector<std::string> paramNames() {
    std::vector<std::string> names;
    std::ifstream f(dirFile("params"));
    std::string n;
    while (f >> n)
        names.push_back(n);
    // Tests for a missing file, not for an empty list: a params file that exists but is empty
    // makes the library report no parameters.
    if (!f.is_open())
        names = {"Instance", "Port", "DiagMode"};
    return names;
}

// Leaves *v untouched and returns false when no line has the key, which readKey relies on to fall
// back to the stored value.
bool servedValue(const std::string &key, double *v) {
    std::ifstream f(dirFile("values"));
    std::string k;
    double value;
    bool found = false;
    // Reads to the end instead of stopping at the match, so the last line for a key wins. A line
    // whose value is not a number ends the reading.
    while (f >> k >> value)
        if (k == key) {
            *v = value;
            found = true;
        }
    return found;
}

// Counts refused tags as well, so it runs ahead of g_tags after a refusal.
int g_registered = 0;  // registration attempts
int g_tags = 0;        // accepted tags: the next handle
[[maybe_unused]] int g_devices = 0;  // devices, blocks or slots
// The key is the handle as text, or "type code:address" for ModbusSlave, whose read and write
// calls carry no handle.
std::map<std::string, double> g_stored;  // by key: initial or last written value

// The handle for the next tag, or -1 when the refuse file names its registration index.
int nextHandle() {
    // Advances the index before the refuse file is looked at, so a refused tag uses up its index
    // but no handle. With "1" in the file, three tags get 0, -1 and 1.
    const int index = g_registered++;
    std::ifstream f(dirFile("refuse"));
    int r;
    while (f >> r)
        if (r == index)
            return -1;
    return g_tags++;
}

// Common end of every family's qorAddTag. An empty key means that the new handle, known only here,
// becomes the key.
int addTag(const std::string &what, const std::string &key, double init) {
    const int h = nextHandle();
    // A refused tag stores nothing, so its -1 never becomes a key. The call is still logged, with
    // "-> -1".
    if (h >= 0)
        g_stored[key.empty() ? std::to_string(h) : key] = init;
    logLine(what + " -> " + std::to_string(h));
    return h;
}

// The values file comes first, then the stored value. With neither, *v keeps what the caller
// passed in, and that is what gets logged; the result is 0 in all cases.
int readKey(const std::string &key, double *v) {
    if (!servedValue(key, v)) {
        auto it = g_stored.find(key);
        if (it != g_stored.end())
            *v = it->second;
    }
    logLine("qorReadTag " + key + " -> " + num(*v));
    return 0;
}

// Stores the value before logging it, so a later read returns it unless the values file names the
// same key. extra holds the text of a third argument for the families that have one.
int writeKey(const std::string &key, double v, const std::string &extra) {
    g_stored[key] = v;
    logLine("qorWriteTag " + key + " " + num(v) + extra);
    return 0;
}

}  // namespace

VELMORA_EXPORT int qorGetNumofParams(void) {
    const int n = static_cast<int>(paramNames().size());
    logLine("qorGetNumofParams -> " + std::to_string(n));
    return n;
}

VELMORA_EXPORT int qorGetParamName(int index, char *name) {
    const auto names = paramNames();
    // An index out of range gives an empty name and still returns 0. The ACS test depends on this
    // when it asks for index 7 of three names.
    const std::string n = index >= 0 && index < static_cast<int>(names.size()) ? names[index] : "";
    // Copies without a length, so the caller's buffer must hold the longest name in the params
    // file.
    std::strcpy(name, n.c_str());
    logLine("qorGetParamName " + std::to_string(index) + " -> " + n);
    return 0;
}

// The value is only logged; no setting changes how this library behaves.
VELMORA_EXPORT int qorSetParamValueByName(const char *name, const char *value) {
    logLine(std::string("qorSetParamValueByName ") + name + "=" + value);
    return 0;
}

VELMORA_EXPORT int qorInit(void) {
    logLine("qorInit");
    return 0;
}

// Not logged, so a test cannot see from calls.log whether it was called.
VELMORA_EXPORT int qorDown(void) { return 0; }

#ifndef FAKE_DRV_MS
VELMORA_EXPORT int qorGetNumOfTag(void) { return g_tags; }
#endif

#if defined(FAKE_DRV_MS)
// Handles are given out here too, but values are kept by type code and address, so two tags with
// the same pair share one stored value.
VELMORA_EXPORT int qorAddTag(const char *name, int typeCode, double init, int address) {
    return addTag("qorAddTag " + std::string(name) + " " + std::to_string(typeCode) + " " + num(init) + " " +
                      std::to_string(address),
                  std::to_string(typeCode) + ":" + std::to_string(address), init);
}
// The key has to be built exactly as in qorAddTag above, or the initial value would not be found.
VELMORA_EXPORT int qorReadTag(int typeCode, int address, double *value) {
    return readKey(std::to_string(typeCode) + ":" + std::to_string(address), value);
}
VELMORA_EXPORT int qorWriteTag(int typeCode, int address, double value) {
    return writeKey(std::to_string(typeCode) + ":" + std::to_string(address), value, "");
}
// Compares each export with the kernel's own function type, so that a changed argument list stops
// the build. The loader looks names up without types, and a mismatch would otherwise show only as
// wrong arguments at run time.
static_assert(std::is_same_v<decltype(&qorAddTag), ms_qorAddTag_fn>);
static_assert(std::is_same_v<decltype(&qorReadTag), ms_qorReadTag_fn>);
static_assert(std::is_same_v<decltype(&qorWriteTag), ms_qorWriteTag_fn>);
#else
VELMORA_EXPORT int qorReadTag(int handle, double *value) { return readKey(std::to_string(handle), value); }
static_assert(std::is_same_v<decltype(&qorReadTag), qorReadTag_fn>);
#endif

#if defined(FAKE_DRV_DNPS) || defined(FAKE_DRV_IECS) || defined(FAKE_DRV_WQT)
// These families take a third argument. It only appears at the end of the log line, as in
// "qorWriteTag 0 7 0", and does not affect the stored value.
VELMORA_EXPORT int qorWriteTag(int handle, double value, int flag) {
    return writeKey(std::to_string(handle), value, " " + std::to_string(flag));
}
static_assert(std::is_same_v<decltype(&qorWriteTag), qorWriteTag3_fn>);
#elif !defined(FAKE_DRV_MS)
VELMORA_EXPORT int qorWriteTag(int handle, double value) { return writeKey(std::to_string(handle), value, ""); }
static_assert(std::is_same_v<decltype(&qorWriteTag), qorWriteTag_fn>);
#endif

#if defined(FAKE_DRV_DNPS)
// Class comes before the initial value here, while the IECS version below has them the other way
// round. The log keeps the order of the arguments.
VELMORA_EXPORT int qorAddTag(int typeCode, int address, int eventClass, double init) {
    return addTag("qorAddTag " + std::to_string(typeCode) + " " + std::to_string(address) + " " +
                      std::to_string(eventClass) + " " + num(init),
                  "", init);
}
static_assert(std::is_same_v<decltype(&qorAddTag), dnps_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_IECS)
// Initial value before class: an init of 2.5 and class 1 are logged as "2.5 1".
VELMORA_EXPORT int qorAddTag(int typeCode, int address, double init, int eventClass) {
    return addTag("qorAddTag " + std::to_string(typeCode) + " " + std::to_string(address) + " " + num(init) + " " +
                      std::to_string(eventClass),
                  "", init);
}
static_assert(std::is_same_v<decltype(&qorAddTag), iecs_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_WQT)
// Takes the type as text rather than as a code, and logs it unchanged.
VELMORA_EXPORT int qorAddTag(const char *typeText, int address, double init) {
    return addTag("qorAddTag " + std::string(typeText) + " " + std::to_string(address) + " " + num(init), "", init);
}
static_assert(std::is_same_v<decltype(&qorAddTag), wqt_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_MM)
// Blocks have no handle in this family; tags refer to them by name, so the call returns 0 and
// g_devices is not used.
VELMORA_EXPORT int qorAddBlock(const char *name, int blockCode, int slaveId, const char *ip, int startAddress,
                               int count, int wait) {
    logLine("qorAddBlock " + std::string(name) + " " + std::to_string(blockCode) + " " + std::to_string(slaveId) +
            " " + ip + " " + std::to_string(startAddress) + " " + std::to_string(count) + " " + std::to_string(wait));
    return 0;
}
// The block name is logged but not checked against earlier qorAddBlock calls.
VELMORA_EXPORT int qorAddTag(const char *blockName, const char *fullName, double init, int address) {
    return addTag("qorAddTag " + std::string(blockName) + " " + fullName + " " + num(init) + " " +
                      std::to_string(address),
                  "", init);
}
VELMORA_EXPORT int qorGetNumOfBlocks(void) { return 0; }
static_assert(std::is_same_v<decltype(&qorAddBlock), mm_qorAddBlock_fn>);
static_assert(std::is_same_v<decltype(&qorAddTag), mm_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_DNPM)
VELMORA_EXPORT int qorAddTag(const char *name, int typeCode, int address, double init) {
    return addTag("qorAddTag " + std::string(name) + " " + std::to_string(typeCode) + " " + std::to_string(address) +
                      " " + num(init),
                  "", init);
}
// Logged so that a test can follow the mode changes; nothing else in this library depends on the
// mode.
VELMORA_EXPORT int qorChangeRTUMode(int mode) {
    logLine("qorChangeRTUMode " + std::to_string(mode));
    return 0;
}
static_assert(std::is_same_v<decltype(&qorAddTag), dnpm_qorAddTag_fn>);
static_assert(std::is_same_v<decltype(&qorChangeRTUMode), dnpm_qorChangeRTUMode_fn>);
// Names binding requires that the kernel never calls.
#define FAKE_UNCALLED(n) \
    VELMORA_EXPORT int n(void) { return 0; }
// These take no arguments and are not compared with a kernel type, because only their presence
// matters for binding.
FAKE_UNCALLED(qorReadTag2)
FAKE_UNCALLED(qorReadTagwithTime)
FAKE_UNCALLED(qorGetRTUStatus)
FAKE_UNCALLED(qorSendTS)
FAKE_UNCALLED(qorSendIP)
FAKE_UNCALLED(qorSendRBE)
FAKE_UNCALLED(qorSendFreezeCNT)
FAKE_UNCALLED(qorEnableUnsolicitedComm)
FAKE_UNCALLED(qorDisableUnsolicitedComm)
FAKE_UNCALLED(qorReadClass)
FAKE_UNCALLED(qorCROBSelect)
FAKE_UNCALLED(qorCROBOperate)
FAKE_UNCALLED(qorCROBDirOperate)
FAKE_UNCALLED(qorGetActiveChannel)
FAKE_UNCALLED(qorgetRTUIIN1)
FAKE_UNCALLED(qorgetRTUIIN2)
FAKE_UNCALLED(qorG41_Write)
FAKE_UNCALLED(qorCROB_Add2List)
FAKE_UNCALLED(qorCROB_ClearList)
FAKE_UNCALLED(qorCROB_DirOperateList)
#endif

#if defined(FAKE_DRV_IECM)
VELMORA_EXPORT int qorAddDevice(const char *rtuAddress) {
    // Devices are numbered from 0 in order of registration, apart from the tag handles, so device
    // 1 and tag handle 1 are unrelated.
    const int d = g_devices++;
    logLine("qorAddDevice " + std::string(rtuAddress) + " -> " + std::to_string(d));
    return d;
}
VELMORA_EXPORT int qorSetDeviceParamValueByName(int device, const char *name, const char *value) {
    logLine("qorSetDeviceParamValueByName " + std::to_string(device) + " " + name + "=" + value);
    return 0;
}
// Reports no device parameters, and the name function below accordingly gives an empty text for
// any index.
VELMORA_EXPORT int qorGetNumofDeviceParams(void) { return 0; }
VELMORA_EXPORT int qorGetDeviceParamName(int, char *name) {
    name[0] = '\0';
    return 0;
}
VELMORA_EXPORT int qorAddTag(int device, int typeCode, int address, double init) {
    return addTag("qorAddTag " + std::to_string(device) + " " + std::to_string(typeCode) + " " +
                      std::to_string(address) + " " + num(init),
                  "", init);
}
// Same arguments as qorAddTag and the same handle counter; only the logged name tells which of the
// two the kernel chose.
VELMORA_EXPORT int qorAddTag2(int device, int typeCode, int address, double init) {
    return addTag("qorAddTag2 " + std::to_string(device) + " " + std::to_string(typeCode) + " " +
                      std::to_string(address) + " " + num(init),
                  "", init);
}
VELMORA_EXPORT int qorChangeRedMode(int mode) {
    logLine("qorChangeRedMode " + std::to_string(mode));
    return 0;
}
static_assert(std::is_same_v<decltype(&qorAddDevice), iecm_qorAddDevice_fn>);
static_assert(std::is_same_v<decltype(&qorSetDeviceParamValueByName), iecm_qorSetDeviceParamValueByName_fn>);
static_assert(std::is_same_v<decltype(&qorAddTag), iecm_qorAddTag_fn>);
static_assert(std::is_same_v<decltype(&qorAddTag2), iecm_qorAddTag_fn>);
static_assert(std::is_same_v<decltype(&qorChangeRedMode), iecm_qorChangeRedMode_fn>);
static_assert(std::is_same_v<decltype(&qorGetNumofDeviceParams), iecm_qorGetNumofDeviceParams_fn>);
static_assert(std::is_same_v<decltype(&qorGetDeviceParamName), iecm_qorGetDeviceParamName_fn>);
#endif


#if defined(FAKE_DRV_S7)
// The block code comes last. In the end-to-end test "5 0 4 3 -> 0" is data block 5 from 0 with 4
// channels and code 3, registered as block 0.
VELMORA_EXPORT int qorAddBlock(int dbNum, int start, int channels, int blockCode) {
    const int b = g_devices++;
    logLine("qorAddBlock " + std::to_string(dbNum) + " " + std::to_string(start) + " " + std::to_string(channels) +
            " " + std::to_string(blockCode) + " -> " + std::to_string(b));
    return b;
}
// Handles run on over all blocks: "qorAddTag 1 1 0 -> 1" is the first tag of block 1 but the
// second tag overall.
VELMORA_EXPORT int qorAddTag(int block, int address, double init) {
    return addTag("qorAddTag " + std::to_string(block) + " " + std::to_string(address) + " " + num(init), "", init);
}
static_assert(std::is_same_v<decltype(&qorAddBlock), s7_qorAddBlock_fn>);
static_assert(std::is_same_v<decltype(&qorAddTag), s7_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_ADAM)
// Returns the device number that the kernel then passes as first argument of qorAddTag.
VELMORA_EXPORT int qorAddDevice(int deviceCode, int address, int wait) {
    const int d = g_devices++;
    logLine("qorAddDevice " + std::to_string(deviceCode) + " " + std::to_string(address) + " " + std::to_string(wait) +
            " -> " + std::to_string(d));
    return d;
}
VELMORA_EXPORT int qorAddTag(int device, int channel, double init) {
    return addTag("qorAddTag " + std::to_string(device) + " " + std::to_string(channel) + " " + num(init), "", init);
}
static_assert(std::is_same_v<decltype(&qorAddDevice), adam4k_qorAddDevice_fn>);
static_assert(std::is_same_v<decltype(&qorAddTag), adam4k_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_ACS)
// The middle argument is logged although nothing uses it here; the end-to-end test expects 0 in
// that place.
VELMORA_EXPORT int qorAddTag(int address, int unused, double init) {
    return addTag("qorAddTag " + std::to_string(address) + " " + std::to_string(unused) + " " + num(init), "", init);
}
// Must agree with the two names given below, Reader for index 0 and Antenna for 1.
VELMORA_EXPORT int qorGetDeviceNumofParams(void) { return 2; }
VELMORA_EXPORT int qorGetDeviceParamName(int index, char *name) {
    // Every index but 0 gives Antenna, so this function has no end mark and a caller has to go by
    // the count.
    std::strcpy(name, index == 0 ? "Reader" : "Antenna");
    return 0;
}
// Carries no device number, so a log cannot tell which device a setting was meant for.
VELMORA_EXPORT int qorSetDeviceParam(const char *name, const char *value) {
    logLine(std::string("qorSetDeviceParam ") + name + "=" + value);
    return 0;
}
static_assert(std::is_same_v<decltype(&qorAddTag), acs_qorAddTag_fn>);
static_assert(std::is_same_v<decltype(&qorSetDeviceParam), acs_qorSetDeviceParam_fn>);
static_assert(std::is_same_v<decltype(&qorGetDeviceNumofParams), acs_qorGetDeviceNumofParams_fn>);
static_assert(std::is_same_v<decltype(&qorGetDeviceParamName), acs_qorGetDeviceParamName_fn>);
#endif

#if defined(FAKE_DRV_SDK)
// Initial value before address: s1 with Init 1.5 and Address 7 is logged as "s1 1.5 7".
VELMORA_EXPORT int qorAddTag(const char *name, double init, int address) {
    return addTag("qorAddTag " + std::string(name) + " " + num(init) + " " + std::to_string(address), "", init);
}
static_assert(std::is_same_v<decltype(&qorAddTag), sdk_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_SOA)
// This family has no address; name, type text and initial value are all it gets.
VELMORA_EXPORT int qorAddTag(const char *name, const char *typeText, double init) {
    return addTag("qorAddTag " + std::string(name) + " " + typeText + " " + num(init), "", init);
}
static_assert(std::is_same_v<decltype(&qorAddTag), soa_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_HVQ)
VELMORA_EXPORT int qorAddTag(int typeCode, int address, double init) {
    return addTag("qorAddTag " + std::to_string(typeCode) + " " + std::to_string(address) + " " + num(init), "", init);
}
static_assert(std::is_same_v<decltype(&qorAddTag), hvq_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_OPCUA)
// Second argument is the tag's ID from the configuration and third its type code, so t1 with ID 11
// and type DI is logged as "t1 11 1 1".
VELMORA_EXPORT int qorAddTag(const char *name, int nodeId, int typeCode, double init) {
    return addTag("qorAddTag " + std::string(name) + " " + std::to_string(nodeId) + " " + std::to_string(typeCode) +
                      " " + num(init),
                  "", init);
}
static_assert(std::is_same_v<decltype(&qorAddTag), opcua_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_SQLITE)
// No initial value is passed, so the tag starts at 0 and reads as 0 until it is written.
VELMORA_EXPORT int qorAddTag(const char *name) { return addTag("qorAddTag " + std::string(name), "", 0.0); }
static_assert(std::is_same_v<decltype(&qorAddTag), sqlite_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_LOCALIO) || defined(FAKE_DRV_LOCALIO_MIN)
VELMORA_EXPORT int qorAddSlot(int position, int moduleCode, int scan) {
    const int s = g_devices++;
    logLine("qorAddSlot " + std::to_string(position) + " " + std::to_string(moduleCode) + " " + std::to_string(scan) +
            " -> " + std::to_string(s));
    return s;
}
// The first argument is a slot number after qorAddSlot, or a type code for the kinds that register
// a plain tag list. The brackets keep an empty range visible in the log as "[]".
VELMORA_EXPORT int qorAddTag(int slotOrType, int address, const char *range, int filter, double value) {
    return addTag("qorAddTag " + std::to_string(slotOrType) + " " + std::to_string(address) + " [" + range + "] " +
                      std::to_string(filter) + " " + num(value),
                  "", value);
}
VELMORA_EXPORT int qorGetRedStatus(void) { return 0; }
static_assert(std::is_same_v<decltype(&qorAddSlot), localio_qorAddSlot_fn>);
static_assert(std::is_same_v<decltype(&qorAddTag), localio_qorAddTag_fn>);
#endif

#if defined(FAKE_DRV_LOCALIO)
// Left out of the LOCALIO_MIN build, as is qorAddSlotParams below, so that loading can be tested
// without these optional names.
VELMORA_EXPORT int qorAddSlotPRW8000ChatterFilter(int slot, int enable, int baseTime, int freezeTime, int count) {
    logLine("qorAddSlotPRW8000ChatterFilter " + std::to_string(slot) + " " + std::to_string(enable) + " " +
            std::to_string(baseTime) + " " + std::to_string(freezeTime) + " " + std::to_string(count));
    return 0;
}
// Values are logged in argument order: slot 0 with index 2, limit 80 and hysteresis 5 gives "0 2
// 80 5".
VELMORA_EXPORT int qorAddSlotParams(int slot, int slotIndex, int ohLimit, int ohHysteresis) {
    logLine("qorAddSlotParams " + std::to_string(slot) + " " + std::to_string(slotIndex) + " " +
            std::to_string(ohLimit) + " " + std::to_string(ohHysteresis));
    return 0;
}
static_assert(std::is_same_v<decltype(&qorAddSlotPRW8000ChatterFilter), localio_qorAddSlotPRW8000ChatterFilter_fn>);
static_assert(std::is_same_v<decltype(&qorAddSlotParams), localio_qorAddSlotParams_fn>);
#endif

// Checked outside the family blocks because these four functions have the same form in every
// build.
static_assert(std::is_same_v<decltype(&qorGetNumofParams), qorGetNumofParams_fn>);
static_assert(std::is_same_v<decltype(&qorGetParamName), qorGetParamName_fn>);
static_assert(std::is_same_v<decltype(&qorSetParamValueByName), qorSetParamValueByName_fn>);
static_assert(std::is_same_v<decltype(&qorInit), qorInit_fn>);
