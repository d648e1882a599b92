// DNP3 outstation (the IEC slave has its own qorEventBuffer): event rings (7 kinds x 3 classes) and
// command rings. An event ring has a write index (kernel thread), a read index and a commit index
// (worker): the events between commit and read were sent and wait for the master's confirm; an undo
// returns the read index to the commit index, a confirm moves the commit index up to it. The writer
// never passes the commit index, so a full ring refuses new events and never reads as empty.
#include "qorEventBuffer.h"

#include <array>
#include <atomic>

namespace dnps {
namespace {

// Passes events and commands between one writer and one reader without a lock. The writer fills a
// slot and only then publishes the write index; the reader copies the slot before moving its own
// index, and a slot is free again only once the commit index has passed it. Event reads leave the
// commit index alone until a confirm or undo settles them, while a command read moves it at once.
// A second thread inserting into the same ring would need outside locking, as writeTag has through
// qorMutex.
template <typename Record, int N>
struct Ring {
    std::array<Record, N> entries{};
    std::atomic<int> write{0};
    std::atomic<int> read{0};
    std::atomic<int> commit{0};
};

using EventRing = Ring<DnpEventStruct, kEventRingEntries>;
using CommandRingData = Ring<DnpOutputCmdStruct, kCommandRingEntries>;

// 21 rings of 20000 records take about 13 MB at 32 bytes a record, hence static storage and not a
// stack.
std::array<std::array<EventRing, kEventClasses>, kEventKinds> EventBuffers;
std::array<CommandRingData, 3> CommandRings;
// Shared by all event rings; a full command ring does not set it.
std::atomic<int> _EventOverflow{0};

// Classes count from 1 and array positions from 0, so DI class 2 is EventBuffers[0][1]. A kind or
// class out of range gives null, which the callers must check.
EventRing *ringOf(EventKind kind, int cls) {
    const int k = static_cast<int>(kind);
    if (k < 0 || k >= kEventKinds || cls < 1 || cls > kEventClasses)
        return nullptr;
    return &EventBuffers[k][cls - 1];
}

template <typename R, int N>
int insertInto(R &ring, const typename decltype(R::entries)::value_type &rec) {
    const int w = ring.write.load(std::memory_order_relaxed);
    const int next = (w + 1) % N;
    // One slot stays empty so that equal indices can only mean an empty ring. With commit 0 and
    // write 19999, next wraps to 0 and the record is refused.
    if (next == ring.commit.load(std::memory_order_acquire))
        return -1;
    ring.entries[w] = rec;
    // Release order makes the record visible before the index that announces it; stored the other
    // way round, the reader could copy a half-written slot.
    ring.write.store(next, std::memory_order_release);
    // The new index may be 0 after a wrap, so callers must test for a negative result, not for
    // zero.
    return next;
}

template <typename R, int N>
int readFrom(R &ring, typename decltype(R::entries)::value_type *rec) {
    const int r = ring.read.load(std::memory_order_relaxed);
    if (r == ring.write.load(std::memory_order_acquire))
        return -1;
    *rec = ring.entries[r];
    // Only the read index moves, so the slot cannot be overwritten yet and the record can be read
    // again.
    ring.read.store((r + 1) % N, std::memory_order_release);
    return 0;
}

}  // namespace

int EventKindOfType(int typeCode) {
    struct Entry {
        int type;
        EventKind kind;
    };
    static constexpr Entry kMap[] = {{1, EventKind::DI}, {2, EventKind::DO}, {4, EventKind::CNT}, {5, EventKind::AI},
                                     {6, EventKind::AO}, {8, EventKind::FI}, {9, EventKind::DPI}};
    for (const Entry &e : kMap)
        if (e.type == typeCode)
            return static_cast<int>(e.kind);
    // Codes outside the table, such as 3 and 7, end here, and fileEvent then drops the change.
    return -1;
}

int EventInsert(EventKind kind, int cls, const DnpEventStruct &e) {
    EventRing *ring = ringOf(kind, cls);
    if (!ring)
        return -1;
    const int r = insertInto<EventRing, kEventRingEntries>(*ring, e);
    if (r < 0)
        _EventOverflow.store(1, std::memory_order_release);
    return r;
}

int EventRead(EventKind kind, int cls, DnpEventStruct *e) {
    EventRing *ring = ringOf(kind, cls);
    return ring ? readFrom<EventRing, kEventRingEntries>(*ring, e) : -1;
}

int EventHasNewData(EventKind kind, int cls) {
    const EventRing *ring = ringOf(kind, cls);
    if (!ring)
        return 0;
    // Compares read with write, not commit with write, so events already sent and awaiting a
    // confirm do not count as new.
    return ring->read.load(std::memory_order_acquire) != ring->write.load(std::memory_order_acquire) ? 1 : 0;
}

int EventReadUndo(EventKind kind, int cls) {
    // With commit 5 and read 9, the read index returns to 5 and the same four events are read
    // again, in their old order.
    if (EventRing *ring = ringOf(kind, cls))
        ring->read.store(ring->commit.load(std::memory_order_relaxed), std::memory_order_release);
    return 0;
}

int EventReadConfirm(EventKind kind, int cls) {
    EventRing *ring = ringOf(kind, cls);
    if (!ring)
        return 0;
    const int r = ring->read.load(std::memory_order_relaxed);
    // Nothing read since the last confirm means no slot is freed, so the overflow flag must stay
    // as it is.
    if (r != ring->commit.load(std::memory_order_relaxed)) {
        ring->commit.store(r, std::memory_order_release);
        _EventOverflow.store(0, std::memory_order_release);  // room was freed
    }
    return 0;
}

int EventReadIndex(EventKind kind, int cls) {
    const EventRing *ring = ringOf(kind, cls);
    return ring ? ring->read.load(std::memory_order_acquire) : 0;
}

int EventBufferOverflow() { return _EventOverflow.load(std::memory_order_acquire); }

void EventUndoAll() {
    for (int k = 0; k < kEventKinds; ++k)
        for (int c = 1; c <= kEventClasses; ++c)
            EventReadUndo(static_cast<EventKind>(k), c);
}

// Confirms whatever has been read from any ring, so it fits only when all those events were in the
// confirmed message.
void EventConfirmAll() {
    for (int k = 0; k < kEventKinds; ++k)
        for (int c = 1; c <= kEventClasses; ++c)
            EventReadConfirm(static_cast<EventKind>(k), c);
}

void EventResetForTest() {
    for (auto &kind : EventBuffers)
        for (auto &ring : kind) {
            // Equal indices make the ring empty, so the old records can stay. The three stores are
            // not one atomic step, so no other thread may use the rings meanwhile.
            ring.write.store(0);
            ring.read.store(0);
            ring.commit.store(0);
        }
    for (auto &ring : CommandRings) {
        ring.write.store(0);
        ring.read.store(0);
        ring.commit.store(0);
    }
    _EventOverflow.store(0);
}

// Commands are consumed when read: the commit index follows the read index.
int CommandInsert(CommandRing which, int point, double value, int64_t time) {
    CommandRingData &ring = CommandRings[static_cast<int>(which)];
    // The time keeps only its low 32 bits and may turn negative: 1609459200001 is stored as
    // -1153535999.
    return insertInto<CommandRingData, kCommandRingEntries>(
        ring, DnpOutputCmdStruct{point, value, static_cast<int32_t>(static_cast<uint32_t>(time))});
}

int CommandRead(CommandRing which, int *point, double *value, int64_t *time) {
    CommandRingData &ring = CommandRings[static_cast<int>(which)];
    DnpOutputCmdStruct rec{};
    // On an empty ring the three outputs are left untouched.
    if (readFrom<CommandRingData, kCommandRingEntries>(ring, &rec) < 0)
        return -1;
    // Frees the slot at once, after the record was copied to rec; a command therefore cannot be
    // read twice.
    ring.commit.store(ring.read.load(std::memory_order_relaxed), std::memory_order_release);
    *point = rec.point;
    *value = rec.value;
    *time = rec.time;
    return 0;
}

int CommandHasNewData(CommandRing which) {
    const CommandRingData &ring = CommandRings[static_cast<int>(which)];
    return ring.read.load(std::memory_order_acquire) != ring.write.load(std::memory_order_acquire) ? 1 : 0;
}

int CommandWriteIndex(CommandRing which) { return CommandRings[static_cast<int>(which)].write.load(); }
int CommandReadIndex(CommandRing which) { return CommandRings[static_cast<int>(which)].read.load(); }

}  // namespace dnps
