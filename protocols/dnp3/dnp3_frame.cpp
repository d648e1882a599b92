// DNP3 link frame codec: header with its CRC, user data in CRC-protected blocks of 16 bytes.
#include "dnp3_frame.h"

#include "Dnp3CRC.h"

#include <cstring>

namespace {

void putHeader(uint8_t len, uint8_t control, uint16_t dest, uint16_t src, uint8_t *out) {
    out[0] = dnp3::kStart1;
    out[1] = dnp3::kStart2;
    out[2] = len;
    out[3] = control;
    out[4] = static_cast<uint8_t>(dest & 0xFF);
    out[5] = static_cast<uint8_t>(dest >> 8);
    out[6] = static_cast<uint8_t>(src & 0xFF);
    out[7] = static_cast<uint8_t>(src >> 8);
    // Covers the eight bytes set above, so it has to come last.
    NewCRC16(out, 0, 8, &out[8], &out[9]);
}

// Reads n + 2 bytes: the CRC is expected right behind the data, low byte first.
bool crcMatches(const uint8_t *data, int n) {
    uint8_t lo, hi;
    NewCRC16(data, 0, n, &lo, &hi);
    return data[n] == lo && data[n + 1] == hi;
}

}  // namespace

void GenCMD(uint8_t control, uint16_t dest, uint16_t src, uint8_t *out, uint16_t *outLen) {
    putHeader(dnp3::kMinLen, control, dest, src, out);
    *outLen = dnp3::kHeaderBytes;
}

// A body of 21 bytes splits into blocks of 18 and 3 and yields 16 + 1 data bytes; one of 20 fails,
// as its last block is only a CRC. On failure out may already hold earlier blocks, while *outLen
// is untouched.
int RemoveCRC(const uint8_t *body, int len, uint8_t *out, int *outLen) {
    int n = 0;
    for (int pos = 0; pos < len; pos += dnp3::kBlockBytes) {
        const int block = (len - pos < dnp3::kBlockBytes) ? len - pos : dnp3::kBlockBytes;
        const int data = block - 2;
        // A block needs at least one data byte before its CRC.
        if (data < 1 || !crcMatches(body + pos, data))
            return 1;
        std::memcpy(out + n, body + pos, static_cast<size_t>(data));
        n += data;
    }
    if (n == 0)
        return 1;
    // Fits in len bytes, since each block dropped two CRC bytes.
    out[n] = 0;
    *outLen = n;
    return 0;
}

namespace dnp3 {

int BuildUserDataFrame(uint8_t control, uint16_t dest, uint16_t src, const uint8_t *data, int n, uint8_t *out) {
    if (n < 1 || n > kMaxUserData)
        return -1;
    // The range check above keeps n + kMinLen within one byte, at most 255.
    putHeader(static_cast<uint8_t>(n + kMinLen), control, dest, src, out);
    int pos = kHeaderBytes;
    // For n = 20 the blocks carry 16 and 4 bytes, so pos goes 10, 28, 34.
    for (int i = 0; i < n; i += kBlockData) {
        const int block = (n - i < kBlockData) ? n - i : kBlockData;
        std::memcpy(out + pos, data + i, static_cast<size_t>(block));
        NewCRC16(out, pos, block, &out[pos + block], &out[pos + block + 1]);
        pos += block + 2;
    }
    return pos;
}

int DecodeFrame(const uint8_t *frame, int len, LinkHeader *header, uint8_t *data, int *dataLen) {
    // The length test comes first so that the header bytes read here and below exist.
    if (len < kHeaderBytes || frame[0] != kStart1 || frame[1] != kStart2 || frame[2] < kMinLen)
        return -1;
    if (!crcMatches(frame, 8))
        return -1;
    // LEN is used only once the header CRC has confirmed it. LEN 25 means 20 data bytes and a
    // 24-byte body, so len must be 34.
    const int bodyLen = BodyLength(frame[2]);
    if (len != kHeaderBytes + bodyLen)
        return -1;
    int n = 0;
    // RemoveCRC rejects an empty body, so a frame without user data skips it and gets its zero
    // byte below.
    if (bodyLen > 0 && RemoveCRC(frame + kHeaderBytes, bodyLen, data, &n) != 0)
        return -1;
    if (bodyLen == 0)
        data[0] = 0;
    header->len = frame[2];
    header->ctrl = frame[3];
    header->dest = static_cast<uint16_t>(frame[4] | (frame[5] << 8));
    header->src = static_cast<uint16_t>(frame[6] | (frame[7] << 8));
    *dataLen = n;
    return 0;
}

}  // namespace dnp3
