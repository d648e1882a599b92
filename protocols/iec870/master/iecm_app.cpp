// Application pieces shared by the IEC masters: data unit identifier, monitored objects,
// sent ASDUs, clock element and time tags, decimal parameters.
#include "iecm_app.h"

#include <array>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "iec870_asdu.h"
#include "velmora/convert.h"

namespace iecm {

namespace {

// Any size but 1 counts as two octets, so readHeader and buildAsdu agree on the width of the cause
// field even for an odd parameter.
int cotOctets(const AsduLayout &l) { return l.cot == 1 ? 1 : 2; }
// Used for received ASDUs only; buildAsdu picks the width of the address it sends by its own rule.
int caOctets(const AsduLayout &l) { return (l.ca == 1 || l.ca == 2) ? l.ca : 0; }
int ioaOctets(const AsduLayout &l) { return (l.ioa >= 1 && l.ioa <= 3) ? l.ioa : 0; }

// How one element is laid out and what it yields.
enum class Element { Siq, Diq, NvaQds, Nva, FloatQds, Counter };

// One row drives the whole decoding of a type: element and timeOctets give the stride from object
// to object, and the two code columns give the type that each library's tags carry.
struct MonitorType {
    uint8_t ti;
    Element element;
    int timeOctets;  // 0, 3 (skipped) or 7 (CP56Time2a)
    int code104;     // internal code of the 104 library, 0 when the 104 master does not read it
    int code101;     // kernel code of the 101 library
};

// The monitored types both masters read (TI 2 only the 101 master).
constexpr std::array<MonitorType, 15> kMonitorTypes{{
    {iec870::M_SP_NA_1, Element::Siq, 0, 1, 2},
    {iec870::M_SP_TA_1, Element::Siq, 3, 0, 2},
    {iec870::M_DP_NA_1, Element::Diq, 0, 8, 5},
    {iec870::M_ME_NA_1, Element::NvaQds, 0, 3, 3},
    {iec870::M_ME_NB_1, Element::NvaQds, 0, 3, 3},
    {iec870::M_ME_NC_1, Element::FloatQds, 0, 6, 4},
    {iec870::M_IT_NA_1, Element::Counter, 0, 5, 7},
    {iec870::M_ME_ND_1, Element::Nva, 0, 3, 3},
    {iec870::M_SP_TB_1, Element::Siq, 7, 1, 2},
    {iec870::M_DP_TB_1, Element::Diq, 7, 8, 5},
    {iec870::M_ME_TD_1, Element::NvaQds, 7, 3, 3},
    {iec870::M_ME_TE_1, Element::NvaQds, 7, 3, 3},
    {iec870::M_ME_TF_1, Element::FloatQds, 7, 6, 4},
    {iec870::M_IT_TB_1, Element::Counter, 7, 5, 7},
    {0, Element::Siq, 0, 0, 0},
}};

// The last table row has type 0 as a filler, so the test for 0 keeps a received type 0 from
// matching it.
const MonitorType *findMonitorType(uint8_t ti) {
    for (const MonitorType &m : kMonitorTypes)
        if (m.ti != 0 && m.ti == ti)
            return &m;
    return nullptr;
}

// Sizes include the quality octet where the element has one, for example 4 + 1 for a float, but
// never the time tag.
int elementOctets(Element e) {
    switch (e) {
    case Element::Siq:
    case Element::Diq:
        return 1;
    case Element::NvaQds:
        return 3;
    case Element::Nva:
        return 2;
    case Element::FloatQds:
    case Element::Counter:
        return 5;
    }
    return 1;
}

// Reads without a length check; the caller must have made sure that elementOctets(e) octets are
// there. For single and double points quality is the whole octet, value bits included: 81H gives
// value 1 and quality 81H. Normalised values stay raw 16-bit integers and are not scaled to a
// fraction.
void decodeElement(Element e, const uint8_t *p, IECTagStruct2 *out) {
    switch (e) {
    case Element::Siq:
        out->value = p[0] & 0x01;
        out->quality = p[0];
        break;
    case Element::Diq:
        out->value = p[0] & 0x03;
        out->quality = p[0];
        break;
    case Element::NvaQds:
        out->value = iec870::readI16(p);
        out->quality = p[2];
        break;
    case Element::Nva:
        out->value = iec870::readI16(p);
        out->quality = 0;
        break;
    case Element::FloatQds:
        out->value = static_cast<double>(iec870::readFloat(p));
        out->quality = p[4];
        break;
    case Element::Counter:
        out->value = static_cast<double>(iec870::readU32(p));
        out->quality = p[4];
        break;
    }
}

// The mask drops the test and negative bits, so 87H counts as cause 7, a confirmation. Causes
// other than confirmation and termination leave the flag as it was.
void setFlag(int16_t *flag, uint8_t cause) {
    if (!flag)
        return;
    const uint8_t c = cause & 0x3F;
    if (c == iec870::COT_ACT_CON)
        *flag = 1;
    else if (c == iec870::COT_ACT_TERM)
        *flag = 0;
}

}  // namespace

int readHeader(const uint8_t *asdu, int len, const AsduLayout &layout, RxHeader *out) {
    const int cot = cotOctets(layout);
    const int ca = caOctets(layout);
    // With the 104 layout this is 2 + 2 + 2 = 6 octets. The check comes before any read, and *out
    // stays untouched on failure.
    const int need = 2 + cot + ca;
    if (!asdu || len < need)
        return -1;
    RxHeader h;
    h.ti = asdu[0];
    h.vsq = asdu[1];
    h.cause = asdu[2];
    h.originator = cot == 2 ? asdu[3] : 0;
    const uint8_t *pca = asdu + 2 + cot;
    h.ca = ca == 1 ? pca[0] : ca == 2 ? static_cast<uint16_t>(pca[0] | (pca[1] << 8)) : 0;
    h.headerLen = need;
    *out = h;
    return 0;
}

// h must come from readHeader with the same layout, since its headerLen is where the first object
// is read. Interrogation types carry no values, so they only move a flag and return 0, as unknown
// types do.
int decodeObjects(const uint8_t *asdu, int len, const RxHeader &h, const AsduLayout &layout, CodeSet codes,
                  ValueSink sink, void *ctx, const InterrogationFlags &flags) {
    if (h.ti == iec870::C_IC_NA_1) {
        setFlag(flags.giActive, h.cause);
        return 0;
    }
    if (h.ti == iec870::C_CI_NA_1) {
        setFlag(flags.ciActive, h.cause);
        return 0;
    }
    const MonitorType *m = findMonitorType(h.ti);
    if (!m)
        return 0;
    const int code = codes == CodeSet::Internal104 ? m->code104 : m->code101;
    if (code == 0)
        return 0;
    // With SQ set only the first object has an address and the others count up from it: VSQ 83H
    // and address 100 yield 100, 101 and 102. With VSQ 03H each of the three objects brings its
    // own address.
    const bool sq = (h.vsq & 0x80) != 0;
    const int count = h.vsq & 0x7F;
    const int ioaLen = ioaOctets(layout);
    // Stride of one object without its address, for example 5 + 7 = 12 for a float with a
    // seven-octet time tag.
    const int elemLen = elementOctets(m->element) + m->timeOctets;
    int pos = h.headerLen;
    uint32_t ioa = 0;
    int passed = 0;
    for (int i = 0; i < count; ++i) {
        if (!sq || i == 0) {
            if (pos + ioaLen > len)
                break;
            ioa = ioaLen ? iec870::readIoa(asdu + pos, ioaLen) : 0;
            pos += ioaLen;
        } else {
            ++ioa;
        }
        // The object count is the sender's claim, so each object is checked against len; one that
        // is cut short ends the loop, and the values already passed on stand.
        if (pos + elemLen > len)
            break;
        IECTagStruct2 e;
        e.ioa = static_cast<int32_t>(ioa);
        e.type = code;
        decodeElement(m->element, asdu + pos, &e);
        // A three-octet tag is stepped over through elemLen but not stored, so such a value goes
        // out with hasTime 0.
        if (m->timeOctets == 7) {
            std::memcpy(e.time, asdu + pos + elementOctets(m->element), 7);
            e.hasTime = 1;
        }
        pos += elemLen;
        // A refused value is not counted, and stopping here keeps later values from overtaking it.
        if (!sink(ctx, e))
            break;
        ++passed;
    }
    return passed;
}

int buildAsdu(uint8_t *out, int cap, const AsduLayout &layout, uint8_t originator, uint16_t ca, uint8_t ti,
              uint32_t ioa, const uint8_t *element, int elementLen) {
    const int ioaLen = ioaOctets(layout);
    // Sent common address: one octet with size 1, else two.
    const int caLen = layout.ca == 1 ? 1 : 2;
    // Must match the octets written below one for one, as it is the only guard on out. A 104 float
    // set point needs 3 + 1 + 2 + 3 + 5 = 14.
    const int total = 3 + (layout.cot == 1 ? 0 : 1) + caLen + ioaLen + elementLen;
    if (!out || total > cap || elementLen < 0)
        return -1;
    int n = 0;
    out[n++] = ti;
    out[n++] = 0x01;
    out[n++] = iec870::COT_ACTIVATION;
    if (layout.cot != 1)
        out[n++] = originator;
    out[n++] = static_cast<uint8_t>(ca & 0xFF);
    if (caLen == 2)
        out[n++] = static_cast<uint8_t>(ca >> 8);
    // Low octet first: with three octets, 012345H goes out as 45 23 01.
    for (int i = 0; i < ioaLen; ++i)
        out[n++] = static_cast<uint8_t>((ioa >> (8 * i)) & 0xFF);
    if (elementLen > 0)
        std::memcpy(out + n, element, static_cast<size_t>(elementLen));
    return n + elementLen;
}

void clockElement(time_t now, uint8_t out[7]) {
    struct tm lt;
    std::memset(&lt, 0, sizeof lt);
    localtime_r(&now, &lt);
    // At most 60000 even in a leap second, so it fits the two octets; second 59 gives 59000 =
    // E678H, sent as 78 E6.
    const int ms = lt.tm_sec * 1000;
    out[0] = static_cast<uint8_t>(ms & 0xFF);
    out[1] = static_cast<uint8_t>(ms >> 8);
    out[2] = static_cast<uint8_t>(lt.tm_min & 0x3F);
    out[3] = static_cast<uint8_t>(lt.tm_hour & 0x1F);
    out[4] = static_cast<uint8_t>(lt.tm_mday & 0x1F);
    out[5] = static_cast<uint8_t>((lt.tm_mon + 1) & 0x0F);
    out[6] = static_cast<uint8_t>((lt.tm_year + 1900 - 2000) & 0x7F);
}

int32_t cp56ToLocalSeconds(const uint8_t t[7]) {
    struct tm lt;
    std::memset(&lt, 0, sizeof lt);
    const int ms = t[0] | (t[1] << 8);
    lt.tm_sec = ms / 1000;
    lt.tm_min = t[2] & 0x3F;
    lt.tm_hour = t[3] & 0x1F;
    lt.tm_mday = t[4] & 0x1F;
    lt.tm_mon = (t[5] & 0x0F) - 1;
    // tm_year counts from 1900, so tag year 25 becomes 125, which is 2025.
    lt.tm_year = (t[6] & 0x7F) + 100;
    // The tag's summer-time bit was masked off with the hour, so mktime has to decide from the
    // local time zone rules whether daylight saving applies.
    lt.tm_isdst = -1;
    const time_t s = mktime(&lt);
    return static_cast<int32_t>(s);
}

// Every value returned has its two low bits clear, which leaves room for singleCommand and
// doubleCommand to add the state.
uint8_t commandBase(int qualifier) {
    constexpr std::array<int, 6> kValid{0x04, 0x08, 0x0C, 0x84, 0x88, 0x8C};
    for (int q : kValid)
        if (q == qualifier)
            return static_cast<uint8_t>(q);
    return 0x0C;
}

// Only exactly 1.0 switches on; 0.5 or 2.0 sends off. Value 1.0 with qualifier 84H gives 85H, and
// with an invalid qualifier 0DH.
uint8_t singleCommand(double value, int qualifier) {
    return static_cast<uint8_t>(commandBase(qualifier) + (value == 1.0 ? 1 : 0));
}

// For states 0 to 3 the sum fills just the two low bits: state 2 with qualifier 08H gives 0AH.
uint8_t doubleCommand(double value, int qualifier) {
    return static_cast<uint8_t>(commandBase(qualifier) + velmora::saturate<uint32_t>(value));
}

// The value is taken as the raw integer, not as a fraction, and its low 16 bits are sent in two's
// complement: -2 becomes FE FF. The qualifier goes out as given, without commandBase.
void normalisedSetPoint(double value, int qualifier, uint8_t out[3]) {
    const auto raw = static_cast<uint32_t>(velmora::saturate<int64_t>(value));
    out[0] = static_cast<uint8_t>(raw & 0xFF);
    out[1] = static_cast<uint8_t>((raw >> 8) & 0xFF);
    out[2] = static_cast<uint8_t>(qualifier);
}

void floatSetPoint(double value, int qualifier, uint8_t out[5]) {
    float f;
    // Converting a double beyond the float range is undefined in C++, so those values are turned
    // into infinities first.
    if (std::isnan(value))
        f = NAN;
    else if (value > FLT_MAX)
        f = INFINITY;
    else if (value < -FLT_MAX)
        f = -INFINITY;
    else
        f = static_cast<float>(value);
    uint32_t bits;
    // Copying the bits and shifting them out gives low octet first on any host: 1.0 is 3F800000H
    // and is sent as 00 00 80 3F.
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>((bits >> (8 * i)) & 0xFF);
    out[4] = static_cast<uint8_t>(qualifier);
}

int parseDecimal(const char *text) {
    if (!text)
        return 0;
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
    }
    long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Once v reaches 2147483648 further digits are skipped but still consumed, so v cannot
        // overflow however long the text is. The limit is one above INT_MAX so that -2147483648
        // still comes out exactly.
        if (v < static_cast<long long>(INT_MAX) + 1)
            v = v * 10 + (*p - '0');
        ++p;
    }
    if (neg)
        v = -v;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int elapsedSince(int now, int32_t *then) {
    // Widened before subtracting, because the difference of two ints can exceed int.
    const long long d = static_cast<long long>(now) - *then;
    // With then at 100 and now at 40, then becomes 40, and a call at 45 returns 5. Otherwise then
    // is left alone, so starting a new interval is up to the caller.
    if (d < 0) {
        *then = now;
        return 0;
    }
    return d > INT_MAX ? INT_MAX : static_cast<int>(d);
}

}  // namespace iecm
