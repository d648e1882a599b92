// The codec's own cases: ASDU length checks per type and SQ, the writer's bounds, CP56Time2a,
// APCI formats and resynchronisation, FT1.2 errors and pieces.
#include "iec870_apci.h"
#include "iec870_asdu.h"
#include "iec870_ft12.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace iec870;
using Bytes = std::vector<uint8_t>;

// Feeds hand-made octet strings to the codec and compares exact results, so layouts, limits and
// refusals are pinned down without a link. Most cases start from a valid message and change one
// thing, so that a refusal can be traced to it. The ASDU and CP56 cases go both ways, writing and
// parsing. The stream and FT1.2 cases keep one receiver across inputs, so they also show that it
// finds the next frame after noise or an error.
TEST(Asdu, LengthMustMatchTypeCountAndSequence) {
    // M_ME_NC_1, two objects, COT 20, CA 1: IOA 400 float 12.5 QDS 0, IOA 401 float -0.25 QDS 0.
    const Bytes two = {13, 2, 20, 0, 1, 0, 0x90, 1, 0, 0, 0, 0x48, 0x41, 0, 0x91, 1, 0, 0, 0, 0x80, 0xBE, 0};
    AsduHeader h;
    // The length must come out exactly: 6 header octets plus 2 objects of 3 (IOA) + 5 (float and
    // QDS) make 22.
    ASSERT_EQ(parseAsdu(two.data(), static_cast<int>(two.size()), kSizes104, &h), 0);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.cause, 20);
    EXPECT_EQ(h.ca, 1);
    ObjectRef o = objectAt(two.data(), h, kSizes104, 1);
    EXPECT_EQ(o.ioa, 401u);
    EXPECT_FLOAT_EQ(readFloat(two.data() + o.elements), -0.25f);
    // Tries each shorter length from 0 to 21, so cuts inside the header, an address and an element
    // are all refused.
    for (size_t cut = 0; cut < two.size(); ++cut)
        EXPECT_EQ(parseAsdu(two.data(), static_cast<int>(cut), kSizes104, &h), -1) << cut;
    Bytes longer = two;
    longer.push_back(0);
    EXPECT_EQ(parseAsdu(longer.data(), static_cast<int>(longer.size()), kSizes104, &h), -1);

    // SQ=1: one IOA, then three SIQ.
    const Bytes seq = {1, 0x83, 20, 0, 1, 0, 100, 0, 0, 1, 0, 1};
    // 0x83 is the SQ bit plus count 3. The length is 6 + 3 + 3 * 1 = 12, since the address appears
    // once.
    ASSERT_EQ(parseAsdu(seq.data(), static_cast<int>(seq.size()), kSizes104, &h), 0);
    EXPECT_TRUE(h.sq);
    // With SQ set, addresses are counted up from the first: index 2 gives 100 + 2 = 102, and its
    // element lies at offset 6 + 3 + 2 = 11.
    o = objectAt(seq.data(), h, kSizes104, 2);
    EXPECT_EQ(o.ioa, 102u);
    EXPECT_EQ(seq[o.elements], 1);

    // Six octets are just what a header with no objects would need, so the length fits and the
    // zero count itself must cause the refusal.
    const Bytes zeroCount = {1, 0, 20, 0, 1, 0};
    EXPECT_EQ(parseAsdu(zeroCount.data(), 6, kSizes104, &h), -1);
    const Bytes unknownType = {120, 1, 13, 0, 1, 0, 1, 0, 0, 0};
    EXPECT_EQ(parseAsdu(unknownType.data(), 10, kSizes104, &h), -1);
    // The octets are the valid ones from above. Read with a three-octet COT they would need 7 + 2
    // * 8 = 23 octets, not 22.
    EXPECT_EQ(parseAsdu(two.data(), static_cast<int>(two.size()), FieldSizes{3, 2, 3}, &h), -1);
}

TEST(Asdu, CompactFieldSizes) {
    // C_SC_NA_1, COT 1 octet, CA 1 octet, IOA 2 octets.
    const Bytes b = {45, 1, 6, 5, 0xE8, 0x03, 0x81};
    AsduHeader h;
    const FieldSizes s{1, 1, 2};
    // The small fields give 2 + 1 + 1 + 2 + 1 = 7 octets. A one-octet COT leaves no place for an
    // originator, so it must read as 0, and 0xE8 0x03 is 1000, low octet first.
    ASSERT_EQ(parseAsdu(b.data(), static_cast<int>(b.size()), s, &h), 0);
    EXPECT_EQ(h.ca, 5);
    EXPECT_EQ(h.originator, 0);
    EXPECT_EQ(objectAt(b.data(), h, s, 0).ioa, 1000u);
}

TEST(Asdu, WriterBuildsAndRefusesOverflow) {
    uint8_t buf[kMaxAsdu];
    AsduWriter w;
    asduBegin(w, buf, sizeof buf, kSizes104, M_ME_NA_1, COT_INTERROGATED, false, 1, 0x1234);
    asduObject(w, 0x030201);
    asduPutU16(w, 0xFFFF);
    asduPutU8(w, 0x80);
    // The last two arguments of asduBegin come out as originator 1 and common address 0x34 0x12,
    // low octet first; the count octet reads 1 after one asduObject.
    EXPECT_EQ(Bytes(buf, buf + asduLength(w)), (Bytes{9, 1, 20, 1, 0x34, 0x12, 1, 2, 3, 0xFF, 0xFF, 0x80}));
    AsduHeader h;
    EXPECT_EQ(parseAsdu(buf, asduLength(w), kSizes104, &h), 0);

    // Fill up to the limit: 6 header + n * 6 <= 249 gives 40 objects.
    asduBegin(w, buf, sizeof buf, kSizes104, M_ME_NA_1, COT_INTERROGATED, false, 0, 1);
    int n = 0;
    // asduRoom is given the element octets alone, here 2 for the value and 1 for the quality, and
    // the address is counted on top. After 40 objects the length is 246, and one more would make
    // 252.
    while (asduRoom(w, 3)) {
        asduObject(w, static_cast<uint32_t>(n++));
        asduPutU16(w, 0);
        asduPutU8(w, 0);
    }
    EXPECT_EQ(n, 40);
    EXPECT_EQ(parseAsdu(buf, asduLength(w), kSizes104, &h), 0);
    uint8_t small[8];
    asduBegin(w, small, sizeof small, kSizes104, M_ME_NA_1, COT_INTERROGATED, false, 0, 1);
    asduObject(w, 1);
    asduPutU16(w, 0);
    // The header fills 6 of the 8 octets, so the three-octet address no longer fits. The overflow
    // shows up as -1 from asduLength, so a caller must check that before sending.
    EXPECT_EQ(asduLength(w), -1);
}

TEST(Cp56, RoundTripAndRanges) {
    Cp56 t;
    t.ms = 12345;
    t.minute = 59;
    t.hour = 23;
    t.day = 31;
    t.dow = 7;
    t.month = 12;
    t.year = 99;
    t.invalid = true;
    t.summer = true;
    uint8_t raw[7];
    cp56Encode(t, raw);
    // 12345 is 0x3039, low octet first. The flags share octets with the time: 59 with the invalid
    // bit is 0xBB, 23 with the summer bit is 0x97, and day 31 with weekday 7 in the top three bits
    // is 0xFF.
    EXPECT_EQ(Bytes(raw, raw + 7), (Bytes{0x39, 0x30, 0xBB, 0x97, 0xFF, 0x0C, 0x63}));
    const Cp56 back = cp56Decode(raw);
    EXPECT_EQ(back.ms, 12345);
    EXPECT_EQ(back.dow, 7);
    EXPECT_TRUE(back.invalid && back.summer);
    EXPECT_TRUE(cp56Valid(back));
    // Each row puts one field just outside its range. These values still fit the bits of their
    // fields, so decoding alone cannot exclude them and cp56Valid has to.
    const uint8_t bad[][7] = {
        {0x60, 0xEA, 0, 0, 1, 1, 0},  // 60000 ms
        {0, 0, 60, 0, 1, 1, 0},       // minute 60
        {0, 0, 0, 24, 1, 1, 0},       // hour 24
        {0, 0, 0, 0, 0, 1, 0},        // day 0
        {0, 0, 0, 0, 1, 13, 0},       // month 13
        {0, 0, 0, 0, 1, 0, 0},        // month 0
        {0, 0, 0, 0, 1, 1, 100},      // year 100
    };
    for (const auto &b : bad)
        EXPECT_FALSE(cp56Valid(cp56Decode(b)));
}

TEST(Apci, FormatsBuildersAndBadControlFields) {
    uint8_t buf[kMaxApdu];
    Apci a;
    ASSERT_EQ(buildUFrame(buf, sizeof buf, U_STARTDT_CON), 6);
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0x68, 4, 0x0B, 0, 0, 0}));
    ASSERT_EQ(buildSFrame(buf, sizeof buf, 32767), 6);
    // Sequence numbers have 15 bits and sit one bit up: 32767 * 2 = 0xFFFE, sent as 0xFE 0xFF. The
    // lowest bit of the receive field stays 0, which the bad S frame below violates.
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0x68, 4, 1, 0, 0xFE, 0xFF}));
    ASSERT_EQ(parseApdu(buf, 6, &a), 0);
    EXPECT_EQ(a.format, ApciFormat::S);
    EXPECT_EQ(a.nr, 32767);
    const uint8_t asdu[] = {100, 1, 6, 0, 1, 0, 0, 0, 0, 20};
    ASSERT_EQ(buildIFrame(buf, sizeof buf, 5, 3, asdu, sizeof asdu), 16);
    ASSERT_EQ(parseApdu(buf, 16, &a), 0);
    EXPECT_EQ(a.format, ApciFormat::I);
    EXPECT_EQ(a.ns, 5);
    EXPECT_EQ(a.nr, 3);
    EXPECT_EQ(a.asduLen, 10);
    uint8_t big[300] = {};
    // The length octet may be 253 at most, 4 control octets plus 249 of ASDU, so 250 is one too
    // many.
    EXPECT_EQ(buildIFrame(buf, sizeof buf, 0, 0, big, 250), -1);

    const Bytes bad[] = {
        {0x68, 4, 0x07, 0, 0, 0, 0},  // length octet does not match
        {0x67, 4, 0x07, 0, 0, 0},     // start octet
        {0x68, 4, 0x03, 0, 0, 0},     // U without a function
        {0x68, 4, 0x0F, 0, 0, 0},     // two functions
        {0x68, 4, 0x01, 0, 1, 0},     // S with odd receive octet
        {0x68, 4, 0x00, 0, 0, 0},     // I without ASDU
        {0x68, 2, 0x07, 0},           // too short
    };
    for (const auto &b : bad)
        EXPECT_EQ(parseApdu(b.data(), static_cast<int>(b.size()), &a), -1);
}

TEST(Apci, StreamSkipsNoiseAndBadLengths) {
    // Noise, a start with an impossible length, then TESTFR act split in two pieces.
    const Bytes stream = {0x00, 0x12, 0x68, 0x02, 0x68, 0xFF, 0x68, 0x04, 0x43, 0x00, 0x00, 0x00};
    ApduStream s;
    std::vector<int> done;
    // Any nonzero result is recorded, so the size check below also catches a result given for the
    // noise. The frame ends with the stream's last octet, which is why s.buf can still be read
    // after the loop.
    for (uint8_t b : stream)
        if (int n = apduStreamPush(s, b))
            done.push_back(n);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(Bytes(s.buf, s.buf + 6), (Bytes{0x68, 4, 0x43, 0, 0, 0}));
}

TEST(Ft12, FixedAndVariableFramesAndErrors) {
    Ft12Receiver rx;
    ft12Reset(rx, 1);
    Ft12Frame f;
    // Returns only the results other than None. rx and f are captured by reference, so a frame may
    // span two calls and f keeps the last one for the checks that follow.
    auto feed = [&](const Bytes &b) {
        std::vector<Ft12Result> rs;
        for (uint8_t x : b) {
            Ft12Result r = ft12Push(rx, x, &f);
            if (r != Ft12Result::None)
                rs.push_back(r);
        }
        return rs;
    };
    // The checksum is the sum of control and address modulo 256: 0x40 + 0x04 = 0x44. The two cases
    // below spoil only the checksum, then only the end octet.
    EXPECT_EQ(feed({0x10, 0x40, 0x04, 0x44, 0x16}), std::vector<Ft12Result>{Ft12Result::Frame});
    EXPECT_EQ(f.control, 0x40);
    EXPECT_EQ(f.address, 4);
    EXPECT_FALSE(f.variable);
    EXPECT_EQ(feed({0x10, 0x40, 0x04, 0x45, 0x16}), std::vector<Ft12Result>{Ft12Result::ChecksumError});
    EXPECT_EQ(feed({0x10, 0x40, 0x04, 0x44, 0x17}), std::vector<Ft12Result>{Ft12Result::FormatError});
    // The two length octets must agree; 5 and 6 do not.
    EXPECT_EQ(feed({0x68, 0x05, 0x06, 0x68}), std::vector<Ft12Result>{Ft12Result::FormatError});
    EXPECT_EQ(feed({0x68, 0x00}), std::vector<Ft12Result>{Ft12Result::FormatError});
    EXPECT_EQ(feed({0xE5}), std::vector<Ft12Result>{Ft12Result::Single});
    // A variable frame in two pieces.
    uint8_t buf[kFt12MaxFrame];
    const uint8_t asdu[] = {100, 1, 6, 0, 1, 0, 0, 0, 0, 20};
    const int n = ft12BuildVariable(buf, sizeof buf, 0x53, 3, 1, asdu, sizeof asdu);
    // 4 start and length octets, control, address, 10 data octets, checksum and end octet make 18.
    ASSERT_EQ(n, 18);
    EXPECT_TRUE(feed(Bytes(buf, buf + 7)).empty());
    EXPECT_EQ(feed(Bytes(buf + 7, buf + n)), std::vector<Ft12Result>{Ft12Result::Frame});
    EXPECT_TRUE(f.variable);
    EXPECT_EQ(f.dataLen, 10);
    EXPECT_EQ(Bytes(f.data, f.data + f.dataLen), Bytes(asdu, asdu + sizeof asdu));

    // Address sizes 0 and 2.
    for (int laz : {0, 2}) {
        ft12Reset(rx, laz);
        const int m = ft12BuildFixed(buf, sizeof buf, 0x49, 300, laz);
        ASSERT_EQ(m, 4 + laz);
        EXPECT_EQ(feed(Bytes(buf, buf + m)), std::vector<Ft12Result>{Ft12Result::Frame});
        // 300 needs both address octets. With size 0 no address is sent, and the receiver reports
        // 0.
        EXPECT_EQ(f.address, laz == 2 ? 300 : 0);
    }
    // Control, address and 254 data octets make 256, more than one length octet can state. The
    // array holds only 10 octets, so the refusal has to come before any copying.
    EXPECT_EQ(ft12BuildVariable(buf, sizeof buf, 0x08, 1, 1, asdu, 254), -1);
}

}  // namespace
