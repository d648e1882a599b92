// Modbus frame forms shared by the master and the slave: the RTU and MBAP envelopes, the PDU
// layouts of the eight function codes, bit packing and the 32-bit word orders.
#pragma once

#include <cstdint>

namespace velmora::modbus {

enum FunctionCode : uint8_t {
    kReadCoils = 1,
    kReadDiscreteInputs = 2,
    kReadHoldingRegisters = 3,
    kReadInputRegisters = 4,
    kWriteSingleCoil = 5,
    kWriteSingleRegister = 6,
    kWriteMultipleCoils = 15,
    kWriteMultipleRegisters = 16,
};

// Quantity limits of the protocol: what fits one byte count and one 253-byte PDU.
constexpr int kMaxReadBits = 2000;
constexpr int kMaxWriteCoils = 1968;
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteRegisters = 123;

constexpr int kRtuHeader = 2;   // slave address, function code
constexpr int kRtuTrailer = 2;  // CRC
constexpr int kMbapHeader = 7;  // transaction, protocol, length, unit identifier
constexpr int kTcpHeader = 8;   // MBAP and function code
constexpr int kMaxPdu = 253;    // function code and data
constexpr int kMaxRtuFrame = 1 + kMaxPdu + kRtuTrailer;
constexpr int kMaxTcpFrame = kMbapHeader + kMaxPdu;

inline uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

// Bytes that carry qty bits (FC 1, 2, 15).
constexpr int bitBytes(int qty) { return (qty + 7) / 8; }
// Point k of a range: bit k mod 8 of data byte k div 8, least significant bit first.
inline bool getBit(const uint8_t *data, int k) { return (data[k / 8] >> (k % 8)) & 1u; }
inline void setBit(uint8_t *data, int k, bool on) {
    const uint8_t mask = static_cast<uint8_t>(1u << (k % 8));
    data[k / 8] = on ? static_cast<uint8_t>(data[k / 8] | mask) : static_cast<uint8_t>(data[k / 8] & ~mask);
}

// Diagnostic dump of a frame: every byte as "%x-", nothing else.
void dumpBytes(const uint8_t *bytes, int n);

// RTU: appends the CRC of frame[0 .. len-1]; returns the new length.
int sealRtu(uint8_t *frame, int len);
// RTU: true when len >= 4 and the last two bytes are the CRC of the rest.
bool rtuCrcOk(const uint8_t *frame, int len);
// TCP: writes the MBAP header before a PDU of pduLen bytes (unit identifier at 6, function code
// at 7); returns the frame length.
int sealTcp(uint8_t *frame, uint16_t transaction, uint8_t unit, int pduLen);
// TCP: the length of the first whole frame in buf (MBAP length + 6), 0 while more bytes are
// needed, -1 when the header cannot start a frame (protocol id not 0, length outside 2..254).
int tcpFrameLength(const uint8_t *buf, int len);

// 32-bit values in two registers: low word first (the register at the lower address holds the
// low 16 bits) or high word first.
enum class WordOrder { LowFirst, HighFirst };
void splitWords(uint32_t pattern, WordOrder order, uint16_t words[2]);
uint32_t joinWords(uint16_t first, uint16_t second, WordOrder order);

// Patterns of a logic value: IEEE single (out-of-range values become infinities), and the
// integer part saturated to a signed or unsigned 32-bit number (NaN gives 0).
uint32_t floatPattern(double v);
uint32_t int32Pattern(double v);
uint32_t uint32Pattern(double v);
double floatFromPattern(uint32_t p);
double int32FromPattern(uint32_t p);

// A register of a logic value: the low 16 bits of the integer part, two's complement.
uint16_t registerOf(double v);

}  // namespace velmora::modbus
