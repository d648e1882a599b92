// The IEC 104 master's TCP side: connecting to the outstation, moving bytes between the socket
// and the rings, framing and unframing APDUs, STARTDT/STOPDT/TESTFR, S-frame acknowledgement,
// the sequence numbers, and the T0, T1 and T3 supervision that closes the connection.
#include <array>
#include <cstdio>
#include <cstring>

#include "iec104m.h"
#include "iec870_asdu.h"
#include "qorsocket.h"
#include "qortime.h"

namespace iec104m {

namespace {

constexpr int kSeqModulo = 32768;  // 15-bit sequence numbers

void dump(const char *head, int count, const uint8_t *bytes, int n) {
    std::printf(head, count);
    for (int i = 0; i < n; ++i)
        std::printf("%x ", bytes[i]);
    std::printf("\n ");
}

// Queues a U-frame for the physical step; false when kWaitingU already wait (the caller tries
// again in a later cycle).
bool queueU(IECMasterDevice &d, uint8_t function) {
    if (d.waitingUCount >= kWaitingU)
        return false;
    d.waitingU[d.waitingUCount++] = function;
    return true;
}

bool uWaiting(const IECMasterDevice &d, uint8_t function) {
    for (int i = 0; i < d.waitingUCount; ++i)
        if (d.waitingU[i] == function)
            return true;
    return false;
}

// The oldest waiting U-frame's control octet, taken from the queue; 0 when none waits.
uint8_t takeU(IECMasterDevice &d) {
    if (d.waitingUCount == 0)
        return 0;
    const uint8_t function = d.waitingU[0];
    for (int i = 1; i < d.waitingUCount; ++i)
        d.waitingU[i - 1] = d.waitingU[i];
    --d.waitingUCount;
    return function;
}

// The next frame for the socket into frame: a waiting U-frame (*u its control octet), else the
// oldest I-frame, else the acknowledgement. Returns its length, 0 when nothing waits.
int nextFrame(IECMasterDevice &d, uint8_t *frame, int cap, uint8_t *u) {
    *u = takeU(d);
    if (*u)
        return iec870::buildUFrame(frame, cap, *u);
    int len = 0;
    if (d.DLL2Phy.read(frame, &len) >= 0) {
        iec870::Apci a;
        if (iec870::parseApdu(frame, len, &a) == 0 && a.nr == d.VRNum)
            d.ackWaiting = false;  // the I-frame confirms as much as the S-frame would
        return len;
    }
    if (!d.ackWaiting)
        return 0;
    d.ackWaiting = false;
    return iec870::buildSFrame(frame, cap, static_cast<uint16_t>(d.VRNum.load()));
}

// Clock synchronisations and interrogations still waiting in App2DLL were meant for the old
// connection: the start-up sends a clock sync and a GI anew, and a stale CI ahead of them would
// keep the outstation busy so that it ignores that GI. Commands waiting there are kept.
void dropRequests(IECMasterDevice &d) {
    static uint8_t asdu[2048];
    for (int n = iecm::waiting(d.App2DLL); n > 0; --n) {
        int len = 0;
        if (d.App2DLL.read(asdu, &len) < 0)
            break;
        const uint8_t ti = len > 0 ? asdu[0] : 0;
        if (ti != iec870::C_IC_NA_1 && ti != iec870::C_CI_NA_1 && ti != iec870::C_CS_NA_1)
            d.App2DLL.insert(asdu, len);
    }
}

// What is left of a connection after it closed: nothing that belongs to it may reach the next
// one (its bytes, a half-framed APDU, its S- and U-frames with their sequence numbers).
void discardConnectionData(IECMasterDevice &d) {
    d.Phy2DLL.clear();
    iec870::apduStreamReset(d.rx);
    iecm::drain(d.DLL2Phy);
    d.waitingUCount = 0;
    d.ackWaiting = false;
    dropRequests(d);
}

void closeSocket(IECMasterDevice &d) {
    if (d.socket >= 0)
        TCPClientClose(d.socket);
    d.socket = -1;
    d.connected = 0;
    d.online = 0;
    discardConnectionData(d);
}

void startLink(IECMasterDevice &d) {
    // An interrogation that ran on the old link ended with it; left active it would hold the
    // other kind's periodic requests back for ever.
    d.giActive = 0;
    d.ciActive = 0;
    d.online = 1;
    d.VSNum = 0;
    d.VRNum = 0;
    d.ackNum = 0;
    d.giCount = 0;
    d.clockSyncCount = 0;
}

// U-frames by control octet.
void onStartDtAct(IECMasterDevice &d) {
    queueU(d, iec870::U_STARTDT_CON);
    startLink(d);
}
void onStartDtCon(IECMasterDevice &d) {
    startLink(d);
    d.startDTTime = 0;
}
void onStopDtAct(IECMasterDevice &d) {
    queueU(d, iec870::U_STOPDT_CON);
    d.online = 0;
}
void onStopDtCon(IECMasterDevice &d) { d.online = 0; }
void onTestFrAct(IECMasterDevice &d) {
    queueU(d, iec870::U_TESTFR_CON);
    d.lastTestFR = qorgetTimeSec();
}
void onTestFrCon(IECMasterDevice &d) {
    d.testFRPending = 0;
    d.lastTestFR = qorgetTimeSec();
}

struct UHandler {
    uint8_t control;
    void (*handle)(IECMasterDevice &d);
};
constexpr std::array<UHandler, 6> kUHandlers{{
    {iec870::U_STARTDT_ACT, onStartDtAct},
    {iec870::U_STARTDT_CON, onStartDtCon},
    {iec870::U_STOPDT_ACT, onStopDtAct},
    {iec870::U_STOPDT_CON, onStopDtCon},
    {iec870::U_TESTFR_ACT, onTestFrAct},
    {iec870::U_TESTFR_CON, onTestFrCon},
}};

}  // namespace

void closeConnection(int device) {
    IECMasterDevice &d = _Devices[device];
    closeSocket(d);
    d.VSNum = 0;
    d.VRNum = 0;
    d.ackNum = 0;
}

void Connect2RTU104(int device) {
    IECMasterDevice &d = _Devices[device];
    int sock = -1;
    if (TCPClientInit(&sock) < 0) {
        std::printf("Error in Initiliziation of Socket");
        d.connected = 0;
        return;
    }
    std::printf("\n  Waiting for Connect to Slave Device =%d ,%s ,Port=%d", sock, d.RTUIP, d.TCPIPPort);
    if (TCPClientConnect(sock, d.RTUIP, d.TCPIPPort) != 0) {
        std::puts("\n Error in  Connecting  to Slave Device");
        TCPClientClose(sock);
        d.connected = 0;
        return;
    }
    std::printf("\n TCP Master is connected to Slave");
    d.socket = sock;
    discardConnectionData(d);
    d.connected = 1;
    d.lastActivity = qorgetTimeSec();
    d.startDTTime = 0;
}

void PhysicalLayer104(int device) {
    IECMasterDevice &d = _Devices[device];
    uint8_t buf[kReadChunk];
    // Never read more than the byte ring can keep: the rest waits in the socket.
    int room = d.Phy2DLL.freeSpace();
    if (room > kReadChunk)
        room = kReadChunk;
    const int n = room > 0 ? TCPNonBlockRead(d.socket, buf, room) : 0;
    if (n > 0) {
        d.Phy2DLL.insert(buf, n);
        d.lastActivity = qorgetTimeSec();
        if (diagMode == 100)
            dump("\n Read From RTU ==> get Frame %d \n", n, buf, n);
        return;
    }
    if (n < 0) {
        closeConnection(device);
        std::printf("\n IEC870-5-104 connection closed TmpReadCharNum= %d\n", n);
        return;
    }
    uint8_t frame[2048];
    uint8_t u = 0;
    const int len = nextFrame(d, frame, sizeof frame, &u);
    if (len > 0) {
        if (TCPWrite(d.socket, frame, len) == -1) {
            std::printf("\n IEC870-5-104 Send Frame error . close connection");
            closeConnection(device);
            return;
        }
        if (diagMode == 100)
            dump("\n ----------> Send to RTU %d \n", len, frame, len);
        const int32_t now = qorgetTimeSec();
        d.lastActivity = now;
        // The T1 wait of an act runs from the moment it reached the socket.
        if (u == iec870::U_TESTFR_ACT)
            d.lastTestFR = now;
        else if (u == iec870::U_STARTDT_ACT)
            d.startDTTime = now;
    }
    // T0 0 (the default) means no idle limit: as an idle limit it would drop every quiet
    // connection after a second and restart it with a new clock sync and interrogation; the
    // link stays supervised by TESTFR every T3 with its T1.
    if (d.T0 > 0 && iecm::elapsedSince(qorgetTimeSec(), &d.lastActivity) > d.T0) {
        closeConnection(device);
        std::printf("\n IEC870-5-104 connection closed by T0 Timeout");
    }
}

int DataLinkService104(int device, const uint8_t *asdu, int len) {
    IECMasterDevice &d = _Devices[device];
    uint8_t frame[iec870::kMaxApdu];
    const int n = iec870::buildIFrame(frame, sizeof frame, static_cast<uint16_t>(d.VSNum.load()),
                                      static_cast<uint16_t>(d.VRNum.load()), asdu, len);
    if (n < 0 || d.DLL2Phy.insert(frame, n) < 0)
        return -1;
    std::printf("\n ========>_VSNum=%d,_VRNum=%d\n", d.VSNum.load(), d.VRNum.load());
    int vs = d.VSNum + 1;
    if (vs > d.N || vs >= kSeqModulo)
        vs = 0;
    d.VSNum = vs;
    return 0;
}

void DLL_RunFSM104(int device, const uint8_t *apdu, int len) {
    IECMasterDevice &d = _Devices[device];
    iec870::Apci a;
    if (iec870::parseApdu(apdu, len, &a) != 0)
        return;
    switch (a.format) {
    case iec870::ApciFormat::I:
        if (a.ns != d.VRNum) {
            d.closeRequest = 1;
            return;
        }
        d.ackNum = a.nr;
        d.VRNum = (d.VRNum + 1) % kSeqModulo;
        d.DLL2App.insert(a.asdu, a.asduLen);
        d.ackWaiting = true;
        return;
    case iec870::ApciFormat::S:
        d.ackNum = a.nr;
        return;
    case iec870::ApciFormat::U:
        for (const UHandler &h : kUHandlers)
            if (h.control == a.u) {
                h.handle(d);
                return;
            }
        return;
    }
}

void DataLinkLayer104(int device) {
    IECMasterDevice &d = _Devices[device];
    const int now = qorgetTimeSec();
    // Receive one APDU, but only when its answer (a U-frame) and its ASDU have room; otherwise
    // the bytes wait in Phy2DLL for a later cycle.
    if (d.Phy2DLL.hasNewData() && d.waitingUCount < kWaitingU && iecm::freeSlots(d.DLL2App) > 0) {
        uint8_t byte;
        while (d.Phy2DLL.readByte(&byte)) {
            const int n = iec870::apduStreamPush(d.rx, byte);
            if (n > 0) {
                DLL_RunFSM104(device, d.rx.buf, n);
                break;
            }
        }
    }
    // I-frames go out only on a started link (the outstation refuses them before STARTDT).
    if (d.online && d.App2DLL.hasNewData() && iecm::freeSlots(d.DLL2Phy) > 0) {
        std::puts("get data from App 2 DLL");
        uint8_t asdu[2048];
        int len = 0;
        d.App2DLL.read(asdu, &len);
        DataLinkService104(device, asdu, len);
    }
    if (!d.online && d.connected) {
        if (d.startDTTime == 0) {
            if (!uWaiting(d, iec870::U_STARTDT_ACT))
                queueU(d, iec870::U_STARTDT_ACT);
        } else if (iecm::elapsedSince(now, &d.startDTTime) >= d.T1) {
            closeSocket(d);
            d.startDTTime = 0;
            d.testFRPending = 0;
        }
    }
    if (d.online) {
        if (!d.testFRPending && iecm::elapsedSince(now, &d.lastTestFR) > d.T3) {
            if (queueU(d, iec870::U_TESTFR_ACT))
                d.testFRPending = 1;
        } else if (d.testFRPending && !uWaiting(d, iec870::U_TESTFR_ACT) &&
                   iecm::elapsedSince(now, &d.lastTestFR) > d.T1) {
            closeSocket(d);
            d.testFRPending = 0;
            std::printf("\n IEC870-5-104 connection closed - TestFR T1 Timeout");
        }
    }
    if (d.closeRequest) {
        closeSocket(d);
        d.startDTTime = 0;
        d.closeRequest = 0;
        d.testFRPending = 0;
    }
}

}  // namespace iec104m
