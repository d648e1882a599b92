// Tests of the Modbus codec: CRC, envelopes, bit packing and the 32-bit word orders.
#include "MCRC16.h"
#include "mbframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace velmora::modbus;

// Checks the Modbus codec against known octets and values, without a connection. CRC results are
// compared with the published check value and with a bit-by-bit calculation, which makes the
// lookup tables independent of their own code. The envelope tests seal a request, compare it octet
// by octet and then damage or shorten it. The word tests follow a value through its pattern to two
// registers and back, including values that do not fit.
TEST(ModbusCrc, StandardCheckValueComesHighByteFirstOnTheWire) {
    const unsigned char digits[] = "123456789";
    // The check value is usually written 0x4B37; CRC16 returns it with the bytes swapped, so the
    // high byte goes out first.
    EXPECT_EQ(CRC16(digits, 0, 9), 0x374B);
    uint8_t frame[16];
    std::memcpy(frame, digits, 9);
    ASSERT_EQ(sealRtu(frame, 9), 11);
    EXPECT_EQ(frame[9], 0x37);
    EXPECT_EQ(frame[10], 0x4B);
    EXPECT_TRUE(rtuCrcOk(frame, 11));
}

TEST(ModbusCrc, CountIsTakenModulo65536) {
    static unsigned char big[65536 + 8];
    EXPECT_EQ(CRC16(big, 0, 0), 0xFFFF);
    // 65536 wraps to a length of 0, so no octet is read and the start value 0xFFFF comes back, as
    // for an empty buffer.
    EXPECT_EQ(CRC16(big, 0, 65536), 0xFFFF);
    const unsigned char digits[] = "xx123456789";
    EXPECT_EQ(CRC16(digits, 2, 9), 0x374B);
}

TEST(ModbusCrc, TablesMatchTheBitwiseRule) {
    for (int i = 0; i < 256; ++i) {
        // Eight shifts with the reflected polynomial 0xA001 give the table entry for i. For i = 1
        // the result is 0xC0C1, so auchCRCHi holds the low byte 0xC1 and auchCRCLo the high byte
        // 0xC0.
        unsigned crc = static_cast<unsigned>(i);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        EXPECT_EQ(auchCRCHi[i], crc & 0xFF) << i;
        EXPECT_EQ(auchCRCLo[i], crc >> 8) << i;
    }
}

TEST(ModbusRtu, ReadRequestOfOneRegister) {
    uint8_t f[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    ASSERT_EQ(sealRtu(f, 6), 8);
    const std::vector<uint8_t> want = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    EXPECT_EQ(std::vector<uint8_t>(f, f + 8), want);
}

TEST(ModbusRtu, CrcCheckRejectsDamageAndShortFrames) {
    uint8_t f[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    EXPECT_TRUE(rtuCrcOk(f, 8));
    // One flipped bit is enough to fail the check; lengths 3 and 0 are refused as too short for an
    // address, a function code and a CRC.
    f[3] ^= 0x10;
    EXPECT_FALSE(rtuCrcOk(f, 8));
    EXPECT_FALSE(rtuCrcOk(f, 3));
    EXPECT_FALSE(rtuCrcOk(f, 0));
}

TEST(ModbusTcp, HeaderAndFrameLength) {
    uint8_t f[32] = {};
    // The 5-octet PDU goes in at offset 7 first, since sealTcp fills only the seven octets before
    // it.
    f[7] = 3;
    put16(f + 8, 0);
    put16(f + 10, 1);
    ASSERT_EQ(sealTcp(f, 0x1234, 7, 5), 12);
    const std::vector<uint8_t> want = {0x12, 0x34, 0, 0, 0, 6, 7, 3, 0, 0, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(f, f + 12), want);

    // With 5 octets the length field is incomplete; with 6 or 11 it is known but the body is not
    // all there. At 20 the answer stays 12, since the rest belongs to what follows.
    struct Case {
        int have;
        int want;
    } cases[] = {{0, 0}, {5, 0}, {6, 0}, {11, 0}, {12, 12}, {20, 12}};
    for (const auto &c : cases)
        EXPECT_EQ(tcpFrameLength(f, c.have), c.want) << c.have;

    uint8_t bad[8] = {0, 0, 0, 1, 0, 6, 1, 3};  // protocol id 1
    EXPECT_EQ(tcpFrameLength(bad, 8), -1);
    uint8_t tiny[8] = {0, 0, 0, 0, 0, 1, 1, 3};  // a length without a function code
    EXPECT_EQ(tcpFrameLength(tiny, 8), -1);
    uint8_t huge[8] = {0, 0, 0, 0, 0x01, 0x00, 1, 3};  // longer than any PDU
    EXPECT_EQ(tcpFrameLength(huge, 8), -1);
}

TEST(ModbusBits, LeastSignificantBitFirstAndTailZero) {
    uint8_t data[2] = {};
    const int values[] = {1, 0, 0, 0, 0, 0, 0, 1, 1, 0};
    // Values 0 and 7 set bits 0 and 7 of the first octet, 0x81; value 8 starts the second. Its six
    // unused bits are zero because the array started zeroed.
    for (int k = 0; k < 10; ++k)
        setBit(data, k, values[k] != 0);
    EXPECT_EQ(bitBytes(10), 2);
    EXPECT_EQ(data[0], 0x81);
    EXPECT_EQ(data[1], 0x01);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(getBit(data, k), values[k] != 0);
    setBit(data, 7, false);
    EXPECT_EQ(data[0], 0x01);
    EXPECT_EQ(bitBytes(1), 1);
    EXPECT_EQ(bitBytes(8), 1);
    EXPECT_EQ(bitBytes(9), 2);
}

TEST(ModbusWords, FloatAndIntegerPatternsInBothOrders) {
    uint16_t w[2];
    // 1.0 is 0x3F800000, so the two orders differ only in which register gets 0x3F80.
    splitWords(floatPattern(1.0), WordOrder::LowFirst, w);
    EXPECT_EQ(w[0], 0x0000);
    EXPECT_EQ(w[1], 0x3F80);
    splitWords(floatPattern(1.0), WordOrder::HighFirst, w);
    EXPECT_EQ(w[0], 0x3F80);
    EXPECT_EQ(w[1], 0x0000);
    // 131073 is 0x00020001: low word 1, high word 2.
    splitWords(uint32Pattern(131073), WordOrder::LowFirst, w);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 2);
    EXPECT_EQ(joinWords(1, 2, WordOrder::LowFirst), 131073u);
    EXPECT_EQ(joinWords(2, 1, WordOrder::HighFirst), 131073u);
    EXPECT_EQ(int32FromPattern(joinWords(0xFFFF, 0xFFFF, WordOrder::LowFirst)), -1.0);
    EXPECT_EQ(floatFromPattern(joinWords(0x0000, 0x3F80, WordOrder::LowFirst)), 1.0);
    // An exponent of all ones with a nonzero fraction is a NaN.
    EXPECT_TRUE(std::isnan(floatFromPattern(0xFFFFFFFFu)));
}

TEST(ModbusWords, OutOfRangeValuesSaturate) {
    // 3e9 lies above 2147483647, so it stops at the largest signed value instead of wrapping to a
    // negative one.
    EXPECT_EQ(int32Pattern(3e9), 0x7FFFFFFFu);
    EXPECT_EQ(int32Pattern(-3e9), 0x80000000u);
    EXPECT_EQ(int32Pattern(-1.9), 0xFFFFFFFFu);  // integer part -1
    EXPECT_EQ(int32Pattern(NAN), 0u);
    EXPECT_EQ(uint32Pattern(-5), 0u);
    EXPECT_EQ(uint32Pattern(5e9), 0xFFFFFFFFu);
    EXPECT_EQ(floatPattern(1e300), 0x7F800000u);
    EXPECT_EQ(floatPattern(-1e300), 0xFF800000u);
}

TEST(ModbusWords, RegisterIsLow16BitsOfTheIntegerPart) {
    // 300.7 is cut to 300, or 0x012C, and -300 is 0x10000 - 0x012C = 0xFED4. 1e30 saturates to the
    // largest 64-bit integer, whose low 16 bits are all ones.
    struct Case {
        double v;
        uint16_t want;
    } cases[] = {{1, 0x0001}, {-1, 0xFFFF}, {300.7, 0x012C}, {-300.7, 0xFED4}, {65536 + 5, 5}, {NAN, 0}, {1e30, 0xFFFF}};
    for (const auto &c : cases)
        EXPECT_EQ(registerOf(c.v), c.want) << c.v;
}
