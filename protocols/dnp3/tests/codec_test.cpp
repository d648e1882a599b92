// CRC-16/DNP, link frame building and checking, the reference captures through the frame
// decoder, tshark's view of the frames we build, and the DNP3 time functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Dnp3CRC.h"
#include "dnp3_frame.h"
#include "dnp3_testutil.h"
#include "qorTime.h"

using dnp3test::Bytes;
using dnp3test::hex;

namespace {

uint16_t crcOf(const Bytes &b) {
    uint8_t lo, hi;
    NewCRC16(b.data(), 0, static_cast<int>(b.size()), &lo, &hi);
    // Low byte first, as on the wire, so the result can be compared with two frame bytes joined
    // the same way.
    return static_cast<uint16_t>(lo | (hi << 8));
}

Bytes build(uint8_t control, uint16_t dest, uint16_t src, const Bytes &data) {
    Bytes frame(dnp3::kMaxFrame);
    const int n = dnp3::BuildUserDataFrame(control, dest, src, data.data(), static_cast<int>(data.size()), frame.data());
    // A refused frame becomes an empty vector, which the callers notice as a wrong size.
    frame.resize(n < 0 ? 0 : n);
    return frame;
}

Bytes counting(int n) {
    Bytes b(n);
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

}  // namespace

TEST(Dnp3Crc, KnownVectors) {
    const std::string digits = "123456789";
    EXPECT_EQ(crcOf(Bytes(digits.begin(), digits.end())), 0xEA82);
    uint8_t lo = 0, hi = 0;
    // No bytes at all give FF FF: the CRC starts at zero and is inverted at the end.
    NewCRC16(reinterpret_cast<const uint8_t *>(digits.data()), 0, 0, &lo, &hi);
    EXPECT_EQ(lo, 0xFF);
    EXPECT_EQ(hi, 0xFF);
    // start offsets into the buffer
    const Bytes padded = hex("AA BB 31 32 33 34 35 36 37 38 39");
    // Starts at offset 2 with length 9, so AA BB must have no influence and the result equals the
    // one for the digits alone.
    NewCRC16(padded.data(), 2, 9, &lo, &hi);
    EXPECT_EQ(lo, 0x82);
    EXPECT_EQ(hi, 0xEA);
    // the first table entries, seen through one step from a zero CRC
    const uint16_t first[] = {0x0000, 0x365E, 0x6CBC, 0x5AE2, 0xD978, 0xEF26, 0xB5C4, 0x839A};
    // With a zero CRC one step returns the table entry for the byte itself, which makes the table
    // visible from outside.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(computeCRC(static_cast<uint8_t>(i), 0), first[i]) << i;
}

TEST(Dnp3LinkFrame, FramesWithoutUserData) {
    struct Case {
        uint8_t control;
        uint16_t dest, src;
        const char *wire;
    } cases[] = {
        {0xC0, 1, 3, "05 64 05 C0 01 00 03 00 3A 48"},  // master 3 resets outstation 1
        {0x0B, 3, 4, "05 64 05 0B 03 00 04 00 7F 66"},  // outstation 4 answers LINK_STATUS
    };
    for (const Case &c : cases) {
        Bytes out(10);
        uint16_t len = 0;
        GenCMD(c.control, c.dest, c.src, out.data(), &len);
        EXPECT_EQ(len, 10);
        EXPECT_EQ(out, hex(c.wire));
    }
}

TEST(Dnp3LinkFrame, BlockLayoutByLength) {
    // A frame has 10 header bytes, the data, and 2 CRC bytes for each started block of 16. 17
    // bytes need two blocks: 10 + 17 + 4 = 31. 250 bytes need 16 blocks: 10 + 250 + 32 = 292.
    struct Case {
        int n, wire, fullBlocks;
    } cases[] = {{1, 13, 0}, {15, 27, 0}, {16, 28, 1}, {17, 31, 1}, {32, 46, 2}, {249, 291, 15}, {250, 292, 15}};
    for (const Case &c : cases) {
        const Bytes data = counting(c.n);
        const Bytes f = build(0x44, 3, 4, data);
        ASSERT_EQ(static_cast<int>(f.size()), c.wire) << c.n;
        EXPECT_EQ(dnp3::FrameLength(c.n), c.wire);
        EXPECT_EQ(f[2], c.n + 5);
        EXPECT_EQ(dnp3::BodyLength(f[2]), c.wire - 10);
        for (int b = 0; b < c.fullBlocks; ++b) {
            // A full block takes 18 bytes on the wire, 16 of data and 2 of CRC, and the first one
            // follows the 10-byte header.
            const int at = 10 + 18 * b;
            EXPECT_EQ(crcOf(Bytes(f.begin() + at, f.begin() + at + 16)), f[at + 16] | (f[at + 17] << 8));
        }
        Bytes out(f.size());
        int outLen = -1;
        ASSERT_EQ(RemoveCRC(f.data() + 10, c.wire - 10, out.data(), &outLen), 0);
        ASSERT_EQ(outLen, c.n);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.n), data);
        EXPECT_EQ(out[c.n], 0);
    }
    Bytes frame(dnp3::kMaxFrame);
    EXPECT_EQ(dnp3::BuildUserDataFrame(0x44, 3, 4, frame.data(), 0, frame.data()), -1);
    // LEN is one byte and counts 5 more than the data, so 250 gives 255, the largest value it can
    // hold, and 251 would need 256.
    EXPECT_EQ(dnp3::BuildUserDataFrame(0x44, 3, 4, counting(251).data(), 251, frame.data()), -1);
}

TEST(Dnp3LinkFrame, RemoveCrcRefusesBadBodies) {
    // 40 bytes make a body of 18 + 18 + 10 = 46 bytes. Index 35 is therefore the second CRC byte
    // of the second block, and index 36 the first data byte of the last one.
    const Bytes f = build(0x44, 3, 4, counting(40));
    const Bytes body(f.begin() + 10, f.end());
    Bytes out(body.size());
    int n = 0;
    struct Case {
        const char *what;
        int corruptAt;  // -1: none
        int len;
    } cases[] = {
        {"second block CRC wrong", 18 + 17, static_cast<int>(body.size())},
        {"data in the last block changed", 36, static_cast<int>(body.size())},
        {"first block data changed", 0, static_cast<int>(body.size())},
        {"only a CRC", -1, 2},
        {"one byte", -1, 1},
        {"cut after a full block plus two bytes", -1, 20},
    };
    for (const Case &c : cases) {
        // Each case starts from an undamaged copy. The cases with -1 change no byte and are
        // refused for their length alone: 20 bytes are one full block and then a CRC with no data
        // before it.
        Bytes b = body;
        if (c.corruptAt >= 0)
            b[c.corruptAt] ^= 0x01;
        EXPECT_EQ(RemoveCRC(b.data(), c.len, out.data(), &n), 1) << c.what;
    }
}

TEST(Dnp3LinkFrame, EveryCapturedFrameDecodes) {
    const auto files = dnp3test::captureFiles();
    // Fails when a capture is missing, so that the loop below cannot pass by checking fewer files.
    // It has to change with the set of captures.
    ASSERT_EQ(files.size(), 13u);
    for (const std::string &file : files) {
        const auto frames = dnp3test::loadCapture(file);
        ASSERT_FALSE(frames.empty()) << file;
        for (const auto &f : frames) {
            dnp3::LinkHeader h{};
            uint8_t data[dnp3::kMaxUserData + 1];
            int n = -1;
            ASSERT_EQ(dnp3::DecodeFrame(f.bytes.data(), static_cast<int>(f.bytes.size()), &h, data, &n), 0)
                << file << ": " << dnp3test::toHex(f.bytes);
            EXPECT_EQ(n, h.len - 5);
            EXPECT_EQ((h.ctrl & dnp3::kDir) != 0, f.fromMaster) << file;
            // The master has address 1 in all the captures: it is the source of its own frames and
            // the destination of the outstation's.
            EXPECT_EQ(f.fromMaster ? h.src : h.dest, 1) << file;
            // rebuilding gives the same bytes
            Bytes again(dnp3::kMaxFrame);
            uint16_t len10 = 0;
            int len = 10;
            // BuildUserDataFrame refuses empty data, so frames without any are rebuilt with GenCMD
            // and keep the length of 10 set above.
            if (n == 0)
                GenCMD(h.ctrl, h.dest, h.src, again.data(), &len10);
            else
                len = dnp3::BuildUserDataFrame(h.ctrl, h.dest, h.src, data, n, again.data());
            again.resize(len);
            EXPECT_EQ(again, f.bytes) << file;
        }
    }
}

TEST(Dnp3LinkFrame, DecodeRefusesDamagedFrames) {
    const Bytes good = hex("05 64 0A 44 01 00 0A 00 6E 25 C0 F0 82 80 00 6B 7D");
    dnp3::LinkHeader h{};
    uint8_t data[dnp3::kMaxUserData + 1];
    int n = 0;
    ASSERT_EQ(dnp3::DecodeFrame(good.data(), static_cast<int>(good.size()), &h, data, &n), 0);
    // Changes one bit in each byte in turn, so start bytes, header, header CRC, data and block CRC
    // are all covered.
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x20;
        EXPECT_EQ(dnp3::DecodeFrame(bad.data(), static_cast<int>(bad.size()), &h, data, &n), -1) << i;
    }
    // An intact frame with its last byte missing must be refused as well.
    EXPECT_EQ(dnp3::DecodeFrame(good.data(), static_cast<int>(good.size()) - 1, &h, data, &n), -1);
}

TEST(Dnp3LinkFrame, BuiltFramesPassTshark) {
    std::vector<Bytes> frames;
    Bytes out(10);
    uint16_t len = 0;
    for (uint8_t control : {0xC0, 0xC9, 0x80, 0x00, 0x0B}) {
        GenCMD(control, 4, 3, out.data(), &len);
        frames.push_back(out);
    }
    // An application response in one segment (FIR, FIN, seq 0): null response with IIN 0.
    frames.push_back(build(0x44, 3, 4, hex("C0 C0 81 00 00")));
    // Longer segments: one, several and the largest number of blocks.
    for (int n : {16, 17, 100, 250}) {
        Bytes seg = counting(n);
        seg[0] = 0x40;  // FIR without FIN: the dissector keeps it for reassembly
        frames.push_back(build(0x44, 3, 4, seg));
    }
    EXPECT_EQ(dnp3test::tsharkCheck(frames, false), "");
    // Index 5 is the application response, because the five control frames were added before it.
    // Another control value in the loop above shifts this index.
    EXPECT_EQ(dnp3test::tsharkCheck({frames[5]}, true), "");
    // The check itself sees a wrong block CRC.
    Bytes broken = frames.back();
    // The last frame carries 250 bytes. Its first block has data at 10 to 25 and its CRC at 26 and
    // 27, so only the CRC is damaged here.
    broken[27] ^= 1;
    EXPECT_NE(dnp3test::tsharkCheck({broken}, false), "");
}

TEST(Dnp3Time, MillisecondsAndUtcOffset) {
    // 1 January 2021 00:00:00.250 UTC
    const int64_t sec = 1609459200;
    // The offset must have no effect when UTC is asked for, hence the odd value.
    EXPECT_EQ(dnp3::TimeMsAt(sec, 250000000, false, 12345), 1609459200250LL);
    // The offset is UTC minus local time, so -12600 adds three and a half hours. The nanoseconds
    // are cut, not rounded: 250999999 gives 250 ms.
    EXPECT_EQ(dnp3::TimeMsAt(sec, 250999999, true, -12600), 1609471800250LL);

    const char *old = getenv("TZ");
    // Copied before the first setenv, which may invalidate the pointer from getenv. The zone
    // belongs to the whole process, so it is put back at the end for the tests that follow.
    const std::string saved = old ? old : "";
    // In these zone strings a positive number lies west of Greenwich, the same sense as the offset
    // under test: EST5 gives 18000, and -3:30 gives -12600.
    struct Zone {
        const char *tz;
        time_t at;
        int diff;
    } zones[] = {
        {"UTC0", sec, 0},
        {"<+0330>-3:30", sec, -12600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", sec, -3600},               // winter
        {"CET-1CEST,M3.5.0,M10.5.0/3", sec + 180 * 86400, -7200},  // summer, DST in force
        {"EST5EDT,M3.2.0,M11.1.0", sec, 18000},
    };
    for (const Zone &z : zones) {
        setenv("TZ", z.tz, 1);
        // localtime_r is not required to read TZ again by itself, so each new zone needs this
        // call.
        tzset();
        EXPECT_EQ(dnp3::UTCLocalDiffAt(z.at), z.diff) << z.tz;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
