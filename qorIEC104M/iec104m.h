// The IEC 60870-5-104 master's device record and the steps its worker thread runs: the
// plug-in functions (iec104m_plugin.cpp), the APCI link (iec104m_link.cpp) and the application
// layer with scheduler and tag update (iec104m_app.cpp). Internal to the library and its tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "iec870_apci.h"
#include "iecm_app.h"
#include "iecm_rings.h"
#include "rings.h"

namespace iec104m {

constexpr int kMaxTags = 1024;        // tags of the one device
constexpr int kHistory = 256;         // time-tagged changes kept per tag
constexpr int kSystemTags = iecm::kSystemTags;
constexpr int kMaxDevices = 1;        // the library serves one outstation
constexpr int kNameSize = 32;
constexpr int kIpSize = 20;
constexpr int kReadChunk = 300;       // bytes read from the socket per cycle
constexpr int kCountLimit = 32000;    // GI, CI and clock-sync counts restart at 1 above it
// U-frames waiting for the socket: answers to the outstation's acts and our own STARTDT and
// TESTFR acts (one of each at a time). While it is full, receiving waits and so does a due act.
constexpr int kWaitingU = 4;

// Internal type codes.
enum TagCode : int {
    kSinglePoint = 1, kSingleCommand = 2, kMeasured = 3, kSetPointNormalised = 4, kCounter = 5,
    kShortFloat = 6, kSetPointFloat = 7, kDoublePoint = 8, kDoubleCommand = 9, kSystemTag = 10,
};

struct HistoryEntry {
    double value;
    int32_t quality;
    int32_t time;
};

struct IECMasterTag {
    int32_t ioa;
    int32_t type;
    std::atomic<double> value;
    std::atomic<int32_t> quality;
    std::atomic<int32_t> time;
    HistoryEntry history[kHistory];
    std::atomic<int32_t> historyWrite;
    std::atomic<int32_t> historyRead;
};

struct IECMasterDevice : iecm::MasterDeviceCore<5, 16> {
    char name[kNameSize];
    std::atomic<int> stopped;
    int T0, T1, T2, T3;
    int TCPIPPort;
    char RTUIP[kIpSize];
    int W, K, N;
    int RTUAddress;
    int MasterAddress;
    int Timeout;
    int Enable;
    int CmdDefualtMode;
    int socket;
    int32_t lastActivity;
    int SBOTimeout;
    std::atomic<int> connected;
    IECMasterTag tags[kMaxTags];
    std::atomic<int> tagCount;
    int GIPeriod, CIPeriod, FCNTPeriod;
    std::atomic<int32_t> lastGI, lastCI;
    // Link state. U-frames and the acknowledgement wait here rather than in DLL2Phy, which keeps
    // the I-frames: the physical step writes a waiting U-frame first, then an I-frame, then one
    // S-frame with the V(R) of that moment (it confirms every I-frame received before it).
    uint8_t waitingU[kWaitingU];
    int waitingUCount;
    bool ackWaiting;
    std::atomic<int> online;
    int32_t lastTestFR;
    int16_t testFRPending;
    std::atomic<int> VSNum, VRNum, ackNum;
    int32_t startDTTime;
    int closeRequest;
    iec870::ApduStream rx;
};

// Module state of the library.
extern IECMasterDevice _Devices[kMaxDevices];
extern std::atomic<int> _DeviceNum;
extern std::atomic<int> _RedStatus;
extern std::atomic<int> runFlag;
extern int driverPort;
extern int driverOriginator;
extern int diagMode;

// Returns the module state to what it is at load (no device, defaults).
void resetState();
// One cycle of the worker thread without its sleep.
void workerCycle();
void workerStart();

// Link (APCI).
void Connect2RTU104(int device);
void PhysicalLayer104(int device);
void DataLinkLayer104(int device);
// 0, or -1 when DLL2Phy has no room (then V(S) stays as it was).
int DataLinkService104(int device, const uint8_t *asdu, int len);
void DLL_RunFSM104(int device, const uint8_t *apdu, int len);
void closeConnection(int device);

// Application.
void ApplicationLayer104(int device);
void ApplicationService104_RunFSM(int device, const uint8_t *asdu, int len);
void ProcessLayer104(int device);
void UpdateTags();
int GetTagHandle(int device, int type, int ioa);
void ApplicationService104_SendGI(int device);
void ApplicationService104_SendCI(int device, int qcc);
void ApplicationService104_SendClockSynch(int device);
void sendCommand(int device, const iecm::CommandStruct &cmd);

}  // namespace iec104m
