// IEC 60870-5-104 APCI: the I, S and U formats of the control field, building APDUs, and
// reassembling APDUs from a TCP byte stream however it was cut into reads.
#pragma once

#include <cstdint>

namespace iec870 {

constexpr uint8_t kApduStart = 0x68;
constexpr int kApciLen = 6;       // start octet, length octet, four control octets
constexpr int kMaxApduLen = 253;  // largest value of the length octet
constexpr int kMaxApdu = kMaxApduLen + 2;

enum class ApciFormat { I, S, U };

// U-format control octets (first control octet).
enum UFunction : uint8_t {
    U_STARTDT_ACT = 0x07, U_STARTDT_CON = 0x0B, U_STOPDT_ACT = 0x13, U_STOPDT_CON = 0x23,
    U_TESTFR_ACT = 0x43, U_TESTFR_CON = 0x83,
};

struct Apci {
    ApciFormat format = ApciFormat::U;
    uint16_t ns = 0;  // I only, 0..32767
    uint16_t nr = 0;  // I and S
    uint8_t u = 0;    // U only: the first control octet
    const uint8_t *asdu = nullptr;
    int asduLen = 0;
};

// Checks start octet, length octet against n, the format's fixed octets and (U) that exactly
// one function bit is set. Returns 0, or -1 when the APDU is not well formed.
int parseApdu(const uint8_t *apdu, int n, Apci *out);

// Each returns the APDU's length, or -1 when it does not fit out (cap octets).
int buildIFrame(uint8_t *out, int cap, uint16_t ns, uint16_t nr, const uint8_t *asdu, int asduLen);
int buildSFrame(uint8_t *out, int cap, uint16_t nr);
int buildUFrame(uint8_t *out, int cap, uint8_t function);

// Cuts a byte stream into APDUs. Bytes before a start octet, and a length octet below 4 or above
// 253, are skipped (resynchronisation). An APDU is complete only once all its octets arrived.
struct ApduStream {
    uint8_t buf[kMaxApdu] = {};
    int have = 0;
    int need = 0;  // total length once the length octet is known
};
void apduStreamReset(ApduStream &s);
// Feeds one byte; returns the APDU's length when it completed one (then in s.buf), else 0.
int apduStreamPush(ApduStream &s, uint8_t byte);

}  // namespace iec870
