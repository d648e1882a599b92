// DNP3 transport function: reassembly of fragments from segments and segmentation of fragments.
// Module-level state, one copy per library (and per driver instance).
#include "qorTransport.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "dnp3_rings.h"
#include "qorTime.h"

namespace {

using namespace dnp3;

// The transport header is one byte: 0xC0 is a segment that is both first and last with number 0,
// and 0x41 is a first segment with number 1 and more to follow.
constexpr uint8_t kFin = 0x80;
constexpr uint8_t kFir = 0x40;
constexpr uint8_t kSeqMask = 0x3F;
constexpr int kSeqModulo = 64;

enum RecvState { kIdle = 0, kCollecting = 1 };
enum SendState { kSendIdle = 0, kSendTaken = 1, kSendSegments = 2 };

int _DiagMode = 0;

// Holds a single segment. Transport_RunFSM must run after every Transport_InsertData, or the next
// insert overwrites the one waiting.
std::array<uint8_t, kSegmentBuffer> _Segment{};
int _SegmentLen = 0;
std::array<uint8_t, kFragmentBuffer> _DumpMem{};
int _DumpIndex = 0;
int _TransportState = kIdle;
int _OldSeqNum = 0;
// Number of the last segment of the fragment completed last. The send machine starts its next
// fragment with it, so receiving and sending are linked through this variable.
int _FrameSeq = 0;
#if defined(VELMORA_DNP3_MASTER)
int _TransStateTimeoutDT = 0;
#endif

struct SendSlot {
    int len;
    uint8_t data[kSendSlotBytes];
};
std::array<SendSlot, kSendSlots> Transport_InternalBufferSend{};
int _SendArrayIndex = 0;
// The slot taken last, not the next one to take. Equal indexes mean that nothing is waiting.
int _SendArrayIndexRead = 0;
int Transport_RunSendFSM_State = kSendIdle;
int _SegmentNum = 0;
int _SegmentLastSize = 0;
int _SegmentIndex = 0;
int _SendTransportSeq = 0;

constexpr int kMaxFragment = kFragmentBuffer - 1;  // room for the zero byte

void touch() {
#if defined(VELMORA_DNP3_MASTER)
    _TransStateTimeoutDT = GetDNPTime();
#endif
}

void deliver(const uint8_t *data, int len) {
    if (len > 0)
        dnp3::Transport2App_Insert2List(data, len);
}

// A FIR segment: a whole fragment with FIN, else the start of one.
void startFragment(uint8_t seq, bool fin, const uint8_t *payload, int plen) {
    // A first segment drops whatever was half joined before it, so a peer that starts over needs
    // no timeout here.
    _DumpIndex = 0;
    if (fin) {
        deliver(payload, plen);
        _FrameSeq = _OldSeqNum = seq;
        _TransportState = kIdle;
        return;
    }
    std::memcpy(_DumpMem.data(), payload, static_cast<size_t>(plen));
    _DumpIndex = plen;
    _OldSeqNum = seq;
    _TransportState = kCollecting;
}

void abandonFragment() {
    _DumpIndex = 0;
    _TransportState = kIdle;
}

// The next segment of the fragment being joined.
void appendSegment(uint8_t seq, bool fin, const uint8_t *payload, int plen) {
    // Must be tested before the copy. Once the state is idle, the remaining segments of the long
    // fragment are ignored as they have no FIR bit.
    if (_DumpIndex + plen > kMaxFragment) {
        // Longer than any fragment the application takes: dropped up to the next FIR segment.
        abandonFragment();
        return;
    }
    std::memcpy(_DumpMem.data() + _DumpIndex, payload, static_cast<size_t>(plen));
    _DumpIndex += plen;
    _OldSeqNum = seq;
    touch();
    if (fin) {
        deliver(_DumpMem.data(), _DumpIndex);
        _FrameSeq = seq;
        // Also the normal end of a complete fragment: the data has been handed on, and the buffer
        // starts empty again.
        abandonFragment();
    }
}

void collect(uint8_t seq, bool fin, const uint8_t *payload, int plen) {
    // Numbers wrap at 64, so 63 is followed by 0.
    const int expected = (_OldSeqNum + 1) % kSeqModulo;
    if (seq == _OldSeqNum) {
        touch();  // a repetition
        return;
    }
    if (seq == expected) {
        appendSegment(seq, fin, payload, plen);
        return;
    }
    // With 10 as the last number, 11 is appended and 10 is a repetition. In a strict build 12
    // drops the fragment, while 5 is passed over and the fragment keeps waiting.
    if (kStrictSequence && seq > _OldSeqNum + 1)
        abandonFragment();
    // Any other number is ignored; the fragment waits for a fitting segment.
}

int segmentSize(int i) { return (i == _SegmentNum - 1) ? _SegmentLastSize : kSegmentData; }

// Sends one segment; false when Transport2DLL refused it (it is sent again next time).
bool sendSegment(uint8_t header, const uint8_t *data, int n) {
    uint8_t seg[kSegmentMax];
    seg[0] = header;
    std::memcpy(seg + 1, data, static_cast<size_t>(n));
    return dnp3::Transport2DLL_Insert2List(seg, n + 1) >= 0;
}

}  // namespace

void TransportSetDiagMode(int diagMode) { _DiagMode = diagMode; }

int Transport_InsertData(const uint8_t *segment, int len) {
    if (kOutstation && _DiagMode == 300) {
        printf("\n Transport_InsertData \n ");
        for (int i = 0; i < len; ++i)
            printf("%x ", segment[i]);
        printf("\n Transport_InsertData End \n ");
    }
    if (len < 0)
        len = 0;
    if (len > kSegmentMax)
        len = kSegmentMax;  // a link frame never carries more
    if (len > 0)
        std::memcpy(_Segment.data(), segment, static_cast<size_t>(len));
    _Segment[len] = 0;
    _SegmentLen = len;
    return 0;
}

int Transport_RunFSM() {
    if (_SegmentLen < 1)
        return 0;
    const uint8_t h = _Segment[0];
    const uint8_t seq = h & kSeqMask;
    const bool fir = (h & kFir) != 0;
    const bool fin = (h & kFin) != 0;
    const uint8_t *payload = _Segment.data() + 1;
    const int plen = _SegmentLen - 1;
    // Marks the segment as used, so a second call without new data does nothing.
    _SegmentLen = 0;
    // Starts the receive timeout at this segment. Otherwise a fragment that begins after a long
    // quiet time would be measured from the last activity and could time out at once.
    if (_TransportState == kIdle)
        touch();
    if (fir)
        startFragment(seq, fin, payload, plen);
    else if (_TransportState == kCollecting)
        collect(seq, fin, payload, plen);
    else
        _DumpIndex = 0;
    return 0;
}

int Transport_InsertDataSend(const uint8_t *fragment, int len) {
    if (len < 1 || len > kSendSlotBytes - 1)
        return -1;
    // One slot stays empty to tell a full ring from an empty one, so at most kSendSlots - 1
    // fragments can wait.
    const int next = (_SendArrayIndex + 1) % kSendSlots;
    // The slot at the read index may still be being segmented.
    if (next == _SendArrayIndexRead)
        return -1;
    SendSlot &slot = Transport_InternalBufferSend[next];
    std::memcpy(slot.data, fragment, static_cast<size_t>(len));
    slot.data[len] = 0;
    slot.len = len;
    _SendArrayIndex = next;
    return 0;
}

int Transport_CanInsertSend() { return (_SendArrayIndex + 1) % kSendSlots != _SendArrayIndexRead ? 1 : 0; }

int Transport_RunSendFSM() {
    // Bound before the switch, so in kSendIdle it still refers to the previous slot. The fragment
    // taken there is first read on the next call.
    const SendSlot &slot = Transport_InternalBufferSend[_SendArrayIndexRead];
    switch (Transport_RunSendFSM_State) {
    case kSendIdle:
        if (_SendArrayIndexRead != _SendArrayIndex) {
            _SendArrayIndexRead = (_SendArrayIndexRead + 1) % kSendSlots;
            Transport_RunSendFSM_State = kSendTaken;
        }
        break;
    case kSendTaken:
        // Up to 248 bytes go out as one segment straight away. 249 bytes take the path below with
        // _SegmentNum 1 and get FIR and FIN there.
        if (slot.len <= kSegmentData - 1) {
            if (sendSegment(static_cast<uint8_t>(kFir | kFin | _FrameSeq), slot.data, slot.len))
                Transport_RunSendFSM_State = kSendIdle;
            break;
        }
        // Rounds up: 500 bytes give 3 segments, two of 249 bytes and a last one of 2.
        _SegmentNum = (slot.len + kSegmentData - 1) / kSegmentData;
        _SegmentLastSize = slot.len - kSegmentData * (_SegmentNum - 1);
        _SegmentIndex = 0;
        // A copy, so that a fragment received while this one is being sent does not disturb its
        // numbering.
        _SendTransportSeq = _FrameSeq;
        Transport_RunSendFSM_State = kSendSegments;
        break;
    case kSendSegments: {
        const int i = _SegmentIndex;
        const bool last = (i == _SegmentNum - 1);
        // Starting at 62, the segments are numbered 62, 63, 0.
        const int seq = (i == 0) ? _SendTransportSeq : (_SendTransportSeq + 1) % kSeqModulo;
        uint8_t header = static_cast<uint8_t>(seq);
        if (i == 0)
            header |= kFir;
        if (last)
            header |= kFin;
        // Nothing has been changed yet when the ring refuses, so the next call builds the same
        // segment with the same number again.
        if (!sendSegment(header, slot.data + kSegmentData * i, segmentSize(i)))
            break;
        _SendTransportSeq = seq;
        if (++_SegmentIndex >= _SegmentNum)
            Transport_RunSendFSM_State = kSendIdle;
        break;
    }
    default:
        Transport_RunSendFSM_State = kSendIdle;
        break;
    }
    return 0;
}

#if defined(VELMORA_DNP3_MASTER)
int chceckTransportTimeout() {
    const int now = GetDNPTime();
    if (now < _TransStateTimeoutDT)
        _TransStateTimeoutDT = now;  // clock set back
    // The receive state is not looked at: an idle side also reports 1 after more than
    // kReceiveTimeoutSeconds without activity, and the time then starts anew.
    if (now - _TransStateTimeoutDT > kReceiveTimeoutSeconds) {
        _TransportState = kIdle;
        _TransStateTimeoutDT = now;
        return 1;
    }
    return 0;
}

void TransportResetReceive() {
    abandonFragment();
    _TransStateTimeoutDT = GetDNPTime();
}

// A fragment partly sent is given up, because the read index already stands on it and kSendIdle
// moves on. Fragments still waiting in the send slots are kept and go out later.
void TrasportReset() {
    TransportResetReceive();
    Transport_RunSendFSM_State = kSendIdle;
}

int IsTransportReady() { return _TransportState == kIdle ? 1 : 0; }
#endif

namespace dnp3 {

TransportStateView TransportState() {
    return TransportStateView{_TransportState, _DumpIndex, _OldSeqNum, _FrameSeq, Transport_RunSendFSM_State};
}

// Setting both indexes to 0 empties the send slots without touching their contents.
void TransportResetForTest() {
    abandonFragment();
    _OldSeqNum = 0;
    _FrameSeq = 0;
    _SegmentLen = 0;
    _SendArrayIndex = 0;
    _SendArrayIndexRead = 0;
    Transport_RunSendFSM_State = kSendIdle;
    touch();
}

}  // namespace dnp3
