// IEC 60870-5-101 FT1.2 framing: the single character E5, fixed-length frames (10 C A CS 16) and
// variable-length frames (68 L L 68 C A data CS 16) with a link address of 0, 1 or 2 octets, a
// byte-wise receiver that takes frames in any number of pieces, and the frame builders.
#pragma once

#include <cstdint>

namespace iec870 {

constexpr uint8_t kFt12Single = 0xE5;
constexpr uint8_t kFt12Fixed = 0x10;
constexpr uint8_t kFt12Variable = 0x68;
constexpr uint8_t kFt12End = 0x16;
constexpr int kFt12MaxUserData = 255;  // the length octet counts control, address and data
constexpr int kFt12MaxFrame = kFt12MaxUserData + 6;

// Control field bits.
constexpr uint8_t kCtlPrm = 0x40;
constexpr uint8_t kCtlFcb = 0x20;  // primary: frame count bit; secondary: ACD
constexpr uint8_t kCtlFcv = 0x10;  // primary: FCB valid; secondary: DFC
constexpr uint8_t kCtlDir = 0x80;
constexpr uint8_t kCtlAcd = 0x20;

enum class Ft12Result { None, Frame, Single, ChecksumError, FormatError };

struct Ft12Frame {
    bool variable = false;
    uint8_t control = 0;
    uint16_t address = 0;
    const uint8_t *data = nullptr;  // ASDU of a variable frame (after control and address)
    int dataLen = 0;
};

struct Ft12Receiver {
    int laz = 1;  // link address octets, 0..2
    int state = 0;
    int len = 0;    // user data octets expected (control + address + data)
    int count = 0;  // user data octets received
    bool variable = false;
    uint8_t user[kFt12MaxUserData] = {};
};
void ft12Reset(Ft12Receiver &r, int laz);
// Feeds one byte. Frame: *out describes the frame (valid until the next push). Errors are
// reported once per broken frame; the receiver is then ready for the next start octet.
Ft12Result ft12Push(Ft12Receiver &r, uint8_t byte, Ft12Frame *out);

// Builders return the frame length, or -1 when it does not fit cap or laz is out of range.
int ft12BuildFixed(uint8_t *out, int cap, uint8_t control, uint16_t address, int laz);
int ft12BuildVariable(uint8_t *out, int cap, uint8_t control, uint16_t address, int laz, const uint8_t *data,
                      int dataLen);

}  // namespace iec870
