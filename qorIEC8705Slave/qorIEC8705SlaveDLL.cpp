// Link layers of the IEC slave: the IEC 104 APCI (reassembly, I/S/U formats, sequence numbers,
// STARTDT/STOPDT, acknowledgement by S-frames after w frames or t2, TESTFR after t3) and the
// IEC 101 FT1.2 secondary/balanced link (link functions, frame count bit, class requests).
#include "iecs_internal.h"

#include "iec870_apci.h"
#include "iec870_ft12.h"

#include <cstdio>
#include <cstring>

using namespace iec870;

// Sequence numbers of 104 count modulo 2^15.
constexpr int kSeqModulo = 32768;

namespace {

// State of the 104 connection. The three timestamps lastValid, firstUnacked and testfrSent hold
// seconds from nowSec(). stream keeps a partly received APDU between calls, while pend holds
// octets already taken from the ring but not yet pushed into stream.
struct Link104 {
    int vs = 0;
    int vr = 0;
    int lastNr = 0;
    bool started = false;
    bool blocked = false;
    bool closeReq = false;
    int lastValid = 0;
    int unacked = 0;
    int firstUnacked = 0;
    bool testfrPending = false;
    int testfrSent = 0;
    ApduStream stream;
    uint8_t pend[kPhy2DLLBytes + 1] = {};
    int pendLen = 0;
    int pendPos = 0;
};
Link104 L4;

// A length of zero or less, as from a failed build, queues nothing. When the ring is full the
// frame is lost and only a message is printed.
void queueFrame(const uint8_t *f, int n) {
    if (n > 0 && DLL2Phy_Insert2List(f, n) < 0)
        std::printf("\n IEC870-5 slave DLL2Phy full, frame dropped");
}

void queueU(uint8_t function) {
    uint8_t f[kApciLen];
    queueFrame(f, buildUFrame(f, sizeof f, function));
}

// An S-frame carries V(R) and so confirms every I-frame received so far, which is why the count
// returns to zero.
void sendAck104() {
    uint8_t f[kApciLen];
    queueFrame(f, buildSFrame(f, sizeof f, static_cast<uint16_t>(L4.vr)));
    L4.unacked = 0;
}

// Takes at most one complete APDU from the received bytes.
int takeApdu() {
    // Ends when the ring is empty or an APDU is complete. Octets behind that APDU stay in pend for
    // the next call, so two APDUs in one read come out in two calls. The finished APDU lies in
    // L4.stream.buf and must be used before more octets are pushed.
    for (;;) {
        if (L4.pendPos >= L4.pendLen) {
            L4.pendPos = L4.pendLen = 0;
            if (!Phy2DLL_HasNewData())
                return 0;
            Phy2DLL_ReadFromList(L4.pend, &L4.pendLen);
        }
        while (L4.pendPos < L4.pendLen) {
            const int n = apduStreamPush(L4.stream, L4.pend[L4.pendPos++]);
            if (n > 0)
                return n;
        }
    }
}

}  // namespace

// Both ends count from 0 on a new connection, so numbers, timers and half-received octets of the
// old one must all go; a leftover fragment would be joined to the first new APDU.
void DLLReconnect104() {
    L4.vs = L4.vr = L4.lastNr = 0;
    L4.started = false;
    // No I-frame reaches the application before the master's STARTDT act.
    L4.blocked = true;
    L4.closeReq = false;
    L4.unacked = 0;
    L4.testfrPending = false;
    L4.lastValid = nowSec();
    L4.pendLen = L4.pendPos = 0;
    apduStreamReset(L4.stream);
}

void DLL_Init104() {
    // The plain defaults are not enough: blocked would be false and lastValid 0, so the reconnect
    // step must follow.
    L4 = Link104{};
    DLLReconnect104();
}

// The timers compare clock readings, so a clock jump would make them expire at once or run far too
// long. Restarting all three from the new time avoids both.
void DLL_ClockWasSet104() {
    const int now = nowSec();
    L4.lastValid = now;
    L4.firstUnacked = now;
    L4.testfrSent = now;
}

// Reports whether STARTDT is in force, not whether DLL_Init104 has run.
int IsDLIsInitialized() { return L4.started ? 1 : 0; }
int DriverIsBlocked() { return L4.blocked ? 1 : 0; }
// The link layer only raises this flag; it closes nothing itself. While it is set,
// DatalinkLayer104 sends no further ASDUs.
int GetRequetToCloseConnection() { return L4.closeReq ? 1 : 0; }
void ResetRequetToCloseConnection() { L4.closeReq = false; }

void DLL_RunFSM104(const uint8_t *apdu, int n) {
    Apci a;
    // The second octet counts what follows it, so a 6-octet U-frame carries 4 there. The n < 2
    // test comes first so that this octet exists before it is read.
    if (n < 2 || apdu[1] + 2 != n || parseApdu(apdu, n, &a) != 0) {
        std::printf("\n DLL_RunFSM104 Frame is not correct forget it ");
        return;
    }
    const int now = nowSec();
    L4.lastValid = now;
    L4.testfrPending = false;  // any valid frame shows the master is there
    switch (a.format) {
    case ApciFormat::I:
        // A gap or a repeat ends here with V(R) unchanged and the ASDU not passed on; the
        // connection has to be set up again.
        if (a.ns != L4.vr) {
            std::printf("\n IEC870-5-104 I-frame out of sequence N(S)=%d V(R)=%d", a.ns, L4.vr);
            L4.closeReq = true;
            return;
        }
        // After 32767 the next expected number is 0.
        L4.vr = (L4.vr + 1) % kSeqModulo;
        L4.lastNr = a.nr;
        // The t2 time runs from the oldest unacknowledged frame, so later frames must not restart
        // it.
        if (L4.unacked++ == 0)
            L4.firstUnacked = now;
        // While transfer is stopped, an I-frame still advances V(R) and is counted for
        // acknowledgement, but its ASDU goes no further.
        if (L4.started && !L4.blocked && DLL2App_Insert2List(a.asdu, 0, a.asduLen, 0) < 0)
            std::printf("\n IEC870-5 slave DLL2App full, ASDU dropped");
        break;
    case ApciFormat::S:
        L4.lastNr = a.nr;
        break;
    case ApciFormat::U:
        if (a.u == U_STARTDT_ACT) {
            L4.started = true;
            L4.blocked = false;
            queueU(U_STARTDT_CON);
        } else if (a.u == U_STOPDT_ACT) {
            // Received I-frames are acknowledged before the confirmation, as the standard asks.
            if (L4.unacked > 0)
                sendAck104();
            L4.started = false;
            L4.blocked = true;
            queueU(U_STOPDT_CON);
        } else if (a.u == U_TESTFR_ACT) {
            queueU(U_TESTFR_CON);
        }
        break;
    }
}

void DataLinkService104(const uint8_t *asdu, int n) {
    uint8_t f[kMaxApdu];
    const int len = buildIFrame(f, sizeof f, static_cast<uint16_t>(L4.vs), static_cast<uint16_t>(L4.vr), asdu, n);
    if (len < 0) {
        std::printf("\n IEC870-5 slave ASDU of %d octets not sent", n);
        return;
    }
    queueFrame(f, len);
    // The I-frame just built carries V(R) as N(R), which acknowledges received frames without a
    // separate S-frame.
    L4.unacked = 0;
    L4.vs = L4.vs + 1 > IecParams.n ? 0 : L4.vs + 1;
}

static void RunDLLBackGroundTask() {
    const int now = nowSec();
    // Whichever limit comes first triggers the S-frame: with w = 8 the eighth frame does so
    // without waiting for t2.
    if (L4.unacked > 0 && (L4.unacked >= IecParams.w || elapsedSince(now, &L4.firstUnacked) >= IecParams.t2))
        sendAck104();
    // One TESTFR goes out per silent period. With t3 = 20 it is sent at 21 elapsed seconds, and
    // any valid frame then clears the pending mark.
    if (!L4.testfrPending) {
        if (elapsedSince(now, &L4.lastValid) > IecParams.t3) {
            queueU(U_TESTFR_ACT);
            L4.testfrPending = true;
            L4.testfrSent = now;
        }
    } else if (elapsedSince(now, &L4.testfrSent) > IecParams.t1) {
        std::printf("\n IEC870-5-104 connection closed -  T3 Timeout _DLLT3 = %d", IecParams.t3);
        // The pending mark stays set, so the request is raised again on each pass until a valid
        // frame or DLLReconnect104 clears the mark.
        L4.closeReq = true;
        L4.started = false;
    }
}

// One pass handles at most one received APDU and one outgoing ASDU. The background task comes
// last, so an I-frame sent in this pass can already have acknowledged what came in.
void DatalinkLayer104() {
    uint8_t apdu[kMaxApdu];
    const int n = takeApdu();
    if (n > 0) {
        std::memcpy(apdu, L4.stream.buf, static_cast<size_t>(n));
        DLL_RunFSM104(apdu, n);
    }
    // Before STARTDT the ASDUs stay in the ring and are not lost.
    if (L4.started && !L4.closeReq && App2DLL_HasNewData()) {
        uint8_t asdu[kApp2DLLFrame + 1];
        int len = 0;
        App2DLL_ReadFromList(asdu, &len);
        // Entries shorter than two octets are taken from the ring but not sent.
        if (len >= 2)
            DataLinkService104(asdu, len);
    }
    RunDLLBackGroundTask();
}

// ---------------------------------------------------------------- IEC 101

namespace {

// Input octets handed to the receiver per call.
constexpr int kInputBuffer = 1024;

enum LinkFc : uint8_t {
    FC_RESET_LINK = 0, FC_RESET_PROCESS = 1, FC_TEST = 2, FC_USER_CONFIRM = 3, FC_USER_NOREPLY = 4,
    FC_ACCESS_DEMAND = 8, FC_LINK_STATUS = 9, FC_CLASS1 = 10, FC_CLASS2 = 11,
};
// Secondary function codes of our answers.
constexpr uint8_t kSecAck = 0x00;
constexpr uint8_t kSecUserData = 0x08;
constexpr uint8_t kSecNoData = 0x09;
constexpr uint8_t kSecStatus = 0x0B;
// PRM bit 0x40 plus function 4, user data without reply.
constexpr uint8_t kPrimNoReply = 0x44;

// State of the 101 link. lastResp keeps the latest answer for repetition, and pendingClass is 0 or
// the class, 1 or 2, still to be answered.
struct Link101 {
    Ft12Receiver rx;
    bool reset = false;
    int lastFcb = -1;  // FCB of the last accepted frame with FCV; -1 after a reset
    uint8_t lastResp[kFt12MaxFrame] = {};
    int lastRespLen = 0;
    int pendingClass = 0;  // a class request waits for the application's answer
    uint8_t input[kInputBuffer] = {};
    int inputLen = 0;
};
Link101 L1;

uint16_t linkAddress() { return static_cast<uint16_t>(IecParams.slaveAddress); }
// Length of the link address in octets, held to 0..2: a setting of 5 gives 2, and -1 gives 0.
int laz() { return IecParams.laz < 0 ? 0 : (IecParams.laz > 2 ? 2 : IecParams.laz); }

bool dataWaiting() {
    return App2DLL_HasNewData() || App_Busy() || eventHasNewData(EventKind::DI) || eventHasNewData(EventKind::AI) ||
           eventHasNewData(EventKind::FI) || eventHasNewData(EventKind::DPI);
}

// ACD tells an unbalanced master that more data waits; in balanced mode the bit stays clear.
uint8_t acd() { return !IecParams.balanced && dataWaiting() ? kCtlAcd : 0; }

void sendResponse(const uint8_t *f, int n) {
    if (n <= 0)
        return;
    // Stored before queueing so that Handle_DLL_Task can repeat the same octets when the frame
    // count bit has not changed.
    std::memcpy(L1.lastResp, f, static_cast<size_t>(n));
    L1.lastRespLen = n;
    queueFrame(f, n);
}

void sendFixed(uint8_t fc) {
    uint8_t f[8];
    sendResponse(f, ft12BuildFixed(f, sizeof f, static_cast<uint8_t>(fc | acd()), linkAddress(), laz()));
}

// Answers a class request with the next waiting ASDU, or with "no data".
void answerClassRequest() {
    uint8_t asdu[kApp2DLLFrame + 1];
    int len = 0;
    // Skips short entries: with lengths 1 and 20 waiting, the first is dropped and the second is
    // sent.
    while (App2DLL_HasNewData()) {
        App2DLL_ReadFromList(asdu, &len);
        if (len >= 2)
            break;
        len = 0;  // a "no data" marker
    }
    if (len < 2) {
        std::printf("\n ==>Send  FC = 9 to Master no data ready ");
        sendFixed(kSecNoData);
        return;
    }
    uint8_t f[kFt12MaxFrame];
    // ACD is worked out after taking this ASDU: set while more is waiting.
    const uint8_t control = static_cast<uint8_t>(kSecUserData | acd());
    sendResponse(f, ft12BuildVariable(f, sizeof f, control, linkAddress(), laz(), asdu, len));
}

// With nothing queued, the request goes to the application as an entry without data that carries
// only the class. The answer follows on the next DatalinkLayer101 call.
void classRequest(int kind) {
    if (App2DLL_HasNewData()) {
        answerClassRequest();
        return;
    }
    L1.pendingClass = kind;
    DLL2App_Insert2List(nullptr, 0, 0, kind);
}

void Handle_DLL_Task(const Ft12Frame &fr) {
    const uint8_t c = fr.control;
    if (!(c & kCtlPrm))
        return;
    const uint8_t fc = c & 0x0F;
    const bool counted = (c & kCtlFcv) && (fc == FC_TEST || fc == FC_USER_CONFIRM || fc == FC_CLASS1 || fc == FC_CLASS2);
    if (counted && L1.reset) {
        const int fcb = (c & kCtlFcb) ? 1 : 0;
        // After a reset lastFcb is -1, so a first bit of 0 or 1 is accepted. If 1 is followed by 1
        // again, the second frame is a repetition.
        if (fcb == L1.lastFcb) {
            // The master did not get our answer: repeat it, do not act again.
            if (L1.lastRespLen > 0 && L1.pendingClass == 0)
                queueFrame(L1.lastResp, L1.lastRespLen);
            return;
        }
        L1.lastFcb = fcb;
    }
    switch (fc) {
    case FC_RESET_LINK:
        L1.reset = true;
        L1.lastFcb = -1;
        // Without this, an answer to a request from before the reset would still follow the
        // acknowledgement.
        L1.pendingClass = 0;
        std::printf("\n Reset Link ");
        sendFixed(kSecAck);
        break;
    case FC_TEST:
        sendFixed(kSecAck);
        break;
    case FC_USER_CONFIRM:
        if (!L1.reset) {
            std::printf("station is not reseted Send/Confirm user data");
            break;
        }
        std::printf("send ACK - Send/Confirm user data");
        DLL2App_Insert2List(fr.data, 0, fr.dataLen, 0);
        sendFixed(kSecAck);
        break;
    case FC_USER_NOREPLY:
        DLL2App_Insert2List(fr.data, 0, fr.dataLen, 0);
        break;
    case FC_ACCESS_DEMAND:
        sendFixed(kSecStatus);
        break;
    case FC_LINK_STATUS:
        std::printf("request status of Link");
        sendFixed(kSecStatus);
        break;
    case FC_CLASS1:
    case FC_CLASS2:
        if (!L1.reset) {
            std::printf(fc == FC_CLASS1 ? "station is not reseted  Request - response request user data class 1"
                                        : "station is not reseted Request - response request user data class 2");
            break;
        }
        classRequest(fc == FC_CLASS1 ? 1 : 2);
        break;
    default:
        break;
    }
}

}  // namespace

void DLL_Init101() {
    L1 = Link101{};
    // The receiver must know the address length to find where the user data starts.
    ft12Reset(L1.rx, laz());
}

int IsDLIsInitialized101() { return L1.reset ? 1 : 0; }

// Replaces the previous input, so DLL_RunFSM has to consume one block before the next is inserted.
void DLL_InsertData(const uint8_t *bytes, int n) {
    if (n < 0)
        n = 0;
    if (n > kInputBuffer)
        n = kInputBuffer;
    std::memcpy(L1.input, bytes, static_cast<size_t>(n));
    L1.inputLen = n;
}

void DLL_RunFSM(int address) {
    // With a one-octet address only the low octet is compared: station 258 answers to 2.
    const uint16_t mask = laz() == 2 ? 0xFFFF : 0xFF;
    for (int i = 0; i < L1.inputLen; ++i) {
        Ft12Frame fr;
        const Ft12Result r = ft12Push(L1.rx, L1.input[i], &fr);
        if (r == Ft12Result::ChecksumError) {
            std::printf("CheckSum Error ");
        } else if (r == Ft12Result::Frame) {
            // Without a link address there is nothing to compare, and each frame is taken as ours.
            if (laz() > 0 && fr.address != (address & mask)) {
                std::printf(fr.variable ? "Command not for this  slave  dynamic lenght" : "Command not for this  slave ");
                continue;
            }
            if (fr.variable && fr.dataLen < 1)
                continue;
            Handle_DLL_Task(fr);
        }
    }
    L1.inputLen = 0;
}

void DatalinkLayer101() {
    // The application has had its pass since the class request: answer it now.
    if (L1.pendingClass != 0) {
        L1.pendingClass = 0;
        answerClassRequest();
    }
    // Read after the pending answer, so a class request arriving now leaves the application one
    // pass to supply data.
    if (Phy2DLL_HasNewData()) {
        uint8_t bytes[kPhy2DLLBytes + 1];
        int n = 0;
        Phy2DLL_ReadFromList(bytes, &n);
        // Feeds the octets in blocks that fit the input buffer; 2500 would go as 1024, 1024 and
        // 452. A frame may span blocks because L1.rx keeps its state.
        for (int at = 0; at < n; at += kInputBuffer) {
            DLL_InsertData(bytes + at, n - at < kInputBuffer ? n - at : kInputBuffer);
            DLL_RunFSM(IecParams.slaveAddress);
        }
    }
    // Balanced: our data goes out as primary frames without reply. Unbalanced: only in answer to
    // a class request (above).
    if (IecParams.balanced && L1.reset && App2DLL_HasNewData()) {
        uint8_t asdu[kApp2DLLFrame + 1];
        int len = 0;
        App2DLL_ReadFromList(asdu, &len);
        if (len >= 2) {
            std::printf("get data from App 2 DLL");
            uint8_t f[kFt12MaxFrame];
            // Queued directly and not through sendResponse, so lastResp keeps the last answer to
            // the master and not our own primary frame.
            queueFrame(f, ft12BuildVariable(f, sizeof f, kPrimNoReply, linkAddress(), laz(), asdu, len));
        }
    }
}
