// DNP3 link frame codec: frames without user data, frames around one transport segment, and the
// check and removal of the data-block CRCs. Stateless; shared by both DNP3 roles.
#pragma once

#include <cstdint>

namespace dnp3 {

constexpr uint8_t kStart1 = 0x05;
constexpr uint8_t kStart2 = 0x64;
constexpr int kHeaderBytes = 10;        // start bytes, LEN, CTRL, DEST, SRC, header CRC
constexpr int kBlockData = 16;          // data bytes per full block
constexpr int kBlockBytes = kBlockData + 2;
constexpr int kMinLen = 5;              // LEN of a frame without user data
constexpr int kMaxUserData = 250;       // LEN is one byte: 255 - 5
constexpr int kMaxBody = 15 * kBlockBytes + 10 + 2;   // body of 250 user-data bytes: 282
constexpr int kMaxFrame = kHeaderBytes + kMaxBody;    // 292
constexpr uint16_t kBroadcast = 0xFFFF;

// Control byte bits.
constexpr uint8_t kDir = 0x80;
constexpr uint8_t kPrm = 0x40;
constexpr uint8_t kFcb = 0x20;
constexpr uint8_t kFcv = 0x10;  // DFC in secondary frames
constexpr uint8_t kFuncMask = 0x0F;

// Body bytes (data and block CRCs) that follow the header of a frame with this LEN.
constexpr int BodyLength(int len) {
    const int n = len - kMinLen;
    if (n <= 0)
        return 0;
    return kBlockBytes * (n / kBlockData) + ((n % kBlockData) ? (n % kBlockData) + 2 : 0);
}

// Wire length of a frame with n user-data bytes.
constexpr int FrameLength(int n) { return kHeaderBytes + BodyLength(n + kMinLen); }

struct LinkHeader {
    int len;
    uint8_t ctrl;
    uint16_t dest;
    uint16_t src;
};

}  // namespace dnp3

// The 10-byte frame without user data; out holds 10 bytes, *outLen becomes 10.
void GenCMD(uint8_t control, uint16_t dest, uint16_t src, uint8_t *out, uint16_t *outLen);

// Tests every block CRC of a received body of len bytes and copies the data bytes to out,
// followed by a zero byte (out holds len bytes). Returns 0 and the data length through outLen,
// or 1 at the first bad block and for a body too short to hold data and its CRC.
int RemoveCRC(const uint8_t *body, int len, uint8_t *out, int *outLen);

namespace dnp3 {

// The frame around n = 1 to 250 user-data bytes; out holds kMaxFrame bytes. Returns the frame
// length, or -1 when n is out of range.
int BuildUserDataFrame(uint8_t control, uint16_t dest, uint16_t src, const uint8_t *data, int n, uint8_t *out);

// Checks one whole frame: start bytes, LEN, header CRC, the length against LEN and every block
// CRC. On success fills header, copies the user data to data (room for kMaxUserData + 1 bytes),
// stores its length and returns 0; returns -1 otherwise.
int DecodeFrame(const uint8_t *frame, int len, LinkHeader *header, uint8_t *data, int *dataLen);

}  // namespace dnp3
