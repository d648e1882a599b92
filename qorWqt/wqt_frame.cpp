// WQT report frames and server frames over the tag table.
#include "wqt_frame.h"

#include "Dnp3CRC.h"
#include "velmora/convert.h"
#include "velmora/export.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr unsigned char kStart = 0x68;
constexpr unsigned char kEnd = 0x16;
constexpr int kHeaderSize = 14;       // bytes before the first group
constexpr int kMaxGroupCount = 255;   // the count of a group is one octet
// The control byte is compared as a whole with this value, while the two below are tested as bits:
// 4 alone sets only the clock, but 6 still carries commands.
constexpr unsigned char kCtrlClockOnly = 4;
constexpr unsigned char kCtrlForceNext = 0x01;
constexpr unsigned char kCtrlCommands = 0x02;
constexpr unsigned char kGroupDO = 3;
constexpr unsigned char kGroupAO = 6;

// The index of an entry is the position handed to callers. Type and id are set on registration;
// value and flag change afterwards.
struct WqtTag {
    WqtType type;
    int id;
    double value;
    uint8_t flag;
};

std::mutex g_tagMutex;  // guards value and flag of every tag
std::array<WqtTag, kWqtMaxTags> g_tags{};
int g_tagNum = 0;
std::array<int, 11> g_typeCount{};  // registered tags per type code

int g_rtuId = 0;
// In seconds. The worker compares it with SendWQTPeriod: equal and at least 60 means reports on
// the minute grid, otherwise the time since the last send counts.
int g_nextScanTime = 60;
int g_defaultScanTime = 60;
unsigned char g_transaction = 0;
unsigned char g_state1 = 0;
unsigned char g_state2 = 0;
WqtClockSetter g_clockSetter = nullptr;

// Report groups in frame order. A group's code on the wire is not its type code: DO goes out
// as 2 and AO as 5 (3 and 6 are the command groups of the server's frame).
struct GroupForm {
    WqtType type;
    unsigned char code;
};
constexpr GroupForm kGroups[] = {{WqtType::DI, 1}, {WqtType::DO, 2}, {WqtType::AI, 4}, {WqtType::AO, 5},
                                 {WqtType::FI, 7}, {WqtType::LI, 8}, {WqtType::ULI, 9}};

// Low byte first, so 0x12345678 goes out as 78 56 34 12. The 16-bit AI and AO values go out high
// byte first instead.
void putLE32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Appends one entry of the tag at pos; returns the bytes written.
int putEntry(unsigned char *p, const WqtTag &tag, double value, uint8_t flag) {
    p[0] = static_cast<unsigned char>(tag.id & 0xFF);
    switch (tag.type) {
    case WqtType::DI:
    case WqtType::DO: {
        unsigned v = velmora::saturate<unsigned>(value) & 0xFF;
        // The flag shares the value's byte: value 1 with a flag set goes out as 0x81.
        if (flag)
            v = (v + 0x80) & 0xFF;
        p[1] = static_cast<unsigned char>(v);
        return 2;
    }
    case WqtType::AI:
    case WqtType::AO: {
        // For -300 the quotient is -1 and the remainder -44, giving bytes 0xFF 0xD4; a plain shift
        // would give 0xFE 0xD4. Only the low byte of each part is kept.
        const int32_t v = velmora::saturate<int32_t>(value);
        // Division and remainder truncate toward zero, as the server expects.
        p[1] = static_cast<unsigned char>((v / 256) & 0xFF);
        p[2] = static_cast<unsigned char>((v % 256) & 0xFF);
        p[3] = flag;
        return 4;
    }
    case WqtType::FI: {
        const float f = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        putLE32(p + 1, bits);
        p[5] = flag;
        return 6;
    }
    case WqtType::LI:
        putLE32(p + 1, static_cast<uint32_t>(velmora::saturate<int32_t>(value)));
        p[5] = flag;
        return 6;
    case WqtType::ULI:
        putLE32(p + 1, velmora::saturate<uint32_t>(value));
        p[5] = flag;
        return 6;
    // Returning 0 leaves the position where it was, so the id byte already written at p[0] is
    // overwritten by whatever follows.
    default:
        return 0;
    }
}

// The count octet is written before the entries, so g_typeCount must agree with the types in the
// table. A type without tags adds no bytes at all, not even a group header.
int appendGroup(unsigned char *out, int pos, const GroupForm &g) {
    const int registered = g_typeCount[static_cast<int>(g.type)];
    if (registered <= 0)
        return pos;
    int count = registered;
    if (count > kMaxGroupCount) {
        std::printf("\n WQT report carries only the first %d of %d tags of type %d", kMaxGroupCount, registered,
                    static_cast<int>(g.type));
        count = kMaxGroupCount;
    }
    out[pos++] = g.code;
    out[pos++] = static_cast<unsigned char>(count);
    int sent = 0;
    // Entries follow registration order. With 300 AI tags the loop stops after the first 255,
    // matching the count already written.
    for (int i = 0; i < g_tagNum && sent < count; ++i) {
        if (g_tags[i].type != g.type)
            continue;
        double value;
        uint8_t flag;
        {
            // Value and flag are copied under one lock so they belong to the same write. The lock
            // is released between tags, so one report can mix values from slightly different
            // moments.
            std::lock_guard<std::mutex> lock(g_tagMutex);
            value = g_tags[i].value;
            flag = g_tags[i].flag;
        }
        pos += putEntry(out + pos, g_tags[i], value, flag);
        ++sent;
    }
    return pos;
}

void crcHighLow(const unsigned char *buf, int len, unsigned char *hi, unsigned char *lo) {
    NewCRC16(buf, 0, len, lo, hi);
}

// Applies the DO or AO commands of a server frame whose length was checked.
void applyCommands(const unsigned char *f) {
    // The group code is at 14, the number of commands at 15 and the entries start at 16.
    // WQNAnalyseFrame has already checked that they all lie inside the frame.
    const unsigned char group = f[14];
    const int n = f[15];
    const unsigned char *e = f + 16;
    const WqtType type = group == kGroupDO ? WqtType::DO : WqtType::AO;
    const int entrySize = group == kGroupDO ? 2 : 3;
    if (group != kGroupDO && group != kGroupAO)
        return;
    for (int k = 0; k < n; ++k, e += entrySize) {
        const int id = e[0];
        // A DO entry is id and value; an AO entry is id and an unsigned 16-bit value, high byte
        // first. Bytes 05 01 2C set AO 5 to 300.
        const double value = group == kGroupDO ? e[1] : static_cast<double>((e[1] << 8) | e[2]);
        // The first registered tag with this type and id takes the value; a later duplicate keeps
        // its own. An unknown id is skipped, and the tag's flag is left alone.
        for (int i = 0; i < g_tagNum; ++i) {
            if (g_tags[i].type != type || g_tags[i].id != id)
                continue;
            if (group == kGroupDO)
                std::printf("\n DO Tag Addredd = %d  , Value = %d", id, e[1]);
            std::lock_guard<std::mutex> lock(g_tagMutex);
            g_tags[i].value = value;
            break;
        }
    }
}

}  // namespace

WqtType wqtTypeFromText(const char *text) {
    static const struct {
        const char *text;
        WqtType type;
    } kTypes[] = {{"DI", WqtType::DI}, {"DOS", WqtType::DOS}, {"DO", WqtType::DO}, {"AI", WqtType::AI},
                  {"AOS", WqtType::AOS}, {"AO", WqtType::AO}, {"FI", WqtType::FI}, {"LI", WqtType::LI},
                  {"ULI", WqtType::ULI}, {"SYS", WqtType::SYS}};
    for (const auto &t : kTypes)
        if (text && std::strcmp(text, t.text) == 0)
            return t.type;
    return WqtType::None;
}

int wqtAddTag(WqtType type, int id) {
    if (g_tagNum >= kWqtMaxTags)
        return -1;
    std::lock_guard<std::mutex> lock(g_tagMutex);
    g_tags[g_tagNum] = WqtTag{type, id, 0.0, 0};
    // The type code is the index here. A tag of type None also takes a position and is counted in
    // slot 0, which no report group reads.
    ++g_typeCount[static_cast<int>(type)];
    return g_tagNum++;
}

int wqtTagCount() { return g_tagNum; }
WqtType wqtTagType(int pos) { return pos >= 0 && pos < g_tagNum ? g_tags[pos].type : WqtType::None; }
int wqtTagId(int pos) { return pos >= 0 && pos < g_tagNum ? g_tags[pos].id : -1; }

bool wqtSetValue(int pos, double value, int flag) {
    if (pos < 0 || pos >= kWqtMaxTags)
        return false;
    std::lock_guard<std::mutex> lock(g_tagMutex);
    g_tags[pos].value = value;
    g_tags[pos].flag = static_cast<uint8_t>(flag);
    return true;
}

// Leaves the flag as it was, unlike wqtSetValue; the worker sets its role tags this way.
bool wqtSetValueOnly(int pos, double value) {
    if (pos < 0 || pos >= kWqtMaxTags)
        return false;
    std::lock_guard<std::mutex> lock(g_tagMutex);
    g_tags[pos].value = value;
    return true;
}

bool wqtGetValue(int pos, double *value) {
    if (pos < 0 || pos >= kWqtMaxTags || !value)
        return false;
    std::lock_guard<std::mutex> lock(g_tagMutex);
    *value = g_tags[pos].value;
    return true;
}

// The transaction number restarts too, while the RTU id, state bytes and scan times survive the
// reset.
void wqtResetTags() {
    std::lock_guard<std::mutex> lock(g_tagMutex);
    g_tags = {};
    g_tagNum = 0;
    g_typeCount = {};
    g_transaction = 0;
}

int WQNMakeFrame(unsigned char *out) {
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    out[0] = kStart;
    // The length is known only after the groups are written. It must be filled in before the CRC
    // is taken, because the CRC covers these two bytes.
    out[1] = out[2] = 0;
    out[3] = g_transaction;
    out[4] = static_cast<unsigned char>((g_rtuId / 256) & 0xFF);
    out[5] = static_cast<unsigned char>((g_rtuId % 256) & 0xFF);
    out[6] = static_cast<unsigned char>(lt.tm_year + 1900 - 2000);
    out[7] = static_cast<unsigned char>(lt.tm_mon + 1);
    out[8] = static_cast<unsigned char>(lt.tm_mday);
    out[9] = static_cast<unsigned char>(lt.tm_hour);
    out[10] = static_cast<unsigned char>(lt.tm_min);
    out[11] = static_cast<unsigned char>(lt.tm_sec);
    out[12] = g_state1;
    out[13] = g_state2;
    int pos = kHeaderSize;
    for (const auto &g : kGroups)
        pos = appendGroup(out, pos, g);
    // The length runs from the start byte to the last group byte. One DI tag alone gives 14 + 2 +
    // 2 = 18, and the whole frame is 21 bytes with CRC and end byte.
    out[1] = static_cast<unsigned char>(pos >> 8);
    out[2] = static_cast<unsigned char>(pos & 0xFF);
    crcHighLow(out, pos, &out[pos], &out[pos + 1]);
    out[pos + 2] = kEnd;
    // Counts built frames, whether they are then sent or stored, and wraps from 255 to 0.
    g_transaction = static_cast<unsigned char>(g_transaction + 1);
    return pos + 3;
}

// All checks come before the first effect, so a refused frame changes neither clock, scan time nor
// tags. Each length check also guards the reads after it, so their order matters.
int WQNAnalyseFrame(const unsigned char *f, int n) {
    if (!f || n < 1 || f[0] != kStart || f[n - 1] != kEnd)
        return 1;
    if (n < 3)  // the length field itself is missing
        return 2;
    const int len = (f[1] << 8) | f[2];
    // Two CRC bytes and the end byte follow the counted part. Two frames that arrive in one read
    // therefore fail here.
    if (n != len + 3)
        return 2;
    // Every field read below must lie inside the frame.
    if (len < kHeaderSize)
        return 2;
    const unsigned char ctrl = f[12];
    const bool commands = ctrl != kCtrlClockOnly && (ctrl & kCtrlCommands);
    if (commands) {
        if (len < 16)
            return 2;
        const int entrySize = f[14] == kGroupAO ? 3 : 2;
        // Three AO commands need a length of at least 16 + 3 * 3 = 25. Another group code passes
        // this test and is ignored by applyCommands.
        if ((f[14] == kGroupDO || f[14] == kGroupAO) && len < 16 + f[15] * entrySize)
            return 2;
    }
    unsigned char hi, lo;
    crcHighLow(f, len, &hi, &lo);
    if (f[len] != hi || f[len + 1] != lo)
        return 3;
    if (((f[4] << 8) | f[5]) != g_rtuId)
        return 4;

    // Any accepted frame sets the clock, whatever its control byte, and the setter's result does
    // not change the answer given to the caller.
    if (g_clockSetter)
        g_clockSetter(f[6] + 2000, f[7], f[8], f[9], f[10], f[11]);
    // Returning here keeps the current scan time, so an interval forced earlier stays in force.
    if (ctrl == kCtrlClockOnly) {
        std::printf("\n It is only time synch command");
        return 0;
    }
    if (ctrl & kCtrlForceNext) {
        std::printf("\n NS Forced");
        // One octet, so 0 to 255 seconds. It holds until an accepted frame without this bit
        // restores the default; clock-only frames do not count.
        g_nextScanTime = f[13];
    } else {
        g_nextScanTime = g_defaultScanTime;
    }
    if (commands) {
        std::printf("\n There are DO or AO tags in frame ");
        applyCommands(f);
    }
    return 0;
}

int WQNReadNextScanTime() { return g_nextScanTime; }
void WQNSetRTUID(int id) { g_rtuId = id; }
// Also drops an interval the server had forced.
void WQNSetDefaultScanTime(int s) {
    g_defaultScanTime = s;
    g_nextScanTime = s;
}
VELMORA_EXPORT void WQNSetRTUState1(int v) { g_state1 = static_cast<unsigned char>(v); }
VELMORA_EXPORT void WQNSetRTUState2(int v) { g_state2 = static_cast<unsigned char>(v); }
void wqtSetClockSetter(WqtClockSetter setter) { g_clockSetter = setter; }
