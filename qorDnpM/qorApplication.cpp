// DNP3 master role (the outstation's twin is qorDnpSLx/qorApplication.cpp). Application layer of
// the DNP3 master: the command rings, the request of each command kind, select-before-operate with
// its echo check and automatic OPERATE, the control results, the confirmations, and the solicited
// and unsolicited state machines that hand accepted response fragments to the parser.
#include <array>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>

#include "velmora/convert.h"
#include "dnpm.h"
#include "qorTime.h"
#include "qorTransport.h"
#include "qortime.h"
#include "rings.h"

namespace dnpm {

// APP_RunUnSoSM discards unsolicited responses until this is 1. RestInitialIntegrityPollCompleted
// clears it and puts that machine back in its discarding state.
std::atomic<int> InitialIntegrityPollCompleted{0};
// Filled by AppInit and handed to TimeMsNow with the flag that asks for local time; bTimeSync and
// the tag time stamps both use it.
int UtcLocalDiff = 0;

namespace {

// ---- Command rings (guarded by Lock: the kernel's thread and the worker both append) ----

struct CommandRing {
    // One slot stays free so that write == read can only mean empty; the ring therefore holds
    // kCommandSlots - 1 commands.
    std::array<Command, kCommandSlots> slots{};
    int write = 0;
    int read = 0;
    bool empty() const { return write == read; }
    bool full() const { return (write + 1) % kCommandSlots == read; }
    // A full ring refuses the new command with -1 and keeps the older ones in their order.
    int push(const Command &c) {
        if (full())
            return -1;
        slots[write] = c;
        write = (write + 1) % kCommandSlots;
        return 0;
    }
};
CommandRing API_APP_Q;
// Takes the tag writes and control calls. APP_RunSoSM empties this ring before API_APP_Q, and
// repeated commands are kept here.
CommandRing API_APP_Q_PT;

// ---- Control results (worker only) ----

struct Result {
    // status is the status octet returned by the outstation, or -2 when the response to a SELECT
    // came too late.
    int32_t group, index, status;
};
std::array<Result, kResultSlots> APP_DOBF_Queue_List{};
int resultWrite = 0, resultRead = 0;

// ---- Requests and select-before-operate ----

constexpr int kRequestBytes = 32;   // the longest request is 20 bytes
// Seven bytes up to the index, two index bytes and the 11 bytes of g12Body: 7 + 2 + 11 = 20.
constexpr int kCrobRequest = 20;
// The count takes two bytes, so the sum is 7. From this offset on, an accepted control response
// repeats the request byte for byte, which is what the echo checks compare.
constexpr int kIndexOffset = 7;     // control byte, FC, group, variation, qualifier, count
// Number for the next solicited request, 0 to 15. takeSeq hands it out and moves it on.
int _APPSEQNumSO = 0;
int expectedSeq = -1;               // sequence number of the request awaiting its response

// The whole last CROB request. Its part from kIndexOffset on is compared with the echo and then
// copied unchanged into the OPERATE.
uint8_t _APPLastsendSBOBuffer[kCrobRequest];
// 0 is nothing pending, 3 a SELECT whose echo is awaited, 4 an OPERATE, 5 a direct operate.
// EchoCheckG12 compares the echo on 3 and otherwise just reports the status.
int _APP_DOB_SBO_LastCmd = 0;
int _APPSBOTimerDT = 0;
// 1 after the SELECT of a binary command tag, which is followed by an automatic OPERATE; 0 after
// kCrobSelect, where the caller asks for the OPERATE with a call of its own.
int _APP_CROB_SendOperateAfterSelect = 0;
uint8_t _APPLastsendSBOBufferAOB[kRequestBytes];
// The length depends on the variation: 12 bytes for a 16-bit value, 14 for a 32-bit integer or
// float, 18 for a double.
int _APPLastsendSBOBufferSizeAOB = 0;
int _APP_AOB_SBO_LastCmd = 0;
int _APPSBOTimerDTAOB = 0;
// In seconds. It limits the age of a SELECT in both echo checks and also the time guardBlocks
// holds commands back.
int ApplicationSBOTimeOut = 5;
// 1 lets queued commands go out. APP_Main_Proc sets 0 after a kCrobSelect, and guardBlocks sets 1
// again once the time is up.
int _APPLayerSendNewCommand4Selectprotect = 1;
int _APPLayerSendNewCommand4SelectprotectDT = 0;
// Set by the kernel's thread through the CROB functions, read by the worker's builders.
std::atomic<int> _APP_G12OnTime{1000};
std::atomic<int> _APP_G12OffTime{0};
std::atomic<int> _APP_G12Count{1};

// ---- State machines ----

constexpr int kFragmentSlots = 32;
constexpr int kFragmentBytes = 4096;
velmora::FrameQueue<kFragmentSlots, kFragmentBytes + 1> Transport_APP_Q;
velmora::FrameQueue<kFragmentSlots, kFragmentBytes + 1> Transport_APP_QUNS;

// State of the solicited machine: 1 idle and free to send, 2 waiting for the first response
// fragment, 3 waiting for further fragments of the same response.
int _SMSatateSo = 1;
int _RecTimerSO = 0;
int _RESTimeout = 10;
uint8_t _MostRecivFrame[kFragmentBytes];
int _MostRecivFrameSize = 0;
int _MostRecivFIR = 0, _MostRecivFIN = 0, _MostRecivSEQ = 0;
int _APPSEQNumSORecived = 0;
// State of the unsolicited machine: 1 discards input until the integrity poll is complete, 2 takes
// the first fragment whatever its number, 3 tells new fragments from repeats.
int _SMStateUSO = 1;
int _APPSEQNumUnSO = 0;
uint8_t _MostRecivFrameUS[kFragmentBytes];
int _MostRecivFrameSizeUS = 0;
// Shared by both state machines. This works because APPlication_FSM runs them one after the other
// and each is done with the fragment before it returns.
uint8_t work[kFragmentBytes + 1];

constexpr uint8_t kFir = 0x80, kFin = 0x40, kCon = 0x20, kUns = 0x10, kSeqMask = 0x0F;
constexpr uint8_t kResponse = 0x81, kUnsolicited = 0x82;

int now() { return qorgetTimeSec(); }
// The sequence number has four bits, so 15 is followed by 0.
int Module16Plus1(int n) { return (n + 1) & 0x0F; }

// Little-endian writer with a bound; a request that does not fit is not sent.
struct Writer {
    uint8_t *p;
    int room;
    int n = 0;
    // n counts on even when the byte no longer fits. BuildRequest sees n > room afterwards and
    // drops the request as a whole, so no truncated request is sent.
    void u8(unsigned v) {
        if (n < room)
            p[n] = static_cast<uint8_t>(v);
        ++n;
    }
    // Low byte first: 0x1234 is written as 34 12.
    void u16(unsigned v) { u8(v & 0xFF), u8((v >> 8) & 0xFF); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            u8((v >> (8 * i)) & 0xFF);
    }
    void u48(uint64_t v) {
        for (int i = 0; i < 6; ++i)
            u8(static_cast<unsigned>((v >> (8 * i)) & 0xFF));
    }
    void f32(float v) {
        // The bits are copied through an integer so that the byte order on the wire does not
        // depend on the machine's own.
        uint32_t b;
        std::memcpy(&b, &v, 4);
        u32(b);
    }
    void f64(double v) {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        for (int i = 0; i < 8; ++i)
            u8(static_cast<unsigned>((b >> (8 * i)) & 0xFF));
    }
    void bytes(std::initializer_list<unsigned> list) {
        for (unsigned b : list)
            u8(b);
    }
};

constexpr uint8_t kRead = 0x01, kWrite = 0x02, kSelect = 0x03, kOperate = 0x04, kDirect = 0x05,
                  kImmediateFreeze = 0x07, kEnable = 0x14, kDisable = 0x15;
constexpr uint8_t kLatchOn = 3, kLatchOff = 4;

// Each entry is an object header for group 60 with qualifier 06, meaning all objects. The
// variation is the class number plus one, so 1 stands for class 0 and 4 for class 3.
void classes(Writer &w, std::initializer_list<unsigned> list) {
    for (unsigned c : list)
        w.bytes({0x3C, c, 0x06});
}

// One object of group 12 or 41 with a two-byte index and a count of 1.
void controlHeader(Writer &w, uint8_t fc, unsigned group, unsigned variation, int index) {
    // Qualifier 0x28 announces a two-byte count and a two-byte index before the object; the count
    // of 1 follows low byte first. With the control byte written by BuildRequest, the index starts
    // at kIndexOffset.
    w.bytes({fc, group, variation, 0x28, 0x01, 0x00});
    w.u16(static_cast<unsigned>(index) & 0xFFFF);
}

// Writes the 11 CROB bytes: code, count, on time, off time and a status of 0. The parameters are
// read when the request is built, not when the command is queued.
void g12Body(Writer &w, unsigned code) {
    w.u8(code & 0xFF);
    w.u8(static_cast<unsigned>(_APP_G12Count) & 0xFF);
    w.u32(static_cast<uint32_t>(_APP_G12OnTime));
    w.u32(static_cast<uint32_t>(_APP_G12OffTime));
    w.u8(0);
}

// Exactly 1 latches on; 0, 2 and other numbers latch off.
unsigned latchCode(double v) { return velmora::saturate<int>(v) == 1 ? kLatchOn : kLatchOff; }

bool analogInt(Writer &w, uint8_t fc, const Command &c, int variation) {
    controlHeader(w, fc, 41, static_cast<unsigned>(variation), c.index);
    // The value is brought into the range of the chosen width before the cast, so the cast to
    // unsigned only reinterprets the bits of a negative number.
    if (variation == 2)
        w.u16(static_cast<uint16_t>(velmora::saturate<int16_t>(c.value)));
    else
        w.u32(static_cast<uint32_t>(velmora::saturate<int32_t>(c.value)));
    w.u8(0);
    return true;
}

// A double as a 32-bit float; beyond the float range it becomes an infinity, as the FPU gives it.
float toFloat(double v) {
    // Casting a finite double beyond the float range is undefined in C++, so those values are
    // replaced before the cast. NaN and infinities pass the test and are cast normally.
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
        return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

bool analogFloat(Writer &w, uint8_t fc, const Command &c, int variation) {
    controlHeader(w, fc, 41, static_cast<unsigned>(variation), c.index);
    if (variation == 4)
        w.f64(c.value);
    else
        w.f32(toFloat(c.value));
    w.u8(0);
    return true;
}

using Builder = bool (*)(Writer &, const Command &);

// Classes 3, 2 and 1 are asked for before class 0, so the buffered events are requested ahead of
// the static data.
bool bIntegrity(Writer &w, const Command &) { return w.u8(kRead), classes(w, {4, 3, 2, 1}), true; }
// The command's value carries P.useUtc: 0 asks TimeMsNow for local time. The object is a six-byte
// count of milliseconds, low byte first.
bool bTimeSync(Writer &w, const Command &c) {
    w.bytes({kWrite, 0x32, 0x01, 0x07, 0x01});
    w.u48(static_cast<uint64_t>(dnp3::TimeMsNow(c.value == 0, UtcLocalDiff)));
    return true;
}
bool bEventPoll(Writer &w, const Command &) { return w.u8(kRead), classes(w, {4, 3, 2}), true; }
// Class n is variation n + 1, so class 2 is requested as variation 3. Outside 0 to 3 the builder
// refuses and BuildRequest returns 0.
bool bReadClass(Writer &w, const Command &c) {
    const int n = velmora::saturate<int>(c.value);
    if (n < 0 || n > 3)
        return false;
    w.u8(kRead);
    classes(w, {static_cast<unsigned>(n + 1)});
    return true;
}
bool bFreeze(Writer &w, const Command &) { return w.bytes({kImmediateFreeze, 0x14, 0x00, 0x06}), true; }
bool bEnable(Writer &w, const Command &) { return w.u8(kEnable), classes(w, {2, 3, 4}), true; }
bool bDisable(Writer &w, const Command &) { return w.u8(kDisable), classes(w, {2, 3, 4}), true; }
bool bDobDirect(Writer &w, const Command &c) {
    controlHeader(w, kDirect, 12, 1, c.index);
    w.u8(latchCode(c.value));
    w.u8(0), w.u32(0), w.u32(0), w.u8(0);
    return true;
}
// param picks the variation, and 0 falls back to the 32-bit form. A param with no matching
// variation is refused, so no request goes out.
bool bAobDirect(Writer &w, const Command &c) {
    if (c.param == 0 || c.param == 1)
        return analogInt(w, kDirect, c, 1);
    if (c.param == 2)
        return analogInt(w, kDirect, c, 2);
    return false;
}
bool bDobSelect(Writer &w, const Command &c) {
    controlHeader(w, kSelect, 12, 1, c.index);
    g12Body(w, latchCode(c.value));
    return true;
}
bool bAobSelect(Writer &w, const Command &c) { return analogInt(w, kSelect, c, 1); }
// Here param, not the value, holds the control code; it comes from the parameter companion of the
// command tag.
bool bDobsDirect(Writer &w, const Command &c) {
    controlHeader(w, kDirect, 12, 1, c.index);
    g12Body(w, c.param);
    return true;
}
// In contrast to bAobDirect, a param other than 2 is not refused but sent as variation 1.
bool bAobsDirect(Writer &w, const Command &c) { return analogInt(w, kDirect, c, c.param == 2 ? 2 : 1); }
bool bDobsSelect(Writer &w, const Command &c) {
    printf("\n WriteDOBS_SBO  _APP_G12Count =%d ,_APP_G12OnTime = %d ,_APP_G12OffTime = %d\n ", _APP_G12Count.load(),
           _APP_G12OnTime.load(), _APP_G12OffTime.load());
    controlHeader(w, kSelect, 12, 1, c.index);
    g12Body(w, c.param);
    return true;
}
bool bAobsSelect(Writer &w, const Command &c) { return analogInt(w, kSelect, c, c.param == 2 ? 2 : 1); }
bool bFobsDirect(Writer &w, const Command &c) { return analogFloat(w, kDirect, c, c.param == 4 ? 4 : 3); }
bool bFobsSelect(Writer &w, const Command &c) { return analogFloat(w, kSelect, c, c.param == 4 ? 4 : 3); }
bool bFobDirect(Writer &w, const Command &c) {
    if (c.param == 0 || c.param == 3)
        return analogFloat(w, kDirect, c, 3);
    if (c.param == 4)
        return analogFloat(w, kDirect, c, 4);
    return false;
}
bool bFobSelect(Writer &w, const Command &c) { return analogFloat(w, kSelect, c, 3); }
// The value is the caller's control code, used as it is and not passed through latchCode, since
// these kinds come from the qorCROB functions.
bool crob(Writer &w, uint8_t fc, const Command &c) {
    controlHeader(w, fc, 12, 1, c.index);
    g12Body(w, velmora::saturate<uint8_t>(c.value));
    return true;
}
bool bCrobSelect(Writer &w, const Command &c) { return crob(w, kSelect, c); }
bool bCrobOperate(Writer &w, const Command &c) { return crob(w, kOperate, c); }
bool bCrobDirect(Writer &w, const Command &c) { return crob(w, kDirect, c); }

// Request builders by command kind (0 and 6: none).
constexpr int kKinds = 24;
// The position in the table is the command kind, so the order must follow the kind constants. A
// new kind also needs kKinds raised, and a select or operate kind needs its place in
// APP_Main_Proc.
constexpr std::array<Builder, kKinds> kBuilders = {
    nullptr,     bIntegrity,  bTimeSync,   bEventPoll,  bReadClass,  bFreeze,     nullptr,     bEnable,
    bDisable,    bDobDirect,  bAobDirect,  bDobSelect,  bAobSelect,  bDobsDirect, bAobsDirect, bDobsSelect,
    bAobsSelect, bFobsDirect, bFobsSelect, bFobDirect,  bFobSelect,  bCrobSelect, bCrobOperate, bCrobDirect,
};

// Tells APP_Main_Proc which requests to keep for EchoCheckG41; a new analog select kind left out
// here would get no automatic OPERATE.
bool isAnalogSelect(int kind) { return kind == kAobSelect || kind == kAobsSelect || kind == kFobsSelect || kind == kFobSelect; }
bool isAnalogDirect(int kind) { return kind == kAobDirect || kind == kAobsDirect || kind == kFobsDirect || kind == kFobDirect; }

void sendFragment(const uint8_t *bytes, int len) { App2Transport_Insert(bytes, len); }

// Called only when a request really goes out, so a refused command leaves no gap in the numbers.
int takeSeq() {
    const int s = _APPSEQNumSO;
    _APPSEQNumSO = Module16Plus1(_APPSEQNumSO);
    return s;
}

// The solicited machine waits for the response of the request just sent.
void awaitResponse(int seq) {
    expectedSeq = seq;
    _SMSatateSo = 2;
    _RecTimerSO = now();
}

}  // namespace

// ---- Command rings ----

int APP_SendCommand(int kind, int index, double value, uint32_t param) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    // A command of the same kind and value that is still waiting makes the new one superfluous,
    // and 0 is returned as if it had been queued. Reading class 1 and reading class 2 differ in
    // value, so both are kept.
    for (int i = API_APP_Q.read; i != API_APP_Q.write; i = (i + 1) % kCommandSlots)
        if (API_APP_Q.slots[i].kind == kind && API_APP_Q.slots[i].value == value)
            return 0;
    return API_APP_Q.push(Command{kind, index, value, param});
}

// No search for duplicates: two tags may be given the same value, and each write has to reach its
// own index.
int APP_SendCommandProcessTags(int kind, int index, double value, uint32_t param) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    return API_APP_Q_PT.push(Command{kind, index, value, param});
}

int API_APP_Q_HasData() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    return API_APP_Q.empty() ? 0 : 1;
}

int API_APP_Q_PT_HasData() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    return API_APP_Q_PT.empty() ? 0 : 1;
}

// The command is copied out under Lock and its slot released at once, so the request is built
// without holding the ring.
bool takeCommand(bool processTags, Command *out) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    CommandRing &r = processTags ? API_APP_Q_PT : API_APP_Q;
    if (r.empty())
        return false;
    *out = r.slots[r.read];
    r.read = (r.read + 1) % kCommandSlots;
    return true;
}

// A full ring returns -1 and loses the newest result. UpdateTags empties the ring.
int APP_DOBF_Q_Add2Q(int group, int index, int status) {
    const int next = (resultWrite + 1) % kResultSlots;
    if (next == resultRead)
        return -1;
    APP_DOBF_Queue_List[resultWrite] = Result{group, index, status};
    resultWrite = next;
    return 0;
}

int APP_DOBF_Q_HasData() { return resultWrite != resultRead ? 1 : 0; }

// Returns -1 on an empty ring and leaves the outputs untouched; UpdateTags loops until then.
int APP_DOBF_Q_ReadFromQ(int *group, int *index, int *status) {
    if (resultWrite == resultRead)
        return -1;
    const Result &r = APP_DOBF_Queue_List[resultRead];
    *group = r.group, *index = r.index, *status = r.status;
    resultRead = (resultRead + 1) % kResultSlots;
    return 0;
}

// ---- Set-up ----

void AppInit() { UtcLocalDiff = GetUTCLocalDiff(); }
void SetSBOTimeout(int seconds) { ApplicationSBOTimeOut = seconds; }
void AppSetTimeOut(int seconds) { _RESTimeout = seconds; }
void SetG12Param(int onMs, int offMs, int count) {
    _APP_G12OnTime = onMs;
    _APP_G12OffTime = offMs;
    _APP_G12Count = count;
}

// Makes the solicited machine idle and opens the guard. Queued commands, the sequence number and
// the unsolicited machine keep their state.
void ResetApplicationState() {
    _SMSatateSo = 1;
    _APPLayerSendNewCommand4Selectprotect = 1;
}

void RestInitialIntegrityPollCompleted() {
    InitialIntegrityPollCompleted = 0;
    _SMStateUSO = 1;
}

// ---- Requests ----

int BuildRequest(const Command &c, int seq, uint8_t *out, int room) {
    // Kinds outside 1 to 23 and those with a null entry give 0, which tells APP_Main_Proc to send
    // nothing.
    if (c.kind <= 0 || c.kind >= kKinds || !kBuilders[static_cast<size_t>(c.kind)])
        return 0;
    Writer w{out, room};
    // FIR and FIN are both set because a request fits in one fragment; sequence number 5 gives
    // 0xC5.
    w.u8(0xC0 | (static_cast<unsigned>(seq) & kSeqMask));
    if (!kBuilders[static_cast<size_t>(c.kind)](w, c) || w.n > room)
        return 0;
    return w.n;
}

// Builds with the current sequence number and takes it only if there is something to send. A sent
// select is then stored whole, with its time, for the echo check. Returns the request length, 0 if
// none was sent.
int APP_Main_Proc(int kind, int index, double value, uint32_t param) {
    uint8_t req[kRequestBytes];
    const Command c{kind, index, value, param};
    const int n = BuildRequest(c, _APPSEQNumSO, req, sizeof req);
    if (n > 0) {
        const int seq = takeSeq();
        expectedSeq = seq;
        sendFragment(req, n);
        if (kind == kDobSelect || kind == kDobsSelect || kind == kCrobSelect) {
            std::memcpy(_APPLastsendSBOBuffer, req, kCrobRequest);
            _APP_DOB_SBO_LastCmd = 3;
            _APPSBOTimerDT = now();
            // EchoCheckG12 reads this to decide whether a matching echo is followed by an OPERATE.
            _APP_CROB_SendOperateAfterSelect = kind == kCrobSelect ? 0 : 1;
        } else if (kind == kCrobOperate || kind == kCrobDirect) {
            std::memcpy(_APPLastsendSBOBuffer, req, kCrobRequest);
            _APP_DOB_SBO_LastCmd = kind == kCrobOperate ? 4 : 5;
        } else if (isAnalogSelect(kind)) {
            std::memcpy(_APPLastsendSBOBufferAOB, req, static_cast<size_t>(n));
            _APPLastsendSBOBufferSizeAOB = n;
            _APP_AOB_SBO_LastCmd = 3;
            _APPSBOTimerDTAOB = now();
        } else if (isAnalogDirect(kind)) {
            std::memcpy(_APPLastsendSBOBufferAOB, req, static_cast<size_t>(n));
            _APPLastsendSBOBufferSizeAOB = n;
        }
    }
    // A kCrobSelect closes the guard and starts its time; another command opens it again.
    if (kind == kCrobSelect) {
        _APPLayerSendNewCommand4Selectprotect = 0;
        _APPLayerSendNewCommand4SelectprotectDT = now();
    } else {
        _APPLayerSendNewCommand4Selectprotect = 1;
    }
    return n;
}

void SenAppACKSO(int seq) {
    // A confirmation is a control byte and function code 0 with no objects; for sequence number 5
    // it is C5 00.
    const uint8_t ack[2] = {static_cast<uint8_t>(0xC0 | (seq & kSeqMask)), 0x00};
    sendFragment(ack, 2);
}

void SenAppACKUNSO(int seq) {
    // 0xD0 is 0xC0 with the UNS bit, so the outstation matches the confirmation to its unsolicited
    // response: D5 00 for sequence number 5.
    const uint8_t ack[2] = {static_cast<uint8_t>(0xD0 | (seq & kSeqMask)), 0x00};
    sendFragment(ack, 2);
}

// Goes past the command rings and sends at once, then makes the solicited machine wait for this
// response, whatever state it was in.
void APPSendIP() {
    APP_Main_Proc(kIntegrity, 0, 0, 0);
    awaitResponse(expectedSeq);
}

// ---- Echo checks ----

void EchoCheckG12(const uint8_t *obj, int size) {
    constexpr int kObject = kCrobRequest - kIndexOffset;  // index and the 11 CROB bytes
    if (size < kObject)
        return;
    const int index = obj[0] | (obj[1] << 8);
    const int status = obj[kObject - 1];
    // No SELECT is open, so this is the answer to an operate and its status is final.
    if (_APP_DOB_SBO_LastCmd != 3) {
        APP_DOBF_Q_Add2Q(12, index, status);
        return;
    }
    // elapsedSince may reset the timer it is given, so it works on a copy.
    int t = _APPSBOTimerDT;
    // With a time-out of 5, an echo in the fifth second is already late. It is reported as -2 and
    // no OPERATE is sent.
    if (elapsedSince(t) >= ApplicationSBOTimeOut) {
        printf("\n RELAY_OUTPUT_BLOCK_12 Time Out Happend in SBO , Discard frame , not sent Operate ");
        _APP_DOB_SBO_LastCmd = 0;
        APP_DOBF_Q_Add2Q(12, index, -2);
        return;
    }
    // The comparison includes the status octet, sent as 0. A refusal by the outstation therefore
    // differs from the request and stops the OPERATE just as a wrong index would.
    const bool same = std::memcmp(obj, _APPLastsendSBOBuffer + kIndexOffset, kObject) == 0;
    printf("\n Got Select Response TmpSBOSame=%d \n", same ? 1 : 0);
    if (same && _APP_CROB_SendOperateAfterSelect == 1) {
        printf("\n Send Operate ");
        uint8_t req[kCrobRequest];
        const int seq = takeSeq();
        // The OPERATE has the sequence number following that of the last request, while the object
        // bytes are those of the SELECT.
        req[0] = static_cast<uint8_t>(0xC0 | seq);
        const uint8_t head[6] = {kOperate, 12, 1, 0x28, 0x01, 0x00};
        std::memcpy(req + 1, head, sizeof head);
        std::memcpy(req + kIndexOffset, _APPLastsendSBOBuffer + kIndexOffset, kObject);
        sendFragment(req, kCrobRequest);
        awaitResponse(seq);
    }
    // Cleared so that the response to the OPERATE takes the direct path above and adds its own
    // status after the one of the SELECT.
    _APP_DOB_SBO_LastCmd = 0;
    APP_DOBF_Q_Add2Q(12, index, status);
}

void EchoCheckG41(int variation, const uint8_t *obj, int size) {
    // The smallest object that can be read is a two-byte index and a status octet.
    if (size < 3)
        return;
    const int index = obj[0] | (obj[1] << 8);
    const int status = obj[size - 1];  // the status octet closes the object
    if (_APP_AOB_SBO_LastCmd != 3) {
        APP_DOBF_Q_Add2Q(41, index, status);
        return;
    }
    int t = _APPSBOTimerDTAOB;
    if (elapsedSince(t) >= ApplicationSBOTimeOut) {
        printf("\n TimeOut in Select , Do Not Send Operate ");
        APP_DOBF_Q_Add2Q(41, index, -2);
        return;
    }
    const int compared = _APPLastsendSBOBufferSizeAOB - kIndexOffset;
    // The length comes first, so the memory comparison stays within the stored request. The
    // variation has to match as well, because a 32-bit integer and a 32-bit float both give 7
    // bytes here: 2 + 4 + 1.
    const bool same = compared == size && _APPLastsendSBOBufferAOB[3] == variation &&
                      std::memcmp(obj, _APPLastsendSBOBufferAOB + kIndexOffset, static_cast<size_t>(size)) == 0;
    printf("\n Got Select Response TmpSBOSame=%d ,%d \n", same ? 1 : 0, compared);
    if (same) {
        uint8_t req[kRequestBytes];
        const int seq = takeSeq();
        req[0] = static_cast<uint8_t>(0xC0 | seq);
        const uint8_t head[6] = {kOperate, 41, _APPLastsendSBOBufferAOB[3], 0x28, 0x01, 0x00};
        std::memcpy(req + 1, head, sizeof head);
        std::memcpy(req + kIndexOffset, _APPLastsendSBOBufferAOB + kIndexOffset, static_cast<size_t>(compared));
        sendFragment(req, _APPLastsendSBOBufferSizeAOB);
        awaitResponse(seq);
        // With 4 in place, the response to the OPERATE is reported directly and not compared
        // again.
        _APP_AOB_SBO_LastCmd = 4;
    }
    APP_DOBF_Q_Add2Q(41, index, status);
}

// ---- State machines ----

int Application_InsertData(const uint8_t *fragment, int len, int source) {
    // Four bytes are the least a response can have: control byte, function code and two IIN bytes.
    // The function code picks the queue; other input is printed and dropped with -1.
    if (len >= 4 && fragment[1] == kResponse)
        return Transport_APP_Q.insert(fragment, len);
    if (len >= 4 && fragment[1] == kUnsolicited)
        return Transport_APP_QUNS.insert(fragment, len);
    printf("\n error At Data Recived to Application Layer . Got =%d  pRec_Source = %d\n ", len, source);
    for (int i = 0; i < len; ++i)
        printf("%x,", fragment[i]);
    return -1;
}

void ApplicationLayer() {
    static uint8_t fragment[kFragmentBytes + 1];
    int n = 0;
    // At most one fragment is taken per pass, and the state machines run even without one, so
    // their time-outs go on.
    if (Transport2App_Read(fragment, &n) >= 0)
        Application_InsertData(fragment, n, 0);
    APPlication_FSM();
}

namespace {

// A response of four bytes ends with its IIN; from five bytes on there are objects to read.
void parse(const uint8_t *f, int len) {
    if (len < 5)
        DNP3ReadIIN(f, len);
    else
        DNP3ReadObjects(f, len);
}

void AnalyzAPPFragmentSoAWaitFirst(const uint8_t *f, int len) {
    const uint8_t ac = f[0];
    const int seq = ac & kSeqMask;
    // Late answers to an earlier request are ignored here without leaving state 2, so the right
    // response can still arrive before the time-out.
    if (f[1] != kResponse || !(ac & kFir) || seq != expectedSeq)
        return;
    if (ac & kFin) {
        _SMSatateSo = 1;
    } else {
        _SMSatateSo = 3;
        _RecTimerSO = now();
    }
    std::memcpy(_MostRecivFrame, f, static_cast<size_t>(len));
    _MostRecivFrameSize = len;
    _MostRecivFIR = 1;
    _MostRecivFIN = (ac & kFin) ? 1 : 0;
    _MostRecivSEQ = seq;
    _APPSEQNumSORecived = seq;
    if (ac & kCon)
        SenAppACKSO(seq);
    // Parsing comes after the state change: if an echo check runs during it and sends an OPERATE,
    // awaitResponse sets state 2, and a later assignment here would undo that.
    parse(f, len);
}

void AnalyzAPPFragmentSo_Assembly(const uint8_t *f, int len) {
    const uint8_t ac = f[0];
    if (f[1] != kResponse)
        return;
    const bool fir = ac & kFir, fin = ac & kFin;
    const int seq = ac & kSeqMask;
    const bool same = seq == _MostRecivSEQ, next = seq == Module16Plus1(_MostRecivSEQ);
    const bool lastWasFirst = _MostRecivFIR == 1;
    // A fragment without FIR is accepted when its number follows the last one: after 15 comes 0. A
    // repeated number may be a retransmission. A fragment with both FIR and FIN does not belong to
    // a running response and aborts it.
    enum { kAbort, kAccept, kRepeat } r = kAbort;
    if (!fir && !fin)
        r = next ? kAccept : (same && !lastWasFirst) ? kRepeat : kAbort;
    else if (!fir && fin)
        r = next ? kAccept : kAbort;
    else if (fir && !fin)
        r = (lastWasFirst && same) ? kRepeat : kAbort;
    if (r == kAbort) {
        _SMSatateSo = 1;
        return;
    }
    if (r == kRepeat) {
        const bool equal = _MostRecivFrameSize == 0 ||
                           (len >= _MostRecivFrameSize &&
                            std::memcmp(f, _MostRecivFrame, static_cast<size_t>(_MostRecivFrameSize)) == 0);
        if (!equal) {
            _SMSatateSo = 1;
            return;
        }
        // A repeat is confirmed again if it asks for it, but its objects are not parsed a second
        // time.
        if (ac & kCon)
            SenAppACKSO(seq);
        _SMSatateSo = 3;
        _RecTimerSO = now();
        return;
    }
    _MostRecivSEQ = seq;
    _MostRecivFIR = fir ? 1 : 0;
    _MostRecivFIN = fin ? 1 : 0;
    if (ac & kCon)
        SenAppACKSO(seq);
    if (fin) {
        _SMSatateSo = 1;
    } else {
        _SMSatateSo = 3;
        _RecTimerSO = now();
    }
    parse(f, len);
}

// True means that nothing may be sent in this pass. With a time-out of 5 the guard opens when 6
// seconds have passed, and a command goes out in the next pass at the earliest.
bool guardBlocks() {
    if (_APPLayerSendNewCommand4Selectprotect)
        return false;
    if (elapsedSince(_APPLayerSendNewCommand4SelectprotectDT) > ApplicationSBOTimeOut)
        _APPLayerSendNewCommand4Selectprotect = 1;
    return true;  // nothing is sent in the pass that opens the guard
}

void APP_RunSoSM() {
    int n = 0;
    switch (_SMSatateSo) {
    case 1: {
        // When both rings hold commands, the one for tag writes and controls is served first.
        const bool pt = API_APP_Q_PT_HasData(), q = API_APP_Q_HasData();
        if (!pt && !q)
            return;
        if (pt) {
            if (!IsTransportReady() || guardBlocks())
                return;
        } else if (guardBlocks() || !IsTransportReady()) {
            return;
        }
        Command c{};
        if (!takeCommand(pt, &c))
            return;
        // Received numbers are 0 to 15, so -1 matches no response until APP_Main_Proc has set the
        // real number.
        expectedSeq = -1;
        APP_Main_Proc(c.kind, c.index, c.value, c.param);
        _SMSatateSo = 2;
        _RecTimerSO = now();
        return;
    }
    case 2:
    case 3:
        if (Transport_APP_Q.read(work, &n) >= 0) {
            if (_SMSatateSo == 2)
                AnalyzAPPFragmentSoAWaitFirst(work, n);
            else
                AnalyzAPPFragmentSo_Assembly(work, n);
        } else if (elapsedSince(_RecTimerSO) > _RESTimeout) {
            // Gives up waiting and becomes idle. The command left its ring when it was sent and is
            // not repeated.
            _SMSatateSo = 1;
            _RecTimerSO = now();
        }
        return;
    default:
        return;
    }
}

void AnalyzAPPFragmentUnSoIdle(const uint8_t *f, int len) {
    const uint8_t ac = f[0];
    if (f[1] != kUnsolicited)
        return;
    const int seq = ac & kSeqMask;
    // The confirmation precedes the test for a repeat, so a retransmitted fragment is confirmed
    // again.
    if (ac & kCon)
        SenAppACKUNSO(seq);
    if (seq != _APPSEQNumUnSO) {
        std::memcpy(_MostRecivFrameUS, f, static_cast<size_t>(len));
        _MostRecivFrameSizeUS = len;
        parse(f, len);
        _APPSEQNumUnSO = seq;
        return;
    }
    if (_MostRecivFrameSizeUS == 0)
        return;
    const bool equal = len >= _MostRecivFrameSizeUS &&
                       std::memcmp(f, _MostRecivFrameUS, static_cast<size_t>(_MostRecivFrameSizeUS)) == 0;
    // The same number with other content is new data: it is parsed, and an integrity poll then
    // reads all classes again.
    if (!equal) {
        parse(f, len);
        APPSendIP();
    }
}

void APP_RunUnSoSM() {
    int n = 0;
    switch (_SMStateUSO) {
    case 1:
        // Fragments that arrive before the integrity poll is complete are taken off the queue
        // without being parsed or confirmed.
        if (Transport_APP_QUNS.hasNewData())
            Transport_APP_QUNS.read(work, &n);
        if (InitialIntegrityPollCompleted == 1)
            _SMStateUSO = 2;
        return;
    case 2:
        if (Transport_APP_QUNS.read(work, &n) >= 0) {
            // The first fragment sets the number that later ones are compared with, so no starting
            // value is assumed.
            _APPSEQNumUnSO = work[0] & kSeqMask;
            if (work[0] & kCon)
                SenAppACKUNSO(_APPSEQNumUnSO);
            parse(work, n);
            _SMStateUSO = 3;
        }
        return;
    case 3:
        if (Transport_APP_QUNS.read(work, &n) >= 0)
            AnalyzAPPFragmentUnSoIdle(work, n);
        return;
    default:
        return;
    }
}

}  // namespace

void APPlication_FSM() {
    APP_RunSoSM();
    APP_RunUnSoSM();
}

AppStateView AppState() {
    return AppStateView{_SMSatateSo,          _SMStateUSO,          _APPSEQNumSO, expectedSeq,
                        _APP_DOB_SBO_LastCmd, _APP_AOB_SBO_LastCmd, _APPLayerSendNewCommand4Selectprotect};
}

void ResetApplicationForTest() {
    {
        std::lock_guard<std::recursive_mutex> g(Lock);
        API_APP_Q = CommandRing{};
        API_APP_Q_PT = CommandRing{};
    }
    resultWrite = resultRead = 0;
    _APPSEQNumSO = 0;
    expectedSeq = -1;
    _APP_DOB_SBO_LastCmd = _APP_AOB_SBO_LastCmd = 0;
    _APPLastsendSBOBufferSizeAOB = 0;
    ApplicationSBOTimeOut = 5;
    _APPLayerSendNewCommand4Selectprotect = 1;
    SetG12Param(1000, 0, 1);
    // The queues are emptied by reading them out; work serves only as the destination.
    int n = 0;
    while (Transport_APP_Q.read(work, &n) >= 0) {
    }
    while (Transport_APP_QUNS.read(work, &n) >= 0) {
    }
    _SMSatateSo = 1;
    _RESTimeout = 10;
    _MostRecivFrameSize = _MostRecivFrameSizeUS = 0;
    _MostRecivFIR = _MostRecivFIN = _MostRecivSEQ = 0;
    _SMStateUSO = 1;
    _APPSEQNumUnSO = 0;
    InitialIntegrityPollCompleted = 0;
}

}  // namespace dnpm
