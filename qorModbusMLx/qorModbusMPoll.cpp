// The polling thread of the Modbus master: builds each block's request, sends it, reads and
// checks the answer, stores the values, and keeps each slave's status tags and connection.
#include "qorModbusMAPI.h"

#include "mbframe.h"
#include "mbthread.h"
#include "qorsocket.h"
#include "serial.h"
#include "velmora/convert.h"

#include <cstdio>
#include <cstring>

namespace mm {

// The poll thread has one request under way at a time, so all blocks share this buffer and the
// next one. An RTU request puts the slave address at 0 and the PDU at 1; a TCP request leaves 7
// bytes of header before the PDU.
uint8_t _SendFrame[kSendFrame];
uint8_t _GetFrame[kGetFrame];
// Counts up once for each TCP request built and wraps from 65535 to 0. AnalysReciveFrame accepts
// only an answer that carries the current value.
uint16_t gTransaction = 0;

namespace {

using namespace velmora::modbus;

constexpr int kConnectWaitMs = 500;
constexpr int kIdleSleepMs = 20;      // a pass over the blocks that sent nothing
constexpr int kNoPortSleepMs = 100;   // serial port not open: nothing can be polled
constexpr int kMaxSendErrors = 4;
constexpr int kMaxReceiveErrors = 10;

// The value -1 means no open port. startThread sets it, and flushSerial and closeTransports do
// nothing on a serial line while it is negative.
int gSerialFd = -1;

// Value of a write block's point k: its k-th tag, or 0.0 where the block has no such tag.
double writeValue(const ModbusBlockstruct &b, int k) {
    // The order of the tests matters: t has to be below _TagIndex before _TagObjList[t] is read.
    // The name comparison keeps a tag of another block from being sent as a point of this one.
    const int t = b.firstTag + k;
    if (b.firstTag < 0 || k >= b.tagCount || t >= _TagIndex || std::strcmp(_TagObjList[t].block, b.name) != 0)
        return 0.0;
    return tagValue(t);
}

// Encoders of write kinds: each fills the data bytes of the request and returns the quantity.
using Encoder = int (*)(const ModbusBlockstruct &b, uint8_t *data, int *byteCount);

int encodeCoils(const ModbusBlockstruct &b, uint8_t *data, int *byteCount) {
    *byteCount = bitBytes(b.Count);
    // The last byte can have spare bits: 10 coils need 2 bytes and leave 6 bits over. Clearing
    // them keeps them constant, which the byte comparison of write-by-change in buildPdu relies
    // on.
    std::memset(data, 0, static_cast<size_t>(*byteCount));
    for (int k = 0; k < b.Count; ++k)
        setBit(data, k, velmora::saturate<int64_t>(writeValue(b, k)) != 0);
    return b.Count;
}

int encodeRegisters(const ModbusBlockstruct &b, uint8_t *data, int *byteCount) {
    *byteCount = 2 * b.Count;
    // One register per point: a tag of -1.0 goes out as 0xFFFF and 300.7 as 300.
    for (int k = 0; k < b.Count; ++k)
        put16(data + 2 * k, registerOf(writeValue(b, k)));
    return b.Count;
}

// Each point takes two registers, so the returned quantity counts registers and not points: 2
// points give 8 data bytes and quantity 4. The float 1.0 has the pattern 0x3F800000, which
// LowFirst sends as 0x0000, 0x3F80 and HighFirst as 0x3F80, 0x0000.
template <uint32_t (*Pattern)(double), WordOrder Order>
int encodePairs(const ModbusBlockstruct &b, uint8_t *data, int *byteCount) {
    *byteCount = 4 * b.Count;
    for (int k = 0; k < b.Count; ++k) {
        uint16_t w[2];
        splitWords(Pattern(writeValue(b, k)), Order, w);
        put16(data + 4 * k, w[0]);
        put16(data + 4 * k + 2, w[1]);
    }
    return 2 * b.Count;
}

// Decoders of read kinds: data points at the first byte after the byte count.
using Decoder = void (*)(int block, const uint8_t *data);

void Read_DI(int block, const uint8_t *data) {
    const ModbusBlockstruct &b = _BlockList[block];
    // The decoders loop to the block's Count and do not look at the received length. They depend
    // on AnalysReciveFrame having checked the length and the byte count first.
    for (int k = 0; k < b.Count; ++k)
        UpdateModbusTag(block, b.StartAdd + k, getBit(data, k) ? 1.0 : 0.0);
}

void Read_AI(int block, const uint8_t *data) {
    const ModbusBlockstruct &b = _BlockList[block];
    for (int k = 0; k < b.Count; ++k)
        UpdateModbusTag(block, b.StartAdd + k, get16(data + 2 * k));
}

template <double (*FromPattern)(uint32_t), WordOrder Order>
void readPairs(int block, const uint8_t *data) {
    const ModbusBlockstruct &b = _BlockList[block];
    for (int k = 0; k < b.Count; ++k) {
        const uint32_t p = joinWords(get16(data + 4 * k), get16(data + 4 * k + 2), Order);
        // Tags are found by register address, so pairs advance by 2: a block of 2 points from
        // address 100 updates the tags at 100 and 102. A tag at 101 gets no value.
        UpdateModbusTag(block, b.StartAdd + 2 * k, FromPattern(p));
    }
}

constexpr Decoder Read_FI = readPairs<floatFromPattern, WordOrder::LowFirst>;
constexpr Decoder Read_SFI = readPairs<floatFromPattern, WordOrder::HighFirst>;
constexpr Decoder Read_LI = readPairs<int32FromPattern, WordOrder::LowFirst>;
constexpr Decoder Read_SLI = readPairs<int32FromPattern, WordOrder::HighFirst>;

// One row per block kind 1..18: how its request is built and its answer read.
struct KindOps {
    int registersPerTag;  // 0 for bits
    Encoder encode;       // write kinds
    Decoder decode;       // read kinds
};
// The kind is the index, so the order of the rows is fixed. Rows 1 to 18 have either an encoder or
// a decoder, and that choice decides both the form of the request and how the answer is checked.
// Row 0 is a filler that kindOf does not hand out.
const KindOps kKinds[19] = {
    {0, nullptr, nullptr},
    {0, nullptr, Read_DI},                                            // 1 DOS, BOS
    {0, nullptr, Read_DI},                                            // 2 DI, BI
    {1, nullptr, Read_AI},                                            // 3 AOS
    {1, nullptr, Read_AI},                                            // 4 AI
    {0, encodeCoils, nullptr},                                        // 5 DO, BO
    {1, encodeRegisters, nullptr},                                    // 6 AO
    {2, nullptr, Read_FI},                                            // 7 FI
    {2, nullptr, Read_LI},                                            // 8 LI
    {2, nullptr, Read_SFI},                                           // 9 SFI
    {2, nullptr, Read_SLI},                                           // 10 SLI
    {2, encodePairs<floatPattern, WordOrder::LowFirst>, nullptr},     // 11 FO
    {2, encodePairs<int32Pattern, WordOrder::LowFirst>, nullptr},     // 12 LO
    {2, encodePairs<floatPattern, WordOrder::HighFirst>, nullptr},    // 13 SFO
    {2, encodePairs<int32Pattern, WordOrder::HighFirst>, nullptr},    // 14 SLO
    {2, nullptr, Read_FI},                                            // 15 FOS
    {2, nullptr, Read_LI},                                            // 16 LOS
    {2, nullptr, Read_SFI},                                           // 17 SFOS
    {2, nullptr, Read_SLI},                                           // 18 SLOS
};

// Kinds outside 1..18, such as the status block's, give null, so callers have to test the result
// before they use it.
const KindOps *kindOf(int type) { return type >= 1 && type <= 18 ? &kKinds[type] : nullptr; }

// Builds the PDU at pdu; returns its length, or 0 when write-by-change finds nothing new.
int buildPdu(int block, uint8_t *pdu, bool tcp) {
    ModbusBlockstruct &b = _BlockList[block];
    // A kind without a row also ends in length 0, which sendReq reports as nothing to send.
    const KindOps *k = kindOf(b.Type);
    if (!k)
        return 0;
    pdu[0] = static_cast<uint8_t>(b.fc);
    put16(pdu + 1, static_cast<uint16_t>(b.StartAdd));
    if (!k->encode) {
        // The quantity field counts registers, so a block of 2 floats asks for 4. Bits and single
        // registers ask for Count.
        put16(pdu + 3, static_cast<uint16_t>(k->registersPerTag == 2 ? 2 * b.Count : b.Count));
        return 5;
    }
    int bc = 0;
    // A write PDU has the function code at 0, the address at 1, the quantity at 3 and the byte
    // count at 5, so the data start at 6.
    uint8_t *data = pdu + 6;
    put16(pdu + 3, static_cast<uint16_t>(k->encode(b, data, &bc)));
    pdu[5] = static_cast<uint8_t>(bc);
    if (gSet.writeByChange == 1) {
        // The data are compared with those the slave last acknowledged, not with those last sent.
        // A write that got no answer is therefore sent again on the next pass.
        if (b.oldValid && std::memcmp(data, b.OldCmdBytes, static_cast<size_t>(bc)) == 0)
            return 0;
        if (tcp) {
            int cc = 0;
            // Looks for the first changed byte for the message. It stops at the last byte at the
            // latest, so cc stays in range even where nothing differs, as when oldValid was false.
            // The 13 in the message is the 7 header bytes plus the 6 PDU bytes before the data.
            while (cc < bc - 1 && data[cc] == b.OldCmdBytes[cc])
                ++cc;
            std::printf("\n Write \n pBlock.OldCmdBytes[cc] = %d ,_SendFrame[cc+13] = %d", b.OldCmdBytes[cc], data[cc]);
        } else {
            std::printf("\n Write ");
        }
        // Until this write is answered the slave may hold either data: what was acknowledged
        // before no longer stands for it, so a return to those data is sent too.
        b.oldValid = false;
    }
    // The answer to a write repeats only address and quantity, not the data. The data are kept
    // here so that AnalysReciveFrame can record what was acknowledged.
    std::memcpy(b.pendingBytes, data, static_cast<size_t>(bc));
    b.pendingLen = bc;
    return 6 + bc;
}

bool isSerial() { return !isTcp(); }

void flushSerial() {
    if (isSerial() && gSerialFd >= 0)
        FlushPort();
}

// Closes the slave's socket and leaves a fresh one for the next attempt. With connected at 0 the
// main loop calls connectDevice before it polls this slave again.
void dropConnection(ModbusDevice &d) {
    if (d.sock >= 0)
        TCPClientShutdownClose(d.sock);
    d.sock = -1;
    if (d.hasStatus)
        setTagValue(d.onlineTag, 0.0);
    d.connected = 0;
    TCPClientInit(&d.sock);
}

void markConnected(int dev) { _DeviceList[dev].connected = 1; }

// Serves both the start (first is true) and later reconnects, which stay quiet. When the
// connection fails, connected remains 0 and the main loop tries again on a later round. After a
// successful reconnect the thread pauses one second before it polls.
void connectDevice(int dev, bool first) {
    ModbusDevice &d = _DeviceList[dev];
    if (d.sock < 0 && TCPClientInit(&d.sock) < 0) {
        d.sock = -1;
        if (first)
            std::printf("\n Error in Initiliziation of Socket");
        return;
    }
    if (first)
        std::printf("\n  Waiting for Connect to Slave Device ,%d", d.sock);
    if (TCPClientConnectWait(d.sock, d.ip, gSet.tcpPort, kConnectWaitMs) == 0) {
        markConnected(dev);
        if (first)
            std::printf("\n TCP Master is connected %d ,%d ,%d", dev, 1, d.sock);
        else
            sleepMs(1000);
    } else if (first) {
        std::printf("\n Error in  Connecting  to Slave Device");
    }
}

// Returns 0 when the whole sequence went out and -1 on a short write. On TCP it sends nothing and
// returns 0. pollGate does not look at the result.
int SendWakeUpSeq() {
    if (isTcp())
        return 0;
    if (gSet.diagMode == 1)
        std::printf("\n Ready to Send Wakeup Frame \n ");
    const int n = SerialWrite(gSet.wakeUp, gSet.wakeUpLen);
    if (gSet.diagMode == 1)
        std::printf("\n Send WakeUp Sec ");
    return n == gSet.wakeUpLen ? 0 : -1;
}

// Returns 0 when the whole frame was written, 1 when there was nothing to send and -1 on a failed
// or short write. The main loop treats 1 as a finished block and waits for no answer.
int sendReq(int block) {
    ModbusBlockstruct &b = _BlockList[block];
    const bool tcp = isTcp();
    int len = tcp ? Gen_ReadFrameTCP(block) : Gen_ReadFrameRS232(block);
    if (len == 0)
        return 1;
    int written;
    if (tcp) {
        const int sock = _DeviceList[b.device].sock;
        // A late answer of an earlier request must not be read as the answer to this one. The
        // drain is bounded, so a peer that never stops sending cannot hold the poll loop here;
        // what is left is refused by the transaction check.
        constexpr int kMaxStaleReads = 64;
        // At most 64 reads of 256 bytes, so up to 16384 stale bytes are thrown away before one
        // request.
        uint8_t stale[256];
        for (int i = 0; i < kMaxStaleReads && TCPNonBlockRecv(sock, stale, sizeof stale) > 0; ++i) {
        }
        written = TCPWrite(sock, _SendFrame, len);
    } else {
        // An RTU frame has no transaction number, so leftovers of an earlier answer have to be
        // flushed before the request goes out.
        FlushPort();
        written = SerialWrite(_SendFrame, len);
    }
    if (gSet.diagMode == 1) {
        std::printf("\n Send= %d ==>", written);
        dumpBytes(_SendFrame, len);
    }
    return written == len ? 0 : -1;
}

// Reads once, after the main loop has waited the block's Wait time, and expects exactly AnsLen
// bytes. An exception answer fails on its length: over TCP it has 9 bytes, where a read of one
// register expects 11.
int getAnsw(int block) {
    const ModbusBlockstruct &b = _BlockList[block];
    int n;
    if (isTcp()) {
        n = TCPNonBlockRecv(_DeviceList[b.device].sock, _GetFrame, b.AnsLen);
        if (gSet.diagMode == 1) {
            std::printf("\n Read Bytes ==>TmpReadBytes=%d ,pBlock.AnsLen=%d==>", n, b.AnsLen);
            dumpBytes(_GetFrame, n);
            std::printf("\n Read Bytes End");
        }
    } else {
        n = SerialNonBlockRead(_GetFrame, b.AnsLen);
        if (gSet.diagMode == 1) {
            std::printf("\n Read ==>%d,%d==>", n, b.AnsLen);
            dumpBytes(_GetFrame, n);
        }
    }
    if (n != b.AnsLen) {
        if (gSet.diagMode == 1)
            std::printf("\n Modbus MAster getAnsw TmpReadBytes =%d , ShouldRead = %d  ", n, b.AnsLen);
        return -1;
    }
    // An answer of another slave or function is still an answer: the slave is online.
    return AnalysReciveFrame(_GetFrame, n, block, gSet.physicalLayer) == kAnswerBad ? -1 : 0;
}

void startThread() {
    for (int i = 0; i < _Blockindex; ++i) {
        const ModbusBlockstruct &b = _BlockList[i];
        if (b.Type != kSysKind && b.firstTag < 0)
            std::printf("\n Modbus Master block %s has no tags and is not polled", b.name);
    }
    if (isSerial()) {
        gSerialFd = SerialOpen(gSet.port, gSet.portName);
        std::printf("\n SerialOpen  _Port = %d,_RS232fd = %d", gSet.port, gSerialFd);
        if (gSerialFd < 0) {
            gSerialFd = -1;
            std::printf("\n Error in Opening Serial Port");
        } else {
            std::printf("\n Modbus Master Serial Port is opened _physicalLayer = %d.", gSet.physicalLayer);
            SerialSetSpeed(gSet.baud);
            SerialSetParam(gSet.parity, gSet.dataBits, gSet.stopBits);
            // All slaves share the one line, so an open port counts as a connection to each of
            // them. If the port did not open, connected is not set here and the main loop only
            // sleeps.
            for (int d = 0; d < _DeviceIndex; ++d)
                markConnected(d);
        }
    } else {
        // The slaves are connected one after the other, each with a wait of 500 ms, so several
        // unreachable slaves delay the first poll by the sum of their waits.
        for (int d = 0; d < _DeviceIndex; ++d)
            connectDevice(d, true);
        sleepMs(1000);
    }
    std::printf("\n Modbus Loop Started ... ");
    std::fflush(stdout);
}

// The poll gate of ContPoll 0: true when the device may be polled now.
bool pollGate(ModbusDevice &d) {
    if (d.pollTag < 0)
        return true;  // a slave without a Poll tag is always polled
    const int v = velmora::saturate<int>(tagValue(d.pollTag));
    if (v == 1) {
        // The wake-up goes out only when Poll changes from 0 to 1. While it stays 1, lastPoll is 1
        // and the requests follow without it; a change from 2 to 1 does not wake the slave either.
        if (d.lastPoll == 0 && gSet.wakeUpLen > 0) {
            // The pause after the last send too: the request's flush of pending output must
            // not cut the last wake-up bytes off the line.
            for (int i = 0; i < 4; ++i) {
                SendWakeUpSeq();
                sleepMs(100);
            }
        }
        d.lastPoll = 1;
        return true;
    }
    sleepMs(100);
    d.lastPoll = v;
    // Only a Poll value of 0 clears the online tag. Another value, such as 2, stops the polling
    // but leaves the tag as it was.
    if (v == 0 && d.hasStatus)
        setTagValue(d.onlineTag, 0.0);
    return false;
}

}  // namespace

int Gen_ReadFrameRS232(int block) {
    const int pdu = buildPdu(block, _SendFrame + 1, false);
    if (pdu == 0)
        return 0;
    _SendFrame[0] = static_cast<uint8_t>(_BlockList[block].SlaveID);
    // For a read the sealed part is 1 address byte and 5 PDU bytes; with the 2 CRC bytes the frame
    // has 8.
    return sealRtu(_SendFrame, 1 + pdu);
}

int Gen_ReadFrameTCP(int block) {
    const int pdu = buildPdu(block, _SendFrame + 7, true);
    if (pdu == 0)
        return 0;
    // Counted only once a PDU exists, so a write that is skipped as unchanged uses up no number.
    ++gTransaction;
    return sealTcp(_SendFrame, gTransaction, static_cast<uint8_t>(_BlockList[block].SlaveID), pdu);
}

// Checks the envelope first, then slave and function, and last the content. Nothing is stored
// before the checks have passed. kAnswerForeign means a sound frame from another slave or
// function, which getAnsw counts as received although its values are dropped.
int AnalysReciveFrame(const uint8_t *frame, int length, int block, int physicalLayer) {
    if (block < 0 || block >= _Blockindex)
        return kAnswerBad;
    ModbusBlockstruct &b = _BlockList[block];
    const KindOps *k = kindOf(b.Type);
    if (!k || length != b.AnsLen || length < kRtuHeader + kRtuTrailer)
        return kAnswerBad;
    const bool tcp = physicalLayer == kTCP;
    int p;
    int dataEnd;  // end of the PDU in the frame
    if (tcp) {
        // The length field counts the bytes after the first six: an answer of 11 bytes has to say
        // 5.
        if (length < kTcpHeader + 1 || get16(frame) != gTransaction || get16(frame + 2) != 0 ||
            get16(frame + 4) != length - 6)
            return kAnswerBad;
        // Points at the unit identifier, the last byte of the TCP header. From here on both layers
        // look alike: slave at p, function at p + 1, data from p + 2.
        p = 6;
        dataEnd = length;
    } else {
        if (!rtuCrcOk(frame, length))
            return kAnswerBad;
        p = 0;
        dataEnd = length - kRtuTrailer;
    }
    if (frame[p] != b.SlaveID) {
        if (gSet.diagMode == 1)
            std::printf("\n Error Recive Slave ID is differnet .pGetFrame[%d] = %d  ,pBlock.SlaveID=%d", p, frame[p],
                        b.SlaveID);
        return kAnswerForeign;
    }
    if (frame[p + 1] != b.fc) {
        if (gSet.diagMode == 1)
            std::printf("\n Error Recive Block Type is differnet pGetFrame[%d] = %d  ,pBlock.Type=%d", p + 1,
                        frame[p + 1], b.Type);
        return kAnswerForeign;
    }
    const uint8_t *data = frame + p + 2;
    const int dataLen = dataEnd - (p + 2);
    if (k->decode) {
        // The byte count has to cover exactly the rest of the PDU: 3 registers give dataLen 7 and
        // data[0] 6.
        if (dataLen < 1 || data[0] != dataLen - 1)
            return kAnswerBad;
        k->decode(block, data + 1);
        return kAnswerTaken;
    }
    // A write is confirmed by 4 bytes that repeat address and quantity. One float written at
    // address 20 has to come back as 20 and 2, since the quantity counts registers.
    const int qty = k->registersPerTag == 2 ? 2 * b.Count : b.Count;
    if (dataLen != 4 || get16(data) != b.StartAdd || get16(data + 2) != qty)
        return kAnswerBad;
    // Only now do the sent data become the reference for write-by-change.
    std::memcpy(b.OldCmdBytes, b.pendingBytes, static_cast<size_t>(b.pendingLen));
    b.oldValid = true;
    return kAnswerTaken;
}

// Setting each handle to -1 makes a second call do nothing. The return value is that of the last
// close, or 0 when nothing was open.
int closeTransports() {
    int result = 0;
    if (isTcp()) {
        for (int d = 0; d < _DeviceIndex; ++d) {
            if (_DeviceList[d].sock != -1) {
                result = TCPClientShutdownClose(_DeviceList[d].sock);
                _DeviceList[d].sock = -1;
            }
        }
    } else if (gSerialFd >= 0) {
        result = SerialClose();
        gSerialFd = -1;
    }
    return result;
}

// One loop alternates between sending a block's request and reading its answer; cur names the
// block and sendPhase the half that is due. Each round handles one step and tests gRun again, so
// the thread ends between steps.
void *ModbusM_Proc(void *) {
    startThread();
    int cur = 0;
    bool sendPhase = true;
    bool sentThisPass = false;
    // Moves to the next block and drops any answer still awaited for the current one. When the
    // index wraps to 0 after a pass without a request, it sleeps 20 ms so that unchanged write
    // blocks do not spin the processor.
    auto next = [&] {
        cur = (cur + 1) % _Blockindex;
        sendPhase = true;
        if (cur == 0) {
            if (!sentThisPass)
                sleepMs(kIdleSleepMs);
            sentThisPass = false;
        }
    };
    while (gRun) {
        // Without blocks there is nothing to index, and the modulo in next would divide by zero.
        if (_Blockindex == 0) {
            sleepMs(kNoPortSleepMs);
            continue;
        }
        ModbusBlockstruct &b = _BlockList[cur];
        ModbusDevice &d = _DeviceList[b.device];
        if (gSet.contPoll != 1 && !pollGate(d))
            continue;
        if (!sendPhase)
            sleepMs(b.Wait);
        if (!d.connected) {
            if (isTcp()) {
                // Tries every unconnected slave, not just this block's, then moves on, so one
                // slave that is down does not stop the others.
                for (int i = 0; i < _DeviceIndex; ++i)
                    if (!_DeviceList[i].connected)
                        connectDevice(i, false);
                next();
            } else {
                sleepMs(kNoPortSleepMs);
            }
            continue;
        }
        if (sendPhase) {
            if (b.Type == kSysKind || b.firstTag < 0) {
                next();
                continue;
            }
            const int r = sendReq(cur);
            if (r == 0) {
                sentThisPass = true;
                d.sendErr = 0;
                if (d.hasStatus)
                    addToTag(d.sendTag, 1.0);
                sendPhase = false;
            } else if (r == 1) {
                // The first three failures in a row retry the same block after 20 ms. The fourth
                // clears the count, drops the connection on TCP and goes on to the next block.
                next();
            } else if (++d.sendErr < kMaxSendErrors) {
                sleepMs(20);
                flushSerial();
            } else {
                d.sendErr = 0;
                if (isTcp())
                    dropConnection(d);
                else
                    flushSerial();
                next();
            }
            continue;
        }
        if (getAnsw(cur) == 0) {
            d.recErr = 0;
            if (d.hasStatus) {
                addToTag(d.recTag, 1.0);
                setTagValue(d.onlineTag, 1.0);
            }
            next();
            continue;
        }
        // The first failure sends the same request again. Failures 2 to 10 in a row move on to the
        // next block, and the 11th sets the slave offline, drops a TCP connection and starts the
        // count anew. The count belongs to the slave, so failures of its different blocks add up.
        if (++d.recErr == 1) {
            flushSerial();
            sendPhase = true;
            continue;
        }
        if (d.recErr > kMaxReceiveErrors) {
            if (d.hasStatus)
                setTagValue(d.onlineTag, 0.0);
            if (isTcp())
                dropConnection(d);
            else
                flushSerial();
            d.recErr = 0;
        }
        next();
    }
    return nullptr;
}

}  // namespace mm
