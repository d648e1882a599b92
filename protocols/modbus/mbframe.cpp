// Envelopes, word orders and value patterns of Modbus frames.
#include "mbframe.h"

#include "MCRC16.h"
#include "velmora/convert.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velmora::modbus {

// Wraps and checks Modbus frames in the caller's buffer and turns logic values into register
// contents. The seal functions add an envelope around octets already in place, so the buffer needs
// room for it. Values go out as a 32-bit pattern that splitWords divides into two registers, and
// come back through joinWords and the FromPattern functions.
void dumpBytes(const uint8_t *bytes, int n) {
    for (int i = 0; i < n; ++i)
        std::printf("%x-", bytes[i]);
}

int sealRtu(uint8_t *frame, int len) {
    const int crc = CRC16(frame, 0, len);
    frame[len] = static_cast<uint8_t>(crc >> 8);
    frame[len + 1] = static_cast<uint8_t>(crc & 0xFF);
    return len + kRtuTrailer;
}

bool rtuCrcOk(const uint8_t *frame, int len) {
    // Below 4 octets, the indexes and the CRC length below could go negative.
    if (len < kRtuHeader + kRtuTrailer)
        return false;
    const int crc = CRC16(frame, 0, len - kRtuTrailer);
    return frame[len - 2] == (crc >> 8) && frame[len - 1] == (crc & 0xFF);
}

int sealTcp(uint8_t *frame, uint16_t transaction, uint8_t unit, int pduLen) {
    put16(frame, transaction);
    put16(frame + 2, 0);
    // The length field counts the unit identifier and the PDU: 5 PDU octets give 6, and a frame of
    // 12.
    put16(frame + 4, static_cast<uint16_t>(pduLen + 1));
    frame[6] = unit;
    return kMbapHeader + pduLen;
}

int tcpFrameLength(const uint8_t *buf, int len) {
    if (len < 6)
        return 0;
    const int follow = get16(buf + 4);
    // Checked before waiting for the rest, so a bad header is reported at once rather than after
    // octets that may never come.
    if (get16(buf + 2) != 0 || follow < 2 || follow > kMaxPdu + 1)
        return -1;
    return len < 6 + follow ? 0 : 6 + follow;
}

void splitWords(uint32_t pattern, WordOrder order, uint16_t words[2]) {
    const uint16_t low = static_cast<uint16_t>(pattern & 0xFFFF);
    const uint16_t high = static_cast<uint16_t>(pattern >> 16);
    words[0] = order == WordOrder::LowFirst ? low : high;
    words[1] = order == WordOrder::LowFirst ? high : low;
}

uint32_t joinWords(uint16_t first, uint16_t second, WordOrder order) {
    return order == WordOrder::LowFirst ? (uint32_t{second} << 16 | first) : (uint32_t{first} << 16 | second);
}

uint32_t floatPattern(double v) {
    float f;
    if (std::isnan(v))
        f = std::nanf("");
    else if (v > FLT_MAX)
        f = INFINITY;
    else if (v < -FLT_MAX)
        f = -INFINITY;
    else
        f = static_cast<float>(v);
    uint32_t p;
    std::memcpy(&p, &f, sizeof p);
    return p;
}

uint32_t int32Pattern(double v) { return static_cast<uint32_t>(saturate<int32_t>(v)); }
uint32_t uint32Pattern(double v) { return saturate<uint32_t>(v); }

double floatFromPattern(uint32_t p) {
    float f;
    std::memcpy(&f, &p, sizeof f);
    return f;
}

// The signed step matters: 0xFFFFFFFF becomes -1, not 4294967295.
double int32FromPattern(uint32_t p) { return static_cast<int32_t>(p); }

// Saturating to 64 bits first keeps the low 16 bits of larger values: 65541 gives 5, and -1 gives
// 0xFFFF.
uint16_t registerOf(double v) { return static_cast<uint16_t>(static_cast<uint64_t>(saturate<int64_t>(v)) & 0xFFFF); }

}  // namespace velmora::modbus
