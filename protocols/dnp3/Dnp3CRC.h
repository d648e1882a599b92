// CRC-16/DNP of the DNP3 data link layer: one step and the CRC of a byte range. The one
// definition for every library that frames DNP3 or carries its CRC.
#pragma once

#include <cstdint>

// One step of the running CRC over byte.
uint16_t computeCRC(uint8_t byte, uint16_t crc);
// CRC of buf[start .. start+len-1]; the low byte goes through lo, the high byte through hi.
// A len of 0 or less gives 0xFFFF.
void NewCRC16(const uint8_t *buf, int start, int len, uint8_t *lo, uint8_t *hi);
