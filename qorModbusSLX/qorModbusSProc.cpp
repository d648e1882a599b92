// Request handling of the Modbus slave: the eight function handlers, the RTU and TCP answers,
// and the serial and TCP threads that take requests and keep the master-online flag.
#include "qorModbusSAPI.h"

#include "mbframe.h"
#include "mbthread.h"
#include "qorsocket.h"
#include "qortime.h"
#include "serial.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace ms {

namespace {

using namespace velmora::modbus;

int gSerialFd = -1;
int gListenSock = -1;
int gClientSock = -1;
char gMasterIp[kIpTextSize];

// Every handler reads the PDU data at request[offset..length-1] (length excludes a CRC) and
// writes its answer data at answer[offset]; it returns the count of answer bytes after the
// function code, or 0 for no answer.
using Handler = int (*)(const uint8_t *request, int length, uint8_t *answer, int offset);

bool readBit(const ModbusSlaveEntry *table, int address) {
    return address <= kTableSize - 1 && table[address].value != 0.0;
}

uint16_t readWord(const ModbusSlaveEntry *table, int address) {
    return address <= kTableSize - 1 ? registerOf(table[address].value) : 0;
}

// FC1 to FC4 carry address and quantity: false when they are not all there or the quantity is
// above maxQty (its answer would not fit one byte count).
bool readRange(const uint8_t *request, int length, int offset, int maxQty, int *start, int *qty) {
    if (length < offset + 4)
        return false;
    *start = get16(request + offset);
    *qty = get16(request + offset + 2);
    return *qty <= maxQty;
}

int readBits(const ModbusSlaveEntry *table, const uint8_t *request, int length, uint8_t *answer, int offset) {
    int start, qty;
    if (!readRange(request, length, offset, kMaxReadBits, &start, &qty))
        return 0;
    const int bc = qty == 0 ? 1 : bitBytes(qty);
    uint8_t *data = answer + offset + 1;
    answer[offset] = static_cast<uint8_t>(bc);
    std::memset(data, 0, static_cast<size_t>(bc));
    std::lock_guard<std::mutex> lock(gTableMutex);
    for (int k = 0; k < qty; ++k)
        setBit(data, k, readBit(table, start + k));
    return bc + 1;
}

int readRegisters(const ModbusSlaveEntry *table, const uint8_t *request, int length, uint8_t *answer, int offset) {
    int start, qty;
    if (!readRange(request, length, offset, kMaxReadRegisters, &start, &qty))
        return 0;
    answer[offset] = static_cast<uint8_t>(2 * qty);
    std::lock_guard<std::mutex> lock(gTableMutex);
    for (int i = 0; i < qty; ++i)
        put16(answer + offset + 1 + 2 * i, readWord(table, start + i));
    return 2 * qty + 1;
}

// FC5 and FC6: address and value; the answer echoes both. An address past the table gives no
// answer.
int writeSingle(ModbusSlaveEntry *table, double (*valueOf)(const uint8_t *value), const uint8_t *request, int length,
                uint8_t *answer, int offset) {
    if (length < offset + 4)
        return 0;
    const int address = get16(request + offset);
    if (address > kTableSize - 1)
        return 0;
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        table[address].value = valueOf(request + offset + 2);
    }
    std::memcpy(answer + offset, request + offset, 4);
    return 4;
}

// FC15 and FC16 carry address, quantity, byte count and data; a request whose byte count is not
// what its quantity needs, or whose data are not all there, is dropped.
bool multipleWriteFits(const uint8_t *request, int length, int offset, int qty, int maxQty, int needBytes) {
    return length >= offset + 5 && qty >= 1 && qty <= maxQty && request[offset + 4] == needBytes &&
           length >= offset + 5 + needBytes;
}

// FC15 and FC16: point k of the data goes to start + k where the table has that address; the
// answer is the address and the quantity.
int writeMultiple(ModbusSlaveEntry *table, int maxQty, int (*bytesFor)(int qty),
                  double (*pointOf)(const uint8_t *data, int k), const uint8_t *request, int length, uint8_t *answer,
                  int offset) {
    if (length < offset + 5)
        return 0;
    const int start = get16(request + offset);
    const int qty = get16(request + offset + 2);
    if (!multipleWriteFits(request, length, offset, qty, maxQty, bytesFor(qty)))
        return 0;
    const uint8_t *data = request + offset + 5;
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        for (int k = 0; k < qty && start + k <= kTableSize - 1; ++k)
            table[start + k].value = pointOf(data, k);
    }
    std::memcpy(answer + offset, request + offset, 4);
    return 4;
}

// Cell values of what a master writes: a coil is on only for FC5's 0xFF, a register is the
// 16-bit word read as a signed number.
double coilOfSingle(const uint8_t *value) { return value[0] == 0xFF ? 1.0 : 0.0; }
double registerOf16(const uint8_t *word) { return static_cast<int16_t>(get16(word)); }
double coilOfMultiple(const uint8_t *data, int k) { return getBit(data, k) ? 1.0 : 0.0; }
double registerOfMultiple(const uint8_t *data, int k) { return registerOf16(data + 2 * k); }
int coilBytes(int qty) { return bitBytes(qty); }
int registerBytes(int qty) { return 2 * qty; }

int ReadCoilStatus(const uint8_t *rq, int len, uint8_t *an, int off) {
    return readBits(_ModbusDOtable, rq, len, an, off);
}
int ReadInputStatus(const uint8_t *rq, int len, uint8_t *an, int off) {
    return readBits(_ModbusDItable, rq, len, an, off);
}
int ReadHoldingRegister(const uint8_t *rq, int len, uint8_t *an, int off) {
    return readRegisters(_ModbusAOtable, rq, len, an, off);
}
int ReadInputRegister(const uint8_t *rq, int len, uint8_t *an, int off) {
    return readRegisters(_ModbusAItable, rq, len, an, off);
}
int ForcesingleCoil(const uint8_t *rq, int len, uint8_t *an, int off) {
    return writeSingle(_ModbusDOtable, coilOfSingle, rq, len, an, off);
}
int PresetsingleRegister(const uint8_t *rq, int len, uint8_t *an, int off) {
    return writeSingle(_ModbusAOtable, registerOf16, rq, len, an, off);
}
int ForceMultipleCoil(const uint8_t *rq, int len, uint8_t *an, int off) {
    return writeMultiple(_ModbusDOtable, kMaxWriteCoils, coilBytes, coilOfMultiple, rq, len, an, off);
}
int PresetMultipleRegister(const uint8_t *rq, int len, uint8_t *an, int off) {
    return writeMultiple(_ModbusAOtable, kMaxWriteRegisters, registerBytes, registerOfMultiple, rq, len, an, off);
}

constexpr int kMaxFunction = 16;
const Handler kHandlers[kMaxFunction + 1] = {
    nullptr,           ReadCoilStatus, ReadInputStatus, ReadHoldingRegister, ReadInputRegister,
    ForcesingleCoil,   PresetsingleRegister, nullptr,  nullptr,  nullptr,  nullptr,  nullptr,
    nullptr,           nullptr,        nullptr,         ForceMultipleCoil,   PresetMultipleRegister,
};

int dispatch(uint8_t fc, const uint8_t *request, int length, uint8_t *answer, int offset) {
    if (fc > kMaxFunction || !kHandlers[fc])
        return 0;
    return kHandlers[fc](request, length, answer, offset);
}

void dump(const char *title, const uint8_t *bytes, int n) {
    std::printf(title, n);
    dumpBytes(bytes, n);
    std::printf("\n");
}

// True when more than TimeOut seconds passed since *last; a clock set back restarts the wait.
bool timedOut(int *last) {
    const int now = qorgetTimeSec();
    if (now < *last)
        *last = now;
    return now - *last > gSet.timeOut;
}

void closeClient() {
    if (gClientSock >= 0)
        TCPClientClose(gClientSock);
    gClientSock = -1;
    if (gListenSock >= 0)
        TCPServerClose(gListenSock);
    gListenSock = -1;
}

// Waits up to one pass for a master on the listening socket, so the thread still sees its run
// flag while nobody connects; true when one is waiting to be accepted.
bool masterPending() {
    pollfd p{gListenSock, POLLIN, 0};
    return poll(&p, 1, gSet.scanTime > 0 ? gSet.scanTime : 1) > 0 && (p.revents & POLLIN);
}

void sendToMaster(const uint8_t *answer, int length) {
    TCPWrite(gClientSock, answer, length);
    if (gSet.diagMode == 1)
        dump("\n ======>> Modbus Slave Send Frame %d \n", answer, length);
}

}  // namespace

int answerTcpRequests(uint8_t *request, int have, uint8_t *answer, void (*send)(const uint8_t *, int)) {
    for (;;) {
        const int len = tcpFrameLength(request, have);
        if (len < 0)
            return 0;  // not a Modbus TCP header: nothing to resynchronise on
        if (len == 0)
            return have;
        const int m = GenarateModbusTCPAnswer(request, len, answer);
        if (m > 0)
            send(answer, m);
        std::memmove(request, request + len, static_cast<size_t>(have - len));
        have -= len;
    }
}

int GenarateModbusRTUAnswer(const uint8_t *request, int length, uint8_t *answer) {
    if (length < kRtuHeader + kRtuTrailer || length > kRequestBuffer || !rtuCrcOk(request, length) ||
        request[0] != gSet.slaveAddress)
        return 0;
    const int n = dispatch(request[1], request, length - kRtuTrailer, answer, kRtuHeader);
    if (n == 0)
        return 0;
    answer[0] = static_cast<uint8_t>(gSet.slaveAddress);
    answer[1] = request[1];
    return sealRtu(answer, kRtuHeader + n);
}

int GenarateModbusTCPAnswer(const uint8_t *request, int length, uint8_t *answer) {
    if (length < kTcpHeader || length > kRequestBuffer || request[6] != gSet.slaveAddress)
        return 0;
    const int n = dispatch(request[7], request, length, answer, kTcpHeader);
    if (n == 0)
        return 0;
    std::memcpy(answer, request, 4);
    put16(answer + 4, static_cast<uint16_t>(n + 2));
    answer[6] = static_cast<uint8_t>(gSet.slaveAddress);
    answer[7] = request[7];
    return n + kTcpHeader;
}

void *ModbusS_ProcSerial(void *) {
    static uint8_t request[kRequestBuffer];
    static uint8_t answer[kAnswerBuffer];
    std::printf("\n Modbus Slave Thread Started _ComPort = %d...\n", gSet.port);
    gSerialFd = SerialOpen(gSet.port, gSet.portName);
    if (gSerialFd < 0) {
        gSerialFd = -1;
        std::printf("Error in Opening Serial Port");
        std::fflush(stdout);
        return nullptr;
    }
    std::printf("\n Modbus Slave Serial Port is opened . ");
    std::fflush(stdout);
    SerialSetSpeed(gSet.baud);
    SerialSetParam(gSet.parity, gSet.dataBits, gSet.stopBits);
    SerialFlowControl(gSet.flowControl);
    int last = qorgetTimeSec();
    while (gRun) {
        sleepMs(gSet.scanTime);
        const int n = SerialNonBlockRead(request, kRequestBuffer);
        if (n > 0 && gSet.diagMode == 1)
            dump("\n <<====== Modbus Slave Get Frame %d \n", request, n);
        if (n >= 8) {
            const int m = GenarateModbusRTUAnswer(request, n, answer);
            if (m > 0) {
                _ModbusSYStable[0] = 1;
                last = qorgetTimeSec();
                SerialWrite(answer, m);
                if (gSet.diagMode == 1)
                    dump("\n ======>> Modbus Slave Send Frame %d \n", answer, m);
            }
        }
        if (timedOut(&last)) {
            _ModbusSYStable[0] = 0;
            last = qorgetTimeSec();
        }
    }
    return nullptr;
}

void *ModbusS_ProcTCP(void *) {
    static uint8_t request[kRequestBuffer];
    static uint8_t answer[kAnswerBuffer];
    int have = 0;  // bytes of an incomplete request kept for the next read
    int last = qorgetTimeSec();
    int connected = 0;
    bool announced = false;
    bool bindFailed = false;  // print a port that stays busy once
    while (gRun) {
        sleepMs(gSet.scanTime);
        _ModbusSYStable[0] = connected;
        if (!connected) {
            if (gListenSock < 0) {
                announced = false;
                if (TCPServerInit(gSet.tcpPort, &gListenSock) < 0) {
                    gListenSock = -1;
                    if (!bindFailed)
                        std::printf("\n ModbusSlave cannot listen on port %d, trying again", gSet.tcpPort);
                    std::fflush(stdout);
                    bindFailed = true;
                    continue;
                }
                bindFailed = false;
                listen(gListenSock, 1);
            }
            if (!announced) {
                std::printf("ModbusSlave Wait for Connection");
                std::fflush(stdout);
                announced = true;
            }
            if (!masterPending())
                continue;
            if (TCPServerWaitConnection(gListenSock, &gClientSock, gMasterIp) < 0) {
                gClientSock = -1;
                closeClient();
                continue;
            }
            std::printf("ModbusSlave connected");
            std::fflush(stdout);
            last = qorgetTimeSec();
            connected = 1;
            have = 0;
            continue;
        }
        const int n = TCPNonBlockRead(gClientSock, request + have, kRequestBuffer - have);
        if (n > 0) {
            if (gSet.diagMode == 1)
                dump("\n <<====== Modbus Slave Get Frame %d \n", request + have, n);
            last = qorgetTimeSec();
            have = answerTcpRequests(request, have + n, answer, sendToMaster);
        } else if (timedOut(&last)) {
            closeClient();
            std::printf("\n ModbusTCP Slave Connection Closed by Timeout");
            std::fflush(stdout);
            connected = 0;
        } else if (n < 0) {
            closeClient();
            std::printf("\n ModbusTCP Slave Connection Closed");
            std::fflush(stdout);
            connected = 0;
        }
    }
    return nullptr;
}

void closeTransports() {
    if (gSerialFd >= 0) {
        SerialClose();
        gSerialFd = -1;
    }
    closeClient();
}

}  // namespace ms
