// Declarations shared by the units of the IEC 60870-5-101/104 slave (plug-in, event store,
// rings, link layers, application layer); nothing here is exported from the library.
#pragma once

#include <cstdint>
#include <mutex>

// Capacity of the point table: the largest number of tags one slave instance serves.
constexpr int kMaxIecTags = 10240;

enum IecTagType : int32_t {
    IEC_DI = 1, IEC_DO = 2, IEC_AI = 3, IEC_AO = 4, IEC_CNT = 5, IEC_FI = 6, IEC_FO = 7, IEC_DPI = 8,
    IEC_DPO = 9, IEC_DIS = 10, IEC_AIS = 11, IEC_CNTS = 12, IEC_FIS = 13, IEC_DPIS = 14, IEC_SYS = 15,
};

// A select that outlived its 60 s: an execute after it is refused.
constexpr int32_t kSelectExpired = 2;

struct IECTagStruct {
    int32_t IOA;
    int32_t type;
    double value;
    int32_t eventFlag;
    int32_t Selected;  // 0, 1 selected, kSelectExpired
    int32_t selectTime;
    int32_t pulseDuration;
    int32_t pulseStart;
    double frozenValue;
    int32_t valueTime;
    int32_t frozenTime;
    int32_t linkedQuality;  // index of the quality tag, 0 = none
    int32_t quality;
    int32_t isQualityTag;
    int16_t sentFlag;
};

// The point table and the lock that guards every field of it between the kernel's thread and
// the protocol thread.
extern IECTagStruct IECTagList[kMaxIecTags];
extern int IECTagListSize;
extern std::mutex IECTagLock;

struct IecSlaveParams {
    int physicalLayer = 4;
    int comPort = 0;  // index (parameter value - 1)
    int baudRate = 19200;
    int slaveAddress = 4;
    char masterIp[64] = "";
    int tcpPort = 2404;
    int masterAddress = 1;
    char localIp[64] = "127.0.0.1";
    int scanTimeMs = 100;
    int laz = 1;
    int cotz = 2;
    int caoaz = 1;
    int ioz = 3;
    bool balanced = false;
    int k = 12, w = 8;
    int t0 = 30, t1 = 15, t2 = 10, t3 = 20;
    int n = 32767;
    int autoCntSend = 0;
    int diagMode = 0;
    char comPortName[256] = "";
    int useUtc = 0;
    int useFlash = 0;
    char bufferPath[256] = "";
    int bufferFlushMin = 2;
    char pstn[4][32] = {};
};
extern IecSlaveParams IecParams;

// Seconds of the wall clock from since to now; a clock set back restarts the span from now.
int elapsedSince(int now, int *since);
int nowSec();

// Master-online tag (sys tag with IOA 1): set by the link layers.
void setMasterOnline(double v);
// The clock was set: every supervision time restarts from now.
void clockWasSet();

// Frame rings between the layers (all used by the protocol thread only).
int App2DLL_Insert2List(const uint8_t *asdu, int len);
int App2DLL_ReadFromList(uint8_t *out, int *len);
int App2DLL_HasNewData();
int App2DLL_Count();
constexpr int kApp2DLLSlots = 50;
constexpr int kApp2DLLFrame = 2048;
int DLL2App_Insert2List(const uint8_t *data, int offset, int len, int kind);
int DLL2App_ReadFromList(uint8_t *out, int *len, int *kind);
int DLL2App_HasNewData();
constexpr int kDLL2AppFrame = 1023;
int DLL2Phy_Insert2List(const uint8_t *frame, int len);
int DLL2Phy_ReadFromList(uint8_t *out, int *len);
int DLL2Phy_HasNewData();
constexpr int kDLL2PhyFrame = 2048;
int Phy2DLL_Insert2List(const uint8_t *bytes, int len);
int Phy2DLL_ReadFromList(uint8_t *out, int *count);
int Phy2DLL_HasNewData();
constexpr int kPhy2DLLBytes = 2047;
void resetLayerRings();

// Event store (qorEventBuffer.cpp): kinds in the order of their files' flush.
enum class EventKind { AI = 0, DI = 1, DPI = 2, FI = 3 };
constexpr int kEventKinds = 4;
struct IECEventStruct {
    int32_t IOA;
    double value;
    int32_t time;
    int32_t quality;
};
int eventInsert(EventKind k, int ioa, double value, int time, int quality);
bool eventRead(EventKind k, IECEventStruct *out);
int eventHasNewData(EventKind k);
int eventWaiting(EventKind k);
void eventClear(EventKind k);
// File name of a kind's event file below the prefix, or "" when the prefix is refused.
bool eventFilePath(EventKind k, const char *prefix, char *out, int size);
int eventLoad(EventKind k, int use, const char *prefix);
int eventFlush(EventKind k, int use, const char *prefix);

// Application layer (qorIEC8705SlaveAPP.cpp).
void APP_Init(int cotSize, int caSize, int commonAddress, int ioaSize, int originator, int autoCntSend, bool is101);
void App_RunFSM(const uint8_t *asdu, int len, int kind);
void App_RunFSM104(const uint8_t *asdu, int len);
void App_Run_BackGroudTask();
void App_SendEndOfInit();
void App_Reset();  // a new connection: no interrogation runs
bool App_Busy();  // an interrogation runs
void App_PulseSweep();
void App_SelectSweep();

// Link layers (qorIEC8705SlaveDLL.cpp).
void DLL_Init104();
void DLLReconnect104();
void DatalinkLayer104();
void DLL_RunFSM104(const uint8_t *apdu, int n);
int IsDLIsInitialized();
int DriverIsBlocked();
int GetRequetToCloseConnection();
void ResetRequetToCloseConnection();
void DLL_ClockWasSet104();

void DLL_Init101();
void DatalinkLayer101();
void DLL_InsertData(const uint8_t *bytes, int n);
void DLL_RunFSM(int linkAddress);
int IsDLIsInitialized101();
