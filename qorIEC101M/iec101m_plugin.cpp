// The IEC 101 master's plug-in interface: exported functions, driver and device parameters,
// the single device, tags and system tags, opening the serial port and the worker thread.
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "iec101m.h"
#include "iecm_plugin.h"
#include "qortime.h"
#include "serial.h"
#include "velmora/export.h"

namespace iec101m {

// Settings come first: the exported setters store them in these globals and in device 0, then
// qorInit opens the port and starts the worker. The worker hands the link settings to the link
// layer once and from then on runs the layers on device 0 in a loop, sharing its tag array with
// the exported tag calls. A device has to be added before its parameters and tags, because
// validDevice turns down every index while _DeviceNum is 0.
IECMasterDevice _Devices[kMaxDevices];
std::atomic<int> _DeviceNum{0};
std::atomic<int> runFlag{1};
int comPort = 0;
char comPortName[kPortNameSize] = {};
int baudRate = 9600;
int balancedMode = 1;
int diagMode = 0;

namespace {

// Pause before each cycle, and so the limit on polling: the link layer's rotation moves one of its
// four steps per idle cycle, so a Class1Period of 100 ms still gives a poll about every 400 ms at
// best.
constexpr int kCycleMs = 100;
int masterAddress = 1;  // kept, no effect
std::atomic<bool> threadStarted{false};

// The position is the index qorGetParamName takes. The array size must match the entries, since a
// surplus element would be a null name.
constexpr std::array<const char *, 6> kParamNames{"COMPort", "BalanceMode", "BaudRate", "MasterAddress", "DiagMode",
                                                  "COMPortName"};

// Ties a parameter name to the int member it sets, so a new device parameter needs a table row and
// no new branch in the setter.
struct DeviceParam {
    const char *name;
    int IECMasterDevice::*field;
};
constexpr std::array<DeviceParam, 11> kDeviceParams{{
    {"LAZ", &IECMasterDevice::LAZ},
    {"COTZ", &IECMasterDevice::_COTSize},
    {"CAOAZ", &IECMasterDevice::_ASDUAddSize},
    {"IOZ", &IECMasterDevice::ioaSize},
    {"GITParam", &IECMasterDevice::GIPeriod},
    {"CITParam", &IECMasterDevice::CIPeriod},
    {"Class1Period", &IECMasterDevice::Class1Period},
    {"Class2Period", &IECMasterDevice::Class2Period},
    {"LinkAddress", &IECMasterDevice::LinkAddress},
    {"DisconnectTime", &IECMasterDevice::DisconnectTime},
    {"SendLinkStatusPeriod", &IECMasterDevice::SendLinkStatusPeriod},
}};

bool validDevice(int device) { return device >= 0 && device < _DeviceNum && device < kMaxDevices; }
bool validHandle(int handle) { return handle >= 0 && handle < kMaxTags; }

// Kernel codes whose values come from the outstation; the logic's writes leave them alone.
bool monitored(int code) { return code >= kDi && code <= kCnt; }

void *IECS_Proc_101(void *) {
    workerStart();
    while (runFlag) {
        usleep(kCycleMs * 1000);
        workerCycle();
    }
    return nullptr;
}

}  // namespace

void writeSystemTag(IECMasterDevice &d, int ioa, double value) { iecm::writeSystemTag(d, ioa, value); }

// Rebuilds the devices in place, so no worker may be running on them meanwhile. System tag handles
// become -1 because 0 is a valid handle, that of the first tag added.
void resetState() {
    runFlag = 0;
    for (IECMasterDevice &d : _Devices) {
        d.~IECMasterDevice();
        new (&d) IECMasterDevice();
        for (int &h : d.systemTags)
            h = -1;
    }
    _DeviceNum = 0;
    runFlag = 1;
    comPort = 0;
    comPortName[0] = 0;
    baudRate = 9600;
    balancedMode = 1;
    masterAddress = 1;
    diagMode = 0;
    resetLink();
}

// The link layer keeps its own copy of the mode, LAZ and LinkAddress from here on; setting them
// later has no effect on the running link. The poll timers start at the present time, so the first
// class 1 and 2 polls wait a full period. lastClass1 and lastClass2 count milliseconds, lastGI
// seconds.
void workerStart() {
    IECMasterDevice &d = _Devices[0];
    DLL_Init(balancedMode, d.LAZ, d.LinkAddress);
    resetScheduler();
    d.lastClass1 = qorgetTime();
    d.lastClass2 = qorgetTime();
    d.lastGI = qorgetTimeSec();
}

// The order lets bytes read from the port pass through the link and application layers to the tags
// in one cycle. A frame the link layer queues leaves in the next cycle at the earliest, and later
// if bytes arrive then, as the physical layer writes only when it read nothing.
void workerCycle() {
    IECMasterDevice &d = _Devices[0];
    PhysicalLayer101();
    DatalinkLayer101();
    ApplicationLayer101();
    MasterLayer101();
    UpdateTags();
    writeSystemTag(d, 4, d.giCount);
    writeSystemTag(d, 5, d.ciCount);
}

}  // namespace iec101m

using namespace iec101m;

VELMORA_EXPORT int qorGetNumofParams(void) { return static_cast<int>(kParamNames.size()); }

VELMORA_EXPORT int qorGetParamName(int i, char *dst) { return iecm::copyTableName(kParamNames, i, dst); }

VELMORA_EXPORT int qorSetParamValueByName(const char *name, const char *value) {
    if (!name)
        return 0;
    const int v = iecm::parseDecimal(value);
    if (!strcasecmp(name, "COMPort")) {
        // The parameter counts ports from 1, the serial layer from 0: "2" gives comPort 1, which
        // is ttyS1.
        comPort = v - 1;
    } else if (!strcasecmp(name, "BalanceMode")) {
        balancedMode = v;
        std::printf("\n Set Balance Mode to %d", v);
    } else if (!strcasecmp(name, "BaudRate")) {
        baudRate = v;
    } else if (!strcasecmp(name, "MasterAddress")) {
        masterAddress = v;
    } else if (!strcasecmp(name, "DiagMode")) {
        diagMode = v;
    } else if (!strcasecmp(name, "COMPortName")) {
        // A longer name is cut to fit and stays terminated; a null value empties it.
        std::snprintf(comPortName, sizeof comPortName, "%s", value ? value : "");
    }
    return 0;
}

VELMORA_EXPORT int qorAddDevice(const char *text) {
    if (_DeviceNum >= kMaxDevices)
        return -1;
    _Devices[0].RTUAddress = iecm::parseDecimal(text);
    for (int &h : _Devices[0].systemTags)
        h = -1;
    // Set last, since this is what makes validDevice accept index 0.
    _DeviceNum = 1;
    return 0;
}

VELMORA_EXPORT int qorGetNumofDeviceParams(void) { return static_cast<int>(kDeviceParams.size()); }

VELMORA_EXPORT int qorGetDeviceParamName(int i, char *dst) {
    return iecm::copyTableName(kDeviceParams, i, dst, [](const DeviceParam &p) { return p.name; });
}

// Returns 0 even when the device or the name is unknown; such a call changes nothing.
VELMORA_EXPORT int qorSetDeviceParamValueByName(int device, const char *name, const char *value) {
    const int v = iecm::parseDecimal(value);
    std::printf("\n qorSetDeviceParamValueByName %s = %d", name ? name : "", v);
    if (device != 0 || !validDevice(device) || !name)
        return 0;
    for (const DeviceParam &p : kDeviceParams)
        if (!strcasecmp(p.name, name)) {
            _Devices[0].*p.field = v;
            if (!strcasecmp(name, "SendLinkStatusPeriod"))
                std::printf("\n SendLinkStatusPeriod = %d", v);
            break;
        }
    return 0;
}

// Returns the tag's index in the device's array as its handle, -2 for an unknown device or -1 when
// the array is full.
VELMORA_EXPORT int qorAddTag(int device, int type, int address, double init) {
    if (!validDevice(device))
        return -2;
    IECMasterDevice &d = _Devices[device];
    const int n = d.tagCount;
    if (n >= kMaxTags)
        return -1;
    IECMasterTag &t = d.tags[n];
    t.ioa = address;
    t.type = type;
    t.value = init;
    t.quality = 0;
    // The count is raised only after the entry is filled, so a loop up to tagCount finds no
    // half-written tag.
    d.tagCount = n + 1;
    // Lets the worker find a system tag by its address: if address 4 is added as the 13th tag,
    // systemTags[4] becomes 12 and giCount is written there. A second tag with the same address
    // takes over the slot; one outside the range is stored but gets no slot.
    if (type == kSys && address >= 0 && address < kSystemTags)
        d.systemTags[address] = n;
    return n;
}

VELMORA_EXPORT int qorAddTag2(int, int, int, double) { return 0; }

VELMORA_EXPORT int qorReadTag(int handle, double *value) { return iecm::readTagValue(_Devices[0], handle, value); }

// A write to a monitored tag is dropped but still returns 0; only a handle out of range gives -1.
VELMORA_EXPORT int qorWriteTag(int handle, double value) {
    if (!validHandle(handle))
        return -1;
    IECMasterTag &t = _Devices[0].tags[handle];
    if (!monitored(t.type))
        t.value = value;
    return 0;
}

VELMORA_EXPORT int qorChangeRedMode(int mode) { return mode; }

// Parameters must be set before this call. If the port can't be opened it returns 1 and no worker
// is started. The worker comes last so that its first cycle finds the port open and configured.
VELMORA_EXPORT int qorInit(void) {
    SerialSetMode(comPort, 0);
    if (SerialOpen(comPort, comPortName) < 0) {
        std::puts("Error in Opening Serial Port");
        return 1;
    }
    std::puts("\n Serial Port is opened . ");
    SerialSetSpeed(baudRate);
    SerialSetParam(2, 8, 1);
    SerialFlowControl(0);
    iecm::startWorkerOnce(threadStarted, runFlag, IECS_Proc_101);
    return 0;
}

// Only asks the worker to stop and doesn't wait: the flag is tested once per loop, so a sleep and
// a full cycle may still follow after this returns.
VELMORA_EXPORT int qorDown(void) {
    runFlag = 0;
    return 0;
}
