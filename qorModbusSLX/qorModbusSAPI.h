// Internal tables and operations of the Modbus slave library, shared by its plug-in functions
// (qorModbusSAPI.cpp) and its request handling (qorModbusSProc.cpp). Nothing here is exported.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ms {

constexpr int kTableSize = 10000;    // Modbus addresses 0..9999 of each data area
constexpr int kSysTableSize = 10;    // _ModbusSYStable
constexpr int kTagNameLen = 128;     // 127 characters
constexpr int kPortNameLen = 32;     // COMPortName, 31 characters
constexpr int kRequestBuffer = 512;
constexpr int kAnswerBuffer = 2048;

enum PhysicalLayer { kRS232 = 1, kRS485 = 2, kRS422 = 3, kTCP = 4 };

struct ModbusSlaveEntry {
    char name[kTagNameLen];
    int type;
    double value;
};

struct Settings {
    int physicalLayer = kRS232;
    int protocol = 1;
    int port = 1;  // index: COMPort - 1
    int baud = 0;
    int dataBits = 8;
    int stopBits = 1;
    int parity = 0;
    int flowControl = 0;
    int comMode = 0;
    int tcpPort = 502;
    int slaveAddress = 1;
    int scanTime = 100;  // PhysicalLayerScanTime, ms
    int timeOut = 20;    // s
    int diagMode = 0;
    char portName[kPortNameLen] = "";
};

extern Settings gSet;
// The four data areas; every access holds gTableMutex, so a value is never seen half-written.
extern ModbusSlaveEntry _ModbusDItable[kTableSize];
extern ModbusSlaveEntry _ModbusDOtable[kTableSize];
extern ModbusSlaveEntry _ModbusAItable[kTableSize];
extern ModbusSlaveEntry _ModbusAOtable[kTableSize];
extern std::atomic<int> _ModbusSYStable[kSysTableSize];
extern std::mutex gTableMutex;
extern std::atomic<int> gRun;

int GenarateModbusRTUAnswer(const uint8_t *request, int length, uint8_t *answer);
int GenarateModbusTCPAnswer(const uint8_t *request, int length, uint8_t *answer);
// Answers every whole TCP request in request[0..have-1], in order, through send; returns the
// count of bytes kept at the start of request (an incomplete next request).
int answerTcpRequests(uint8_t *request, int have, uint8_t *answer, void (*send)(const uint8_t *, int));

void *ModbusS_ProcSerial(void *);
void *ModbusS_ProcTCP(void *);
// Closes what the thread opened (serial port, server and client sockets).
void closeTransports();

// Clears every table and setting (tests and fuzz targets start from a load state).
void resetForTest();

}  // namespace ms
