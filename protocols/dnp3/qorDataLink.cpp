// DNP3 data link layer: receive machine, secondary machine (both roles), primary machine
// (master), and framing of outgoing segments. All state is module-level: each library that
// links this unit, and each driver instance of it, has its own.
#include "qorDataLink.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "Dnp3CRC.h"
#include "dnp3_frame.h"
#include "dnp3_rings.h"
#include "qorTime.h"
#include "rings.h"

namespace {

using namespace dnp3;

constexpr int kHeaderFields = 8;  // LEN, CTRL, DEST, SRC and the two CRC bytes after 05 64
constexpr uint16_t kNoAddress = 0;

// LinkState hands these numbers out unchanged, so 4 for the body is part of what its callers see
// and the gap at 3 must stay.
enum RecState { kSeekStart1 = 0, kSeekStart2 = 1, kInHeader = 2, kInData = 4 };

// Function codes of the link layer.
constexpr int kFcResetLink = 0;
constexpr int kFcTestLink = 2;
constexpr int kFcConfirmedData = 3;
constexpr int kFcUnconfirmedData = 4;
constexpr int kFcRequestStatus = 9;
[[maybe_unused]] constexpr int kFcLinkStatus = 11;

uint16_t _SourceAdd = kNoAddress;
uint16_t _DesAdd = kNoAddress;
int _DLLDiagMode = 0;
int Keep_Alive_Timer = 0;
int DLL_SoftwareOperatingState = 1;
// The frame count bit expected in the next test or confirmed data frame. A link reset sets it to
// 1, and each accepted frame of those two kinds flips it.
int DLL_EFCB = 0;

// Received bytes pass through two stages: DLL_InsertData queues whole chunks here, then
// DLL_RecRunFSM moves them one by one through DLL_InternalBuffer into receiveByte.
velmora::FrameQueue<kChunkSlots, kChunkSlotBytes> Phy2DLLQueue;
velmora::ByteRing<kLinkByteBuffer> DLL_InternalBuffer;

// The parser's position is kept between calls, because a frame may be split over several chunks or
// share a chunk with others.
int DLL_RecFSMState = kSeekStart1;
int _HeaderIndex = 0;
std::array<uint8_t, kHeaderFields> _Header{};
uint8_t _FrameCtrl = 0;
uint16_t _FrameSourceAdd = 0;
int _DataLen = 0;
int _DataIndex = 0;
std::array<uint8_t, kLinkDataBuffer> _DataBuffer{};

#if defined(VELMORA_DNP3_MASTER)
constexpr int kResetRepeatSeconds = 30;
constexpr int kPeerNameBytes = 64;
int DLL_SoftwareOperatingStatePrim = 0;
int DLL_ResetLinkWait_1DT = 0;
int _DLLlinkStatusTimeout = 0;
int DLl_LinkIsReset = 0;
int _DLLRequestedDisconnection = 0;
int _DLLLinkStatusPeriod = 0;
char _PeerName[kPeerNameBytes] = "";
#endif

int now() { return GetDNPTime(); }

// Seconds since then; a clock set back restarts the timer from now.
[[maybe_unused]] int secondsSince(int &then) {
    const int t = now();
    // This writes to the caller's timer. If it holds 100 and the clock is set back to 40, it
    // becomes 40 and the result is 0. Without this the difference would stay negative until the
    // clock had caught up, and the timeout would be late by that much.
    if (t < then)
        then = t;
    return t - then;
}

void passUp(const uint8_t *body, int len, uint16_t src) {
    Send2TransmitLayer(body, len, src);
    Keep_Alive_Timer = now();
}

// Addresses the configured peer rather than the frame's sender. Both are the same here, since
// judgeHeader drops frames from any other source before a handler runs.
void answer(uint8_t control) { Send2PhysicalLayer(_DesAdd, control, _SourceAdd); }

// --- Secondary machine: frames from a master, dispatched by function code. ---------------------

struct Frame {
    uint8_t ctrl;
    uint16_t src;
    // Points into _DataBuffer with the block CRCs still in place. The next received body
    // overwrites it, so a handler must use it before returning.
    const uint8_t *body;
    int len;
    bool fcv() const { return (ctrl & kFcv) != 0; }
    int fcb() const { return (ctrl & kFcb) ? 1 : 0; }
};

using SecondaryHandler = int (*)(int state, const Frame &f);

int secResetLink(int state, const Frame &f) {
    if (f.fcv())
        return state;
    // Both ends start counting afresh: the first confirmed frame after a reset is expected with
    // its bit at 1.
    DLL_EFCB = 1;
    Send2PhysicalLayer(f.src, kSecondaryAckControl, _SourceAdd);
    return 0;
}

int secTestLink(int state, const Frame &f) {
    if (state == 0 && f.fcv() && f.fcb() == DLL_EFCB) {
        DLL_EFCB ^= 1;
        answer(kSecondaryAckControl);
    }
    return state;
}

// Needs a link that was reset before (state 0). After the reset the expected bit is 1: a frame
// with bit 1 is passed up and the expectation becomes 0. If the same frame comes again, its bit 1
// no longer matches and it counts as a repetition.
int secConfirmedData(int state, const Frame &f) {
    if (state != 0 || !f.fcv())
        return state;
    // The acknowledgement goes out for repetitions too, because a peer that repeats a frame may
    // have missed the first one and would go on repeating.
    answer(kSecondaryAckControl);
    if (f.fcb() == DLL_EFCB) {
        DLL_EFCB ^= 1;
        passUp(f.body, f.len, f.src);
    } else {
        Keep_Alive_Timer = now();  // a repetition: acknowledged again, not passed up
    }
    return state;
}

// Works in either state, so unconfirmed data gets through before the link was ever reset.
int secUnconfirmedData(int state, const Frame &f) {
    if (!f.fcv())
        passUp(f.body, f.len, f.src);
    return state;
}

int secRequestStatus(int state, const Frame &f) {
    if (!f.fcv()) {
        answer(kLinkStatusControl);
        Keep_Alive_Timer = now();
    }
    return state;
}

// Indexed directly by the masked function code, so that code must stay below 16. Codes without a
// handler hold a null pointer, which runSecondary takes as "ignore the frame and keep the state".
constexpr std::array<SecondaryHandler, 16> kSecondary = [] {
    std::array<SecondaryHandler, 16> t{};
    t[kFcResetLink] = secResetLink;
    t[kFcTestLink] = secTestLink;
    t[kFcConfirmedData] = secConfirmedData;
    t[kFcUnconfirmedData] = secUnconfirmedData;
    t[kFcRequestStatus] = secRequestStatus;
    return t;
}();

// Returns the next state and leaves storing it to DLL_RunFSM. A state other than 0 or 1 falls back
// to 0 without handling the frame.
[[maybe_unused]] int runSecondary(const Frame &f) {
    const int state = DLL_SoftwareOperatingState;
    if (state != 0 && state != 1)
        return 0;
    const SecondaryHandler h = kSecondary[f.ctrl & kFuncMask];
    return h ? h(state, f) : state;
}

// --- Primary machine (master): frames from the outstation. ---------------------------------------

#if defined(VELMORA_DNP3_MASTER)
enum PrimState { kPrimStart = 0, kPrimIdle = 1, kPrimResetSent = 2, kPrimStatusAsked = 7 };

// The send result is not needed: a reset that the ring refused is repeated after
// kResetRepeatSeconds, just like one lost on the line. Time stamp and state must be set together,
// since DLL_RunPrimFSM measures the wait from this stamp.
void sendReset() {
    Send2PhysicalLayer(_DesAdd, kDir | kPrm | kFcResetLink, _SourceAdd);
    DLL_ResetLinkWait_1DT = now();
    DLl_LinkIsReset = 0;
    DLL_SoftwareOperatingStatePrim = kPrimResetSent;
}

// User data from the outstation; false when the frame is not user data.
bool primaryUserData(const Frame &f, bool confirmedAllowed) {
    const int fc = f.ctrl & kFuncMask;
    if (fc == kFcUnconfirmedData && !f.fcv()) {
        passUp(f.body, f.len, f.src);
        return true;
    }
    // Confirmed data is taken only in the states that follow a completed link reset; in kPrimStart
    // the caller passes false and the frame stays unacknowledged.
    if (confirmedAllowed && fc == kFcConfirmedData && f.fcv()) {
        passUp(f.body, f.len, f.src);
        answer(kPrimaryAckControl);
        return true;
    }
    return false;
}

void runPrimary(const Frame &f) {
    const int fc = f.ctrl & kFuncMask;
    switch (DLL_SoftwareOperatingStatePrim) {
    case kPrimStart:
        primaryUserData(f, false);
        break;
    case kPrimIdle:
        primaryUserData(f, true);
        break;
    case kPrimResetSent:
        // The ACK has function code 0, the same number as the reset request, hence the comparison
        // with kFcResetLink.
        if (fc != kFcResetLink) {
            // Anything but the ACK: the reset is sent again in this pass.
            DLl_LinkIsReset = 0;
            // Going back to the start state lets the next DLL_RunPrimFSM send the reset at once
            // instead of after the 30 second wait.
            DLL_SoftwareOperatingStatePrim = kPrimStart;
            return;
        }
        DLl_LinkIsReset = 1;
        DLL_SoftwareOperatingStatePrim = kPrimIdle;
        break;
    case kPrimStatusAsked:
        if (fc == kFcLinkStatus) {
            Keep_Alive_Timer = now();
            DLL_SoftwareOperatingStatePrim = kPrimIdle;
            return;
        }
        // Data is still accepted while the status answer is awaited, but it does not end the wait;
        // the state is left on LINK_STATUS or on the timeout in DLL_RunPrimFSM.
        primaryUserData(f, true);
        break;
    default:
        break;
    }
    // The outstation resetting the master's link gets its ACK.
    if ((f.ctrl & kPrm) && fc == kFcResetLink)
        answer(kPrimaryAckControl);
}
#endif

void DLL_RunFSM(const Frame &f) {
    const bool fromMaster = (f.ctrl & kDir) != 0;
#if defined(VELMORA_DNP3_OUTSTATION)
    DLL_SoftwareOperatingState = fromMaster ? runSecondary(f) : 0;
#else
    // A master's frame on the master's line is ignored.
    if (!fromMaster)
        runPrimary(f);
#endif
}

// --- Receive machine. ---------------------------------------------------------------------------

int judgeHeader() {
    const int len = _Header[0];
    // The header CRC also covers the two start bytes, which receiveByte did not store, so they are
    // put back in front before the check. That gives 8 bytes under the CRC and the CRC itself at 8
    // and 9, low byte first.
    uint8_t frame[kHeaderBytes] = {kStart1, kStart2};
    std::memcpy(frame + 2, _Header.data(), kHeaderFields);
    uint8_t lo, hi;
    NewCRC16(frame, 0, 8, &lo, &hi);
    if (lo != frame[8] || hi != frame[9]) {
#if defined(VELMORA_DNP3_OUTSTATION)
        printf("\n Bad CRC16");
#else
        printf("\n Bad CRC16 for RTU %s\n ", _PeerName);
#endif
        return kSeekStart1;
    }
    // Addresses travel low byte first: 01 00 is address 1.
    const uint16_t dest = static_cast<uint16_t>(frame[4] | (frame[5] << 8));
    _FrameCtrl = frame[3];
    _FrameSourceAdd = static_cast<uint16_t>(frame[6] | (frame[7] << 8));
    // A refused frame's body is not skipped. Its bytes run through the search for 05 64, and a
    // chance match there still has to pass the header CRC.
    if (dest != _SourceAdd && dest != kBroadcast) {
        if (kOutstation)
            printf("\n NotFor me _FrameRTUAdd =%d ", dest);
        return kSeekStart1;
    }
    // Only the configured peer is served (the answers go to it in any case).
    if (_FrameSourceAdd != _DesAdd) {
        if (kOutstation)
            printf("\n Not from master _FrameSourceAdd =%d ", _FrameSourceAdd);
        return kSeekStart1;
    }
    // A frame without user data ends with its header, so it is handled here. Waiting in kInData
    // would take the first byte of the next frame as its body.
    if (len == kMinLen) {
        DLL_RunFSM(Frame{_FrameCtrl, _FrameSourceAdd, _DataBuffer.data(), 0});
        return kSeekStart1;
    }
    if (len < kMinLen)
        return kSeekStart1;
    // Counts data and block CRCs: LEN 10 means 5 data bytes plus one 2-byte CRC, so 7 bytes are
    // collected.
    _DataLen = BodyLength(len);
    _DataIndex = 0;
    return kInData;
}

void receiveByte(uint8_t b) {
    switch (DLL_RecFSMState) {
    case kSeekStart1:
        if (b == kStart1)
            DLL_RecFSMState = kSeekStart2;
        break;
    case kSeekStart2:
        if (b == kStart2) {
            _HeaderIndex = 0;
            DLL_RecFSMState = kInHeader;
        } else {
            DLL_RecFSMState = kSeekStart1;
        }
        break;
    case kInHeader:
        _Header[_HeaderIndex++] = b;
        if (_HeaderIndex == kHeaderFields)
            DLL_RecFSMState = judgeHeader();
        break;
    case kInData:
        _DataBuffer[_DataIndex++] = b;
        if (_DataIndex >= _DataLen) {
            // _DataIndex equals _DataLen here, so this writes one byte past the body; the
            // static_assert below guarantees the room for it.
            _DataBuffer[_DataIndex] = 0;
            DLL_RunFSM(Frame{_FrameCtrl, _FrameSourceAdd, _DataBuffer.data(), _DataLen});
            _DataIndex = 0;
            DLL_RecFSMState = kSeekStart1;
        }
        break;
    default:
        DLL_RecFSMState = kSeekStart1;
        break;
    }
}

}  // namespace

static_assert(kLinkDataBuffer > kMaxBody, "the data buffer holds the largest body and a zero byte");

void SetSourceAdd(uint16_t address) { _SourceAdd = address; }

void SetDesAdd(uint16_t address) {
    _DesAdd = address;
    Keep_Alive_Timer = now();
}

void DLLInit(int diagMode) { _DLLDiagMode = diagMode; }

int DLL_InsertData(const uint8_t *bytes, int len) {
    if (_DLLDiagMode == 200) {
        printf("\n DLL_InsertData \n ");
        for (int i = 0; i < len; ++i)
            printf("%x ", bytes[i]);
        printf("\n DLL_InsertData_End \n ");
    }
    // A chunk longer than a slot is carried in several slots, in order.
    constexpr int kSlotData = decltype(Phy2DLLQueue)::kMaxFrame;
    for (int pos = 0; pos < len; pos += kSlotData) {
        const int n = (len - pos < kSlotData) ? len - pos : kSlotData;
        // On a refusal the pieces queued before this one stay in the queue, so -1 does not mean
        // that nothing was taken.
        if (Phy2DLLQueue.insert(bytes + pos, n) < 0)
            return -1;
    }
    return 0;
}

int DLL_RecRunFSM() {
    std::array<uint8_t, kChunkSlotBytes + 1> chunk;
    int n = 0;
    while (Phy2DLLQueue.read(chunk.data(), &n) >= 0) {
#if defined(VELMORA_DNP3_MASTER)
        // Any received chunk counts as a sign of life, even before it is known to hold a valid
        // frame.
        Keep_Alive_Timer = now();
#endif
        // The byte buffer is drained below after every chunk, so a chunk always fits.
        DLL_InternalBuffer.insert(chunk.data(), n);
        // Static, so the function must not be entered again from within a handler.
        static std::array<uint8_t, kLinkByteBuffer> pending;
        int count = 0;
        DLL_InternalBuffer.read(pending.data(), &count);
        for (int i = 0; i < count; ++i)
            receiveByte(pending[i]);
    }
    return 0;
}

int DataLinkService(const uint8_t *segment, int len) {
    uint8_t frame[kMaxFrame];
    const int n = BuildUserDataFrame(kUserDataControl, _DesAdd, _SourceAdd, segment, len, frame);
    if (n < 0)
        return -1;
    return dnp3::DLL2Phy_Insert2List(frame, n) < 0 ? -1 : 0;
}

int Send2PhysicalLayer(uint16_t dest, uint8_t control, uint16_t src) {
    uint8_t frame[kHeaderBytes];
    uint16_t n = 0;
    GenCMD(control, dest, src, frame, &n);
    return dnp3::DLL2Phy_Insert2List(frame, n) < 0 ? -1 : 0;
}

int Send2TransmitLayer(const uint8_t *body, int len, uint16_t src) {
    uint8_t data[kLinkDataBuffer];
    int n = 0;
    // The smallest body is one data byte and its two CRC bytes. The length tests must come first,
    // because RemoveCRC writes into a buffer of fixed size. A frame with no body also ends here,
    // and the message below leaves it out.
    if (len < 3 || len > kMaxBody || RemoveCRC(body, len, data, &n) != 0) {
#if defined(VELMORA_DNP3_MASTER)
        if (len > 0)
            printf("\n CRC Error in Frame With Data  for RTU %s\n", _PeerName);
#endif
        return -1;
    }
    return dnp3::DLL2Transport_Insert2List(data, n) < 0 ? -1 : 0;
}

void DLL_ResetKeep_Alive_Time() { Keep_Alive_Timer = now(); }

int DLL_GetKeep_Alive_Timer() { return Keep_Alive_Timer; }

void DLL_ResetReceive() {
    std::array<uint8_t, kChunkSlotBytes + 1> chunk;
    int n = 0;
    // Reading is the way to drop the waiting chunks. Bytes of the old connection left here would
    // be parsed as the beginning of the new one.
    while (Phy2DLLQueue.read(chunk.data(), &n) >= 0) {
    }
    static std::array<uint8_t, kLinkByteBuffer> pending;
    DLL_InternalBuffer.read(pending.data(), &n);
    DLL_RecFSMState = kSeekStart1;
    _HeaderIndex = 0;
    _DataIndex = 0;
    _DataLen = 0;
}

#if defined(VELMORA_DNP3_MASTER)
void SetDLLLinkStatusPeriod(int seconds) { _DLLLinkStatusPeriod = seconds; }

void SetDLLPeerName(const char *name) { snprintf(_PeerName, sizeof _PeerName, "%s", name ? name : ""); }

// Handles the timed side of the primary machine and needs regular calls; the answers arrive
// through runPrimary, which changes the same state.
int DLL_RunPrimFSM() {
    switch (DLL_SoftwareOperatingStatePrim) {
    case kPrimStart:
        sendReset();
        break;
    case kPrimResetSent:
        if (secondsSince(DLL_ResetLinkWait_1DT) >= kResetRepeatSeconds)
            sendReset();
        break;
    case kPrimIdle:
        // A period of 0 turns the status requests off. Times are whole seconds and the test is
        // "greater than", so a period of 10 asks after 11 quiet seconds.
        if (_DLLLinkStatusPeriod > 0 && secondsSince(Keep_Alive_Timer) > _DLLLinkStatusPeriod) {
            Send2PhysicalLayer(_DesAdd, kDir | kPrm | kFcRequestStatus, _SourceAdd);
            _DLLlinkStatusTimeout = now();
            Keep_Alive_Timer = now();
            DLL_SoftwareOperatingStatePrim = kPrimStatusAsked;
        }
        break;
    case kPrimStatusAsked:
        // The same period serves as the time allowed for the answer. When it runs out the link
        // counts as not reset, the next call sends a new reset, and the disconnection request
        // stays set until DLLResetDisconnectConnection clears it.
        if (secondsSince(_DLLlinkStatusTimeout) > _DLLLinkStatusPeriod) {
            DLL_SoftwareOperatingStatePrim = kPrimStart;
            _DLLlinkStatusTimeout = now();
            DLl_LinkIsReset = 0;
            _DLLRequestedDisconnection = 1;
            printf("\n ===> _DLLRequestedDisconnection = %d  for RTU = %s\n ", 1, _PeerName);
        }
        break;
    default:
        break;
    }
    return 0;
}

int IsDLLInitilized() { return DLl_LinkIsReset; }
int DLLRequestDisconnectConnection() { return _DLLRequestedDisconnection; }
void DLLResetDisconnectConnection() { _DLLRequestedDisconnection = 0; }
int DLL_qorgetTimeSec() { return now(); }
#endif

namespace dnp3 {

LinkStateView LinkState() {
#if defined(VELMORA_DNP3_MASTER)
    const int prim = DLL_SoftwareOperatingStatePrim;
#else
    const int prim = -1;
#endif
    return LinkStateView{DLL_SoftwareOperatingState, DLL_EFCB, prim, DLL_RecFSMState};
}

// Addresses, diagnostic mode, peer name and status period are kept; a test that changes them must
// set them back itself.
void LinkResetForTest() {
    DLL_ResetReceive();
    DLL_SoftwareOperatingState = 1;
    DLL_EFCB = 0;
    Keep_Alive_Timer = now();
#if defined(VELMORA_DNP3_MASTER)
    DLL_SoftwareOperatingStatePrim = 0;
    DLl_LinkIsReset = 0;
    _DLLRequestedDisconnection = 0;
#endif
}

}  // namespace dnp3
