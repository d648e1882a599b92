// Request handling of the outstation: the function-code table, the object-header parser, READ,
// WRITE (clock and internal indications) and ASSIGN CLASS.
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "clockset.h"
#include "dnps_app.h"
#include "dnps_points.h"
#include "qorEventBuffer.h"
#include "velmora/convert.h"

namespace dnps {

QueryObjectEntry ReadQueryObjectsList[kMaxQueryEntries];
int ReadQueryObjectsListSize = 0;

// Casting an out-of-range double to an integer is undefined in C++, so the object builders convert
// through these two functions.
int32_t ToInt32(double v) { return velmora::saturate<int32_t>(v); }
uint32_t ToUInt32(double v) { return velmora::saturate<uint32_t>(v); }

namespace {

enum class Iin1 { Compute, Zero, Keep };
// Set back to Compute for each request; a handler changes it when the response needs a zero or
// repeated IIN1.
Iin1 _Iin1Mode = Iin1::Compute;

// Low byte first, at most four bytes: 34 12 gives 0x1234. With n = 0 it returns 0.
uint32_t readLE(const uint8_t *p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Size of the range or count field of a qualifier, and of each index after it; false for an
// unknown qualifier.
bool qualifierLayout(int q, int *field, int *indexSize, bool *indexed) {
    struct Layout {
        int q, field, index;
    };
    // For 0x00 to 0x02, field covers start and stop together, so 0x01 has four bytes, two for
    // each. 0x06 has neither range nor count.
    static constexpr Layout kLayouts[] = {
        {0x00, 2, 0}, {0x01, 4, 0}, {0x02, 8, 0}, {0x06, 0, 0}, {0x07, 1, 0}, {0x08, 2, 0}, {0x09, 4, 0},
        {0x17, 1, 1}, {0x18, 2, 1}, {0x19, 4, 1}, {0x27, 1, 2}, {0x28, 2, 2}, {0x29, 4, 2}, {0x37, 1, 4},
        {0x38, 2, 4}, {0x39, 4, 4},
    };
    for (const Layout &l : kLayouts)
        if (l.q == q) {
            *field = l.field;
            *indexSize = l.index;
            *indexed = l.index > 0;
            return true;
        }
    return false;
}

// When the list is full, the entry is dropped and parsing goes on.
void addEntry(int group, int variation, int start, int stop, int q) {
    if (ReadQueryObjectsListSize < kMaxQueryEntries)
        ReadQueryObjectsList[ReadQueryObjectsListSize++] = QueryObjectEntry{group, variation, start, stop, q};
}

// --- Function codes. ---------------------------------------------------------------------------

void fcConfirm() { _NoAnswer = true; }
void fcRead() { Handel_FC_READ(); }
void fcWrite() { Handel_FC_WRITE(); }
void fcSelect() { Handel_FC_Select(); }
void fcOperate() { Handel_FC_Operate(); }
void fcDirectOperate() { Handel_FC_DirectOperate(true); }
void fcDirectOperateNoAck() {
    Handel_FC_DirectOperate(false);
    _NoAnswer = true;
}
void fcFreeze() { Handel_Freeze(Application_InternalBuffer[1]); }
void fcFreezeNoAck() {
    Handel_Freeze(Application_InternalBuffer[1]);
    _NoAnswer = true;
}
// Nothing is restarted, so the master is told the function is not supported.
void fcRestart() {
    _Iin1Mode = Iin1::Zero;
    _IIN2 = kIin2NoFunction;
}
void fcEnableUnsolicited() {
    _UnsolicateResponseIsEnable = 1;
    _Iin1Mode = Iin1::Zero;
    _IIN2 = 0;
}
void fcDisableUnsolicited() {
    _UnsolicateResponseIsEnable = 0;
    _IIN2 = 0;
}
void fcAssignClass() { Handel_ASSIGN_CLASS(); }

using Handler = void (*)();
// Indexed by function code. Codes left out, such as 11 and 15, stay null and ParseDNPAPP answers
// them as not supported. A code above 22 needs a larger array.
constexpr std::array<Handler, 23> kFunctions = [] {
    std::array<Handler, 23> t{};
    t[0] = fcConfirm;
    t[1] = fcRead;
    t[2] = fcWrite;
    t[3] = fcSelect;
    t[4] = fcOperate;
    t[5] = fcDirectOperate;
    t[6] = fcDirectOperateNoAck;
    t[7] = fcFreeze;
    t[8] = fcFreezeNoAck;
    t[9] = fcFreeze;
    t[10] = fcFreezeNoAck;
    t[13] = fcRestart;
    t[14] = fcRestart;
    t[20] = fcEnableUnsolicited;
    t[21] = fcDisableUnsolicited;
    t[22] = fcAssignClass;
    return t;
}();

// --- WRITE. -------------------------------------------------------------------------------------

constexpr int kTimeObjectEnd = 12;  // g50v1 qualifier 0x07 count 1: 6 time bytes from byte 6

int setClockFrom(uint64_t ms) {
    const time_t master = static_cast<time_t>(ms / 1000);
    time_t utc = master;
    if (_AppSettings.useLocalTime == 1) {
        struct tm lt {};
        localtime_r(&master, &lt);
        printf("\n ptm->tm_gmtoff=%lu ,ptm->tm_zone=%s", static_cast<unsigned long>(lt.tm_gmtoff),
               lt.tm_zone ? lt.tm_zone : "");
        // The master counts local time here, so the offset comes off to get UTC, and localtime_r
        // below adds it again. At UTC+1, 7200 s (02:00) becomes 3600 and is set as 02:00 local
        // time.
        utc = master - lt.tm_gmtoff;
    }
    // date takes the local time of the instant, whatever zone the master counts in.
    struct tm t {};
    localtime_r(&utc, &t);
    const velmora::ClockTime ct{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    char cmd[96] = "";
    velmora::formatDateCommand(ct, cmd, sizeof cmd);
    printf("\n Master Time is  = %s", cmd);
    const int r = velmora::setSystemClock(
        ct, _AppSettings.useLocalTime != 0 ? velmora::HwClock::LocalTime : velmora::HwClock::Utc);
    printf("\n  Set Time to= %llu , TmpTimeStr = %s", static_cast<unsigned long long>(ms), cmd);
    return r;
}

// --- ASSIGN CLASS. ------------------------------------------------------------------------------

int dnp_Map_Groups(int group) {
    struct Entry {
        int group, type;
    };
    static constexpr Entry kMap[] = {{1, kTypeDI},  {2, kTypeDI},  {3, kTypeDPI}, {4, kTypeDPI}, {10, kTypeDO},
                                     {11, kTypeDO}, {13, kTypeDO}, {20, kTypeCNT}, {21, kTypeCNT}, {22, kTypeCNT},
                                     {23, kTypeCNT}, {30, kTypeAI}, {31, kTypeAI}, {32, kTypeAI}, {33, kTypeAI},
                                     {40, kTypeAO}, {42, kTypeAO}};
    for (const Entry &e : kMap)
        if (e.group == group)
            return e.type;
    return 0;
}

// 0 on success, 1 when the pair names no class or uses an unsupported qualifier.
int AssignClassForElement(const QueryObjectEntry &cls, const QueryObjectEntry &points) {
    // Variation 1 stands for class 0, which means no events, and variations 2 to 4 for classes 1
    // to 3.
    const int newClass = cls.variation - 1;
    const int type = dnp_Map_Groups(points.group);
    if (newClass < 0 || newClass > 3)
        return 1;
    std::lock_guard<std::mutex> lock(qorMutex);
    if (points.qualifier == 0x06) {
        for (int i = 0; i < _DnpTagIndex; ++i)
            if (_TagObjList[i].type == type)
                _TagObjList[i].cls = newClass;
        return 0;
    }
    if (points.qualifier != 0x00 && points.qualifier != 0x01)
        return 1;
    int n = 0;
    // n moves on only at a hit, so one pass covers the range when the points stand in the table in
    // ascending address order without gaps: for 6 to 8 it looks for 6, then 7, then 8.
    for (int i = 0; i < _DnpTagIndex && points.start + n <= points.stop; ++i)
        if (_TagObjList[i].type == type && _TagObjList[i].address == points.start + n) {
            _TagObjList[i].cls = newClass;
            ++n;
        }
    return 0;
}

}  // namespace

// Turns the headers after the two leading bytes into list entries, for READ and ASSIGN CLASS.
// False means a malformed header; entries found before it stay in the list and both callers still
// act on them.
bool QueryObjectTypes() {
    ReadQueryObjectsListSize = 0;
    const uint8_t *b = Application_InternalBuffer;
    const int size = _Application_InternalBufferSize;
    int p = 2;
    while (p < size) {
        if (p + 3 > size)
            return false;
        const int group = b[p], variation = b[p + 1], q = b[p + 2];
        p += 3;
        int field = 0, indexSize = 0;
        bool indexed = false;
        if (!qualifierLayout(q, &field, &indexSize, &indexed) || p + field > size)
            return false;
        if (q <= 0x02) {
            const int half = field / 2;
            addEntry(group, variation, static_cast<int>(readLE(b + p, half)), static_cast<int>(readLE(b + p + half, half)), q);
        } else if (q == 0x06) {
            addEntry(group, variation, -1, -1, q);
        } else {
            const uint32_t count = readLE(b + p, field);
            if (!indexed) {
                addEntry(group, variation, 0, static_cast<int>(count), q);
            } else {
                // Dividing the bytes left avoids the overflow that count * indexSize could cause
                // with a four-byte count. With 14 bytes left and two-byte indices, a count up to 7
                // passes.
                if (count > static_cast<uint32_t>((size - p - field) / indexSize))
                    return false;
                for (uint32_t i = 0; i < count; ++i) {
                    const int index = static_cast<int>(readLE(b + p + field + static_cast<int>(i) * indexSize, indexSize));
                    addEntry(group, variation, index, index, q);
                }
                // The indices are skipped only after they are read, because their offsets are
                // taken from p; the count field itself is skipped after the branches.
                p += static_cast<int>(count) * indexSize;
            }
        }
        p += field;
    }
    return true;
}

void ParseDNPAPP() {
    // Saved before the reset below, because Keep mode has to put it back.
    const uint8_t previousIin2 = _IIN2;
    _NoAnswer = false;
    _Iin1Mode = Iin1::Compute;
    _IIN2 = 0;
    // A request too short to hold a function code gets -1, which ends as not supported.
    const int fc = _Application_InternalBufferSize >= 2 ? Application_InternalBuffer[1] : -1;
    if (_AppSettings.diagMode == 400)
        printf("\n Rec App FC=%d", fc);
    const Handler h = (fc >= 0 && fc < static_cast<int>(kFunctions.size())) ? kFunctions[fc] : nullptr;
    if (h)
        h();
    else
        _IIN2 = kIin2NoFunction;
    // Runs after the handler, so IIN1 can reflect what the request changed.
    if (_Iin1Mode == Iin1::Compute)
        _IIN1 = GetIIN1();
    else if (_Iin1Mode == Iin1::Zero)
        _IIN1 = 0;
    else
        _IIN2 = previousIin2;  // the indications of the previous response stand
}

void Handel_FC_READ() {
    Generated_APP_Buffer_Size = 0;
    const bool ok = QueryObjectTypes();
    // Runs even after a parse error: the entries read before the bad header are answered, and the
    // error is reported in IIN2.
    for (int i = 0; i < ReadQueryObjectsListSize; ++i) {
        const QueryObjectEntry &e = ReadQueryObjectsList[i];
        if (e.group == 60 && e.variation == 1)
            Make_App_For_Class0();
        else if (e.group == 60 && e.variation >= 2 && e.variation <= 4)
            Make_App_For_Events(e.variation - 1);
        else
            Make_App_For_StaticTags(e.group, e.variation);
    }
    if (!ok)
        _IIN2 = kIin2ParameterError;
    else if (ReadQueryObjectsListSize == 0)
        _IIN2 = kIin2ObjectUnknown;
    else
        _IIN2 = 0;
}

void Handel_FC_WRITE() {
    const uint8_t *b = Application_InternalBuffer;
    const int size = _Application_InternalBufferSize;
    if (size < 5) {
        _IIN2 = kIin2ParameterError;
        return;
    }
    const int group = b[2], variation = b[3], q = b[4];
    if (group == 50 && variation == 1) {
        // One time object with a one-byte count is the only form taken, and the length test keeps
        // the loop below within the received bytes.
        if (q != 0x07 || size < kTimeObjectEnd || b[5] != 1) {
            _Iin1Mode = Iin1::Zero;
            _IIN2 = kIin2ParameterError;
            return;
        }
        uint64_t ms = 0;
        // The time is stored low byte first, so the loop runs from the highest byte down: E8 03 00
        // 00 00 00 gives 1000 ms.
        for (int i = 11; i >= 6; --i)
            ms = (ms << 8) | b[i];
        _IIN2 = setClockFrom(ms) == velmora::kClockSet ? 0 : kIin2ParameterError;
        return;
    }
    if (group == 80 && variation == 1) {
        _Iin1Mode = Iin1::Zero;
        _IIN2 = 0;
        return;
    }
    // For an object of another group, both indication bytes of the previous response stand:
    // ParseDNPAPP puts back _IIN2, overriding the 0 set next.
    _Iin1Mode = Iin1::Keep;
    _IIN2 = 0;
}

void Handel_ASSIGN_CLASS() {
    Generated_APP_Buffer_Size = 0;
    const bool ok = QueryObjectTypes();
    if (ReadQueryObjectsListSize == 0) {
        _Iin1Mode = Iin1::Zero;
        _IIN2 = ok ? kIin2ObjectUnknown : kIin2ParameterError;
        return;
    }
    int failed = 0;
    // Entries come in pairs, a class object followed by the points it applies to; a last entry
    // without a partner is ignored. One failed pair does not stop the rest.
    for (int i = 0; i + 1 < ReadQueryObjectsListSize; i += 2)
        failed |= AssignClassForElement(ReadQueryObjectsList[i], ReadQueryObjectsList[i + 1]);
    // A parse error outranks a failed pair; pairs read before the bad header have already been
    // processed.
    _IIN2 = !ok ? kIin2ParameterError : (failed ? kIin2ObjectUnknown : 0);
}

}  // namespace dnps
