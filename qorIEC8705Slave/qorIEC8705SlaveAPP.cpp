// Application layer of the IEC slave, shared by 101 and 104: received ASDUs dispatched by type
// identification, general and counter interrogation in steps of one ASDU, spontaneous events,
// commands with select and execute and pulses, clock synchronisation and delay acquisition.
#include "iecs_internal.h"

#include "clockset.h"
#include "velmora/convert.h"
#include "iec870_asdu.h"

#include <cmath>
#include <cstdio>
#include <ctime>

using namespace iec870;

// Seconds a select stays valid, and the two pulse lengths of QU 1 and QU 2.
constexpr int kSelectSeconds = 60;
constexpr int kShortPulse = 10;
constexpr int kLongPulse = 20;
// Objects per interrogation ASDU by kind (each stays within the 249 octets of an ASDU).
constexpr int kGiDiPerAsdu = 60;
constexpr int kGiAiPerAsdu = 40;
// In 104 sizes an object here is 3 address and 5 element octets, so 30 of them and the 6 octet
// header make 246.
constexpr int kGiFiPerAsdu = 30;
constexpr int kGiDpiPerAsdu = 60;
constexpr int kCiPerAsdu = 15;
// An event ASDU takes events while it is at most this long.
constexpr int kEventAsduFill = 199;
// Background steps stop queueing while the link has this many ASDUs waiting.
constexpr int kApp2DLLReserve = 8;
constexpr int kQoiStation = 20;
constexpr int kQccGeneral = 0x05;
constexpr int kQccFreeze = 0x45;
constexpr int kCounterSeqModulo = 32;

namespace {

struct AppState {
    FieldSizes sizes = kSizes104;
    int ca = 4;
    int originator = 1;
    int autoCnt = 0;
    bool is101 = false;
    bool giRun = false;
    // 0 means the confirmation is still to be sent, 1 to 4 select row giStage - 1 of kGiStages,
    // and 5 leads to the termination.
    int giStage = 0;
    bool ciRun = false;
    int ciStage = 0;
    bool freeze = false;
    int cntSeq = 0;
    // 0 to 3 select a row of kEventStages, 4 the periodic counter report.
    int evStage = 0;
    int lastCntReport = 0;
    int periodicIndex = 0;
    // Transmission delay in milliseconds, learnt by onDelayAcquisition and added to the received
    // time in onClockSync.
    int delayMs = 0;
};
AppState S;

struct Received {
    const uint8_t *asdu;
    int len;
    AsduHeader h;
};

void begin(AsduWriter &w, uint8_t *buf, uint8_t ti, uint8_t cause, bool negative = false) {
    asduBegin(w, buf, kMaxAsdu, S.sizes, ti, cause, negative, static_cast<uint8_t>(S.originator),
              static_cast<uint16_t>(S.ca));
}

void queue(const AsduWriter &w) {
    const int n = asduLength(w);
    if (n > 0 && App2DLL_Insert2List(w.buf, n) < 0)
        std::printf("\n IEC870-5 slave App2DLL full, ASDU dropped");
}

void queueNoData() {
    const uint8_t marker = 0;
    App2DLL_Insert2List(&marker, 1);
}

// An ASDU of one object with IOA and the given element octets.
void queueObject(uint8_t ti, uint8_t cause, bool negative, uint32_t ioa, const uint8_t *elems, int n) {
    uint8_t buf[kMaxAsdu];
    AsduWriter w;
    begin(w, buf, ti, cause, negative);
    asduObject(w, ioa);
    asduPutBytes(w, elems, n);
    queue(w);
}

void queueQualifier(uint8_t ti, uint8_t cause, uint8_t qualifier) { queueObject(ti, cause, false, 0, &qualifier, 1); }

// Puts the upper four quality bits beside the state in bit 0: a non-zero value with quality 0x80
// gives 0x81. NaN counts as off.
uint8_t siq(double value, int quality) {
    return static_cast<uint8_t>((quality & 0xF0) | (value != 0.0 && !std::isnan(value) ? 1 : 0));
}
// Two value bits: 2 with quality 0x80 gives 0x82. Larger values keep only their low two bits, so 5
// becomes 1.
uint8_t diq(double value, int quality) {
    return static_cast<uint8_t>((quality & 0xF0) | (velmora::saturate<int>(value) & 0x03));
}
// The value is taken as the raw 16-bit number and held at the limits: 40000 is sent as 32767.
uint16_t nva(double value) { return static_cast<uint16_t>(velmora::saturate<int16_t>(value)); }
// Going through 64 bits makes a large counter wrap instead of stopping at the limit: 4294967297 is
// sent as 1.
uint32_t bcr(double value) { return static_cast<uint32_t>(velmora::saturate<int64_t>(value)); }
// Sequence number in the low five bits, invalid in the top one: sequence 5 with quality 1 gives
// 133. This needs the 0 or 1 that writeTag stores for counters.
uint8_t bcrStatus(int quality) { return static_cast<uint8_t>((S.cntSeq + 128 * quality) % 256); }

void putCp56(AsduWriter &w, int seconds) {
    uint8_t raw[7];
    cp56Encode(cp56FromTime(static_cast<time_t>(seconds), 0), raw);
    asduPutBytes(w, raw, 7);
}

// The caller must hold IECTagLock and keep it while using the row. The first match wins, so two
// points of one type with the same address leave the second unreachable by commands.
int findPoint(int32_t type, uint32_t ioa) {
    for (int i = 0; i < IECTagListSize; ++i)
        if (IECTagList[i].type == type && static_cast<uint32_t>(IECTagList[i].IOA) == ioa &&
            !IECTagList[i].isQualityTag)
            return i;
    return -1;
}

// ---- commands ----

struct CommandKind {
    uint8_t ti;
    int32_t pointType;
    // Octets of the element, including the qualifier; its last octet holds the select bit for the
    // four kinds.
    int elemLen;
    bool pulses;  // single and double commands carry QU
    double (*value)(const uint8_t *elems);
};

double singleValue(const uint8_t *e) { return e[0] & 0x01; }
double doubleValue(const uint8_t *e) { return e[0] & 0x03; }
double normalizedValue(const uint8_t *e) { return readI16(e); }
double floatValue(const uint8_t *e) { return readFloat(e); }

// onSingle to onSetpointFO pick rows by position, so the order must stay as it is.
const CommandKind kCommands[] = {
    {C_SC_NA_1, IEC_DO, 1, true, singleValue},
    {C_DC_NA_1, IEC_DPO, 1, true, doubleValue},
    {C_SE_NA_1, IEC_AO, 3, false, normalizedValue},
    {C_SE_NC_1, IEC_FO, 5, false, floatValue},
};

// Called with the table locked. In an element octet of 0x05, bit 0 gives value 1 and the bits from
// 2 up give QU 1, a 10 second pulse that App_PulseSweep later ends. QU 3 is persistent output and
// cancels a running pulse.
void execute(IECTagStruct &t, const CommandKind &k, const uint8_t *e, int now) {
    t.value = k.value(e);
    if (!k.pulses)
        return;
    const int qu = (e[0] >> 2) & 0x1F;
    if (qu == 1 || qu == 2) {
        t.pulseDuration = qu == 1 ? kShortPulse : kLongPulse;
        t.pulseStart = now;
    } else if (qu == 3) {
        t.pulseDuration = 0;
    }
}

// Runs one command through select, execute or deactivation, and answers by mirroring the received
// element. Selected has three states: 0 lets an execute through directly, 1 is a live select, and
// kSelectExpired refuses it.
void handleCommand(const Received &r, const CommandKind &k) {
    if (r.h.count != 1)
        return;
    const ObjectRef o = objectAt(r.asdu, r.h, S.sizes, 0);
    const uint8_t *e = r.asdu + o.elements;
    const bool select = (e[k.elemLen - 1] & 0x80) != 0;
    const bool isAo = k.ti == C_SE_NA_1;
    if (isAo)
        std::printf("\n Mng_SetPointCommandAO --> TmpAoAddress=%d ,SE = %d \n", static_cast<int>(o.ioa), select ? 1 : 0);
    const int now = nowSec();
    // Held to the end, so lookup, selection check and value change are one step for the threads
    // writing tags.
    std::lock_guard<std::mutex> g(IECTagLock);
    const int i = findPoint(k.pointType, o.ioa);
    if (i < 0) {
        if (isAo)
            std::printf("\n Mng_SetPointCommandAO--> TmpFoundTag = %d  ,_APP2DLLBuffer_Size=%d \n", 0, App2DLL_Count());
        queueObject(k.ti, COT_UNKNOWN_IOA, true, o.ioa, e, k.elemLen);
        return;
    }
    IECTagStruct &t = IECTagList[i];
    if (isAo)
        std::printf("\n Mng_SetPointCommandAO--> TmpFoundTag = %d ,pCOT_v = %d ,pTagTable[i].Selected=%d \n", 0,
                    r.h.cause, t.Selected);
    // A deactivation clears a live or expired select; a pulse already running goes on.
    if (r.h.cause == COT_DEACTIVATION) {
        t.Selected = 0;
        queueObject(k.ti, COT_DEACT_CON, false, o.ioa, e, k.elemLen);
        return;
    }
    if (r.h.cause != COT_ACTIVATION)
        return;
    if (select) {
        t.Selected = 1;
        t.selectTime = now;
        queueObject(k.ti, COT_ACT_CON, false, o.ioa, e, k.elemLen);
        return;
    }
    if (t.Selected) {
        // A copy, so that elapsedSince can adjust it without changing the stored select time.
        int since = t.selectTime;
        // An execute 60 seconds after the select still passes, one after 61 does not. The expired
        // mark is kept rather than 0, because 0 would let the next execute through as a direct
        // one.
        if (t.Selected == kSelectExpired || elapsedSince(now, &since) > kSelectSeconds) {
            // Stays refused until a new select or a deactivation.
            t.Selected = kSelectExpired;
            if (k.ti == C_SC_NA_1)
                std::printf("\n Select Timeout");
            return;
        }
        t.Selected = 0;
    } else if (isAo) {
        std::printf("\n Direct Operate AO  TmpValue = %d \n", static_cast<int>(readI16(e)));
    }
    execute(t, k, e, now);
    queueObject(k.ti, COT_ACT_CON, false, o.ioa, e, k.elemLen);
    queueObject(k.ti, COT_ACT_TERM, false, o.ioa, e, k.elemLen);
}

void onSingle(const Received &r) { handleCommand(r, kCommands[0]); }
void onDouble(const Received &r) { handleCommand(r, kCommands[1]); }
void onSetpointAO(const Received &r) { handleCommand(r, kCommands[2]); }
void onSetpointFO(const Received &r) { handleCommand(r, kCommands[3]); }

// ---- interrogations ----

void onInterrogation(const Received &r) {
    const ObjectRef o = objectAt(r.asdu, r.h, S.sizes, 0);
    if (r.h.cause == COT_ACTIVATION) {
        if (o.ioa == 0 && r.asdu[o.elements] == kQoiStation) {
            // While a counter interrogation runs the request is refused, not ignored: a master
            // that is not told would wait for data that never comes.
            if (S.ciRun) {
                const uint8_t qoi = kQoiStation;
                queueObject(C_IC_NA_1, COT_ACT_CON, true, 0, &qoi, 1);
                return;
            }
            std::printf("Station Interrogation Activated==1");
            // Only marks the interrogation as running: giStep sends confirmation, data and
            // termination from later steps. A repeated request starts again at stage 0.
            S.giRun = true;
            S.giStage = 0;
        }
    } else if (r.h.cause == COT_DEACTIVATION) {
        S.giRun = false;
        S.giStage = 0;
    }
}

void freezeCounters() {
    const int now = nowSec();
    // One hold of the lock for the whole table gives the counters a common instant; the live
    // values count on undisturbed.
    std::lock_guard<std::mutex> g(IECTagLock);
    for (int i = 0; i < IECTagListSize; ++i) {
        if (IECTagList[i].type == IEC_CNT) {
            IECTagList[i].frozenValue = IECTagList[i].value;
            IECTagList[i].frozenTime = now;
        }
    }
    S.freeze = true;
}

void onCounterInterrogation(const Received &r) {
    const ObjectRef o = objectAt(r.asdu, r.h, S.sizes, 0);
    const int qcc = r.asdu[o.elements];
    if (r.h.cause == COT_ACTIVATION && o.ioa == 0) {
        // The two interrogations exclude each other: whichever runs first, the other is refused
        // with a negative confirmation.
        if (qcc == kQccGeneral && S.giRun) {
            const uint8_t refused = kQccGeneral;
            queueObject(C_CI_NA_1, COT_ACT_CON, true, 0, &refused, 1);
        } else if (qcc == kQccGeneral) {
            S.ciRun = true;
            S.ciStage = 0;
        } else if (qcc == kQccFreeze) {
            // A freeze request is confirmed without sending values; a general request has to
            // follow to fetch them.
            freezeCounters();
            queueQualifier(C_CI_NA_1, COT_ACT_CON, kQccFreeze);
        }
    } else if (r.h.cause == COT_DEACTIVATION) {
        S.ciRun = false;
        S.ciStage = 0;
    }
}

// ---- clock ----

void queueClockAnswer(bool negative) {
    uint8_t buf[kMaxAsdu];
    AsduWriter w;
    begin(w, buf, C_CS_NA_1, COT_ACT_CON, negative);
    asduObject(w, 0);
    // Reads the clock now, so onClockSync must set the time before asking for the answer.
    putCp56(w, nowSec());
    queue(w);
}

void onClockSync(const Received &r) {
    if (r.h.cause != COT_ACTIVATION)
        return;
    std::printf("\n clock synchronization command 103");
    const ObjectRef o = objectAt(r.asdu, r.h, S.sizes, 0);
    const uint8_t *raw = r.asdu + o.elements;
    std::printf("\n New Time ==============>%d,%d,%d,%d,%d,%d,%d \n ", raw[0], raw[1], raw[2], raw[3], raw[4], raw[5],
                raw[6]);
    const Cp56 t = cp56Decode(raw);
    if (!cp56Valid(t)) {
        queueClockAnswer(true);
        return;
    }
    const time_t nowT = time(nullptr);
    struct tm cur {};
    localtime_r(&nowT, &cur);
    const int year = t.year + 2000;
    if (year != cur.tm_year + 1900) {
        std::printf("\n Year is Differnet ===> %d , %d\n", year, cur.tm_year);
        queueClockAnswer(false);
        return;
    }
    // The delay may carry the seconds over into the next minute (or further): let mktime carry.
    struct tm want {};
    want.tm_year = year - 1900;
    want.tm_mon = t.month - 1;
    want.tm_mday = t.day;
    want.tm_hour = t.hour;
    want.tm_min = t.minute;
    // ms covers seconds and milliseconds of the minute: 59800 with a delay of 450 gives 60250, so
    // 60 seconds, and mktime turns 12:00:60 into 12:01:00.
    want.tm_sec = (t.ms + S.delayMs) / 1000;
    want.tm_isdst = -1;
    if (mktime(&want) == static_cast<time_t>(-1)) {
        queueClockAnswer(true);
        return;
    }
    const velmora::ClockTime ct{want.tm_year + 1900, want.tm_mon + 1, want.tm_mday,
                                want.tm_hour,        want.tm_min,     want.tm_sec > 59 ? 59 : want.tm_sec};
    char cmd[96];
    velmora::formatDateCommand(ct, cmd, sizeof cmd);
    const int rc = velmora::setSystemClock(ct, IecParams.useUtc == 1 ? velmora::HwClock::Utc
                                                                     : velmora::HwClock::LocalTime);
    if (rc == velmora::kClockSet || rc == velmora::kClockHwclockFailed)
        std::printf("\n New Time ===> %s \n", cmd);
    clockWasSet();
    queueClockAnswer(rc != velmora::kClockSet);
}

void onDelayAcquisition(const Received &r) {
    const ObjectRef o = objectAt(r.asdu, r.h, S.sizes, 0);
    const int v = o.ioa == 0 ? readU16(r.asdu + o.elements) : 0;
    uint8_t out[2];
    if (r.h.cause == COT_ACTIVATION) {
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(v >> 8);
        queueObject(C_CD_NA_1, COT_ACT_CON, false, 0, out, 2);
    } else if (r.h.cause == COT_SPONTANEOUS) {
        if (o.ioa == 0)
            S.delayMs = v;
        out[0] = static_cast<uint8_t>(S.delayMs);
        out[1] = static_cast<uint8_t>(S.delayMs >> 8);
        queueObject(C_CD_NA_1, COT_SPONTANEOUS, false, 0, out, 2);
    }
}

struct Handler {
    uint8_t ti;
    void (*fn)(const Received &);
};

// A type identification without a row here is dropped without an answer.
const Handler kHandlers[] = {
    {C_SC_NA_1, onSingle},         {C_DC_NA_1, onDouble},     {C_SE_NA_1, onSetpointAO},
    {C_SE_NC_1, onSetpointFO},     {C_IC_NA_1, onInterrogation}, {C_CI_NA_1, onCounterInterrogation},
    {C_CS_NA_1, onClockSync},      {C_CD_NA_1, onDelayAcquisition},
};

void Handle_APP(const uint8_t *asdu, int len) {
    Received r{asdu, len, {}};
    if (parseAsdu(asdu, len, S.sizes, &r.h) != 0 || r.h.ti == 0 || r.h.ti > 127)
        return;
    for (const auto &h : kHandlers)
        if (h.ti == r.h.ti) {
            h.fn(r);
            return;
        }
}

// ---- background steps ----

// Adds up to max unsent points of one type to an ASDU; returns the number added.
template <typename Put>
int addUnsent(AsduWriter &w, int32_t type, int max, int elemLen, Put put) {
    int added = 0;
    // sentFlag carries the progress from one ASDU to the next, so a call scans from row 0 and
    // takes up where the last one stopped. The caller holds IECTagLock and has cleared the flags
    // at stage 0.
    for (int i = 0; i < IECTagListSize && added < max && asduRoom(w, elemLen); ++i) {
        IECTagStruct &t = IECTagList[i];
        if (t.type != type || t.isQualityTag || t.sentFlag)
            continue;
        asduObject(w, static_cast<uint32_t>(t.IOA));
        put(w, t);
        t.sentFlag = 1;
        ++added;
    }
    return added;
}

// Lets a step see that its ASDU was the last of the type and move on at once, so no step is spent
// on an empty one.
bool anyUnsent(int32_t type) {
    for (int i = 0; i < IECTagListSize; ++i)
        if (IECTagList[i].type == type && !IECTagList[i].isQualityTag && !IECTagList[i].sentFlag)
            return true;
    return false;
}

struct GiStage {
    uint8_t ti;
    int32_t type;
    int perAsdu;
    int elemLen;
    void (*put)(AsduWriter &, const IECTagStruct &);
};

const GiStage kGiStages[] = {
    {M_SP_NA_1, IEC_DI, kGiDiPerAsdu, 1, [](AsduWriter &w, const IECTagStruct &t) { asduPutU8(w, siq(t.value, t.quality)); }},
    {M_ME_NA_1, IEC_AI, kGiAiPerAsdu, 3,
     [](AsduWriter &w, const IECTagStruct &t) {
         asduPutU16(w, nva(t.value));
         asduPutU8(w, static_cast<uint8_t>(t.quality));
     }},
    {M_ME_NC_1, IEC_FI, kGiFiPerAsdu, 5,
     [](AsduWriter &w, const IECTagStruct &t) {
         asduPutFloat(w, static_cast<float>(t.value));
         asduPutU8(w, static_cast<uint8_t>(t.quality));
     }},
    {M_DP_NA_1, IEC_DPI, kGiDpiPerAsdu, 1, [](AsduWriter &w, const IECTagStruct &t) { asduPutU8(w, diq(t.value, t.quality)); }},
};
constexpr int kGiDataStages = sizeof kGiStages / sizeof kGiStages[0];

// Queues one ASDU per call. With 130 single points the calls after the confirmation send 60, 60
// and 10, then the next type follows; types without points are passed over in the loop, and the
// last call sends the termination.
bool giStep() {
    if (S.giStage == 0) {
        std::lock_guard<std::mutex> g(IECTagLock);
        // Counters keep their flags, which belong to ciStep.
        for (int i = 0; i < IECTagListSize; ++i)
            if (IECTagList[i].type != IEC_CNT)
                IECTagList[i].sentFlag = 0;
        queueQualifier(C_IC_NA_1, COT_ACT_CON, kQoiStation);
        S.giStage = 1;
        return true;
    }
    while (S.giStage >= 1 && S.giStage <= kGiDataStages) {
        const GiStage &st = kGiStages[S.giStage - 1];
        std::lock_guard<std::mutex> g(IECTagLock);
        uint8_t buf[kMaxAsdu];
        AsduWriter w;
        begin(w, buf, st.ti, COT_INTERROGATED);
        const int n = addUnsent(w, st.type, st.perAsdu, st.elemLen, st.put);
        if (!anyUnsent(st.type))
            ++S.giStage;
        if (n > 0) {
            queue(w);
            return true;
        }
    }
    queueQualifier(C_IC_NA_1, COT_ACT_TERM, kQoiStation);
    S.giRun = false;
    S.giStage = 0;
    return true;
}

void nextCounterSeq() { S.cntSeq = (S.cntSeq + 1) % kCounterSeqModulo; }

// Works as giStep does with a single data stage. If there are no counters, stage 1 falls through
// to the termination in the same call.
bool ciStep() {
    if (S.ciStage == 0) {
        std::lock_guard<std::mutex> g(IECTagLock);
        for (int i = 0; i < IECTagListSize; ++i)
            if (IECTagList[i].type == IEC_CNT)
                IECTagList[i].sentFlag = 0;
        queueQualifier(C_CI_NA_1, COT_ACT_CON, kQccGeneral);
        S.ciStage = 1;
        return true;
    }
    if (S.ciStage == 1) {
        std::lock_guard<std::mutex> g(IECTagLock);
        uint8_t buf[kMaxAsdu];
        AsduWriter w;
        const bool frozen = S.freeze;
        begin(w, buf, frozen ? M_IT_TB_1 : M_IT_NA_1, COT_COUNTER_GENERAL);
        // 12 octets are 4 of value, 1 of status and 7 of freeze time; 5 are the same without the
        // time.
        const int n = addUnsent(w, IEC_CNT, kCiPerAsdu, frozen ? 12 : 5, [frozen](AsduWriter &aw, const IECTagStruct &t) {
            asduPutU32(aw, bcr(frozen ? t.frozenValue : t.value));
            asduPutU8(aw, bcrStatus(t.quality));
            if (frozen)
                putCp56(aw, t.frozenTime);
        });
        if (!anyUnsent(IEC_CNT))
            S.ciStage = 2;
        if (n > 0) {
            S.freeze = false;
            nextCounterSeq();
            queue(w);
            return true;
        }
    }
    queueQualifier(C_CI_NA_1, COT_ACT_TERM, kQccGeneral);
    S.ciRun = false;
    S.ciStage = 0;
    return true;
}

struct EventStage {
    EventKind kind;
    uint8_t ti;
    // Includes the 7 octets of time that eventStep adds after put: a single point is 1 + 7.
    int elemLen;
    void (*put)(AsduWriter &, const IECEventStruct &);
};

const EventStage kEventStages[] = {
    {EventKind::DI, M_SP_TB_1, 8, [](AsduWriter &w, const IECEventStruct &e) { asduPutU8(w, siq(e.value, e.quality)); }},
    {EventKind::AI, M_ME_TD_1, 10,
     [](AsduWriter &w, const IECEventStruct &e) {
         asduPutU16(w, nva(e.value));
         asduPutU8(w, static_cast<uint8_t>(e.quality));
     }},
    {EventKind::FI, M_ME_TF_1, 12,
     [](AsduWriter &w, const IECEventStruct &e) {
         asduPutFloat(w, static_cast<float>(e.value));
         asduPutU8(w, static_cast<uint8_t>(e.quality));
     }},
    {EventKind::DPI, M_DP_TB_1, 8, [](AsduWriter &w, const IECEventStruct &e) { asduPutU8(w, diq(e.value, e.quality)); }},
};
constexpr int kEventRingStages = sizeof kEventStages / sizeof kEventStages[0];

bool eventStep(const EventStage &st) {
    if (!eventHasNewData(st.kind))
        return false;
    uint8_t buf[kMaxAsdu];
    AsduWriter w;
    begin(w, buf, st.ti, COT_SPONTANEOUS);
    IECEventStruct e;
    // eventRead comes last because it takes the event out of the ring; tested earlier, an event
    // could be lost to a full ASDU. For measured values in 104 sizes, 14 events make 188 octets
    // and let a fifteenth in, which makes 201 and stops the loop.
    while (asduLength(w) <= kEventAsduFill && asduRoom(w, st.elemLen) && eventRead(st.kind, &e)) {
        asduObject(w, static_cast<uint32_t>(e.IOA));
        st.put(w, e);
        putCp56(w, e.time);
    }
    queue(w);
    return true;
}

// One ASDU of the periodic counter report; true while more counters remain.
bool periodicCounters() {
    std::lock_guard<std::mutex> g(IECTagLock);
    uint8_t buf[kMaxAsdu];
    AsduWriter w;
    begin(w, buf, M_IT_TB_1, COT_SPONTANEOUS);
    int i = S.periodicIndex;
    for (; i < IECTagListSize && asduRoom(w, 12); ++i) {
        const IECTagStruct &t = IECTagList[i];
        if (t.type != IEC_CNT || t.isQualityTag)
            continue;
        asduObject(w, static_cast<uint32_t>(t.IOA));
        asduPutU32(w, bcr(t.value));
        asduPutU8(w, bcrStatus(t.quality));
        putCp56(w, t.valueTime);
    }
    S.periodicIndex = i;
    if (asduCount(w) > 0) {
        nextCounterSeq();
        queue(w);
    }
    return i < IECTagListSize;
}

// Stage 4: the periodic report when due; returns true when it queued an ASDU.
bool counterStage() {
    if (S.autoCnt <= 0)
        return false;
    const int now = nowSec();
    // The period is tested only at the start of a report; once rows have been passed, the rest
    // follows without waiting.
    if (S.periodicIndex == 0 && elapsedSince(now, &S.lastCntReport) <= S.autoCnt)
        return false;
    // queue returns nothing, so a changed ring count shows whether an ASDU went in.
    const int before = App2DLL_Count();
    const bool more = periodicCounters();
    if (!more) {
        S.periodicIndex = 0;
        S.lastCntReport = now;
    }
    return App2DLL_Count() != before;
}

// Goes 0, 1, 2, 3 and back to 0, with 4 in between when AutoCNTSend is positive.
void advanceEventStage() {
    if (S.evStage < kEventRingStages - 1)
        ++S.evStage;
    else
        S.evStage = S.autoCnt > 0 && S.evStage == kEventRingStages - 1 ? kEventRingStages : 0;
}

void Send_Events() {
    // At most one pass round the stages; the first that has something sends it.
    for (int tries = 0; tries <= kEventRingStages; ++tries) {
        if (S.evStage >= kEventRingStages) {
            const bool sent = counterStage();
            if (S.periodicIndex == 0)
                S.evStage = 0;
            if (sent)
                return;
            continue;
        }
        const EventStage &st = kEventStages[S.evStage];
        const bool sent = eventStep(st);
        // The stage moves on only when its ring is empty, so a backlog of one kind is sent out
        // before the next kind gets its turn.
        if (!eventHasNewData(st.kind))
            advanceEventStage();
        if (sent)
            return;
    }
    // A 101 poll has to be answered even when there is nothing to report; 104 can stay silent.
    if (S.is101)
        queueNoData();
}

}  // namespace

// Runs once at thread start and puts the whole state back to its defaults, then fills in the given
// values. Point values stay, but selections are dropped.
void APP_Init(int cotSize, int caSize, int commonAddress, int ioaSize, int originator, int autoCntSend, bool is101) {
    S = AppState{};
    S.sizes = FieldSizes{cotSize, caSize, ioaSize};
    if (!validSizes(S.sizes))
        S.sizes = kSizes104;
    S.ca = commonAddress;
    S.originator = originator;
    S.autoCnt = autoCntSend;
    S.is101 = is101;
    S.lastCntReport = nowSec();
    std::lock_guard<std::mutex> g(IECTagLock);
    for (int i = 0; i < IECTagListSize; ++i)
        IECTagList[i].Selected = 0;
}

// kind 0 is an ASDU from the master; the other kinds ask for data and ignore the buffer.
void App_RunFSM(const uint8_t *asdu, int len, int kind) {
    if (kind == 0) {
        Handle_APP(asdu, len);
        return;
    }
    if (kind == 1) {
        App_Run_BackGroudTask();
    } else if (S.giRun) {
        giStep();
    } else {
        Send_Events();
    }
}

void App_RunFSM104(const uint8_t *asdu, int len) {
    // The address follows type, structure octet and cause, at offset 4 with a two octet cause. The
    // length is checked before it is read.
    const int caAt = 2 + S.sizes.cot;
    if (len < caAt + S.sizes.ca)
        return;
    const int ca = S.sizes.ca == 2 ? readU16(asdu + caAt) : asdu[caAt];
    // 255 and 65535 are the broadcast addresses for one and two octets.
    if (ca != S.ca && ca != 255 && ca != 65535)
        return;
    Handle_APP(asdu, len);
}

void App_Run_BackGroudTask() {
    // Keeps the last slots of the ring for answers to commands, which are queued without this
    // check.
    if (App2DLL_Count() > kApp2DLLSlots - kApp2DLLReserve)
        return;
    if (S.giRun)
        giStep();
    else if (S.ciRun)
        ciStep();
    else
        Send_Events();
}

void App_SendEndOfInit() { queueQualifier(M_EI_NA_1, COT_INITIALIZED, 0x80); }

// The sequence number, event stage and delay survive a lost connection; sentFlag needs no reset
// because stage 0 clears it.
void App_Reset() {
    S.giRun = S.ciRun = false;
    S.giStage = S.ciStage = 0;
}

bool App_Busy() { return S.giRun || S.ciRun; }

// A 10 second pulse started at second 100 is cleared by the first sweep from second 111 on. If the
// clock was set back to before the start, elapsedSince moves pulseStart and the pulse runs its
// full length again.
void App_PulseSweep() {
    const int now = nowSec();
    std::lock_guard<std::mutex> g(IECTagLock);
    for (int i = 0; i < IECTagListSize; ++i) {
        IECTagStruct &t = IECTagList[i];
        if (t.pulseDuration > 0 && elapsedSince(now, &t.pulseStart) > t.pulseDuration) {
            t.value = 0.0;
            t.pulseDuration = 0;
        }
    }
}

// Marks old selects without waiting for an execute. handleCommand tests the age itself as well, so
// a refusal does not depend on when the sweep runs.
void App_SelectSweep() {
    const int now = nowSec();
    std::lock_guard<std::mutex> g(IECTagLock);
    for (int i = 0; i < IECTagListSize; ++i) {
        IECTagStruct &t = IECTagList[i];
        if (t.Selected == 1 && elapsedSince(now, &t.selectTime) > kSelectSeconds)
            t.Selected = kSelectExpired;
    }
}
