// Internal interface of the DNP3 master library: the parameters, the tag store, the command and
// result rings, the application layer, the response parser and the worker, as the units of the
// library (and its tests) see each other. Only the plug-in functions are exported.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace dnpm {

// ---- Parameters --------------------------------------------------------------------------

constexpr int kParamCount = 36;
constexpr int kIpText = 20;        // "RTUIP", "RTUIPR": 19 characters
constexpr int kIfText = 64;        // "LANInterfaceName", "LANInterfaceNameR": 63 characters
constexpr int kNameText = 32;      // "RTUName": 31 characters
constexpr int kSqlText = 128;      // "SQLDatabase": 127 characters
constexpr int kLayerText = 16;     // "RS232" / "TCP"

struct Params {
    bool serial = false;           // "PhysicalLayer" RS232
    int serialPort = 1;            // 0-based port number ("SerialPort" n is port n - 1)
    int baudRate = 9600;
    int tcpPort = 20000;
    int masterId = 1;
    int linkStatus = 60;
    int rbePeriod = 0;             // seconds
    int ipPeriod = 0;              // minutes; -1 also none at start-up
    int tsPeriod = 0;              // minutes; -1 also none at start-up
    int enableUnsolicited = 0;
    int rtuId = 3;
    char rtuIp[kIpText] = "";
    int timeOut = 15;
    std::atomic<int> defaultCommand{1};  // 1 direct operate, 2 select before operate
    int fcntPeriod = 0;            // minutes
    int classPeriod[4] = {0, 0, 0, 0};   // seconds
    int useUtc = 0;
    std::atomic<int> enableLogging{0};
    char sqlDatabase[kSqlText] = "";
    int g12OnTime = 1000;
    int g12OffTime = 0;
    int g12Count = 1;
    int enableRedundancy = 0;
    int tryCountR = 5;
    char physicalLayerR[kLayerText] = "TCP";
    int serialPortR = 1;
    int baudRateR = 9600;
    int tcpPortR = 20000;
    char rtuIpR[kIpText] = "";
    char lanIf[kIfText] = "";
    char lanIfR[kIfText] = "";
    char rtuName[kNameText] = "";
    int physicalLayerScanTime = 100;
    int appFrameSize = 4096;
    int confirmTimeOut = 5;
    int sboTimeout = 5;
    std::atomic<int> dnpLog{0};
};
extern Params P;

// ---- Tag store ---------------------------------------------------------------------------

constexpr int kMaxTags = 1000;     // tags of one instance
constexpr int kEventSlots = 256;   // change events kept per tag until qorReadTagwithTime
constexpr int kTagNameText = 68;   // 67 characters

struct TagEvent {
    double value;
    int32_t flags;
    int32_t hasTime;
    int32_t seconds;
    int16_t ms;
};

struct DnpMasterTag {
    int32_t dnpIndex;
    int32_t type;
    double value;
    uint32_t cmdParam;
    int32_t flagA;
    int32_t timeFlag;
    int32_t cmdStatusFlag;
    int32_t statusComp;
    int32_t timeComp;
    int32_t cmdLink;
    char name[kTagNameText];
    uint32_t seconds;
    uint16_t ms;
    TagEvent events[kEventSlots];
    int32_t evWrite;
    int32_t evRead;
};

enum TagType : int {
    kBinaryInput = 1, kBinaryOutputStatus = 2, kBinaryCommand = 3, kCounter = 4, kAnalogInput = 5,
    kAnalogOutputStatus = 6, kAnalogCommand = 7, kFloatInput = 8, kDoubleBit = 9, kSystem = 10,
    kFrozenCounter = 33, kFloatCommand = 36, kFloatOutputStatus = 37,
};

// System commands (the point index of a type-10 tag).
constexpr int kSysConnection = 1;
constexpr int kSysCrobStatus = 28;
constexpr int kSysAobStatus = 44;
constexpr int kSysSlots = 45;      // command numbers 1..44

extern DnpMasterTag Tags[kMaxTags];
extern int TagCount;               // registered tags
extern int SysTag[kSysSlots];      // handle per system command, -1 none
extern std::atomic<int> CrobDnpIndex;
extern std::atomic<int> G41DnpIndex;
// Guards the tag store and the command rings against the kernel's thread and the worker.
extern std::recursive_mutex Lock;

bool validHandle(int handle);
// Seconds of the wall clock since then; a step backwards restarts the timer from now.
int elapsedSince(int &timer);

// ---- Command rings and control results ---------------------------------------------------

enum Kind : int {
    kIntegrity = 1, kTimeSync = 2, kEventPoll = 3, kReadClass = 4, kFreeze = 5, kEnableUnsol = 7,
    kDisableUnsol = 8, kDobDirect = 9, kAobDirect = 10, kDobSelect = 11, kAobSelect = 12,
    kDobsDirect = 13, kAobsDirect = 14, kDobsSelect = 15, kAobsSelect = 16, kFobsDirect = 17,
    kFobsSelect = 18, kFobDirect = 19, kFobSelect = 20, kCrobSelect = 21, kCrobOperate = 22,
    kCrobDirect = 23,
};

struct Command {
    int32_t kind;
    int32_t index;
    double value;
    uint32_t param;
};

constexpr int kCommandSlots = 32;  // 31 pending commands per ring
constexpr int kResultSlots = 128;  // 127 pending control results

// Scheduler and interface requests: dropped when one of the same kind and value is pending.
// 0 queued or dropped as a duplicate, -1 the ring is full.
int APP_SendCommand(int kind, int index, double value, uint32_t param);
// Tag writes and interface controls. 0, or -1 when the ring is full.
int APP_SendCommandProcessTags(int kind, int index, double value, uint32_t param);
int API_APP_Q_HasData();
int API_APP_Q_PT_HasData();
bool takeCommand(bool processTags, Command *out);

int APP_DOBF_Q_Add2Q(int group, int index, int status);
int APP_DOBF_Q_HasData();
int APP_DOBF_Q_ReadFromQ(int *group, int *index, int *status);

// ---- Application layer -------------------------------------------------------------------

void AppInit();
void SetSBOTimeout(int seconds);
void AppSetTimeOut(int seconds);
void SetG12Param(int onMs, int offMs, int count);
void ResetApplicationState();
void RestInitialIntegrityPollCompleted();
// Builds and queues the request of one command; returns its length, 0 when nothing was sent.
int APP_Main_Proc(int kind, int index, double value, uint32_t param);
// Builds the request bytes only (no state, no sequence number taken); returns the length.
int BuildRequest(const Command &c, int seq, uint8_t *out, int room);
void SenAppACKSO(int seq);
void SenAppACKUNSO(int seq);
void APPSendIP();
void ApplicationLayer();
int Application_InsertData(const uint8_t *fragment, int len, int source);
void APPlication_FSM();
// Echo checks of the parser: obj points at the two-byte index of the echo's first object,
// size is that object's length (index included).
void EchoCheckG12(const uint8_t *obj, int size);
void EchoCheckG41(int variation, const uint8_t *obj, int size);

struct AppStateView {
    int soState;          // 1 idle, 2 waiting, 3 collecting
    int unsoState;        // 1 waiting for first data, 2 first unsolicited, 3 idle
    int seq;              // next request sequence number
    int expectedSeq;      // sequence number of the request being answered
    int dobLastCmd;
    int aobLastCmd;
    int guardOpen;
};
AppStateView AppState();

extern std::atomic<int> InitialIntegrityPollCompleted;
extern int UtcLocalDiff;

// ---- Response parser ---------------------------------------------------------------------

struct APP_DNP_Queue_Struct {
    int32_t group;
    double value;
    uint8_t variation;
    uint8_t flags;
    int32_t index;
    uint32_t seconds;
    uint16_t ms;
};
constexpr int kPointSlots = 10000;  // parsed points between two tag updates

int DNP3ReadObjects(const uint8_t *fragment, int len);
int DNP3ReadIIN(const uint8_t *fragment, int len);
int APP_API_Q_HasData();
int APP_API_Q_ReadFromQ(APP_DNP_Queue_Struct *out);
extern std::atomic<int> IIN1, IIN2;
extern int64_t LatestCTO;

// ---- Tag updates -------------------------------------------------------------------------

int Map2DNPType(int group, int variation);
void UpdateTags();

// ---- Worker ------------------------------------------------------------------------------

extern std::atomic<int> RTUState;
extern std::atomic<int> ActiveChannel;
extern std::atomic<int> RequestedStatus;
extern std::atomic<int> MainThreadRun;
extern char ActiveRTUIP[kIpText];
extern int ActiveTCPPort;
extern char ActiveLANInterfaceName[kIfText];
extern int CheckingLANInterfaceEnable;
extern char TracePath[256];
extern int Timers[8];  // integrity, time sync, freeze, event, class 0..3 (seconds)
enum TimerSlot { kTimerIP = 0, kTimerTS = 1, kTimerFCNT = 2, kTimerRBE = 3, kTimerClass0 = 4 };

void MasterTasks();
void TcpPass();     // one pass of the TCP worker without its sleep
void SerialPass();  // one pass of the serial worker without its sleep
void StartSerialWorker();  // state as the serial worker sets it when it starts
bool startWorker();
int CkeckLinuxLanConnection();
// 1 when the interface name is up and running (SIOCGIFFLAGS); names that do not fit count as down.
int InterfaceUpAndRunning(const char *name);

// Bytes between the layers (the worker's rings).
int Phy2DLL_Insert(const void *bytes, int len);
int DLL2Phy_Read(void *out, int *len);
int Transport2App_Read(void *out, int *len);
int App2Transport_Insert(const void *fragment, int len);
int App2Transport_Read(void *out, int *len);
int Transport2DLL_Read(void *out, int *len);
void DataLinkLayer();
void DataLinkLayer2();
void TransportLayer();
void TransportLayer2();
void ResetRingsForTest();

// Everything back to the state at load (tests and fuzzing only).
void ResetForTest();
void ResetApplicationForTest();
void ResetParserForTest();
void ResetWorkerForTest();
// Stops the worker threads and waits (at most a second) until they returned.
bool WaitWorkersStopped();
int GetDNP3Data(int group, int variation, int qualifier, const uint8_t *f, int len, int pos);

}  // namespace dnpm
