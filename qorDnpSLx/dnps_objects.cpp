// Response objects of the outstation: the static builders (class 0 and static groups), the
// event builders per kind and class, and the unsolicited step.
#include <array>
#include <cstdio>
#include <cstring>

#include "dnps_app.h"
#include "dnps_points.h"
#include "qorEventBuffer.h"

namespace dnps {
namespace {

constexpr int kObjectHeader = 5;  // group, variation, qualifier 0x28, 2-byte count
constexpr int kMaxObject = 16;    // the largest object with its index
constexpr uint8_t kQualifier16 = 0x28;

int maxFrame() { return _AppSettings.frameSize; }

struct Out {
    uint8_t b[kMaxObject];
    int n = 0;
    void u8(int v) { b[n++] = static_cast<uint8_t>(v & 0xFF); }
    // Low byte first, the byte order of DNP3; the wider writers build on this one. 0x1234 goes out
    // as 34 12.
    void u16(uint32_t v) {
        u8(static_cast<int>(v));
        u8(static_cast<int>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void i32(double v) { u32(static_cast<uint32_t>(ToInt32(v))); }
    // The low 16 bits are kept without clamping to the 16-bit range: 70000 (0x11170) goes out as
    // 0x1170, which reads as 4464.
    void i16(double v) { u16(static_cast<uint32_t>(ToInt32(v)) & 0xFFFF); }
    void ui32(double v) { u32(ToUInt32(v)); }
    void ui16(double v) { u16(ToUInt32(v) & 0xFFFF); }
    // The value narrows to single precision, then memcpy takes its bit pattern, since reading a
    // float through an integer pointer would break C++ aliasing rules.
    void f32(double v) {
        const float f = static_cast<float>(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        u32(bits);
    }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u32(static_cast<uint32_t>(bits));
        u32(static_cast<uint32_t>(bits >> 32));
    }
    void time48(int64_t ms) {
        const uint64_t t = static_cast<uint64_t>(ms);
        u32(static_cast<uint32_t>(t));
        u16(static_cast<uint32_t>(t >> 32) & 0xFFFF);
    }
    // The state sits in bit 7 and is added, not OR-ed, so value must be 0 or 1 and flags must
    // leave that bit clear: flags 1 with value 1 gives 0x81, while value 2 would carry out of the
    // byte and give 0x01.
    void state(int flags, double value) { u8(flags + 0x80 * ToInt32(value)); }
    // Two-bit state in bits 6 and 7, so value runs from 0 to 3: flags 1 with value 2 gives 0x81,
    // with value 3 it gives 0xC1.
    void dbit(int flags, double value) { u8(flags + 0x40 * ToInt32(value)); }
};

// A header with its objects, appended whole when at least one object was written.
class ObjectBlock {
public:
    // Objects are written behind a five-byte gap because the header needs the final count.
    // Generated_APP_Buffer_Size stays put until finish(), so nothing else may append to the buffer
    // while a block is open.
    ObjectBlock(int group, int variation) : start_(Generated_APP_Buffer_Size), pos_(start_ + kObjectHeader) {
        head_[0] = static_cast<uint8_t>(group);
        head_[1] = static_cast<uint8_t>(variation);
        head_[2] = kQualifier16;
    }
    bool room() const { return pos_ + kMaxObject <= kGeneratedBytes; }
    // The object with which the size (without this header) reaches the frame size is the last.
    bool add(int address, const Out &data) {
        Generated_APP_Buffer[pos_++] = static_cast<uint8_t>(address & 0xFF);
        Generated_APP_Buffer[pos_++] = static_cast<uint8_t>((address >> 8) & 0xFF);
        std::memcpy(Generated_APP_Buffer + pos_, data.b, static_cast<size_t>(data.n));
        pos_ += data.n;
        ++count_;
        // False means stop, not failure: the object is already stored. pos_ counts from the start
        // of the buffer, so earlier blocks and their headers use up the frame too. With a frame
        // size of 100 and an empty buffer, 3-byte objects end at the 34th, where 102 is reached.
        return pos_ - kObjectHeader < maxFrame() && room();
    }
    void finish() {
        if (count_ == 0)
            return;
        head_[3] = static_cast<uint8_t>(count_ & 0xFF);
        head_[4] = static_cast<uint8_t>(count_ >> 8);
        std::memcpy(Generated_APP_Buffer + start_, head_, kObjectHeader);
        Generated_APP_Buffer_Size = pos_;
    }

private:
    // Members are initialised in declaration order and pos_ is computed from start_, so start_ has
    // to come first.
    int start_, pos_;
    int count_ = 0;
    uint8_t head_[kObjectHeader];
};

// --- Static objects. -----------------------------------------------------------------------------

using StaticData = void (*)(const DnpTagStruct &, Out &);

// Builds one block from the points of a type, in table order; data writes what follows each index.
// type selects the points while group only labels them, which is how running and frozen counters
// share kTypeCNT.
void staticBuilder(int type, int group, int variation, StaticData data) {
    if (Generated_APP_Buffer_Size >= maxFrame())
        return;
    // Held over the whole walk, since points are also written under this mutex elsewhere. It is
    // not recursive, so a data function must not lock it.
    std::lock_guard<std::mutex> lock(qorMutex);
    ObjectBlock block(group, variation);
    for (int i = 0; i < _DnpTagIndex && block.room(); ++i) {
        const DnpTagStruct &t = _TagObjList[i];
        if (t.type != type)
            continue;
        Out o;
        data(t, o);
        if (!block.add(t.address, o))
            break;
    }
    block.finish();
}

void Make_App_For_Static_DI_Var2() { staticBuilder(kTypeDI, 1, 2, [](const DnpTagStruct &t, Out &o) { o.state(t.flags, t.value); }); }
void Make_App_For_Static_DO() { staticBuilder(kTypeDO, 10, 2, [](const DnpTagStruct &t, Out &o) { o.state(t.flags, t.value); }); }
void Make_App_For_Static_DPI_Var1() {
    const int before = Generated_APP_Buffer_Size;
    staticBuilder(kTypeDPI, 4, 1, [](const DnpTagStruct &t, Out &o) { o.dbit(t.flags, t.value); });
    // The size moves only when finish() wrote a block, so a difference means at least one
    // double-bit point went out.
    if (Generated_APP_Buffer_Size != before)
        _EventBufferAvaiable = 1;
}
void Make_App_For_Static_AO() {
    staticBuilder(kTypeAO, 40, 1, [](const DnpTagStruct &t, Out &o) { o.u8(t.flags); o.i32(t.value); });
}
void Make_App_For_Static_AI(int variation) {
    static constexpr StaticData kForms[] = {
        [](const DnpTagStruct &t, Out &o) { o.u8(t.flags); o.i32(t.value); },
        [](const DnpTagStruct &t, Out &o) { o.u8(t.flags); o.i16(t.value); },
        [](const DnpTagStruct &t, Out &o) { o.i32(t.value); },
        [](const DnpTagStruct &t, Out &o) { o.i16(t.value); },
    };
    if (variation >= 1 && variation <= 4)
        staticBuilder(kTypeAI, 30, variation, kForms[variation - 1]);
}
void Make_App_For_Static_FI(int variation) {
    if (variation == 5)
        staticBuilder(kTypeFI, 30, 5, [](const DnpTagStruct &t, Out &o) { o.u8(t.flags); o.f32(t.value); });
    else if (variation == 6)
        staticBuilder(kTypeFI, 30, 6, [](const DnpTagStruct &t, Out &o) {
            o.u8(t.flags);
            // The cast to float comes first, so the eight bytes hold only single precision: 0.1
            // goes out as about 0.100000001.
            o.f64(static_cast<float>(t.value));
        });
}
// Counter variations 1, 2, 5, 6 of group 20.
void Make_App_For_Static_CNT(int variation) {
    switch (variation) {
    case 1:
        staticBuilder(kTypeCNT, 20, 1, [](const DnpTagStruct &t, Out &o) { o.u8(t.flags); o.ui32(t.value); });
        break;
    case 2:
        staticBuilder(kTypeCNT, 20, 2, [](const DnpTagStruct &t, Out &o) { o.u8(t.flags); o.ui16(t.value); });
        break;
    case 5:
        staticBuilder(kTypeCNT, 20, 5, [](const DnpTagStruct &t, Out &o) { o.ui32(t.value); });
        break;
    case 6:
        staticBuilder(kTypeCNT, 20, 6, [](const DnpTagStruct &t, Out &o) { o.ui16(t.value); });
        break;
    default:
        break;
    }
}
void Make_App_For_Static_CNT_Freeze_Var1() {
    staticBuilder(kTypeCNT, 21, 1, [](const DnpTagStruct &t, Out &o) { o.u8(t.flags); o.ui32(t.frozenValue); });
}

// Counters numbered 1..n in table order without indices; beyond 255 counters the range takes
// two bytes (qualifier 0x01).
void Make_App_For_Static_CNT_Var6_x01() {
    if (Generated_APP_Buffer_Size >= maxFrame())
        return;
    std::lock_guard<std::mutex> lock(qorMutex);
    // First pass: the range in front of the values needs the count, so n is found by adding two
    // bytes per counter, header excluded. From an empty buffer with a frame size of 10, pos
    // reaches 10 at the fifth counter and n is 5.
    int n = 0, pos = Generated_APP_Buffer_Size;
    for (int i = 0; i < _DnpTagIndex; ++i)
        if (_TagObjList[i].type == kTypeCNT) {
            ++n;
            pos += 2;
            if (pos >= maxFrame())
                break;
        }
    if (n == 0)
        return;
    const bool wide = n > 255;
    // Range start 1 and stop n, two bytes each, low byte first: 300 counters give 14 06 01 01 00
    // 2C 01 in hex.
    const uint8_t head[7] = {20, 6, static_cast<uint8_t>(wide ? 0x01 : 0x00), 1, 0,
                             static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
    if (wide) {
        AppAppend(head, 7);
    } else {
        const uint8_t narrow[5] = {20, 6, 0x00, 1, static_cast<uint8_t>(n)};
        AppAppend(narrow, 5);
    }
    int written = 0;
    // Second pass under the same lock, so it meets the counters just counted; stopping at n keeps
    // the number of values equal to the announced range.
    for (int i = 0; i < _DnpTagIndex && written < n; ++i)
        if (_TagObjList[i].type == kTypeCNT) {
            AppAppend16(static_cast<int>(ToUInt32(_TagObjList[i].value) & 0xFFFF));
            ++written;
        }
}

// --- Event objects. ------------------------------------------------------------------------------

using EventData = void (*)(const DnpEventStruct &, Out &);

struct EventForm {
    int group;
    int variation;
    EventData data;
};

void evState(const DnpEventStruct &e, Out &o) { o.state(e.flags, e.value); }
void evStateTime(const DnpEventStruct &e, Out &o) { o.state(e.flags, e.value); o.time48(e.time); }
void evDbitTime(const DnpEventStruct &e, Out &o) { o.dbit(e.flags, e.value); o.time48(e.time); }
void evI32(const DnpEventStruct &e, Out &o) { o.u8(e.flags); o.i32(e.value); }
void evI16(const DnpEventStruct &e, Out &o) { o.u8(e.flags); o.i16(e.value); }
void evI32Time(const DnpEventStruct &e, Out &o) { evI32(e, o); o.time48(e.time); }
void evI16Time(const DnpEventStruct &e, Out &o) { evI16(e, o); o.time48(e.time); }
void evF32(const DnpEventStruct &e, Out &o) { o.u8(e.flags); o.f32(e.value); }
void evF64(const DnpEventStruct &e, Out &o) { o.u8(e.flags); o.f64(static_cast<float>(e.value)); }
void evF32Time(const DnpEventStruct &e, Out &o) { evF32(e, o); o.time48(e.time); }
void evF64Time(const DnpEventStruct &e, Out &o) { evF64(e, o); o.time48(e.time); }
void evU32(const DnpEventStruct &e, Out &o) { o.u8(e.flags); o.ui32(e.value); }
void evU16(const DnpEventStruct &e, Out &o) { o.u8(e.flags); o.ui16(e.value); }
void evU32Time(const DnpEventStruct &e, Out &o) { evU32(e, o); o.time48(e.time); }
void evU16Time(const DnpEventStruct &e, Out &o) { evU16(e, o); o.time48(e.time); }

// The object form of a kind's events; group 0 when the configured variation is not supported.
EventForm formOf(EventKind kind, int cls) {
    const int *v = _AppSettings.variations;  // DI, DIe, AI, AIe, FI, FIe, DPI, DPIe, CNT, CNTe, ...
    switch (kind) {
    case EventKind::DI:
        return v[1] == 2 ? EventForm{2, 2, evStateTime} : EventForm{2, 1, evState};
    case EventKind::DO:
        return EventForm{11, 2, evStateTime};
    case EventKind::AI: {
        static constexpr EventData kAi[] = {evI32, evI16, evI32Time, evI16Time};
        return (v[3] >= 1 && v[3] <= 4) ? EventForm{32, v[3], kAi[v[3] - 1]} : EventForm{0, 0, nullptr};
    }
    case EventKind::FI: {
        static constexpr EventData kFi[] = {evF32, evF64, evF32Time, evF64Time};
        return (v[5] >= 5 && v[5] <= 8) ? EventForm{32, v[5], kFi[v[5] - 5]} : EventForm{0, 0, nullptr};
    }
    case EventKind::CNT: {
        if (cls != 1)
            return EventForm{22, 5, evU32Time};
        static constexpr EventData kCnt[] = {evU32, evU16, evU32Time, evU16Time};
        const int c = v[9];
        if (c < 1 || c > 8)
            return EventForm{0, 0, nullptr};
        // Eight variations share four writers: 1 and 3 use evU32, 2 and 4 evU16, 5 and 7
        // evU32Time, 6 and 8 evU16Time. For c = 7 the index is 1 * 2 + 0 = 2. The header still
        // carries the configured number.
        return EventForm{22, c, kCnt[((c - 1) / 4) * 2 + ((c - 1) % 2)]};
    }
    case EventKind::AO:
        return EventForm{42, 3, evI32Time};
    case EventKind::DPI:
        return EventForm{4, 2, evDbitTime};
    }
    return EventForm{0, 0, nullptr};
}

void eventBuilder(EventKind kind, int cls) {
    const EventForm form = formOf(kind, cls);
    // Returns before any read, so events of an unsupported form are not read from the event
    // buffer.
    if (form.group == 0)
        return;
    const bool alwaysFirst = kind == EventKind::DI || kind == EventKind::DO;
    // DI and DO skip this test, so while the buffer has room they still place one event when the
    // frame is already full; add() then ends the loop.
    if (!alwaysFirst && Generated_APP_Buffer_Size >= maxFrame())
        return;
    ObjectBlock block(form.group, form.variation);
    while (block.room() && EventHasNewData(kind, cls)) {
        DnpEventStruct e{};
        if (EventRead(kind, cls, &e) != 0)
            break;
        if (kind == EventKind::DO && cls == 1)
            printf("\n Make_App_For_Event_DO_Class1 %d , %f ,%d\n", e.point, e.value, e.flags);
        Out o;
        form.data(e, o);
        _EventBufferAvaiable = 1;
        if (!block.add(e.point, o))
            break;
    }
    block.finish();
}

// The unsolicited step's kinds in rotation, and whether each needs AIInUnsolicited.
struct UnsolicitedStep {
    EventKind kind;
    bool analog;
};
// Seven entries, the number at which AppMakeUnsolicateData wraps its index; a change here needs
// the same change there.
constexpr UnsolicitedStep kUnsolicited[] = {{EventKind::DI, false}, {EventKind::AI, true},  {EventKind::FI, true},
                                            {EventKind::CNT, true}, {EventKind::DO, false}, {EventKind::AO, true},
                                            {EventKind::DPI, true}};
int _UnsolicateResponseSeq = 0;

}  // namespace

void Make_App_For_Class0() {
    const int *v = _AppSettings.variations;
    if (v[0] == 1 || v[0] == 2)
        Make_App_For_Static_DI_Var2();
    Make_App_For_Static_AI(v[2]);
    Make_App_For_Static_DO();
    Make_App_For_Static_AO();
    // Variations 3, 4 and 7 fall to the builder with the same width and flag use: 1, 2 and 5.
    // Variations 6 and 8 take the compact range form without indices.
    switch (v[8]) {
    case 1: case 3: Make_App_For_Static_CNT(1); break;
    case 2: case 4: Make_App_For_Static_CNT(2); break;
    case 5: case 7: Make_App_For_Static_CNT(5); break;
    case 6: case 8: Make_App_For_Static_CNT_Var6_x01(); break;
    default: break;
    }
    if (v[6] == 1)
        Make_App_For_Static_DPI_Var1();
    Make_App_For_Static_FI(v[4]);
}

void Make_App_For_StaticTags(int group, int variation) {
    // Event groups such as 2, 11 and 32 are answered here from the point table with static
    // objects. Counter variations fold by parity: 3 becomes 2 - 1 = 1 and 8 becomes 6 - 0 = 6. A
    // pair that fits no branch adds nothing.
    if ((group == 1 || group == 2) && (variation == 1 || variation == 2))
        Make_App_For_Static_DI_Var2();
    else if ((group == 3 || group == 4) && variation == 1)
        Make_App_For_Static_DPI_Var1();
    else if (group == 10 || group == 11)
        Make_App_For_Static_DO();
    else if (group == 20 && variation >= 1 && variation <= 8)
        Make_App_For_Static_CNT(variation <= 4 ? 2 - variation % 2 : 6 - variation % 2);
    else if (group == 21 && variation == 1)
        Make_App_For_Static_CNT_Freeze_Var1();
    else if (group >= 30 && group <= 33 && variation >= 1 && variation <= 4)
        Make_App_For_Static_AI(variation);
    else if (group == 40 || group == 42 || group == 43)
        Make_App_For_Static_AO();
}

void Make_App_For_Events(int cls) {
    static constexpr EventKind kOrder[] = {EventKind::AI, EventKind::DI, EventKind::CNT, EventKind::FI,
                                           EventKind::DPI, EventKind::DO, EventKind::AO};
    for (EventKind k : kOrder)
        eventBuilder(k, cls);
}

bool AppMakeUnsolicateData() {
    const UnsolicitedStep step = kUnsolicited[_UnsolicateResponseSeq];
    // Advances before the early returns, so a kind that is switched off or has no events costs one
    // call and does not hold up the rotation.
    _UnsolicateResponseSeq = (_UnsolicateResponseSeq + 1) % 7;
    if (step.analog && _AppSettings.aiInUnsolicited != 1)
        return false;
    // The builders append at the current size and set the flag without clearing it, so both must
    // be reset before the first of them runs.
    Generated_APP_Buffer_Size = 0;
    _EventBufferAvaiable = 0;
    for (int cls = 1; cls <= 3; ++cls)
        eventBuilder(step.kind, cls);
    if (!_EventBufferAvaiable)
        return false;
    const bool dpi = step.kind == EventKind::DPI;
    _IIN1 = dpi ? 0 : GetIIN1();
    _IIN2 = 0;
    return true;
}

}  // namespace dnps
