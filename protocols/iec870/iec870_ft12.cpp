// FT1.2 receiver state machine and frame builders.
#include "iec870_ft12.h"

#include <cstring>

namespace iec870 {

namespace {

// The receiver takes one byte per call and reports a result when a frame ends or fails. Fixed and
// variable frames share the user data, checksum and end states; they differ in where the length
// comes from, either the address size or two matching length octets. ft12Reset has to set that
// address size (laz) first, because it also decides how user data is split into control, address
// and data. The builders hold no state and produce the layout the receiver expects.
enum State { WaitStart, Len1, Len2, Start2, UserData, Checksum, End };

uint8_t sum(const uint8_t *p, int n) {
    unsigned s = 0;
    for (int i = 0; i < n; ++i)
        s += p[i];
    return static_cast<uint8_t>(s);
}

}  // namespace

void ft12Reset(Ft12Receiver &r, int laz) {
    // Limited to 0..2 because the address is assembled into 16 bits.
    r.laz = laz < 0 ? 0 : (laz > 2 ? 2 : laz);
    r.state = WaitStart;
    r.len = r.count = 0;
    r.variable = false;
}

// Abandons the frame, so the next byte pushed is examined as a possible start.
static Ft12Result fail(Ft12Receiver &r, Ft12Result why) {
    r.state = WaitStart;
    return why;
}

Ft12Result ft12Push(Ft12Receiver &r, uint8_t byte, Ft12Frame *out) {
    switch (r.state) {
    case WaitStart:
        if (byte == kFt12Single)
            return Ft12Result::Single;
        if (byte == kFt12Fixed) {
            r.variable = false;
            // A fixed frame carries no length octet: its user data is the control octet plus the
            // address, so 2 octets when laz is 1.
            r.len = 1 + r.laz;
            r.count = 0;
            r.state = UserData;
        } else if (byte == kFt12Variable) {
            r.variable = true;
            r.state = Len1;
        }
        return Ft12Result::None;
    case Len1:
        // User data must at least hold control and address; this also keeps dataLen from going
        // negative at the end.
        if (byte < 1 + r.laz)
            return fail(r, Ft12Result::FormatError);
        r.len = byte;
        r.state = Len2;
        return Ft12Result::None;
    case Len2:
        if (byte != r.len)
            return fail(r, Ft12Result::FormatError);
        r.state = Start2;
        return Ft12Result::None;
    case Start2:
        if (byte != kFt12Variable)
            return fail(r, Ft12Result::FormatError);
        r.count = 0;
        r.state = UserData;
        return Ft12Result::None;
    case UserData:
        r.user[r.count++] = byte;
        if (r.count >= r.len)
            r.state = Checksum;
        return Ft12Result::None;
    case Checksum:
        // The sum covers user data only, modulo 256: octets 0xF0 and 0x20 add up to 0x110 and are
        // sent as 0x10.
        if (byte != sum(r.user, r.len))
            return fail(r, Ft12Result::ChecksumError);
        r.state = End;
        return Ft12Result::None;
    case End:
    default:
        if (byte != kFt12End)
            return fail(r, Ft12Result::FormatError);
        r.state = WaitStart;
        // A null out is allowed; the frame is still reported, just without its contents.
        if (out) {
            out->variable = r.variable;
            out->control = r.user[0];
            out->address = 0;
            for (int i = 0; i < r.laz; ++i)
                out->address = static_cast<uint16_t>(out->address | (r.user[1 + i] << (8 * i)));
            // Points into the receiver's own buffer, so the data must be used or copied before the
            // next frame's bytes overwrite it.
            out->data = r.user + 1 + r.laz;
            out->dataLen = r.len - 1 - r.laz;
        }
        return Ft12Result::Frame;
    }
}

// Writes control and address, low octet first, and returns how many octets that took so callers
// can place what follows.
static int putUser(uint8_t *p, uint8_t control, uint16_t address, int laz) {
    p[0] = control;
    for (int i = 0; i < laz; ++i)
        p[1 + i] = static_cast<uint8_t>(address >> (8 * i));
    return 1 + laz;
}

int ft12BuildFixed(uint8_t *out, int cap, uint8_t control, uint16_t address, int laz) {
    // Start, control, checksum and end make 4, plus the address.
    const int total = 4 + laz;
    if (!out || laz < 0 || laz > 2 || cap < total)
        return -1;
    out[0] = kFt12Fixed;
    const int n = putUser(out + 1, control, address, laz);
    out[1 + n] = sum(out + 1, n);
    out[2 + n] = kFt12End;
    return total;
}

int ft12BuildVariable(uint8_t *out, int cap, uint8_t control, uint16_t address, int laz, const uint8_t *data,
                      int dataLen) {
    if (!out || laz < 0 || laz > 2 || dataLen < 0)
        return -1;
    const int l = 1 + laz + dataLen;
    // The 6 extra octets are two starts, two lengths, checksum and end. With laz 1 and 10 data
    // octets, l is 12 and the frame is 18 long.
    const int total = l + 6;
    if (l > kFt12MaxUserData || cap < total)
        return -1;
    out[0] = kFt12Variable;
    out[1] = static_cast<uint8_t>(l);
    out[2] = static_cast<uint8_t>(l);
    out[3] = kFt12Variable;
    const int n = putUser(out + 4, control, address, laz);
    // With no data the copy is skipped, so data may be null then.
    if (dataLen > 0)
        std::memcpy(out + 4 + n, data, static_cast<size_t>(dataLen));
    // User data begins at offset 4, after the repeated start octet; for l = 12 the checksum lands
    // at 16 and the end octet at 17.
    out[4 + l] = sum(out + 4, l);
    out[5 + l] = kFt12End;
    return total;
}

}  // namespace iec870
