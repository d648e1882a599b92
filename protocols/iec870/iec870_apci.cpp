// IEC 60870-5-104 APCI parsing and building, and the APDU reassembler.
#include "iec870_apci.h"

#include <cstring>

namespace iec870 {

// Received bytes go through apduStreamPush one at a time, and once it returns a length, that many
// octets of s.buf form a candidate for parseApdu. The low bits of the first control octet select
// the format, which is why sequence numbers are stored shifted left by one. Parsing fills a local
// Apci and copies it out only on success, so a rejected APDU leaves the caller's struct unchanged.
// The ASDU is not copied: its pointer refers into the input buffer and lives as long as that does.
int parseApdu(const uint8_t *apdu, int n, Apci *out) {
    if (!apdu || !out || n < kApciLen || n > kMaxApdu || apdu[0] != kApduStart || apdu[1] + 2 != n)
        return -1;
    Apci a;
    const uint8_t c1 = apdu[2];
    if ((c1 & 0x01) == 0) {
        if (apdu[4] & 0x01)
            return -1;
        a.format = ApciFormat::I;
        // Low octet first, then the marker bit is shifted out: octets 0x04 0x01 give 0x0104, which
        // is 260, so N(S) is 130.
        a.ns = static_cast<uint16_t>((c1 | (apdu[3] << 8)) >> 1);
        a.nr = static_cast<uint16_t>((apdu[4] | (apdu[5] << 8)) >> 1);
        a.asdu = apdu + kApciLen;
        a.asduLen = n - kApciLen;
        if (a.asduLen == 0)
            return -1;
    } else if ((c1 & 0x03) == 0x01) {
        if (n != kApciLen || c1 != 0x01 || apdu[3] != 0 || (apdu[4] & 0x01))
            return -1;
        a.format = ApciFormat::S;
        a.nr = static_cast<uint16_t>((apdu[4] | (apdu[5] << 8)) >> 1);
    } else {
        if (n != kApciLen || apdu[3] != 0 || apdu[4] != 0 || apdu[5] != 0)
            return -1;
        switch (c1) {
        case U_STARTDT_ACT: case U_STARTDT_CON: case U_STOPDT_ACT:
        case U_STOPDT_CON: case U_TESTFR_ACT: case U_TESTFR_CON:
            break;
        default:
            return -1;
        }
        a.format = ApciFormat::U;
        a.u = c1;
    }
    *out = a;
    return 0;
}

static int putApci(uint8_t *out, int cap, int total, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4) {
    // Checked before the first write. buildIFrame relies on this for its later copy, because total
    // already includes the ASDU.
    if (!out || total > cap || total > kMaxApdu)
        return -1;
    out[0] = kApduStart;
    out[1] = static_cast<uint8_t>(total - 2);
    out[2] = c1;
    out[3] = c2;
    out[4] = c3;
    out[5] = c4;
    return total;
}

int buildIFrame(uint8_t *out, int cap, uint16_t ns, uint16_t nr, const uint8_t *asdu, int asduLen) {
    if (asduLen <= 0 || asduLen > kMaxApduLen - 4)
        return -1;
    // Sequence numbers are 15 bits wide, so 32768 wraps to 0 here and bit 0 stays clear.
    const uint16_t s = static_cast<uint16_t>((ns & 0x7FFF) << 1);
    const uint16_t r = static_cast<uint16_t>((nr & 0x7FFF) << 1);
    const int total = kApciLen + asduLen;
    if (putApci(out, cap, total, static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(r),
                static_cast<uint8_t>(r >> 8)) < 0)
        return -1;
    std::memcpy(out + kApciLen, asdu, static_cast<size_t>(asduLen));
    return total;
}

int buildSFrame(uint8_t *out, int cap, uint16_t nr) {
    const uint16_t r = static_cast<uint16_t>((nr & 0x7FFF) << 1);
    return putApci(out, cap, kApciLen, 0x01, 0x00, static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8));
}

int buildUFrame(uint8_t *out, int cap, uint8_t function) { return putApci(out, cap, kApciLen, function, 0, 0, 0); }

void apduStreamReset(ApduStream &s) {
    s.have = 0;
    s.need = 0;
}

int apduStreamPush(ApduStream &s, uint8_t byte) {
    if (s.have == 0) {
        if (byte == kApduStart)
            s.buf[s.have++] = byte;
        return 0;
    }
    if (s.have == 1) {
        if (byte < 4 || byte > kMaxApduLen) {
            // Not a length: look for the next start octet, which may be this byte.
            s.have = 0;
            return apduStreamPush(s, byte);
        }
        s.buf[s.have++] = byte;
        // The length octet does not count itself or the start octet: a value of 4 means 6 octets
        // in all, and 253 means 255, exactly the size of buf.
        s.need = byte + 2;
        return 0;
    }
    s.buf[s.have++] = byte;
    if (s.have < s.need)
        return 0;
    const int n = s.have;
    // Only the counters are cleared. The APDU stays readable in buf until the next start octet is
    // pushed, so the caller must use it before feeding more bytes.
    s.have = 0;
    s.need = 0;
    return n;
}

}  // namespace iec870
