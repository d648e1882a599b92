// DNP3 outstation role (the master's twin is qorDnpM/qorApplication.cpp): the application state
// machine: one request per pass from Transport2App, the solicited response or the repeat of the
// previous one, waits for confirmations with roll-back of the events on a time-out, deferred READs
// and unsolicited responses.
#include "qorApplication.h"

#include <cstdio>
#include <cstring>

#include "dnps_app.h"
#include "dnps_points.h"
#include "qorEventBuffer.h"
#include "qortime.h"

namespace dnps {

// Answers the master's requests and reports events unasked, as a state machine that
// ApplicationLayer2013 advances once per worker pass. A fragment from Transport2App is copied to
// Application_InternalBuffer, ParseDNPAPP builds the objects in Generated_APP_Buffer, and a header
// is put in front before the whole goes to App2Transport. A response with events asks for a
// confirmation: when it comes the events are released, and on a time-out they return to their
// rings. Requests and responses are kept so that a repeated request gets the same bytes again
// without being carried out twice. The state has no lock and relies on a single calling thread.
AppSettings _AppSettings;
uint8_t Application_InternalBuffer[kRequestBytes + 1];
int _Application_InternalBufferSize = 0;
uint8_t Generated_APP_Buffer[kGeneratedBytes];
int Generated_APP_Buffer_Size = 0;
// Nonzero when the objects in Generated_APP_Buffer contain events; it makes
// SendFragment2Transport2013 ask for a confirmation.
int _EventBufferAvaiable = 0;
uint8_t _IIN1 = 0;
uint8_t _IIN2 = 0;
int _UnsolicateResponseIsEnable = 0;
// Read right after ParseDNPAPP: true means the request gets no response at all.
bool _NoAnswer = false;

namespace {

enum SlaveSDState_enum { App_Idel = 1, App_WaitSolCfm = 2, App_WaitUnsoliCfm = 3 };

constexpr uint8_t kFir = 0x80;
constexpr uint8_t kFin = 0x40;
constexpr uint8_t kCon = 0x20;
constexpr uint8_t kUns = 0x10;
constexpr uint8_t kSeqMask = 0x0F;
constexpr uint8_t kFcConfirm = 0;
constexpr uint8_t kFcRead = 1;
constexpr uint8_t kFcResponse = 0x81;
constexpr uint8_t kFcUnsolicited = 0x82;
constexpr int kHeaderBytes = 4;
constexpr int kSendBytes = kHeaderBytes + kMaxResponseObjects;

struct Buffer {
    uint8_t data[kRequestBytes + 1];
    int size = 0;
    // Does not check n, which must fit data; the callers pass sizes that readFragment has already
    // limited to kRequestBytes.
    void store(const uint8_t *b, int n) {
        std::memcpy(data, b, static_cast<size_t>(n));
        size = n;
    }
    bool same(const uint8_t *b, int n) const { return size == n && std::memcmp(data, b, static_cast<size_t>(n)) == 0; }
};

int _AppCurrentState = App_Idel;
// Sequence number awaited in a solicited confirmation, or -1 when none is awaited. It can stay set
// during App_WaitUnsoliCfm, which then passes on to App_WaitSolCfm instead of idle.
int _ECSN = -1;
// Sequence number of the last request handled; -1 matches no request, as real ones run from 0 to
// 15.
int _APP_N = -1;
// Sequence number of the last unsolicited response, which its confirmation must carry;
// _UnsolicateSeqApp is the number for the next one.
int _APP_M = 0;
int _FrameSeqApp = 0;
int _UnsolicateSeqApp = 0;
int _FirstValidRequestAccepted = 0;
int _Restarted = 1;
int _Deferred_Read_Exist = 0;
Buffer Application_InternalBuffer_Deferred_Read;
Buffer Previous_Request_Buffer;
uint8_t Send_APP_Buffer[kSendBytes];
uint8_t Previous_Send_Buffer[kSendBytes];
int Previous_Send_Buffer_Size = 0;
int Previous_EventBufferAvaiable = 0;
uint8_t Previous_Send_BufferUn[kSendBytes];
int Previous_Send_BufferUn_Size = 0;
int64_t App_WaitSolCfm_Timeout_DT = qorgetTime();
int64_t App_WaitUnSolCfm_Timeout_DT = qorgetTime();
int _UnsolicitedSendRetriesCount = 0;
int _LastPrintedState = App_Idel;

bool diag400() { return _AppSettings.diagMode == 400; }
bool diag1() { return _AppSettings.diagMode == 1; }

void setState(int s) { _AppCurrentState = s; }

// True once the age exceeds confirmTimeoutMs: with 5000 and a start at 1000, time 6000 still waits
// and 6001 expires. It writes to since, so callers pass the timer itself.
bool timedOut(int64_t &since) {
    const int64_t now = qorgetTime();
    if (now < since)
        since = now;  // clock set back
    return now - since > _AppSettings.confirmTimeoutMs;
}

void send(const uint8_t *frame, int n) {
    // An empty frame is skipped, which lets a stored size of 0 stand for "nothing to repeat".
    if (n > 0)
        App2Transport_Insert2List(frame, n);
}

uint8_t iin2() {
    return static_cast<uint8_t>(_IIN2 | (EventBufferOverflow() ? kIin2EventOverflow : 0));
}

void SendFragment2Transport2013() {
    const bool events = _EventBufferAvaiable != 0;
    // A single fragment carries both FIR and FIN. With sequence 5 the byte is 0xC5 without events
    // and 0xE5 with them.
    Send_APP_Buffer[0] = static_cast<uint8_t>(kFir | kFin | (events ? kCon : 0) | (_FrameSeqApp & kSeqMask));
    Send_APP_Buffer[1] = kFcResponse;
    Send_APP_Buffer[2] = _IIN1;
    Send_APP_Buffer[3] = iin2();
    std::memcpy(Send_APP_Buffer + kHeaderBytes, Generated_APP_Buffer, static_cast<size_t>(Generated_APP_Buffer_Size));
    const int n = kHeaderBytes + Generated_APP_Buffer_Size;
    send(Send_APP_Buffer, n);
    // The copy includes the header, so a repeat goes out byte for byte the same, with the old
    // indication bits and sequence number.
    std::memcpy(Previous_Send_Buffer, Send_APP_Buffer, static_cast<size_t>(n));
    Previous_Send_Buffer_Size = n;
    Previous_EventBufferAvaiable = events ? 1 : 0;
    Generated_APP_Buffer_Size = 0;
}

enum class Answer { None, NoEvents, Events, TooBig };

// Handles the request in Application_InternalBuffer with sequence seq and sends its response.
Answer answerRequest(int seq) {
    // Both must be cleared before parsing, or objects and the event mark of an earlier response
    // would end up in this one.
    _EventBufferAvaiable = 0;
    Generated_APP_Buffer_Size = 0;
    ParseDNPAPP();
    // AppAppend limits the buffer to kGeneratedBytes, so the size that fits a response is tested
    // separately here, before the copy into Send_APP_Buffer.
    if (_NoAnswer || Generated_APP_Buffer_Size > kMaxResponseObjects) {
        // Nothing goes out, so a repeat of this request has nothing to repeat either.
        Previous_Send_Buffer_Size = 0;
        Previous_EventBufferAvaiable = 0;
        if (_NoAnswer)
            return Answer::None;
        // Not sent: the events it took go back to their rings.
        Generated_APP_Buffer_Size = 0;
        EventUndoAll();
        return Answer::TooBig;
    }
    _FrameSeqApp = seq;
    SendFragment2Transport2013();
    return Previous_EventBufferAvaiable ? Answer::Events : Answer::NoEvents;
}

// The state after answering a request in state 1 or 2.
void afterAnswer(Answer a, int seq) {
    // Events start the wait for a confirmation with this sequence number. TooBig leaves the state
    // alone: idle stays idle, and a wait for a confirmation ends by its time-out.
    if (a == Answer::Events) {
        _ECSN = seq;
        App_WaitSolCfm_Timeout_DT = qorgetTime();
        setState(App_WaitSolCfm);
    } else if (a != Answer::TooBig) {
        setState(App_Idel);
    }
}

void newRequest(int seq) {
    const Answer a = answerRequest(seq);
    // Recorded even when no response went out, so a repeat is recognised and not carried out
    // again; resendPrevious then has size 0 and sends nothing.
    _APP_N = seq;
    Previous_Request_Buffer.store(Application_InternalBuffer, _Application_InternalBufferSize);
    afterAnswer(a, seq);
}

// Sends the stored response without parsing the request again, so a repeated command does not act
// twice. If that response held events, the wait for its confirmation starts again.
void resendPrevious(int seq) {
    send(Previous_Send_Buffer, Previous_Send_Buffer_Size);
    if (Previous_EventBufferAvaiable) {
        _ECSN = seq;
        App_WaitSolCfm_Timeout_DT = qorgetTime();
        setState(App_WaitSolCfm);
    } else {
        setState(App_Idel);
    }
}

bool readFragment() {
    if (!Transport2App_HasNewData())
        return false;
    static uint8_t slot[kRequestSlotBytes + 1];
    int n = 0;
    Transport2App_ReadFromList(slot, &n);
    // The slot may be larger than the request buffer; the cut keeps the copy and the closing zero
    // within kRequestBytes + 1.
    if (n > kRequestBytes)
        n = kRequestBytes;
    std::memcpy(Application_InternalBuffer, slot, static_cast<size_t>(n));
    Application_InternalBuffer[n] = 0;
    _Application_InternalBufferSize = n;
    if (diag400()) {
        printf("\n Application Layer Read From  Transport Layer  Frame  , len = %d\n", n);
        for (int i = 0; i < n; ++i)
            printf("%x ", slot[i]);
        printf("\n Application Layer End");
    }
    return true;
}

struct Ac {
    bool fir, fin, con, uns;
    int seq;
    int fc;
};

// Application control and function code of the fragment; false for fragments not handled.
bool header(const char *who, Ac *ac) {
    if (_Application_InternalBufferSize < 2)
        return false;
    const uint8_t c = Application_InternalBuffer[0];
    *ac = Ac{(c & kFir) != 0, (c & kFin) != 0, (c & kCon) != 0, (c & kUns) != 0, c & kSeqMask,
             Application_InternalBuffer[1]};
    if (diag400())
        printf("\n  %s  TmpFIN = %d ,TmpFIR =%d ,TmpCON = %d ,TmpUNS = %d ,TmpFC = %d ,_APPSeqNum = %d\n", who, ac->fin,
               ac->fir, ac->con, ac->uns, ac->fc, ac->seq);
    // Only fragments that are both first and last are handled, so a request spread over several
    // fragments is ignored.
    return ac->fir && ac->fin;
}

bool isRepeat(int seq) {
    // The sequence number alone is not enough, since it comes round again after 16 requests; the
    // bytes must be equal too.
    return seq == _APP_N && Previous_Request_Buffer.same(Application_InternalBuffer, _Application_InternalBufferSize);
}

void Application_RunFSM2013() {
    Ac ac{};
    if (!header("Application_RunFSM2013", &ac) || ac.uns)
        return;
    _FrameSeqApp = ac.seq;
    if (!_FirstValidRequestAccepted) {
        _FirstValidRequestAccepted = 1;
        newRequest(ac.seq);
        return;
    }
    // Nothing awaits a confirmation in the idle state, so it is dropped without an answer.
    if (ac.fc == kFcConfirm) {
        setState(App_Idel);
        return;
    }
    if (isRepeat(ac.seq))
        resendPrevious(ac.seq);
    else
        newRequest(ac.seq);
}

void Application_RunFSMSOL2013() {
    Ac ac{};
    if (!header("Application_RunFSMSOL2013", &ac))
        return;
    if (ac.fc != kFcConfirm) {
        if (ac.uns)
            return;
        _FrameSeqApp = ac.seq;
        // The master asks again instead of confirming: it gets the same response, the events stay
        // pending and the time-out starts over.
        if (ac.seq == _ECSN && isRepeat(ac.seq)) {
            if (diag1())
                printf("\n Got REPEAT_FRAG_RCVD ");
            send(Previous_Send_Buffer, Previous_Send_Buffer_Size);
            App_WaitSolCfm_Timeout_DT = qorgetTime();
            return;
        }
        if (diag1())
            printf("\n Got NEW_FRAG_RCVD ");
        // The unconfirmed events go back first: sent twice at worst, never lost.
        _ECSN = -1;
        // Must come before newRequest, so that the new response can pick up the returned events.
        EventUndoAll();
        newRequest(ac.seq);
        return;
    }
    // Only a solicited confirmation with the awaited number releases the events. Any other
    // confirmation leaves them pending and restarts the time-out below.
    if (!ac.uns && ac.seq == _ECSN) {
        if (diag1())
            printf("\n ===>Got MATCHING_SOL_CONFIRM_RCVD ");
        _ECSN = -1;
        EventConfirmAll();
        setState(App_Idel);
        return;
    }
    if (diag1())
        printf(ac.uns ? "\n Got UNSOL_CFM_RCVD " : "\n Got NON_MATCHING_SOL_CONFIRM_RCVD ");
    App_WaitSolCfm_Timeout_DT = qorgetTime();
}

// Handles what arrives while an unsolicited response awaits its confirmation. A READ is put off
// until the machine is idle, while other requests are answered at once without leaving this state.
// Fragments with the UNS bit are of use here only as confirmations.
void Application_RunFSMUNSOL2013() {
    Ac ac{};
    if (!header("Application_RunFSMUNSOL2013", &ac))
        return;
    if (ac.fc == kFcConfirm && ac.uns) {
        if (ac.seq == _APP_M) {
            if (diag1())
                printf("\n DNP3 Slave Got MATCHING_UNSOL_CFM_RCVD _ECSN = %d", _ECSN);
            EventConfirmAll();
            // A request answered during the wait may still need its own confirmation; then the
            // machine waits for that one before it goes idle.
            if (_ECSN == -1) {
                setState(App_Idel);
            } else {
                App_WaitSolCfm_Timeout_DT = qorgetTime();
                setState(App_WaitSolCfm);
            }
            return;
        }
        if (diag1())
            printf("\n DNP3 Slave Got NON_MATHING_UNSOL_CFM_RCVD _ECSN = %d", _ECSN);
        App_WaitSolCfm_Timeout_DT = qorgetTime();
        return;
    }
    if (ac.uns)
        return;
    App_WaitSolCfm_Timeout_DT = qorgetTime();
    if (ac.fc == kFcConfirm) {
        if (ac.seq == _ECSN) {
            EventConfirmAll();
            _ECSN = -1;
        }
        return;
    }
    if (ac.fc == kFcRead) {
        _ECSN = -1;
        // There is one place for a put-off READ, so a later READ replaces an earlier one.
        Application_InternalBuffer_Deferred_Read.store(Application_InternalBuffer, _Application_InternalBufferSize);
        _Deferred_Read_Exist = 1;
        return;
    }
    // A request other than a READ cancels the put-off READ.
    _Deferred_Read_Exist = 0;
    _FrameSeqApp = ac.seq;
    if (isRepeat(ac.seq)) {
        if (diag400())
            printf("\n REPEAT_NON_RD_RCVD");
        send(Previous_Send_Buffer, Previous_Send_Buffer_Size);
        return;
    }
    if (diag400())
        printf("\n NON_RD_REQ_RCVD");
    _ECSN = -1;
    // afterAnswer is not used here, because it would change the state and end the wait for the
    // unsolicited confirmation; only _ECSN notes that a second confirmation is due.
    const Answer a = answerRequest(ac.seq);
    _APP_N = ac.seq;
    Previous_Request_Buffer.store(Application_InternalBuffer, _Application_InternalBufferSize);
    if (a == Answer::Events)
        _ECSN = ac.seq;
}

void sendUnsolicited(const uint8_t *frame, int n) {
    send(frame, n);
    // Kept for the retries, which send the same bytes under the same sequence number, so _APP_M
    // stays valid for each of them.
    std::memcpy(Previous_Send_BufferUn, frame, static_cast<size_t>(n));
    Previous_Send_BufferUn_Size = n;
    _UnsolicitedSendRetriesCount = 0;
    App_WaitUnSolCfm_Timeout_DT = qorgetTime();
    setState(App_WaitUnsoliCfm);
}

void MakeAndSendNullUnSolicitedResponse2013() {
    // Header only, no objects. The control byte comes to 0xF0, sequence 0, and 0x80 in the first
    // indication byte is the DNP3 device restart bit.
    const uint8_t frame[kHeaderBytes] = {static_cast<uint8_t>(kFir | kFin | kCon | kUns), kFcUnsolicited, 0x80, 0x00};
    _APP_M = 0;
    _UnsolicateSeqApp = 1;
    sendUnsolicited(frame, kHeaderBytes);
}

void SendUnsolicateMessgae() {
    const int seq = _UnsolicateSeqApp;
    Send_APP_Buffer[0] = static_cast<uint8_t>(kFir | kFin | kCon | kUns | seq);
    Send_APP_Buffer[1] = kFcUnsolicited;
    Send_APP_Buffer[2] = _IIN1;
    Send_APP_Buffer[3] = iin2();
    std::memcpy(Send_APP_Buffer + kHeaderBytes, Generated_APP_Buffer, static_cast<size_t>(Generated_APP_Buffer_Size));
    _APP_M = seq;
    // Numbers run from 0 to 15 and wrap: after 15 comes 0. The number in use is kept in _APP_M.
    _UnsolicateSeqApp = (seq + 1) % 16;
    sendUnsolicited(Send_APP_Buffer, kHeaderBytes + Generated_APP_Buffer_Size);
    Generated_APP_Buffer_Size = 0;
}

void AppTransferReadDeferredResponse2013() {
    if (diag400())
        printf("\n DEFERRED_READ_EXIST \n ");
    const Buffer &d = Application_InternalBuffer_Deferred_Read;
    // Put back where ParseDNPAPP expects a request, together with its size and closing zero; from
    // there it is handled like a request just read.
    std::memcpy(Application_InternalBuffer, d.data, static_cast<size_t>(d.size));
    Application_InternalBuffer[d.size] = 0;
    _Application_InternalBufferSize = d.size;
    _Deferred_Read_Exist = 0;
    const int seq = Application_InternalBuffer[0] & kSeqMask;
    newRequest(seq);
}

// Does at most one thing per pass, in order of priority: the start-up message, a put-off READ, a
// waiting request and last an unsolicited response. Events are therefore offered unasked only when
// the master has nothing queued.
void stateIdle() {
    if (_Restarted) {
        _Restarted = 0;
        if (_AppSettings.sendUnsolicitedAtStartup == 1) {
            MakeAndSendNullUnSolicitedResponse2013();
            return;
        }
    }
    if (_Deferred_Read_Exist) {
        AppTransferReadDeferredResponse2013();
        return;
    }
    if (readFragment()) {
        Application_RunFSM2013();
        return;
    }
    if (!_UnsolicateResponseIsEnable)
        return;
    Generated_APP_Buffer_Size = 0;
    _EventBufferAvaiable = 0;
    if (!AppMakeUnsolicateData())
        return;
    if (Generated_APP_Buffer_Size > kMaxResponseObjects) {
        Generated_APP_Buffer_Size = 0;
        // The events already taken for this oversized response go back to their rings, as nothing
        // is sent.
        EventUndoAll();
        return;
    }
    SendUnsolicateMessgae();
}

void stateWaitSolicitedConfirm() {
    // Tested before reading, so a confirmation still in the ring when the time runs out no longer
    // counts; the events have then gone back to be reported again.
    if (timedOut(App_WaitSolCfm_Timeout_DT)) {
        _ECSN = -1;
        setState(App_Idel);
        EventUndoAll();
        if (diag400())
            printf("\n SOL_CONFIRM_TIMEOUT\n ");
        return;
    }
    if (readFragment())
        Application_RunFSMSOL2013();
}

void stateWaitUnsolicitedConfirm() {
    if (timedOut(App_WaitUnSolCfm_Timeout_DT)) {
        // A waiting READ takes precedence over retries. The events go back first, so that its
        // response, made in the idle state on the next pass, can include them.
        if (_Deferred_Read_Exist) {
            if (diag400())
                printf("\n UNSOL_CONFIRM_TIMEOUT_DEFFER");
            EventUndoAll();
            setState(App_Idel);
            return;
        }
        if (diag400())
            printf("\n UNSOL_CONFIRM_TIMEOUT_NO_DEFFER");
        // With unsolicitedSendRetries = 2 the response goes out three times in all, the first
        // sending and two repeats; with 0 the first time-out gives up.
        if (_AppSettings.unsolicitedSendRetries > 0 && _UnsolicitedSendRetriesCount < _AppSettings.unsolicitedSendRetries) {
            send(Previous_Send_BufferUn, Previous_Send_BufferUn_Size);
            ++_UnsolicitedSendRetriesCount;
            App_WaitUnSolCfm_Timeout_DT = qorgetTime();
            if (diag400())
                printf("\n AppSetState2013(App_WaitUnsoliCfm);");
            return;
        }
        EventUndoAll();
        if (_ECSN == -1) {
            setState(App_Idel);
            if (diag400())
                printf("\n AppSetState2013(App_Idel);");
        } else {
            setState(App_WaitSolCfm);
            if (diag400())
                printf("\n AppSetState2013(App_WaitSolCfm);");
        }
        return;
    }
    if (readFragment())
        Application_RunFSMUNSOL2013();
}

}  // namespace

bool AppAppend(const uint8_t *bytes, int n) {
    // All or nothing: a piece that does not fit leaves the buffer unchanged. The limit is the
    // buffer, not the response size, which is tested after the objects are complete.
    if (n < 0 || Generated_APP_Buffer_Size + n > kGeneratedBytes)
        return false;
    std::memcpy(Generated_APP_Buffer + Generated_APP_Buffer_Size, bytes, static_cast<size_t>(n));
    Generated_APP_Buffer_Size += n;
    return true;
}

void AppAppend16(int v) {
    // Low byte first: 0x1234 is appended as 0x34, 0x12.
    const uint8_t b[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
    AppAppend(b, 2);
}

uint8_t GetIIN1() {
    uint8_t iin = 0;
    // Sets bit c when any kind has new data in class c: class 1 gives 0x02, and classes 1 and 3
    // together give 0x0A. The break leaves only the inner loop, so the other classes are still
    // tested.
    for (int c = 1; c <= 3; ++c)
        for (int k = 0; k < kEventKinds; ++k)
            if (EventHasNewData(static_cast<EventKind>(k), c)) {
                iin |= static_cast<uint8_t>(1 << c);
                break;
            }
    return iin;
}

// Takes a copy without a lock, so it has to be called before the worker runs, as StartDriver does.
void AppSetup(const AppSettings &settings) { _AppSettings = settings; }

int AppGetState2013() { return _AppCurrentState; }

// Puts the machine back to its state at load, start-up message included. Settings and stored
// events are left as they are.
void AppResetForTest() {
    _AppCurrentState = App_Idel;
    _ECSN = -1;
    _APP_N = -1;
    _APP_M = 0;
    _FrameSeqApp = 0;
    _UnsolicateSeqApp = 0;
    _FirstValidRequestAccepted = 0;
    _Restarted = 1;
    _Deferred_Read_Exist = 0;
    Previous_Request_Buffer.size = 0;
    Previous_Send_Buffer_Size = 0;
    Previous_EventBufferAvaiable = 0;
    _UnsolicitedSendRetriesCount = 0;
    _UnsolicateResponseIsEnable = 0;
    _IIN1 = _IIN2 = 0;
    Generated_APP_Buffer_Size = 0;
    App_WaitSolCfm_Timeout_DT = App_WaitUnSolCfm_Timeout_DT = qorgetTime();
}

void ApplicationLayer2013() {
    if (diag400() && _AppCurrentState != _LastPrintedState) {
        printf("\n _APPState =%d ,_SendUnsolicitedAtStartup = %d  \n", _AppCurrentState,
               _AppSettings.sendUnsolicitedAtStartup);
        _LastPrintedState = _AppCurrentState;
    }
    switch (_AppCurrentState) {
    case App_WaitSolCfm:
        stateWaitSolicitedConfirm();
        break;
    case App_WaitUnsoliCfm:
        stateWaitUnsolicitedConfirm();
        break;
    // Idle is the default, so any other value of the state is also handled as idle.
    default:
        stateIdle();
        break;
    }
    // Runs after the state step in each state, so waiting for a confirmation does not hold up the
    // command check.
    AppCheckCommands();
}

}  // namespace dnps
