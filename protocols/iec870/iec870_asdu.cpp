// ASDU parsing and building: the element sizes of every type identification, the data unit
// identifier with its configurable field sizes, and CP56Time2a.
#include "iec870_asdu.h"

#include <array>
#include <cstring>

namespace iec870 {

namespace {

// The size table decides how long each object is, and reading depends on it: parseAsdu proves that
// the length matches the object count, after which objectAt can compute offsets without checking
// the length again. Writing goes the other way, with asduBegin first, then asduObject followed by
// that object's element puts, and asduLength last. The overflow flag stays set until the next
// asduBegin, so one check at the end covers the whole sequence. Multi-octet values travel low
// octet first in both directions.
struct TypeSize {
    uint8_t ti;
    int8_t size;
};

// Information element octets per type (IEC 60870-5-101/104 companion standards); an object is
// IOA + these. File transfer (120..127) has variable elements and is not carried here.
constexpr TypeSize kTypeSizes[] = {
    {M_SP_NA_1, 1},  {M_SP_TA_1, 4},  {M_DP_NA_1, 1},  {M_DP_TA_1, 4},  {M_ST_NA_1, 2},
    {M_ST_TA_1, 5},  {M_BO_NA_1, 5},  {M_BO_TA_1, 8},  {M_ME_NA_1, 3},  {M_ME_TA_1, 6},
    {M_ME_NB_1, 3},  {M_ME_TB_1, 6},  {M_ME_NC_1, 5},  {M_ME_TC_1, 8},  {M_IT_NA_1, 5},
    {M_IT_TA_1, 8},  {M_EP_TA_1, 6},  {M_EP_TB_1, 7},  {M_EP_TC_1, 7},  {M_PS_NA_1, 5},
    {M_ME_ND_1, 2},  {M_SP_TB_1, 8},  {M_DP_TB_1, 8},  {M_ST_TB_1, 9},  {M_BO_TB_1, 12},
    {M_ME_TD_1, 10}, {M_ME_TE_1, 10}, {M_ME_TF_1, 12}, {M_IT_TB_1, 12}, {M_EP_TD_1, 10},
    {M_EP_TE_1, 11}, {M_EP_TF_1, 11}, {C_SC_NA_1, 1},  {C_DC_NA_1, 1},  {C_RC_NA_1, 1},
    {C_SE_NA_1, 3},  {C_SE_NB_1, 3},  {C_SE_NC_1, 5},  {C_BO_NA_1, 4},  {C_SC_TA_1, 8},
    {C_DC_TA_1, 8},  {C_RC_TA_1, 8},  {C_SE_TA_1, 10}, {C_SE_TB_1, 10}, {C_SE_TC_1, 12},
    {C_BO_TA_1, 11}, {M_EI_NA_1, 1},  {C_IC_NA_1, 1},  {C_CI_NA_1, 1},  {C_RD_NA_1, 0},
    {C_CS_NA_1, 7},  {C_TS_NA_1, 2},  {C_RP_NA_1, 1},  {C_CD_NA_1, 2},  {C_TS_TA_1, 9},
    {P_ME_NA_1, 3},  {P_ME_NB_1, 3},  {P_ME_NC_1, 5},  {P_AC_NA_1, 1},
};

constexpr int kTypeCodes = 256;

// Expands the list at compile time into a table indexed directly by type code. Every entry starts
// at -1 because 0 is a real size (C_RD_NA_1 has an IOA and no elements), so a zero default would
// make unknown types look valid.
constexpr std::array<int8_t, kTypeCodes> buildSizeTable() {
    std::array<int8_t, kTypeCodes> t{};
    for (auto &v : t)
        v = -1;
    for (const auto &e : kTypeSizes)
        t[e.ti] = e.size;
    return t;
}

constexpr std::array<int8_t, kTypeCodes> kSizeTable = buildSizeTable();

}  // namespace

bool validSizes(const FieldSizes &s) {
    return (s.cot == 1 || s.cot == 2) && (s.ca == 1 || s.ca == 2) && s.ioa >= 1 && s.ioa <= 3;
}

int elementSize(uint8_t ti) { return kSizeTable[ti]; }

uint16_t readU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t readI16(const uint8_t *p) { return static_cast<int16_t>(readU16(p)); }
uint32_t readU32(const uint8_t *p) {
    // Each octet is widened before shifting, since a promoted int could not hold an octet of 0x80
    // or more shifted by 24.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
float readFloat(const uint8_t *p) {
    const uint32_t bits = readU32(p);
    float f;
    // Copies the bit pattern; a pointer cast would break the aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t readIoa(const uint8_t *p, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

int parseAsdu(const uint8_t *asdu, int len, const FieldSizes &sizes, AsduHeader *out) {
    if (!asdu || !out || !validSizes(sizes))
        return -1;
    const int header = 2 + sizes.cot + sizes.ca;
    if (len < header)
        return -1;
    AsduHeader h;
    h.ti = asdu[0];
    h.sq = (asdu[1] & 0x80) != 0;
    h.count = asdu[1] & 0x7F;
    h.cause = asdu[2] & 0x3F;
    h.negative = (asdu[2] & 0x40) != 0;
    h.test = (asdu[2] & 0x80) != 0;
    h.originator = sizes.cot == 2 ? asdu[3] : 0;
    const uint8_t *ca = asdu + 2 + sizes.cot;
    h.ca = sizes.ca == 2 ? readU16(ca) : ca[0];
    h.headerLen = header;
    const int elem = elementSize(h.ti);
    // An unknown type has no computable length, and an ASDU without objects is refused.
    if (elem < 0 || h.count == 0)
        return -1;
    // With SQ set, one IOA serves all objects; otherwise each has its own. Three objects of 5
    // octets with a 3-octet IOA take 3 + 15 = 18 octets in the first case and 3 * 8 = 24 in the
    // second.
    const int body = h.sq ? sizes.ioa + h.count * elem : h.count * (sizes.ioa + elem);
    if (len != header + body)
        return -1;
    *out = h;
    return 0;
}

// Expects a header that parseAsdu accepted with the same sizes. A bad index returns elements = 0,
// which cannot be a real offset because the header comes first.
ObjectRef objectAt(const uint8_t *asdu, const AsduHeader &h, const FieldSizes &sizes, int index) {
    ObjectRef r;
    const int elem = elementSize(h.ti);
    if (index < 0 || index >= h.count || elem < 0)
        return r;
    if (h.sq) {
        r.ioa = readIoa(asdu + h.headerLen, sizes.ioa) + static_cast<uint32_t>(index);
        // With a 6-octet header, 3-octet IOA and 5-octet elements, index 2 starts at 6 + 3 + 10 =
        // 19, and its address is the transmitted IOA plus 2.
        r.elements = h.headerLen + sizes.ioa + index * elem;
    } else {
        const int at = h.headerLen + index * (sizes.ioa + elem);
        r.ioa = readIoa(asdu + at, sizes.ioa);
        r.elements = at + sizes.ioa;
    }
    return r;
}

void asduBegin(AsduWriter &w, uint8_t *buf, int cap, const FieldSizes &sizes, uint8_t ti, uint8_t cause,
               bool negative, uint8_t originator, uint16_t ca) {
    w.buf = buf;
    w.cap = cap;
    w.len = 0;
    w.overflow = false;
    w.sizes = sizes;
    asduPutU8(w, ti);
    // Placeholder for the qualifier: SQ stays 0 and asduObject raises the count in place.
    asduPutU8(w, 0);
    asduPutU8(w, static_cast<uint8_t>((cause & 0x3F) | (negative ? kCotNegative : 0)));
    if (sizes.cot == 2)
        asduPutU8(w, originator);
    asduPutU8(w, static_cast<uint8_t>(ca & 0xFF));
    if (sizes.ca == 2)
        asduPutU8(w, static_cast<uint8_t>(ca >> 8));
}

void asduObject(AsduWriter &w, uint32_t ioa) {
    // Without the qualifier octet there is nothing to count in, and at 127 one more would carry
    // into the SQ bit.
    if (w.len < 2 || (w.buf[1] & 0x7F) == 0x7F) {
        w.overflow = true;
        return;
    }
    w.buf[1] = static_cast<uint8_t>(w.buf[1] + 1);
    for (int i = 0; i < w.sizes.ioa; ++i)
        asduPutU8(w, static_cast<uint8_t>(ioa >> (8 * i)));
}

void asduPutU8(AsduWriter &w, uint8_t v) {
    // The octet is dropped but the flag remains, so later puts cannot turn a truncated ASDU back
    // into a valid length.
    if (w.len >= w.cap) {
        w.overflow = true;
        return;
    }
    w.buf[w.len++] = v;
}

void asduPutU16(AsduWriter &w, uint16_t v) {
    asduPutU8(w, static_cast<uint8_t>(v));
    asduPutU8(w, static_cast<uint8_t>(v >> 8));
}

void asduPutU32(AsduWriter &w, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        asduPutU8(w, static_cast<uint8_t>(v >> (8 * i)));
}

void asduPutFloat(AsduWriter &w, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    asduPutU32(w, bits);
}

void asduPutBytes(AsduWriter &w, const uint8_t *p, int n) {
    for (int i = 0; i < n; ++i)
        asduPutU8(w, p[i]);
}

int asduLength(const AsduWriter &w) { return w.overflow ? -1 : w.len; }
int asduCount(const AsduWriter &w) { return w.len >= 2 ? (w.buf[1] & 0x7F) : 0; }

// Ask before asduObject, since a started object cannot be taken back. With 3-octet IOAs, 5-octet
// elements and a limit of 249, an object still fits at len 241 but not at 242.
bool asduRoom(const AsduWriter &w, int elemSize, int limit) {
    const int end = limit < w.cap ? limit : w.cap;
    return !w.overflow && asduCount(w) < 0x7F && w.len + w.sizes.ioa + elemSize <= end;
}

void cp56Encode(const Cp56 &t, uint8_t out[7]) {
    out[0] = static_cast<uint8_t>(t.ms & 0xFF);
    out[1] = static_cast<uint8_t>(t.ms >> 8);
    out[2] = static_cast<uint8_t>((t.minute & 0x3F) | (t.invalid ? 0x80 : 0));
    out[3] = static_cast<uint8_t>((t.hour & 0x1F) | (t.summer ? 0x80 : 0));
    // Day and weekday share an octet: day 15 with dow 3 gives 0x0F | 0x60 = 0x6F.
    out[4] = static_cast<uint8_t>((t.day & 0x1F) | ((t.dow & 0x07) << 5));
    out[5] = static_cast<uint8_t>(t.month & 0x0F);
    out[6] = static_cast<uint8_t>(t.year & 0x7F);
}

// Only splits the bits. A 6-bit minute can come out as 63, so range checking is left to cp56Valid.
Cp56 cp56Decode(const uint8_t in[7]) {
    Cp56 t;
    t.ms = readU16(in);
    t.minute = in[2] & 0x3F;
    t.invalid = (in[2] & 0x80) != 0;
    t.hour = in[3] & 0x1F;
    t.summer = (in[3] & 0x80) != 0;
    t.day = in[4] & 0x1F;
    t.dow = static_cast<uint8_t>((in[4] >> 5) & 0x07);
    t.month = in[5] & 0x0F;
    t.year = in[6] & 0x7F;
    return t;
}

bool cp56Valid(const Cp56 &t) {
    return t.ms <= 59999 && t.minute <= 59 && t.hour <= 23 && t.day >= 1 && t.day <= 31 && t.month >= 1 &&
           t.month <= 12 && t.year <= 99;
}

Cp56 cp56FromTime(time_t seconds, int millis) {
    struct tm tmv {};
    localtime_r(&seconds, &tmv);
    Cp56 t;
    // A leap second (tm_sec 60) is held at 59, which keeps the maximum at 59 * 1000 + 999 = 59999.
    // Milliseconds outside 0..999 count as 0.
    t.ms = static_cast<uint16_t>((tmv.tm_sec > 59 ? 59 : tmv.tm_sec) * 1000 + (millis >= 0 && millis < 1000 ? millis : 0));
    t.minute = static_cast<uint8_t>(tmv.tm_min);
    t.hour = static_cast<uint8_t>(tmv.tm_hour);
    t.day = static_cast<uint8_t>(tmv.tm_mday);
    t.month = static_cast<uint8_t>(tmv.tm_mon + 1);
    // Clamped before narrowing to an octet: 1999 gives -1 and becomes 0, while years after 2099
    // become 99.
    const int year = tmv.tm_year + 1900 - 2000;
    t.year = static_cast<uint8_t>(year < 0 ? 0 : (year > 99 ? 99 : year));
    return t;
}

}  // namespace iec870
