// The IEC 101 master's serial side: bytes between the port and the rings, FT1.2 frames, the
// start-up of the link (request status, reset of remote link), class 1/2 polls, user data with
// the frame count bit, answers to the outstation's primary frames (balanced mode), and the
// supervision of line silence.
#include <array>
#include <cstdio>

#include "iec101m.h"
#include "iec870_ft12.h"
#include "qortime.h"
#include "serial.h"

namespace iec101m {

namespace {

enum DllState { kIdle = 1, kAwaiting = 2 };

// Control octets sent.
constexpr uint8_t kReqStatus = 0xC9;
constexpr uint8_t kResetRemote = 0xC0;
constexpr uint8_t kReqClass1 = 0x5A;
constexpr uint8_t kReqClass2 = 0x5B;
constexpr uint8_t kUserDataConfirmed = 0x53;
constexpr uint8_t kUserDataBalanced = 0xC4;
constexpr uint8_t kAnsAck = 0x80;
constexpr uint8_t kAnsNack = 0x81;
constexpr uint8_t kAnsStatus = 0x8B;

struct LinkState {
    int laz = 1;
    int linkAddress = 0;
    int balanced = 1;
    int dllState = kIdle;
    int statusReceived = 0;
    int resetDone = 0;
    int curFcb = 0;
    int resetByPeer = 0;
    int expectedFcb = 0;
    int seq = 0;
    iec870::Ft12Receiver rx;
    int32_t silenceTime = 0, linkStatusTime = 0, reconnectTime = 0;
};
LinkState L;

IECMasterDevice &dev() { return _Devices[0]; }

// True when more than period ms passed since last; a clock set back restarts last from now.
bool dueMs(int32_t *last, int period) {
    const int32_t now = qorgetTime();
    const int32_t since = velmora::elapsedMs(now, *last);
    if (since < 0)
        *last = now;
    return since > period;
}

void queueFixed(uint8_t control) {
    uint8_t f[8];
    const int n = iec870::ft12BuildFixed(f, sizeof f, control, static_cast<uint16_t>(L.linkAddress), L.laz);
    if (n > 0)
        dev().DLL2Phy.insert(f, n);
}

void queueRequest(uint8_t control) {
    queueFixed(control);
    L.dllState = kAwaiting;
}

uint8_t withFcb(uint8_t control) { return static_cast<uint8_t>(control | (L.curFcb ? iec870::kCtlFcb : 0)); }

void DLL_SendLinkStatus() { queueRequest(kReqStatus); }
void DLL_SendReadClass1() { queueRequest(withFcb(kReqClass1)); }
void DLL_SendReadClass2() { queueRequest(withFcb(kReqClass2)); }

void DataLinkService(const uint8_t *asdu, int len) {
    uint8_t f[iec870::kFt12MaxFrame];
    const uint8_t control = L.balanced ? kUserDataBalanced : withFcb(kUserDataConfirmed);
    const int n = iec870::ft12BuildVariable(f, sizeof f, control, static_cast<uint16_t>(L.linkAddress), L.laz,
                                            asdu, len);
    if (n > 0)
        dev().DLL2Phy.insert(f, n);
    // Unconfirmed user data gets no answer: awaiting one would block the link until the
    // silence limit.
    L.dllState = L.balanced ? kIdle : kAwaiting;
}

void DLL_PrimaryFSM() {
    if (!L.statusReceived)
        queueFixed(kReqStatus);
    else if (!L.resetDone)
        queueFixed(kResetRemote);
    L.dllState = kAwaiting;
}

void toDll2App(const uint8_t *data, int len) { dev().DLL2App.insert(data, len); }

// Answers of the outstation (PRM 0), by function.
void onAck(const iec870::Ft12Frame &) {
    if (!L.resetDone) {
        std::printf("\n RTU is initiliazed by Master ");
        L.resetDone = 1;
        dev().linkUp = 1;
        // The first request with FCV after a reset carries FCB 1, as the secondary expects.
        L.curFcb = 1;
    } else {
        L.curFcb ^= 1;
    }
    L.dllState = kIdle;
}
void onUserData(const iec870::Ft12Frame &f) {
    toDll2App(f.data, f.dataLen);
    L.curFcb ^= 1;
    L.dllState = kIdle;
}
void onNack(const iec870::Ft12Frame &) {
    L.curFcb ^= 1;
    L.dllState = kIdle;
}
void onStatus(const iec870::Ft12Frame &) {
    L.statusReceived = 1;
    L.dllState = kIdle;
}

// Frames of the outstation as a primary station (PRM 1), by function.
bool fcbOk(const iec870::Ft12Frame &f) { return ((f.control & iec870::kCtlFcb) ? 1 : 0) == L.expectedFcb; }
void onPeerReset(const iec870::Ft12Frame &) {
    L.resetByPeer = 1;
    queueFixed(kAnsAck);
    L.expectedFcb = 1;
    std::puts("\n Reset Link ");
}
void onPeerTest(const iec870::Ft12Frame &) { queueFixed(kAnsAck); }
void onPeerConfirmed(const iec870::Ft12Frame &f) {
    if (!L.resetByPeer) {
        std::puts("station is not reseted Send/Confirm user data");
        return;
    }
    if (!fcbOk(f)) {
        // The same FCB again is the repeat of a frame whose ACK was lost: acknowledge it again,
        // but its data was passed on already.
        queueFixed(kAnsAck);
        std::puts("Frame FCB is not correct Send/Confirm user data ");
        return;
    }
    queueFixed(kAnsAck);
    L.expectedFcb ^= 1;
    std::puts("send ACK - Send/Confirm user data");
    toDll2App(f.data, f.dataLen);
}
void onPeerUnconfirmed(const iec870::Ft12Frame &f) { toDll2App(f.data, f.dataLen); }
void onPeerStatusRequest(const iec870::Ft12Frame &) { queueFixed(kAnsStatus); }
void peerClassRequest(const iec870::Ft12Frame &f, const char *notReset, const char *badFcb) {
    if (!L.resetByPeer) {
        std::puts(notReset);
        return;
    }
    if (!fcbOk(f)) {
        queueFixed(kAnsNack);
        std::puts(badFcb);
        return;
    }
    L.expectedFcb = (f.control & iec870::kCtlFcb) ? 0 : 1;
    toDll2App(nullptr, 0);
}
void onPeerClass1(const iec870::Ft12Frame &f) {
    peerClassRequest(f, "station is not reseted  Request - response request user data class 1",
                     "Frame FCB is not correct  Request - response request user data class 1");
}
void onPeerClass2(const iec870::Ft12Frame &f) {
    peerClassRequest(f, "station is not reseted Request - response request user data class 2",
                     "Frame FCB is not correct Request - response request user data class 2");
}

using FrameHandler = void (*)(const iec870::Ft12Frame &f);
constexpr int kFunctions = 16;  // four function bits
constexpr std::array<FrameHandler, kFunctions> kSecondaryHandlers{
    onAck, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    onUserData, onNack, nullptr, onStatus, nullptr, nullptr, nullptr, nullptr};
constexpr std::array<FrameHandler, kFunctions> kPrimaryHandlers{
    onPeerReset, nullptr, onPeerTest, onPeerConfirmed, onPeerUnconfirmed, nullptr, nullptr, nullptr,
    onPeerStatusRequest, onPeerStatusRequest, onPeerClass1, onPeerClass2, nullptr, nullptr, nullptr, nullptr};

void Handle_DLL_Task(const iec870::Ft12Frame &f) {
    const auto &table = (f.control & iec870::kCtlPrm) ? kPrimaryHandlers : kSecondaryHandlers;
    const FrameHandler h = table[f.control & 0x0F];
    if (h)
        h(f);
}

void dump(const char *head, int count, const uint8_t *b, int n) {
    std::printf(head, count);
    for (int i = 0; i < n; ++i)
        std::printf(" %x-", b[i]);
    std::printf("\n ");
}

}  // namespace

void DLL_RunFSM(const uint8_t *bytes, int n) {
    for (int i = 0; i < n; ++i) {
        iec870::Ft12Frame f;
        switch (iec870::ft12Push(L.rx, bytes[i], &f)) {
        case iec870::Ft12Result::Single:
            onAck(f);
            break;
        case iec870::Ft12Result::ChecksumError:
            std::puts("CheckSum Error ");
            break;
        case iec870::Ft12Result::Frame:
            // In balanced mode the outstation's own requests carry this station's address, not
            // its link address; only its answers are checked against the link address.
            if (!f.variable && L.laz == 1 && (f.address & 0xFF) != (L.linkAddress & 0xFF) &&
                !(L.balanced && (f.control & iec870::kCtlPrm))) {
                std::puts("Command not for this  slave ");
                break;
            }
            if (L.laz > 0 && f.address != static_cast<uint16_t>(L.linkAddress))
                std::printf("\n Command Link Address Size is %d ,DLL_DataBuffer[0] = %x  ,FramelenByte1 = %d",
                            L.linkAddress, f.control, 1 + L.laz + f.dataLen);
            Handle_DLL_Task(f);
            break;
        default:
            break;
        }
    }
}

void DLL_Init(int mode, int laz, int linkAddress) {
    L.balanced = mode;
    L.laz = (laz >= 0 && laz <= 2) ? laz : 1;
    L.linkAddress = linkAddress;
    L.dllState = kIdle;
    iec870::ft12Reset(L.rx, L.laz);
    const int now = qorgetTimeSec();
    L.silenceTime = now;
    L.linkStatusTime = now;
    L.reconnectTime = now;
}

void resetLink() { L = LinkState(); }
int linkState() { return L.dllState; }
int currentFcb() { return L.curFcb; }

void DLLReinit() {
    L.statusReceived = 0;
    L.resetDone = 0;
    IECMasterDevice &d = dev();
    d.linkUp = 0;
    // Requests built for the lost link go with it: the start-up sends a clock synchronisation
    // and a general interrogation anew, and a stale counter interrogation sent before them would
    // keep the outstation busy so that it ignores that interrogation. An interrogation that was
    // running ended with the link.
    iecm::drain(d.App2DLL);
    d.giActive = 0;
    d.ciActive = 0;
}

void PhysicalLayer101() {
    IECMasterDevice &d = dev();
    uint8_t buf[kReadChunk];
    int room = d.Phy2DLL.freeSpace();
    if (room > kReadChunk)
        room = kReadChunk;
    const int n = room > 0 ? SerialNonBlockRead(buf, room) : -1;
    const int now = qorgetTimeSec();
    if (n > 0) {
        d.Phy2DLL.insert(buf, n);
        L.silenceTime = now;
        L.linkStatusTime = now;
        if (diagMode == 1)
            dump("\n <-------Read  %d\n", n, buf, n);
        return;
    }
    if (d.DLL2Phy.hasNewData()) {
        uint8_t frame[2048];
        int len = 0;
        d.DLL2Phy.read(frame, &len);
        const int w = SerialWrite(frame, len);
        if (diagMode == 1)
            dump("\n ------->Write  = %d \n", w, frame, w > 0 ? len : 0);
        return;
    }
    if (iecm::elapsedSince(now, &L.silenceTime) > d.DisconnectTime) {
        writeSystemTag(d, 1, 0.0);
        writeSystemTag(d, 0, 0.0);
        d.giCount = 0;
        d.clockSyncCount = 0;
        L.silenceTime = now;
        // A link that is still starting keeps its start-up timer: restarting it on every silent
        // interval would hold back the start-up requests for ever when DisconnectTime is below
        // their 5 s spacing.
        if (L.resetDone) {
            DLLReinit();
            L.reconnectTime = now;
            std::printf("\n Disconnect by Time Out %d \n", d.DisconnectTime);
        }
    }
}

void DatalinkLayer101() {
    IECMasterDevice &d = dev();
    // Bytes are taken in every cycle: in balanced mode the outstation sends its data as a
    // primary station while this link is idle, and those frames must not wait for a request.
    if (d.Phy2DLL.hasNewData()) {
        uint8_t bytes[2048];
        int n = 0;
        d.Phy2DLL.read(bytes, &n);
        DLL_RunFSM(bytes, n);
    }
    const int now = qorgetTimeSec();
    if (L.resetDone && L.dllState == kIdle) {
        // The rotation moves on only while the link is idle: stepping past a step while an
        // answer is awaited would, with an outstation that answers within one cycle, land on
        // the same step every time and starve the others (queued ASDUs never sent).
        const bool idle = true;
        switch (L.seq) {
        case 0:
            if (idle && d.App2DLL.hasNewData()) {
                uint8_t asdu[2048];
                int len = 0;
                d.App2DLL.read(asdu, &len);
                DataLinkService(asdu, len);
            }
            break;
        case 1:
            if (idle && d.SendLinkStatusPeriod > 0 && iecm::elapsedSince(now, &L.linkStatusTime) > d.SendLinkStatusPeriod) {
                DLL_SendLinkStatus();
                L.linkStatusTime = now;
                if (diagMode == 1)
                    std::printf("\n Send Link Status");
            }
            break;
        case 2:
            if (idle && !L.balanced && d.Class1Period > 0 && dueMs(&d.lastClass1, d.Class1Period)) {
                DLL_SendReadClass1();
                d.lastClass1 = qorgetTime();
                if (diagMode == 1)
                    std::printf("\n Send Class1");
            }
            break;
        default:
            if (idle && !L.balanced && d.Class2Period > 0 && dueMs(&d.lastClass2, d.Class2Period)) {
                DLL_SendReadClass2();
                d.lastClass2 = qorgetTime();
                if (diagMode == 1)
                    std::printf("\n Send Class2");
            }
            break;
        }
        L.seq = (L.seq + 1) % 4;
    } else if (!L.resetDone && iecm::elapsedSince(now, &L.reconnectTime) > kRestartDelay) {
        DLL_PrimaryFSM();
        L.reconnectTime = now;
    }
}

}  // namespace iec101m
