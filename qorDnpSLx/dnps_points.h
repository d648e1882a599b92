// The outstation's point table, command list and parameters, shared by the plug-in functions
// (kernel thread), the worker and the application layer. Point fields are read and written
// under qorMutex.
#pragma once

#include <cstdint>
#include <mutex>

namespace dnps {

constexpr int kMaxTags = 10240;       // points and companions of one driver instance
constexpr int kMaxCommandTags = 256;  // command targets (types 3, 7, 12)
constexpr int kNoLink = -1;

// Type codes passed to qorAddTag.
enum DnpsTagType : int {
    kTypeDI = 1,
    kTypeDO = 2,
    kTypeBinaryCommand = 3,
    kTypeCNT = 4,
    kTypeAI = 5,
    kTypeAO = 6,
    kTypeAnalogCommand = 7,
    kTypeFI = 8,
    kTypeDPI = 9,
    kTypeSystem = 10,
    kTypeFloatCommand = 12,
    kTypeStatusDI = 13,
    kTypeStatusDO = 14,
    kTypeStatusCNT = 15,
    kTypeStatusAI = 16,
    kTypeStatusDPI = 18,
    kTypeStatusFI = 19,
};

struct DnpTagStruct {
    int32_t address;
    int32_t type;
    int32_t cls;          // 0 no events, 1..3
    double value;
    int64_t time;         // ms since 1970 of the last write
    int32_t flags;        // DNP3 flag octet, 1 = online
    double frozenValue;
    int64_t freezeTime;
    int32_t statusLink;   // point: position of its status companion, kNoLink for none
    int32_t pointLink;    // companion: position of its point
    int32_t isStatus;     // 1 in a companion linked to its point
};

struct DnpTagStructCmd {
    int32_t address;
    int32_t type;
    double outputValue;
    int32_t selected;
    int64_t selectTime;
    int32_t pulseCount;
    int64_t onTime;
    int64_t offTime;
    int64_t onPhaseStart;
    int64_t offPhaseStart;
    int32_t pulseActive;
    int32_t pulsesDone;
};

struct DnpsParams {
    int physicalLayer = 2;  // 1 serial, 2 TCP, 3 modem (runs as TCP)
    int comPort = 1;        // index of "/dev/ttyS%d"
    int baudRate = 9600;
    char masterIPAddress[20] = "";
    char tcpIpMode[20] = "";
    int slaveAddress = 4;
    int tcpIpPort = 20000;
    int masterAddress = 3;
    int physicalLayerScanTime = 20;  // ms
    int appFrameSize = 1900;
    int sboTimeoutMs = 5000;
    int noCommTimeout = 60;          // s, 0 never
    int sendUnsolicitedAtStartup = 0;
    int unsolicitedSendRetries = 0;
    int confirmationTimeout = 10000; // ms
    int useLocalTime = 1;
    int diagMode = 0;
    int aiInUnsolicited = 1;
    int diVariation = 2;
    int diEventVariation = 2;
    int aiVariation = 4;
    int aiEventVariation = 4;
    int fiVariation = 5;
    int fiEventVariation = 7;
    int dpiVariation = 2;
    int dpiEventVariation = 2;
    int cntVariation = 1;
    int cntEventVariation = 1;
    int cntfVariation = 1;
    int cntefVariation = 1;
    char comPortName[32] = "";
    int clockValidPeriod = 0;
    int dllAckConfirmation = 0;
    int closeTripOperation = 0;
    int dllAckConfirmationTimeout = 2000;
};

extern DnpTagStruct _TagObjList[kMaxTags];
extern int _DnpTagIndex;
extern DnpTagStructCmd _TagObjListCmd[kMaxCommandTags];
extern int _DnpTagIndexCmd;
extern int _MasterOnlineIndex;
extern DnpsParams Params;
extern int _UTCLocalDiff;  // read once at start
extern std::mutex qorMutex;
extern std::mutex qorMutexInternal;

// Links every status companion to its point (at start, before the worker runs).
void LinkStatusTags();
// Sets a tag's value from the worker (master-online tag, commands), under qorMutex.
void SetTagValue(int handle, double value);

// Start-up and stop of the worker and its physical layer (dnps_worker.cpp).
int StartDriver();
void StopDriver();

}  // namespace dnps
