// The IEC 60870-5-101 master's device record and the steps its worker thread runs: the plug-in
// functions (iec101m_plugin.cpp), the FT1.2 primary-station link (iec101m_link.cpp) and the
// application layer with scheduler and tag update (iec101m_app.cpp). Internal to the library
// and its tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "iecm_app.h"
#include "iecm_rings.h"
#include "rings.h"

namespace iec101m {

constexpr int kMaxTags = 1024;      // tags of the one device
constexpr int kSystemTags = iecm::kSystemTags;
constexpr int kMaxDevices = 1;      // the library serves one outstation
constexpr int kPortNameSize = 32;
constexpr int kReadChunk = 300;     // bytes read from the port per cycle
constexpr int kCountLimit = 32000;  // GI, CI and clock-sync counts restart at 1 above it
constexpr int kRestartDelay = 5;    // seconds between start-up requests of a link that is not reset

// Kernel type codes this library keeps.
enum KernelCode : int { kSys = 1, kDi = 2, kAi = 3, kFi = 4, kDpi = 5, kLi = 6, kCnt = 7 };

struct IECMasterTag {
    int32_t ioa;
    int32_t type;
    std::atomic<double> value;
    std::atomic<int32_t> quality;
};

struct IECMasterDevice : iecm::MasterDeviceCore<50, 32> {
    int RTUAddress;
    int _COTSize;
    int _ASDUAddSize;
    int originator;
    int ioaSize;
    int LAZ;
    int Class1Period, Class2Period;
    int LinkAddress;
    int DisconnectTime;
    int SendLinkStatusPeriod;
    int32_t lastClass1, lastClass2;
    IECMasterTag tags[kMaxTags];
    std::atomic<int> tagCount;
    int GIPeriod, CIPeriod;
    int32_t lastGI, lastCI;
    std::atomic<int> linkUp;
};

extern IECMasterDevice _Devices[kMaxDevices];
extern std::atomic<int> _DeviceNum;
extern std::atomic<int> runFlag;
extern int comPort;
extern char comPortName[kPortNameSize];
extern int baudRate;
extern int balancedMode;
extern int diagMode;

void resetState();
void workerStart();
void workerCycle();
void writeSystemTag(IECMasterDevice &d, int ioa, double value);

// Link.
void DLL_Init(int mode, int laz, int linkAddress);
void PhysicalLayer101();
void DatalinkLayer101();
void DLLReinit();
// Runs the receive state machine over bytes from the line and acts on each accepted frame.
void DLL_RunFSM(const uint8_t *bytes, int n);
void resetLink();
int linkState();  // _DLL_State
int currentFcb();

// Application.
void ApplicationLayer101();
void ApplicationService104_RunFSM(int device, const uint8_t *asdu, int len);
void MasterLayer101();
void UpdateTags();
int GetTagHandle(int device, int type, int ioa);
void ApplicationService104_SendGI(int device);
void ApplicationService104_SendCI(int device);
void ApplicationService104_SendClockSynch(int device);
void resetScheduler();

}  // namespace iec101m
