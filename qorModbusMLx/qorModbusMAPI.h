// Internal tables and operations of the Modbus master library, shared by its plug-in functions
// (qorModbusMAPI.cpp) and its polling thread (qorModbusMPoll.cpp). Nothing here is exported.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace mm {

constexpr int kMaxBlocks = 64;       // _BlockList
constexpr int kMaxDevices = 32;      // _DeviceList
constexpr int kMaxTags = 1024;       // _TagObjList
constexpr int kBlockNameLen = 32;    // 31 characters and the terminator
constexpr int kTagNameLen = 64;      // 63 characters
constexpr int kBlockIpLen = 20;      // 19 characters
constexpr int kDeviceIpLen = 16;     // 15 characters: a dotted IPv4 address
constexpr int kPortNameLen = 32;     // COMPortName, 31 characters
constexpr int kWakeUpTextLen = 256;  // WakeUpString, 255 characters
constexpr int kMaxWakeUp = 32;       // bytes of the wake-up sequence
constexpr int kOldCmdBytes = 256;    // data bytes of the largest write request (246) fit
constexpr int kSendFrame = 512;
constexpr int kGetFrame = 1024;
constexpr int kSysKind = 100;

enum PhysicalLayer { kRS232 = 1, kTCP = 2, kRS485 = 3, kRS422 = 4 };

struct ModbusBlockstruct {
    char name[kBlockNameLen];
    int SlaveID;
    int Type;
    int StartAdd;
    int firstTag;  // -1 until the block's first tag is registered
    int tagCount;  // tags registered for this block
    char ip[kBlockIpLen];
    int Count;
    int Wait;
    int fc;
    int device;
    int AnsLen;
    uint8_t OldCmdBytes[kOldCmdBytes];
    bool oldValid;  // OldCmdBytes hold what the slave holds: all 0 at load, then the last acknowledged
    uint8_t pendingBytes[kOldCmdBytes];  // data bytes of the write in flight
    int pendingLen;
};

struct ModbusDevice {
    int slave;
    int hasStatus;
    int onlineTag;  // status tags: -1 when absent
    int sendTag;
    int recTag;
    int pollTag;
    int lastPoll;
    int sendErr;
    int recErr;
    int sock;
    char ip[kDeviceIpLen];
    int connected;
};

struct ModbusTag {
    char block[kBlockNameLen];
    char full[kTagNameLen];
    int address;
    double value;  // guarded by qorMutex
};

struct Settings {
    int physicalLayer = kRS232;
    int port = 1;  // index: COMPort - 1
    int baud = 9600;
    int dataBits = 8;
    int stopBits = 0;
    int parity = 0;
    int tcpPort = 502;
    int contPoll = 1;
    int diagMode = 0;
    int writeByChange = 1;
    char portName[kPortNameLen] = "";
    char wakeUpText[kWakeUpTextLen] = "";
    uint8_t wakeUp[kMaxWakeUp] = {};
    int wakeUpLen = 0;
};

extern Settings gSet;
extern ModbusBlockstruct _BlockList[kMaxBlocks];
extern int _Blockindex;
extern ModbusDevice _DeviceList[kMaxDevices];
extern int _DeviceIndex;
extern ModbusTag _TagObjList[kMaxTags];
extern int _TagIndex;
extern std::mutex qorMutex;
extern std::atomic<int> gRun;
extern uint8_t _SendFrame[kSendFrame];
extern uint8_t _GetFrame[kGetFrame];

inline bool isTcp() { return gSet.physicalLayer == kTCP; }

// Kind table: function code and registers per tag of block kinds 1..18, 0 for others.
int MapModbusType(int code);
bool isWriteKind(int code);

// Tag values under qorMutex.
double tagValue(int tag);
void setTagValue(int tag, double v);
void addToTag(int tag, double step);  // counter: + step, back to 0.0 above 10000.0
void UpdateModbusTag(int block, int address, double value);

// Polling thread (qorModbusMPoll.cpp).
void *ModbusM_Proc(void *);
int Gen_ReadFrameRS232(int block);
int Gen_ReadFrameTCP(int block);
// What the check of an answer found.
constexpr int kAnswerTaken = 0;    // valid: decoded, or the write acknowledged
constexpr int kAnswerForeign = 1;  // whole, but of another slave address or function code: nothing stored
constexpr int kAnswerBad = -1;     // damaged or not the answer to the request in flight
// Checks an answer of the expected length against the request in flight and decodes it.
int AnalysReciveFrame(const uint8_t *frame, int length, int block, int physicalLayer);
extern uint16_t gTransaction;  // of the TCP request in flight
// Closes the sockets (TCP) or the serial port; the last close result.
int closeTransports();

// Clears every table and setting (tests and fuzz targets start from a load state).
void resetForTest();

}  // namespace mm
