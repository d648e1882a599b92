// The IEC 104 master's plug-in interface: exported functions, driver and device parameters,
// the single device, tags and system tags, the redundancy gate and the worker thread's cycle.
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "iec104m.h"
#include "iecm_plugin.h"
#include "iec870_asdu.h"
#include "qortime.h"
#include "velmora/export.h"

namespace iec104m {

// The table shared by the exported functions, which run on the caller's thread, and the worker
// thread. addDevice fills entry 0 and the worker cycle drives entry 0, so the device index handed
// back to callers is 0.
IECMasterDevice _Devices[kMaxDevices];
std::atomic<int> _DeviceNum{0};
// Only the value 1 lets workerCycle do anything. The start value 2 keeps a started worker idle
// until qorChangeRedMode(1) is called.
std::atomic<int> _RedStatus{2};
std::atomic<int> runFlag{1};
// This port and the originator below reach the device once, when workerStart copies them. They
// replace whatever TCPIPPort and MasterAddress the device parameters had set before.
int driverPort = 2404;
int driverOriginator = 0;
int diagMode = 0;

namespace {

constexpr int kCycleMs = 100;
// -1 means no device was created through the facade. validDevice rejects it, so facade calls made
// too early fail instead of indexing the table with it.
std::atomic<int> facadeDevice{-1};
std::atomic<bool> threadStarted{false};

constexpr std::array<const char *, 3> kParamNames{"MasterAddress", "DiagMode", "TCPIPPort"};
constexpr std::array<const char *, 18> kDeviceParamNames{
    "RTUAddress", "LinkAddress", "DisconnectTime", "SendLinkStatusPeriod", "GITParam", "CITParam",
    "RTUIP", "KParam", "WParam", "NParam", "T0Param", "T1Param", "T2Param", "T3Param", "TSTParam",
    "FCNTPeriod", "SBOTimeout", "CmdDefualtMode"};

// Kernel type codes 1..10 to internal codes; other codes are stored unchanged.
int internalCode(int kernelCode) {
    // Indexed by the kernel code itself, so entry 0 is only filler. For example, 3 gives
    // kMeasured, 4 and 6 both give kShortFloat, and 11 falls outside the table and comes back as
    // 11.
    constexpr std::array<int, 11> kMap{0, kSystemTag, kSinglePoint, kMeasured, kShortFloat, kDoublePoint,
                                       kShortFloat, kCounter, kSingleCommand, kSetPointNormalised, kSetPointFloat};
    return (kernelCode >= 1 && kernelCode <= 10) ? kMap[kernelCode] : kernelCode;
}

// The command type identification of an output code, 0 for any other code.
int commandTi(int code) {
    // The 0 result doubles as the test for "not an output": writeTag and qorWriteTag2 queue a
    // command only when it is nonzero. A new output type must be added here or its writes will
    // never be sent.
    switch (code) {
    case kSingleCommand:
        return iec870::C_SC_NA_1;
    case kSetPointNormalised:
        return iec870::C_SE_NA_1;
    case kSetPointFloat:
        return iec870::C_SE_NC_1;
    case kDoubleCommand:
        return iec870::C_DC_NA_1;
    default:
        return 0;
    }
}

bool isBlank(const char *text) {
    if (!text)
        return true;
    while (*text == ' ' || *text == '\t')
        ++text;
    return *text == '\0';
}

void copyText(char *dst, int size, const char *src) {
    // snprintf cuts text that is too long and still terminates it, so dst is a valid string for
    // any source, including null, which becomes the empty text.
    std::snprintf(dst, static_cast<size_t>(size), "%s", src ? src : "");
}

void setDefaults(IECMasterDevice &d) {
    d.name[0] = 0;
    d.stopped = 0;
    d.T0 = 0;
    // With T1 15 and T3 20, a started link that hears no test frame queues TESTFR after more than
    // 20 s. It is closed if more than 15 s pass after that frame was sent without a confirmation.
    d.T1 = 15;
    d.T2 = 10;
    d.T3 = 20;
    d.TCPIPPort = 0;
    d.RTUIP[0] = 0;
    d.W = 8;
    d.K = 12;
    // DataLinkService104 sets the send number back to 0 once it exceeds N, so 32767 uses the full
    // 15-bit range. A smaller N would wrap earlier.
    d.N = 32767;
    d.RTUAddress = 0;
    d.MasterAddress = 0;
    d.Timeout = 0;
    d.Enable = 0;
    d.CmdDefualtMode = 0;
    d.socket = -1;
    d.lastActivity = 0;
    d.SBOTimeout = 0;
    d.connected = 0;
    d.tagCount = 0;
    d.GIPeriod = 10;
    d.CIPeriod = 0;
    d.FCNTPeriod = 0;
    d.lastGI = qorgetTimeSec();
    d.lastCI = qorgetTimeSec();
    d.online = 0;
    // Tag index 0 is valid, so -1 has to mark a system address that has no tag.
    for (int &h : d.systemTags)
        h = -1;
}

int addDevice(const char *name, int rtuAddress) {
    if (_DeviceNum >= kMaxDevices)
        return -1;
    IECMasterDevice &d = _Devices[0];
    setDefaults(d);
    d.RTUAddress = rtuAddress;
    if (name)
        copyText(d.name, kNameSize, name);
    else
        std::snprintf(d.name, kNameSize, "RTU%d", rtuAddress);
    // Raised last on purpose. Until the count is 1, validDevice refuses the device and workerCycle
    // skips it, so neither sees a half-filled entry.
    _DeviceNum = 1;
    return 0;
}

bool validDevice(int device) { return device >= 0 && device < _DeviceNum && device < kMaxDevices; }

// Returns the tag's index, which is the handle used by later reads and writes. Indexes are given
// out in the order of the calls, without gaps; an unknown device or a full table gives -1.
int addTag(int device, int code, int address, double init, bool recordSystemTag) {
    if (!validDevice(device))
        return -1;
    IECMasterDevice &d = _Devices[device];
    const int n = d.tagCount;
    if (n >= kMaxTags)
        return -1;
    IECMasterTag &t = d.tags[n];
    t.ioa = address;
    t.type = code;
    t.value = init;
    t.quality = 0;
    t.time = 0;
    t.historyWrite = 0;
    t.historyRead = 0;
    // The count follows the fields because writeTag accepts a handle only below tagCount.
    d.tagCount = n + 1;
    // Remembers which tag stands for a system address. If the same address is added twice, the
    // later tag takes its place; an address outside the table still gets its tag but is not
    // recorded.
    if (recordSystemTag && code == kSystemTag && address >= 0 && address < kSystemTags)
        d.systemTags[address] = n;
    return n;
}

// Requests travel through the same queue as output commands, so the calling thread never touches
// the socket or the sequence numbers. Those belong to the worker's cycle.
void queueRequest(int device, int ti, int qualifier) {
    iecm::CommandStruct c;
    c.device = device;
    c.ti = ti;
    c.qualifier = qualifier;
    _Devices[device].CommandBuff.insert(c);
}

// Device parameters: the names accepted and the field each sets.
enum class Unit { Plain, Minutes, Text, Ignored };
struct DeviceParam {
    const char *name;
    // Pointer to the int member to set. It is null for Text and Ignored rows, so only the Plain
    // and Minutes cases may dereference it.
    int IECMasterDevice::*field;
    Unit unit;
};
// Short names and the kernel's "Param" names lead to the same field, so a parameter given under
// both keeps the value that was set last. Rows with a null name are unused and the search skips
// them.
const std::array<DeviceParam, 32> kDeviceParams{{
    {"T0", &IECMasterDevice::T0, Unit::Plain},          {"T0Param", &IECMasterDevice::T0, Unit::Plain},
    {"T1", &IECMasterDevice::T1, Unit::Plain},          {"T1Param", &IECMasterDevice::T1, Unit::Plain},
    {"T2", &IECMasterDevice::T2, Unit::Plain},          {"T2Param", &IECMasterDevice::T2, Unit::Plain},
    {"T3", &IECMasterDevice::T3, Unit::Plain},          {"T3Param", &IECMasterDevice::T3, Unit::Plain},
    {"K", &IECMasterDevice::K, Unit::Plain},            {"KParam", &IECMasterDevice::K, Unit::Plain},
    {"W", &IECMasterDevice::W, Unit::Plain},            {"WParam", &IECMasterDevice::W, Unit::Plain},
    {"N", &IECMasterDevice::N, Unit::Plain},            {"NParam", &IECMasterDevice::N, Unit::Plain},
    {"RTUID", &IECMasterDevice::RTUAddress, Unit::Plain}, {"RTUAddress", &IECMasterDevice::RTUAddress, Unit::Plain},
    {"RTUIP", nullptr, Unit::Text},
    {"GIPeriod", &IECMasterDevice::GIPeriod, Unit::Minutes}, {"GITParam", &IECMasterDevice::GIPeriod, Unit::Minutes},
    {"CIPeriod", &IECMasterDevice::CIPeriod, Unit::Minutes}, {"CITParam", &IECMasterDevice::CIPeriod, Unit::Minutes},
    {"FCNTPeriod", &IECMasterDevice::FCNTPeriod, Unit::Minutes},
    {"MasterAddress", &IECMasterDevice::MasterAddress, Unit::Plain},
    {"TCPIPPort", &IECMasterDevice::TCPIPPort, Unit::Plain},
    {"Enable", &IECMasterDevice::Enable, Unit::Plain},
    {"SBOTimeout", &IECMasterDevice::SBOTimeout, Unit::Plain},
    {"CmdDefualtMode", &IECMasterDevice::CmdDefualtMode, Unit::Plain},
    {"Timeout", &IECMasterDevice::Timeout, Unit::Plain},
    {"TSPeriod", nullptr, Unit::Ignored},               {"TSParam", nullptr, Unit::Ignored},
    {nullptr, nullptr, Unit::Ignored},                  {nullptr, nullptr, Unit::Ignored},
}};

// The result is 0 in every case, including an unknown name, a wrong device or a blank value, so a
// caller cannot learn from it whether anything was set.
int setDeviceParam(int device, const char *name, const char *value) {
    if (device != 0 || !validDevice(device) || !name)
        return 0;
    // The kernel passes every device parameter, an absent attribute as the empty text: that
    // keeps the default (a T1 of 0 would close every connection before STARTDT is confirmed).
    if (isBlank(value))
        return 0;
    IECMasterDevice &d = _Devices[device];
    for (const DeviceParam &p : kDeviceParams) {
        // The null test must stay first, since strcmp on an unused row's null name would be
        // undefined.
        if (!p.name || std::strcmp(p.name, name) != 0)
            continue;
        switch (p.unit) {
        case Unit::Plain:
            d.*p.field = iecm::parseDecimal(value);
            break;
        case Unit::Minutes: {
            // Periods arrive in minutes and are kept in seconds. The product is formed in 64 bits
            // and then limited to the int range: 15 becomes 900, while 40000000 would give
            // 2400000000 and is stored as 2147483647.
            const long long v = static_cast<long long>(iecm::parseDecimal(value)) * 60;
            d.*p.field = v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<int>(v);
            break;
        }
        case Unit::Text:
            copyText(d.RTUIP, kIpSize, value);
            break;
        case Unit::Ignored:
            break;
        }
        return 0;
    }
    return 0;
}

// A changed diagMode takes effect at once, because the link code reads it directly. The port and
// the originator are only picked up by workerStart, so they must be set before qorInit.
int setParam(const char *name, const char *value) {
    if (!name)
        return 0;
    const int v = iecm::parseDecimal(value);
    if (!std::strcmp(name, "MasterAddress") || !std::strcmp(name, "MasterID"))
        driverOriginator = v;
    else if (!std::strcmp(name, "DiagMode"))
        diagMode = v;
    else if (!std::strcmp(name, "TCPIPPort") || !std::strcmp(name, "TCPPort"))
        driverPort = v;
    return 0;
}

void writeStatus(IECMasterDevice &d, int ioa, int value) { iecm::writeSystemTag(d, ioa, value); }

void *IECS_Proc_104(void *) {
    std::printf("\n IEC870-5-104 Master Driver started 2 _RedStatus = %d , _DeviceNum = %d ,_Devices[0].Enable=%d\n",
                _RedStatus.load(), _DeviceNum.load(), _Devices[0].Enable);
    workerStart();
    // The flag is looked at once per cycle, so after qorDown a cycle already running is finished
    // first. The sleep comes before the work, which puts the first cycle about 100 ms after the
    // start.
    while (runFlag) {
        usleep(kCycleMs * 1000);
        workerCycle();
    }
    return nullptr;
}

}  // namespace

void resetState() {
    runFlag = 0;
    for (IECMasterDevice &d : _Devices) {
        if (d.socket > 0)
            close(d.socket);
        // The device holds atomics, which cannot be copy-assigned, so it is destroyed and built
        // again in the same storage. That brings back the constructed state of its tags and
        // queues.
        d.~IECMasterDevice();
        new (&d) IECMasterDevice();
        // closeSocket treats every value from 0 up as an open descriptor, so "no socket" has to be
        // -1.
        d.socket = -1;
    }
    _DeviceNum = 0;
    _RedStatus = 2;
    runFlag = 1;
    driverPort = 2404;
    driverOriginator = 0;
    diagMode = 0;
    facadeDevice = -1;
}

void workerStart() {
    if (_DeviceNum > 0) {
        _Devices[0].TCPIPPort = driverPort;
        _Devices[0].MasterAddress = driverOriginator;
    }
}

void workerCycle() {
    // In any mode but 1 the cycle returns before the link code and the status writes, so the
    // connection and the system tags stay as they were.
    if (_RedStatus != 1 || _DeviceNum == 0)
        return;
    IECMasterDevice &d = _Devices[0];
    if (d.Enable == 1) {
        if (d.connected) {
            // The order lets bytes read in this cycle be framed and passed upward in the same
            // cycle. Frames queued by the data link step wait for the next PhysicalLayer104 call,
            // which sends at most one, and only when the socket had nothing to read.
            PhysicalLayer104(0);
            DataLinkLayer104(0);
            ApplicationLayer104(0);
            ProcessLayer104(0);
            UpdateTags();
        } else {
            // One attempt is made per cycle while disconnected. After a success in cycle 1, the
            // data link step queues STARTDT in cycle 2 and the physical step can send it in cycle
            // 3.
            Connect2RTU104(0);
        }
    }
    // Written after the layers have run, and also when the device is disabled or not connected, so
    // a connection lost in this cycle shows as 0 straight away. Addresses 0 to 5 are status;
    // writeTag uses 6 to 9 as triggers.
    writeStatus(d, 1, d.online);
    writeStatus(d, 0, d.connected);
    writeStatus(d, 2, d.VRNum);
    writeStatus(d, 3, d.VSNum);
    writeStatus(d, 4, d.giCount);
    writeStatus(d, 5, d.ciCount);
}

}  // namespace iec104m

using namespace iec104m;

VELMORA_EXPORT int qorGetNumofParams(void) { return static_cast<int>(kParamNames.size()); }

VELMORA_EXPORT int qorGetParamName(int i, char *dst) { return iecm::copyTableName(kParamNames, i, dst); }

VELMORA_EXPORT int qorSetParam(const char *name, const char *value) { return setParam(name, value); }

VELMORA_EXPORT int qorSetParamValueByName(const char *name, const char *value) {
    // A null pointer is printed as empty text, because passing null for %s is undefined.
    std::printf("\n qorSetParam  %s=%s\n ", name ? name : "", value ? value : "");
    return setParam(name, value);
}

// The text is read as a decimal station address, not as a name: "7" gives RTUAddress 7 and the
// device name "RTU7".
VELMORA_EXPORT int qorAddDevice(const char *text) { return addDevice(nullptr, iecm::parseDecimal(text)); }

// Null is turned into an empty name so that addDevice does not build an "RTU" name. The station
// address stays 0 until a device parameter sets it.
VELMORA_EXPORT int qorAddDevice2(const char *name) { return addDevice(name ? name : "", 0); }

VELMORA_EXPORT int qorGetNumofDeviceParams(void) { return static_cast<int>(kDeviceParamNames.size()); }

VELMORA_EXPORT int qorGetDeviceParamName(int i, char *dst) { return iecm::copyTableName(kDeviceParamNames, i, dst); }

VELMORA_EXPORT int qorSetDeviceParam(int device, const char *name, const char *value) {
    return setDeviceParam(device, name, value);
}

VELMORA_EXPORT int qorSetDeviceParamValueByName(int device, const char *name, const char *value) {
    std::printf("\n %s = %s \n", name ? name : "", value ? value : "");
    return setDeviceParam(device, name, value);
}

// Takes kernel type codes and records system tags, which the worker's status writes rely on.
// qorAddTag below takes internal codes unchanged and records nothing in systemTags.
VELMORA_EXPORT int qorAddTag2(int device, int type, int address, double init) {
    return addTag(device, internalCode(type), address, init, true);
}

VELMORA_EXPORT int qorAddTag(int device, int type, int address, double init) {
    return addTag(device, type, address, init, false);
}

static bool validHandle(int handle) { return handle >= 0 && handle < kMaxTags; }

VELMORA_EXPORT int qorReadTag(int handle, double *value) { return iecm::readTagValue(_Devices[0], handle, value); }

// A result of 0 means the request was handed to the queue, not that the outstation received it.
// Later worker cycles do the sending.
VELMORA_EXPORT int qorSendGI(int device) {
    if (!validDevice(device))
        return -1;
    queueRequest(device, iec870::C_IC_NA_1, 0);
    _Devices[device].lastGI = qorgetTimeSec();
    return 0;
}

VELMORA_EXPORT int qorSendCI(int device) {
    if (!validDevice(device))
        return -1;
    queueRequest(device, iec870::C_CI_NA_1, 5);
    _Devices[device].lastCI = qorgetTimeSec();
    return 0;
}

VELMORA_EXPORT int qorSendFreezCounters(int device) {
    if (!validDevice(device))
        return -1;
    // The same type identification as in qorSendCI; only the qualifier tells the two apart. lastCI
    // is left alone here.
    queueRequest(device, iec870::C_CI_NA_1, 69);
    return 0;
}

VELMORA_EXPORT int qorSendClockSynch(int device) {
    if (!validDevice(device))
        return -1;
    queueRequest(device, iec870::C_CS_NA_1, 0);
    return 0;
}

static int writeTag(int device, int handle, double value, int qualifier) {
    if (!validHandle(handle))
        return -1;
    // A handle inside the table but not yet given to a tag is ignored with 0, whereas one outside
    // the table has already returned -1.
    if (!validDevice(device) || handle >= _Devices[device].tagCount)
        return 0;
    IECMasterDevice &d = _Devices[device];
    IECMasterTag &t = d.tags[handle];
    const double stored = t.value.load();
    // NaN never equals itself: without the second test an output stuck at NaN would queue a
    // command in every scan.
    if (value == stored || (std::isnan(value) && std::isnan(stored)))
        return 0;
    const int ti = commandTi(t.type);
    if (ti != 0) {
        iecm::CommandStruct c;
        c.device = device;
        c.ti = ti;
        c.tagIndex = handle;
        c.value = value;
        c.qualifier = qualifier;
        d.CommandBuff.insert(c);
        // The tag takes the requested value at once, without waiting for the outstation. Repeated
        // scans with the same value therefore stop at the comparison above: writing 1, 1, 0 to a
        // tag holding 0 queues two commands, not three.
        t.value = value;
        return 0;
    }
    // Writes to input types are dropped, so the value received from the outstation is not
    // overwritten by this path.
    if (t.type != kSystemTag)
        return 0;
    t.value = value;
    // Only a change to exactly 1 triggers a request. As an unchanged value returns earlier, a
    // caller writes another value, such as 0, before a second 1 can trigger again.
    if (value != 1.0)
        return 0;
    switch (t.ioa) {
    case 6:
        qorSendGI(device);
        std::printf("\n Send GI ");
        break;
    case 7:
        qorSendCI(device);
        break;
    case 8:
        qorSendClockSynch(device);
        std::printf("\n Send TS ");
        break;
    case 9:
        qorSendFreezCounters(device);
        break;
    default:
        break;
    }
    return 0;
}

VELMORA_EXPORT int qorWriteTag(int handle, double value) { return writeTag(0, handle, value, 1); }

VELMORA_EXPORT int qorChangeRedMode(int mode) {
    // Any value is accepted and takes effect at the worker's next cycle.
    _RedStatus = mode;
    return mode;
}

VELMORA_EXPORT int qorInit(void) {
    std::printf("\n qorInit ");
    // A second call would run a second worker on the same device: it starts nothing.
    iecm::startWorkerOnce(threadStarted, runFlag, IECS_Proc_104);
    return 0;
}

VELMORA_EXPORT int qorDown(void) {
    // Only asks the worker to stop; it does not wait for the thread to end.
    runFlag = 0;
    return 0;
}

VELMORA_EXPORT int qorReadTag2(int device, int tag, double *value, int *quality, int *time) {
    if (!validDevice(device) || tag < 0 || tag >= kMaxTags)
        return -1;
    const IECMasterTag &t = _Devices[device].tags[tag];
    if (value)
        *value = t.value;
    if (quality)
        *quality = t.quality;
    if (time)
        *time = t.time;
    return 0;
}

// Hands out the oldest unread history entry, one per call: 0 with an entry, 1 when none is left,
// -1 for a bad device or tag. Output pointers may be null, but the entry is consumed all the same.
VELMORA_EXPORT int qorReadTagwithTime(int device, int tag, double *value, int *time, int *quality) {
    if (!validDevice(device) || tag < 0 || tag >= kMaxTags)
        return -1;
    IECMasterTag &t = _Devices[device].tags[tag];
    // The read index is advanced only here, so a relaxed load is enough. The acquire load of the
    // write index keeps the entry's fields from being read before the index that announces them.
    // This holds for one reader per tag at a time.
    const int r = t.historyRead.load(std::memory_order_relaxed);
    if (r == t.historyWrite.load(std::memory_order_acquire))
        return 1;
    const HistoryEntry &e = t.history[r];
    if (value)
        *value = e.value;
    if (time)
        *time = e.time;
    if (quality)
        *quality = e.quality;
    // Stored only after the fields were copied, since this gives the slot back to the writer. The
    // index wraps at kHistory, from kHistory - 1 to 0.
    t.historyRead.store((r + 1) % kHistory, std::memory_order_release);
    return 0;
}

VELMORA_EXPORT int qorWriteTag2(int device, int tag, double value, int qualifier) {
    if (!validDevice(device))
        return -1;
    if (tag < 0 || tag >= kMaxTags)
        return -1;
    IECMasterTag &t = _Devices[device].tags[tag];
    // Outputs take the command path of writeTag. Every other type is simply stored, so writing 1
    // to a system tag here queues no request, unlike qorWriteTag.
    if (commandTi(t.type) != 0)
        return writeTag(device, tag, value, qualifier);
    t.value = value;
    return 0;
}

VELMORA_EXPORT int qorStartDevice(int device) {
    if (!validDevice(device))
        return -1;
    IECMasterDevice &d = _Devices[device];
    // Enable comes from the device parameters and is 0 by default. Without it the call changes
    // nothing and still returns 0.
    if (d.Enable == 1) {
        d.stopped = 0;
        d.lastGI = qorgetTimeSec();
        d.lastCI = qorgetTimeSec();
    }
    return 0;
}

VELMORA_EXPORT int qorStopDevice(int device) {
    if (!validDevice(device))
        return -1;
    _Devices[device].stopped = 1;
    return 0;
}

// -1 means no such device, while 0 is a real state or count. The explicit load is needed in these
// getters: the conditional operator cannot choose between an atomic and an int.
VELMORA_EXPORT int qorGetDeviceStatus(int device) { return validDevice(device) ? _Devices[device].connected.load() : -1; }
VELMORA_EXPORT int qorGetDeviceOnlineStatus(int device) { return validDevice(device) ? _Devices[device].online.load() : -1; }
VELMORA_EXPORT int qorGetDeviceSendGINum(int device) { return validDevice(device) ? _Devices[device].giCount.load() : -1; }
VELMORA_EXPORT int qorGetDeviceSendCINum(int device) { return validDevice(device) ? _Devices[device].ciCount.load() : -1; }
VELMORA_EXPORT int qorGetDeviceVSNum(int device) { return validDevice(device) ? _Devices[device].VSNum.load() : -1; }
VELMORA_EXPORT int qorGetDeviceVRNum(int device) { return validDevice(device) ? _Devices[device].VRNum.load() : -1; }
VELMORA_EXPORT int qorGetDeviceACKNum(int device) { return validDevice(device) ? _Devices[device].ackNum.load() : -1; }

// Single-device facade.
VELMORA_EXPORT int qorIECCreate(void) {
    // Holds 0 after success, or -1 when addDevice refused; the facade calls that follow then fail
    // their device check.
    facadeDevice = qorAddDevice2("Device1");
    return 0;
}
VELMORA_EXPORT int qorIECInit(void) {
    qorInit();
    return qorStartDevice(facadeDevice);
}
VELMORA_EXPORT int qorIECInit2(void) {
    facadeDevice = qorAddDevice("Device1");
    qorInit();
    return qorStartDevice(facadeDevice);
}
VELMORA_EXPORT int qorIECDown(void) { return qorDown(); }
VELMORA_EXPORT int qorIECChangeRTUMode(int mode) { return qorChangeRedMode(mode); }
VELMORA_EXPORT int qorIECGetNumofParams(void) { return 25; }
VELMORA_EXPORT int qorIECGetParamName(int, char *) { return 0; }
VELMORA_EXPORT int qorIECGetRTUStatus(void) {
    // Read once so that the index that was checked is also the one used below.
    const int dev = facadeDevice;
    if (!validDevice(dev) || !_Devices[dev].connected)
        return 0;
    // 0 is not connected, 10 is a TCP connection on which data transfer has not been started, and
    // 100 is a started link.
    return _Devices[dev].online ? 100 : 10;
}
VELMORA_EXPORT int qorIECSetParam(const char *name, const char *value) {
    struct Alias {
        const char *from;
        const char *to;
    };
    // Translates the facade's names into those of kDeviceParams, for example "IP" to "RTUIP" and
    // "ID" to "RTUID". Names found neither here nor in kOwn are ignored with 0.
    static constexpr std::array<Alias, 21> kAliases{{
        {"TCPPort", "TCPIPPort"}, {"IP", "RTUIP"}, {"MasterID", "MasterAddress"}, {"ID", "RTUID"},
        {"GITParam", "GIPeriod"}, {"CITParam", "CIPeriod"}, {"KParam", "K"}, {"NParam", "N"},
        {"WParam", "W"}, {"T0Param", "T0"}, {"T1Param", "T1"}, {"T2Param", "T2"}, {"T3Param", "T3"},
        {"SBOTimeout", "SBOTimeout"}, {"CmdDefualtMode", "CmdDefualtMode"}, {"Timeout", "Timeout"},
        {"TCPIPPort", "TCPIPPort"}, {"RTUIP", "RTUIP"}, {"MasterAddress", "MasterAddress"}, {"RTUID", "RTUID"},
        {"DiagMode", "DiagMode"},
    }};
    static constexpr std::array<const char *, 5> kOwn{"GIPeriod", "CIPeriod", "TSPeriod", "FCNTPeriod", "Enable"};
    if (!name)
        return 0;
    for (const Alias &a : kAliases)
        if (!std::strcmp(a.from, name))
            return qorSetDeviceParam(facadeDevice, a.to, value);
    for (const char *own : kOwn)
        if (!std::strcmp(own, name))
            return qorSetDeviceParam(facadeDevice, own, value);
    return 0;
}
VELMORA_EXPORT int qorIECAddTag(int type, int address, int, double init) {
    // The type is an internal code here, since qorAddTag does not translate kernel codes. The
    // unnamed third argument is not used.
    return qorAddTag(facadeDevice, type, address, init);
}
VELMORA_EXPORT int qorIECReadTag(int tag, double *value, int *quality, int *time) {
    return qorReadTag2(facadeDevice, tag, value, quality, time);
}
VELMORA_EXPORT int qorIECReadTagwithTime(int tag, double *value, int *quality, int *time) {
    // The facade takes quality before time, but qorReadTagwithTime takes time first. Both are int
    // pointers, so the compiler would not notice a mix-up.
    return qorReadTagwithTime(facadeDevice, tag, value, time, quality);
}
VELMORA_EXPORT int qorIECWriteTag(int tag, double value, int qualifier) {
    return qorWriteTag2(facadeDevice, tag, value, qualifier);
}
VELMORA_EXPORT int qorIECSendGI(void) { return qorSendGI(facadeDevice); }
VELMORA_EXPORT int qorIECSendCI(void) { return qorSendCI(facadeDevice); }
VELMORA_EXPORT int qorIECSendClockSynch(void) { return qorSendClockSynch(facadeDevice); }
VELMORA_EXPORT int qorIECSendFreezCounters(void) { return qorSendFreezCounters(facadeDevice); }
VELMORA_EXPORT int qorIECGetDeviceStatus(void) { return qorGetDeviceStatus(facadeDevice); }
