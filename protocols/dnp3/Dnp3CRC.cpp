// CRC-16/DNP: polynomial 0x3D65 reflected (0xA6BC), initial value 0, final complement.
#include "Dnp3CRC.h"

#include <array>

namespace {

constexpr uint16_t kReflectedPoly = 0xA6BC;
constexpr int kTableSize = 256;

// An odd value is shifted and XORed with the polynomial, an even one only shifted. Entry 1 runs
// 0xA6BC, 0x535E, 0x29AF and ends at 0x365E after eight rounds.
constexpr std::array<uint16_t, kTableSize> makeTable() {
    std::array<uint16_t, kTableSize> table{};
    for (int i = 0; i < kTableSize; ++i) {
        uint16_t v = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            v = (v & 1) ? static_cast<uint16_t>((v >> 1) ^ kReflectedPoly) : static_cast<uint16_t>(v >> 1);
        table[i] = v;
    }
    return table;
}

constexpr std::array<uint16_t, kTableSize> crcLookUpTable = makeTable();
static_assert(crcLookUpTable[1] == 0x365E && crcLookUpTable[7] == 0x839A, "CRC-16/DNP table");

}  // namespace

uint16_t computeCRC(uint8_t byte, uint16_t crc) {
    return static_cast<uint16_t>(crcLookUpTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

void NewCRC16(const uint8_t *buf, int start, int len, uint8_t *lo, uint8_t *hi) {
    uint16_t crc = 0;
    for (int i = 0; i < len; ++i)
        crc = computeCRC(buf[start + i], crc);
    // The complement is applied once, after the last byte; computeCRC leaves it out. Both results
    // are stored after buf has been read, so they may lie directly behind the range.
    crc = static_cast<uint16_t>(~crc);
    *lo = static_cast<uint8_t>(crc & 0xFF);
    *hi = static_cast<uint8_t>(crc >> 8);
}
