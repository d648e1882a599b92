// Response parser of the DNP3 master: walks the object headers of a response fragment, reads
// each range field by qualifier and decodes the objects it knows into parsed points; keeps the
// common time of occurrence and hands control echoes to the select-before-operate check. Every
// count, range and object is checked against the fragment: an overrun ends the walk with the
// points decoded so far, objects known by size but not decoded are skipped, and the walk stops
// at an object whose size is unknown rather than reading its bytes as a header.
#include <array>
#include <cstring>

#include "dnpm.h"

namespace dnpm {

// Both octets are replaced by every fragment of at least four bytes, before its objects are
// walked. They are atomic so that threads other than the worker can read them.
std::atomic<int> IIN1{0}, IIN2{0};
// Milliseconds of the last group 51 object, the base for the two-byte relative times of the event
// variations. It outlives the fragment, and a group 51 object has to come before the events that
// count from it.
int64_t LatestCTO = 0;

namespace {

// ---- Point ring (worker only: filled by the parser, drained by the tag update) ----

std::array<APP_DNP_Queue_Struct, kPointSlots> APP_API_Queue_List{};
// Equal indices mean an empty ring, so one slot stays unused and at most kPointSlots - 1 = 9999
// points can wait. Plain ints are enough only while filling and draining stay on the same thread.
int pointWrite = 0, pointRead = 0;

// With pointRead at 0 and pointWrite at 9999, next wraps to 0 and the point is refused. Without
// that test the indices would become equal and a full ring would look empty.
void _APP_DNP_Queue_Enqueu(const APP_DNP_Queue_Struct &p) {
    const int next = (pointWrite + 1) % kPointSlots;
    if (next == pointRead)
        return;  // full: the newest point is refused, the unread ones stay
    APP_API_Queue_List[pointWrite] = p;
    pointWrite = next;
    // Raised by any point that gets stored, whichever object it came from; a refused point returns
    // earlier and leaves the flag as it was.
    InitialIntegrityPollCompleted = 1;
}

// ---- Object layouts ----

enum class Val : uint8_t { Bit7, Bits76, U32, U16, I32, I16, F32, F64, Time48 };
// Abs is a six-byte time in milliseconds; Rel is a two-byte offset in milliseconds that is added
// to LatestCTO.
enum class Tm : uint8_t { None, Abs, Rel };

// Qualifier families; a decoder entry names the families in which it is decoded.
enum Family : uint8_t { kSS = 1, kCNT = 2, kP1 = 4, kP2 = 8, kP4 = 16 };
// The families are single bits so that a table entry can combine them. kAll less kCNT is kSS |
// kPre, which the relative-time entries use.
constexpr uint8_t kAll = kSS | kCNT | kP1 | kP2 | kP4;
constexpr uint8_t kPre = kP1 | kP2 | kP4;

// Describes an object in its order on the line: an optional flags octet, the value, then an
// optional time. decodeObject relies on that order, and objectBytes must give the same length as
// decodeObject consumes.
struct Decoder {
    uint8_t group;
    uint8_t variation;
    bool flags;
    uint8_t flagMask;
    Val value;
    Tm time;
    uint8_t families;
};

// Bit7 and Bits76 take no bytes of their own, so an entry using them needs flags set to true.
constexpr int valueBytes(Val v) {
    switch (v) {
    case Val::U32: case Val::I32: case Val::F32: return 4;
    case Val::U16: case Val::I16: return 2;
    case Val::F64: return 8;
    case Val::Time48: return 6;
    default: return 0;  // bits carried in the flags octet
    }
}
// Length without the index prefix. Group 22 variation 5 gives 1 + 4 + 6 = 11, and group 2
// variation 3 gives 1 + 0 + 2 = 3; both agree with kSizes, which has to stay in step because the
// same object is skipped by that table when its qualifier family is not decoded.
constexpr int objectBytes(const Decoder &d) {
    return (d.flags ? 1 : 0) + valueBytes(d.value) + (d.time == Tm::Abs ? 6 : d.time == Tm::Rel ? 2 : 0);
}

// Masks for the flags handed on with a point. B clears the two top bits, which hold the state of
// binary and double-bit objects, and O clears the top three for outputs; the value is taken from
// the unmasked octet.
constexpr uint8_t F = 0xFF, B = 0x3F, O = 0x1F;
// What the master decodes, by group, variation and qualifier family.
constexpr Decoder kDecoders[] = {
    {1, 2, true, B, Val::Bit7, Tm::None, kAll},
    {2, 1, true, B, Val::Bit7, Tm::None, kAll},
    {2, 2, true, B, Val::Bit7, Tm::Abs, kAll},
    {2, 3, true, B, Val::Bit7, Tm::Rel, kSS | kPre},
    {3, 2, true, B, Val::Bits76, Tm::None, kAll},
    {4, 1, true, B, Val::Bits76, Tm::None, kSS},
    {4, 2, true, B, Val::Bits76, Tm::Abs, kAll},
    {4, 3, true, B, Val::Bits76, Tm::Rel, kSS | kPre},
    {10, 2, true, O, Val::Bit7, Tm::None, kAll},
    {11, 1, true, O, Val::Bit7, Tm::None, kP2},
    {11, 2, true, O, Val::Bit7, Tm::Abs, kP2},
    // Counters and frozen counters.
    {20, 1, true, F, Val::U32, Tm::None, kAll}, {20, 2, true, F, Val::U16, Tm::None, kAll},
    {20, 3, true, F, Val::U32, Tm::None, kAll}, {20, 4, true, F, Val::U16, Tm::None, kAll},
    {20, 5, false, 0, Val::U32, Tm::None, kAll}, {20, 6, false, 0, Val::U16, Tm::None, kAll},
    {20, 7, false, 0, Val::U32, Tm::None, kAll}, {20, 8, false, 0, Val::U16, Tm::None, kAll},
    {21, 1, true, F, Val::U32, Tm::None, kAll}, {21, 2, true, F, Val::U16, Tm::None, kAll},
    {21, 3, true, F, Val::U32, Tm::None, kAll}, {21, 4, true, F, Val::U16, Tm::None, kAll},
    {21, 5, true, F, Val::U32, Tm::Abs, kAll}, {21, 6, true, F, Val::U16, Tm::Abs, kAll},
    {21, 7, true, F, Val::U32, Tm::Abs, kAll}, {21, 8, true, F, Val::U16, Tm::Abs, kAll},
    {21, 9, false, 0, Val::U32, Tm::None, kAll}, {21, 10, false, 0, Val::U16, Tm::None, kAll},
    {21, 11, false, 0, Val::U32, Tm::None, kAll}, {21, 12, false, 0, Val::U16, Tm::None, kAll},
    {22, 1, true, F, Val::U32, Tm::None, kAll}, {22, 2, true, F, Val::U16, Tm::None, kAll},
    {22, 3, true, F, Val::U32, Tm::None, kAll}, {22, 4, true, F, Val::U16, Tm::None, kAll},
    {22, 5, true, F, Val::U32, Tm::Abs, kAll}, {22, 6, true, F, Val::U16, Tm::Abs, kAll},
    {22, 7, true, F, Val::U32, Tm::Abs, kAll}, {22, 8, true, F, Val::U16, Tm::Abs, kAll},
    {23, 1, true, F, Val::U32, Tm::None, kSS}, {23, 2, true, F, Val::U16, Tm::None, kSS},
    {23, 3, true, F, Val::U32, Tm::None, kSS}, {23, 4, true, F, Val::U16, Tm::None, kSS},
    {23, 5, true, F, Val::U32, Tm::Abs, kSS}, {23, 6, true, F, Val::U16, Tm::Abs, kSS},
    {23, 7, true, F, Val::U32, Tm::Abs, kSS}, {23, 8, true, F, Val::U16, Tm::Abs, kSS},
    // Analog inputs.
    {30, 1, true, F, Val::I32, Tm::None, kAll}, {30, 2, true, F, Val::I16, Tm::None, kAll},
    {30, 3, false, 0, Val::I32, Tm::None, kAll}, {30, 4, false, 0, Val::I16, Tm::None, kAll},
    {30, 5, true, F, Val::F32, Tm::None, kAll}, {30, 6, true, F, Val::F64, Tm::None, kSS | kCNT},
    {31, 1, true, F, Val::I32, Tm::None, kAll}, {31, 2, true, F, Val::I16, Tm::None, kAll},
    {31, 3, true, F, Val::I32, Tm::Abs, kAll}, {31, 4, true, F, Val::I16, Tm::Abs, kAll},
    {31, 5, false, 0, Val::I32, Tm::None, kAll}, {31, 6, false, 0, Val::I16, Tm::None, kAll},
    {32, 1, true, F, Val::I32, Tm::None, kAll}, {32, 2, true, F, Val::I16, Tm::None, kAll},
    {32, 3, true, F, Val::I32, Tm::Abs, kAll}, {32, 4, true, F, Val::I16, Tm::Abs, kAll},
    {32, 5, true, F, Val::F32, Tm::None, kAll}, {32, 6, true, F, Val::F64, Tm::None, kCNT},
    {32, 7, true, F, Val::F32, Tm::Abs, kAll},
    {33, 1, true, F, Val::I32, Tm::None, kAll}, {33, 2, true, F, Val::I16, Tm::None, kAll},
    {33, 3, true, F, Val::I32, Tm::Abs, kAll}, {33, 4, true, F, Val::I16, Tm::Abs, kAll},
    // Analog output status.
    {40, 1, true, F, Val::I32, Tm::None, kAll}, {40, 2, true, F, Val::I16, Tm::None, kAll},
    {40, 3, true, F, Val::F32, Tm::None, kSS | kP2},
    {42, 1, true, F, Val::I32, Tm::None, kP1 | kP2}, {42, 2, true, F, Val::I16, Tm::None, kP1 | kP2},
    {42, 3, true, F, Val::I32, Tm::Abs, kP2}, {42, 4, true, F, Val::I16, Tm::Abs, kP2},
    {42, 5, true, F, Val::F32, Tm::None, kP2},
    // Absolute time.
    {50, 1, false, 0, Val::Time48, Tm::None, kAll},
};

// The search ends at the first entry with this group and variation, so a second entry for another
// family would never be found. nullptr covers both an unlisted object and a family that is not
// decoded; the caller then tries to skip the objects by size.
const Decoder *findDecoder(int group, int variation, uint8_t family) {
    for (const Decoder &d : kDecoders)
        if (d.group == group && d.variation == variation)
            return (d.families & family) ? &d : nullptr;
    return nullptr;
}

// Object sizes of IEEE 1815 for the groups a response may carry; kPacked1 / kPacked2: one or two
// bits per point without a prefix; 0: unknown.
constexpr int kPacked1 = -1, kPacked2 = -2;
// Variations not listed are zero-filled, which reads as unknown size and stops the walk.
struct Size {
    uint8_t group;
    int8_t bytes[12];  // by variation 1..12
};
constexpr Size kSizes[] = {
    {1, {kPacked1, 1}},
    {2, {1, 7, 3}},
    {3, {kPacked2, 1}},
    {4, {1, 7, 3}},
    {10, {kPacked1, 1}},
    {11, {1, 7}},
    {12, {11, 11, kPacked1}},
    {13, {1, 7}},
    {20, {5, 3, 5, 3, 4, 2, 4, 2}},
    {21, {5, 3, 5, 3, 11, 9, 11, 9, 4, 2, 4, 2}},
    {22, {5, 3, 5, 3, 11, 9, 11, 9}},
    {23, {5, 3, 5, 3, 11, 9, 11, 9}},
    {30, {5, 3, 4, 2, 5, 9}},
    {31, {5, 3, 11, 9, 4, 2, 5, 9}},
    {32, {5, 3, 11, 9, 5, 9, 11, 15}},
    {33, {5, 3, 11, 9, 5, 9, 11, 15}},
    {34, {2, 4, 4}},
    {40, {5, 3, 5, 9}},
    {41, {5, 3, 5, 9}},
    {42, {5, 3, 11, 9, 5, 9, 11, 15}},
    {43, {5, 3, 11, 9, 5, 9, 11, 15}},
    {50, {6, 10, 6, 11}},
    {51, {6, 6}},
    {52, {2, 2}},
};

// The variation check comes first because it guards the index into the twelve-entry array.
int knownSize(int group, int variation) {
    if (variation < 1 || variation > 12)
        return 0;
    for (const Size &s : kSizes)
        if (s.group == group)
            return s.bytes[variation - 1];
    return 0;
}

// Reads n bytes, least significant first: 0x34 0x12 gives 0x1234. The caller has already checked
// that n bytes are there, and n may be at most 8.
uint64_t le(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Splits milliseconds into whole seconds and the rest: 1000250 becomes 1000 s and 250 ms. Negative
// input becomes zero, since the fields are unsigned.
void splitTime(int64_t ms, APP_DNP_Queue_Struct &pt) {
    if (ms < 0)
        ms = 0;
    pt.seconds = static_cast<uint32_t>(ms / 1000);
    pt.ms = static_cast<uint16_t>(ms % 1000);
}

// Takes the flags octet before masking, because the bit kinds find their value there. The other
// kinds read from p, which must already point past the flags.
double readValue(Val v, const uint8_t *p, uint8_t flags) {
    switch (v) {
    case Val::Bit7: return (flags & 0x80) ? 1.0 : 0.0;
    case Val::Bits76: return static_cast<double>((flags >> 6) & 0x03);
    case Val::U32: return static_cast<double>(static_cast<uint32_t>(le(p, 4)));
    case Val::U16: return static_cast<double>(static_cast<uint16_t>(le(p, 2)));
    // The cast to the unsigned type of the same width, then to the signed one, restores the sign:
    // for I16, the bytes 0xFE 0xFF give -2, not 65534.
    case Val::I32: return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(le(p, 4))));
    case Val::I16: return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(le(p, 2))));
    case Val::F32: {
        const uint32_t b = static_cast<uint32_t>(le(p, 4));
        float f;
        // Copying the bits keeps the IEEE 754 pattern; a numeric cast would convert the integer
        // instead.
        std::memcpy(&f, &b, 4);
        return f;
    }
    case Val::F64: {
        const uint64_t b = le(p, 8);
        double d;
        std::memcpy(&d, &b, 8);
        return d;
    }
    case Val::Time48: return static_cast<double>(le(p, 6));
    }
    return 0;
}

// One object at p (after its prefix) into a point.
void decodeObject(const Decoder &d, int group, int index, const uint8_t *p) {
    APP_DNP_Queue_Struct pt{};
    pt.group = group;
    pt.variation = d.variation;
    pt.index = index;
    uint8_t raw = 0;
    if (d.flags) {
        raw = p[0];
        // For group 1 variation 2, an octet of 0x81 leaves flags 0x01, while raw still carries bit
        // 7 and yields the value 1.
        pt.flags = raw & d.flagMask;
        ++p;
    }
    pt.value = readValue(d.value, p, raw);
    p += valueBytes(d.value);
    if (d.time == Tm::Abs)
        splitTime(static_cast<int64_t>(le(p, 6)), pt);
    else if (d.time == Tm::Rel)
        splitTime(LatestCTO + static_cast<int64_t>(le(p, 2)), pt);
    _APP_DNP_Queue_Enqueu(pt);
}

// Counts and starts are 64-bit, so that differences of 32-bit range fields and products with the
// object size cannot overflow.
struct Range {
    uint8_t family;
    int prefix;        // bytes of the index prefix
    int64_t start;     // first point index (start/stop family)
    int64_t count;
};

// Negative, so it cannot be mistaken for a position in the fragment.
constexpr int kStop = -1;

// Objects without a decoder that IEEE 1815 sizes: skipped whole, or the walk stops.
int skipObjects(int group, int variation, const Range &r, int len, int pos) {
    const int size = knownSize(group, variation);
    int64_t bytes = 0;
    // Whole-byte objects repeat their prefix; packed bits are rounded up to full bytes, so ten
    // double-bit points take (20 + 7) / 8 = 3 bytes. Packed data with an index prefix has no
    // defined length here and stops the walk.
    if (size > 0)
        bytes = r.count * (r.prefix + size);
    else if ((size == kPacked1 || size == kPacked2) && r.prefix == 0)
        bytes = (r.count * (size == kPacked1 ? 1 : 2) + 7) / 8;
    else
        return kStop;
    // Compared in 64 bits before the narrowing below, which therefore cannot lose anything.
    if (bytes > len - pos)
        return kStop;
    return pos + static_cast<int>(bytes);
}

// Control echoes (groups 12 and 41 with a two-byte index): the first object goes to the
// select-before-operate check, the rest are skipped.
int echoes(int group, int variation, const Range &r, const uint8_t *f, int len, int pos) {
    const int size = knownSize(group, variation);
    // The two-byte prefix is required because the echo checks expect the index at the start of the
    // object they are given.
    const bool checked = r.family == kP2 && r.count >= 1 && size > 0 &&
                         ((group == 12 && variation == 1) || (group == 41 && variation <= 4));
    if (!checked)
        return skipObjects(group, variation, r, len, pos);
    // A group 12 variation 1 echo is 2 + 11 = 13 bytes, index included.
    const int objectSize = r.prefix + size;
    if (objectSize > len - pos)
        return kStop;
    if (group == 12)
        EchoCheckG12(f + pos, objectSize);
    else
        EchoCheckG41(variation, f + pos, objectSize);
    // Starts again from pos, so the first object is counted in the skip as well.
    return skipObjects(group, variation, r, len, pos);
}

int decodeObjects(int group, int variation, const Range &r, const uint8_t *f, int len, int pos) {
    // A common time yields no point; it only updates LatestCTO, and with several objects the last
    // one stays.
    if (group == 51) {
        for (int64_t k = 0; k < r.count; ++k) {
            if (r.prefix + 6 > len - pos)
                return kStop;
            LatestCTO = static_cast<int64_t>(le(f + pos + r.prefix, 6));
            pos += r.prefix + 6;
        }
        return pos;
    }
    if (group == 12 || group == 41)
        return echoes(group, variation, r, f, len, pos);
    // These variations carry one bit per point and no flags, so they bypass the decoder table.
    const bool packed = variation == 1 && (group == 1 || group == 10) && (r.family & (kSS | kCNT));
    if (packed) {
        const int64_t bytes = (r.count + 7) / 8;
        for (int64_t k = 0; k < r.count; ++k) {
            // Checked per point, so a truncated field still delivers the points whose byte is
            // present. Once the loop completes, the whole field is known to fit.
            if (k / 8 >= len - pos)
                return kStop;
            APP_DNP_Queue_Struct pt{};
            pt.group = group;
            pt.variation = 1;
            pt.index = static_cast<int32_t>(r.start + k);
            // The lowest bit comes first: with start 0, point 9 is bit 1 of the second byte.
            pt.value = (f[pos + k / 8] >> (k % 8)) & 1 ? 1.0 : 0.0;
            _APP_DNP_Queue_Enqueu(pt);
        }
        return pos + static_cast<int>(bytes);
    }
    // Control reaches this point with objects of at least one byte once decoded, so a huge count
    // ends at the fragment's end and not after billions of rounds.
    const Decoder *d = findDecoder(group, variation, r.family);
    if (!d)
        return skipObjects(group, variation, r, len, pos);
    const int size = objectBytes(*d);
    for (int64_t k = 0; k < r.count; ++k) {
        if (r.prefix + size > len - pos)
            return kStop;
        // Start/stop ranges number the points from start, a plain count numbers them from 0, and a
        // prefix replaces either with the index sent along with the object.
        int64_t index = r.family == kSS ? r.start + k : r.family == kCNT ? k : 0;
        if (r.prefix == 4)
            index = static_cast<int32_t>(static_cast<uint32_t>(le(f + pos, 4)));
        else if (r.prefix > 0)
            index = static_cast<int64_t>(le(f + pos, r.prefix));
        decodeObject(*d, group, static_cast<int32_t>(index), f + pos + r.prefix);
        pos += r.prefix + size;
    }
    return pos;
}

// The range includes both ends: 3 to 5 is three points. An inverted range stops the walk.
int Q0_012(int group, int variation, int qualifier, int64_t start, int64_t stop, const uint8_t *f, int len, int pos) {
    if (stop < start)
        return kStop;
    return decodeObjects(group, variation, Range{kSS, 0, start, stop - start + 1}, f, len, pos);
}

// A count of zero is valid and consumes no object bytes; a four-byte count with the top bit set
// arrives here as negative and stops the walk.
int Qn_789(uint8_t family, int prefix, int group, int variation, int64_t count, const uint8_t *f, int len, int pos) {
    if (count < 0)
        return kStop;
    return decodeObjects(group, variation, Range{family, prefix, 0, count}, f, len, pos);
}

// Four-byte fields are read as signed, matching the int32_t index of a point; shorter ones are
// never negative.
int64_t rangeValue(const uint8_t *p, int n) {
    if (n == 4)
        return static_cast<int32_t>(static_cast<uint32_t>(le(p, 4)));
    return static_cast<int64_t>(le(p, n));
}

}  // namespace

// Returns the position after the objects, or kStop. The low half of the qualifier selects the
// range field and the high half the index prefix: 0x28 has code 8 and prefix code 2, so a two-byte
// count is followed by objects with two-byte indexes.
int GetDNP3Data(int group, int variation, int qualifier, const uint8_t *f, int len, int pos) {
    if (qualifier == 0x06)
        return pos;  // all points: no range, no objects
    const int code = qualifier & 0x0F, prefixCode = (qualifier >> 4) & 0x0F;
    if (prefixCode == 0 && code <= 5) {
        // Codes 0 to 2 and 3 to 5 give the same widths, and both kinds are read as start and stop:
        // qualifier 0x01 has two fields of two bytes.
        const int n = 1 << (code % 3);  // 1, 2 or 4 bytes each
        if (2 * n > len - pos)
            return kStop;
        const int64_t start = rangeValue(f + pos, n), stop = rangeValue(f + pos + n, n);
        return Q0_012(group, variation, qualifier, start, stop, f, len, pos + 2 * n);
    }
    if (code < 7 || code > 9 || prefixCode > 3)
        return kStop;  // no decoder and no way to know where the objects end
    const int n = 1 << (code - 7);
    if (n > len - pos)
        return kStop;
    const int64_t count = rangeValue(f + pos, n);
    static constexpr uint8_t kFamilies[] = {kCNT, kP1, kP2, kP4};
    static constexpr int kPrefix[] = {0, 1, 2, 4};
    return Qn_789(kFamilies[prefixCode], kPrefix[prefixCode], group, variation, count, f, len, pos + n);
}

// The indication octets follow the application control and function code octets. A fragment under
// four bytes changes nothing and gives 0; otherwise the result is the offset of the first object
// header.
int DNP3ReadIIN(const uint8_t *fragment, int len) {
    if (len < 4)
        return 0;
    IIN1 = fragment[2];
    IIN2 = fragment[3];
    return 4;
}

// Returns the position reached, or 0 without a full response header. A result below len means the
// walk stopped at the header starting there; points queued before the stop stay in the ring. Each
// round advances by at least the three header bytes, so the loop ends.
int DNP3ReadObjects(const uint8_t *fragment, int len) {
    if (DNP3ReadIIN(fragment, len) == 0)
        return 0;
    int pos = 4;
    while (pos < len) {
        if (len - pos < 3)
            break;
        const int group = fragment[pos], variation = fragment[pos + 1], qualifier = fragment[pos + 2];
        if (group == 0 || group > 101)
            break;
        const int next = GetDNP3Data(group, variation, qualifier, fragment, len, pos + 3);
        if (next < 0)
            break;
        pos = next;
    }
    return pos;
}

int APP_API_Q_HasData() { return pointWrite != pointRead ? 1 : 0; }

// Copies out the oldest point and frees its slot; -1 means the ring is empty and leaves out
// untouched.
int APP_API_Q_ReadFromQ(APP_DNP_Queue_Struct *out) {
    if (pointWrite == pointRead)
        return -1;
    *out = APP_API_Queue_List[pointRead];
    pointRead = (pointRead + 1) % kPointSlots;
    return 0;
}

// The slots keep their old contents, which equal indices make unreachable.
void ResetParserForTest() {
    pointWrite = pointRead = 0;
    LatestCTO = 0;
    IIN1 = IIN2 = 0;
}

}  // namespace dnpm
