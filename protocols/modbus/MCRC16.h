// The Modbus CRC (CRC-16/MODBUS) in its split-table form, as both Modbus libraries send it.
#pragma once

#include <cstdint>

extern const unsigned char auchCRCHi[256];
extern const unsigned char auchCRCLo[256];

// CRC of buf[start] .. buf[start + len - 1]; len is taken modulo 65536. The high byte of the
// result is the CRC byte sent first on the wire, the low byte the one sent second.
int CRC16(const unsigned char *buf, int start, int len);
