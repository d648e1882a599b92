// DNP3 outstation (the IEC slave has its own qorEventBuffer): change events of the points, one ring
// per kind of point and event class, kept until the master confirms the message that carried them;
// and the three rings that carry the master's output commands from the application layer to the
// worker's command step.
#pragma once

#include <cstdint>

namespace dnps {

// Record of one event.
struct DnpEventStruct {
    int32_t point;   // DNP3 point index
    double value;
    int64_t time;    // milliseconds since 1970 (UTC or local time)
    int32_t flags;   // DNP3 flag octet at the change
    int32_t cls;     // event class 1..3
};

// Record of one command.
struct DnpOutputCmdStruct {
    int32_t point;
    double value;    // kept as a double: integer commands of any 32-bit value come out exact
    int32_t time;    // low 32 bits of the time given at insert
};

enum class EventKind { DI = 0, DO, CNT, AI, AO, FI, DPI };
constexpr int kEventKinds = 7;
constexpr int kEventClasses = 3;
constexpr int kEventRingEntries = 20000;  // per kind and class; 19999 events wait at most
constexpr int kCommandRingEntries = 1024; // per command ring; 1023 commands wait at most

// Kind of the outstation type code of a point (1 DI, 2 DO, 4 CNT, 5 AI, 6 AO, 8 FI, 9 DPI); -1
// for a type code that makes no events.
int EventKindOfType(int typeCode);

// Generic forms; cls is 1..3. Insert runs in the kernel's thread, everything else in the worker.
// Insert returns the new write index, or -1 when the ring is full (the event is refused and the
// overflow flag set).
int EventInsert(EventKind kind, int cls, const DnpEventStruct &e);
int EventRead(EventKind kind, int cls, DnpEventStruct *e);  // 0, or -1 when empty
int EventHasNewData(EventKind kind, int cls);
int EventReadUndo(EventKind kind, int cls);
int EventReadConfirm(EventKind kind, int cls);
int EventReadIndex(EventKind kind, int cls);
// 1 when an event was refused since the last confirm that freed room in a ring.
int EventBufferOverflow();
void EventUndoAll();
void EventConfirmAll();
void EventResetForTest();

// Command rings; each returns -1 when full (insert) or empty (read).
enum class CommandRing { DOB = 0, AOB, FOB };
int CommandInsert(CommandRing ring, int point, double value, int64_t time);
int CommandRead(CommandRing ring, int *point, double *value, int64_t *time);
int CommandHasNewData(CommandRing ring);
int CommandWriteIndex(CommandRing ring);
int CommandReadIndex(CommandRing ring);

}  // namespace dnps

// The named operations of each ring, EventBuffer<K>_<Operation>_Class<n>.
#define DNPS_EVENT_RING_NAMES(K, N)                                                                \
    inline int EventBuffer##K##_Insert2List_Class##N(int point, double value, int64_t time, int flags, int cls) { \
        return dnps::EventInsert(dnps::EventKind::K, N, dnps::DnpEventStruct{point, value, time, flags, cls}); \
    }                                                                                              \
    inline int EventBuffer##K##_ReadFromList_Class##N(int *point, double *value, int64_t *time, int *flags, int *cls) { \
        dnps::DnpEventStruct e{};                                                                  \
        const int r = dnps::EventRead(dnps::EventKind::K, N, &e);                                  \
        *point = e.point;                                                                          \
        *value = e.value;                                                                          \
        *time = e.time;                                                                            \
        *flags = e.flags;                                                                          \
        *cls = e.cls;                                                                              \
        return r;                                                                                  \
    }                                                                                              \
    inline int EventBuffer##K##_HasNewData_Class##N() { return dnps::EventHasNewData(dnps::EventKind::K, N); } \
    inline int EventBuffer##K##_ReadUndo_Class##N() { return dnps::EventReadUndo(dnps::EventKind::K, N); }   \
    inline int EventBuffer##K##_ReadConfirm_Class##N() { return dnps::EventReadConfirm(dnps::EventKind::K, N); }

#define DNPS_EVENT_RING_KIND(K) DNPS_EVENT_RING_NAMES(K, 1) DNPS_EVENT_RING_NAMES(K, 2) DNPS_EVENT_RING_NAMES(K, 3)
DNPS_EVENT_RING_KIND(DI)
DNPS_EVENT_RING_KIND(DO)
DNPS_EVENT_RING_KIND(CNT)
DNPS_EVENT_RING_KIND(AI)
DNPS_EVENT_RING_KIND(AO)
DNPS_EVENT_RING_KIND(FI)
DNPS_EVENT_RING_KIND(DPI)
#undef DNPS_EVENT_RING_KIND
#undef DNPS_EVENT_RING_NAMES

inline int EventBufferDOB_Insert2List(int point, long value, int64_t time) {
    return dnps::CommandInsert(dnps::CommandRing::DOB, point, static_cast<double>(value), time);
}
inline int EventBufferAOB_Insert2List(int point, long value, int64_t time) {
    return dnps::CommandInsert(dnps::CommandRing::AOB, point, static_cast<double>(value), time);
}
inline int EventBufferFOB_Insert2List(int point, double value, int64_t time) {
    return dnps::CommandInsert(dnps::CommandRing::FOB, point, value, time);
}
inline int EventBufferDOB_HasNewData() { return dnps::CommandHasNewData(dnps::CommandRing::DOB); }
inline int EventBufferAOB_HasNewData() { return dnps::CommandHasNewData(dnps::CommandRing::AOB); }
inline int EventBufferFOB_HasNewData() { return dnps::CommandHasNewData(dnps::CommandRing::FOB); }
