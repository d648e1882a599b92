// The IEC 104 master's TCP side: connecting to the outstation, moving bytes between the socket
// and the rings, framing and unframing APDUs, STARTDT/STOPDT/TESTFR, S-frame acknowledgement,
// the sequence numbers, and the T0, T1 and T3 supervision that closes the connection.
#include <array>
#include <cstdio>
#include <cstring>

#include "iec104m.h"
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

void queueFrame(IECMasterDevice &d, const uint8_t *frame, int len) { d.DLL2Phy.insert(frame, len); }

void queueU(IECMasterDevice &d, uint8_t function) {
    d.suLen = iec870::buildUFrame(d.suFrame, sizeof d.suFrame, function);
    if (d.suLen > 0)
        queueFrame(d, d.suFrame, d.suLen);
}

void queueS(IECMasterDevice &d) {
    d.suLen = iec870::buildSFrame(d.suFrame, sizeof d.suFrame, static_cast<uint16_t>(d.VRNum.load()));
    if (d.suLen > 0)
        queueFrame(d, d.suFrame, d.suLen);
}

// What is left of a connection after it closed: nothing that belongs to it may reach the next
// one (its bytes, a half-framed APDU, its S- and U-frames with their sequence numbers).
void discardConnectionData(IECMasterDevice &d) {
    d.Phy2DLL.clear();
    iec870::apduStreamReset(d.rx);
    iecm::drain(d.DLL2Phy);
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
    if (d.DLL2Phy.hasNewData()) {
        uint8_t frame[2048];
        int len = 0;
        d.DLL2Phy.read(frame, &len);
        if (TCPWrite(d.socket, frame, len) == -1) {
            std::printf("\n IEC870-5-104 Send Frame error . close connection");
            closeConnection(device);
            return;
        }
        if (diagMode == 100)
            dump("\n ----------> Send to RTU %d \n", len, frame, len);
        d.lastActivity = qorgetTimeSec();
    }
    // T0 0 (the default) means no idle limit: as an idle limit it would drop every quiet
    // connection after a second and restart it with a new clock sync and interrogation; the
    // link stays supervised by TESTFR every T3 with its T1.
    if (d.T0 > 0 && iecm::elapsedSince(qorgetTimeSec(), &d.lastActivity) > d.T0) {
        closeConnection(device);
        std::printf("\n IEC870-5-104 connection closed by T0 Timeout");
    }
}

void DataLinkService104(int device, const uint8_t *asdu, int len) {
    IECMasterDevice &d = _Devices[device];
    uint8_t frame[iec870::kMaxApdu];
    const int n = iec870::buildIFrame(frame, sizeof frame, static_cast<uint16_t>(d.VSNum.load()),
                                      static_cast<uint16_t>(d.VRNum.load()), asdu, len);
    if (n < 0)
        return;
    queueFrame(d, frame, n);
    std::printf("\n ========>_VSNum=%d,_VRNum=%d\n", d.VSNum.load(), d.VRNum.load());
    int vs = d.VSNum + 1;
    if (vs > d.N || vs >= kSeqModulo)
        vs = 0;
    d.VSNum = vs;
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
        queueS(d);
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
    // Receive one APDU, but only when its answer (S-frame or U-frame) and its ASDU have room;
    // otherwise the bytes wait in Phy2DLL for a later cycle.
    if (d.Phy2DLL.hasNewData() && iecm::freeSlots(d.DLL2Phy) > 0 && iecm::freeSlots(d.DLL2App) > 0) {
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
            queueU(d, iec870::U_STARTDT_ACT);
            d.startDTTime = now;
        } else if (iecm::elapsedSince(now, &d.startDTTime) >= d.T1) {
            closeSocket(d);
            d.startDTTime = 0;
            d.testFRPending = 0;
        }
    }
    if (d.online) {
        if (!d.testFRPending && iecm::elapsedSince(now, &d.lastTestFR) > d.T3) {
            queueU(d, iec870::U_TESTFR_ACT);
            d.testFRPending = 1;
            d.lastTestFR = now;
        } else if (d.testFRPending && iecm::elapsedSince(now, &d.lastTestFR) > d.T1) {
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
