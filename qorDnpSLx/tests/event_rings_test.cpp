// Event rings (read, undo, confirm, full) and command rings of the outstation.
#include <gtest/gtest.h>

#include <vector>

#include "qorEventBuffer.h"

using namespace dnps;

namespace {

// Checks the event rings, one for each kind and class, and the command rings by filling them and
// reading them back. Reading an event moves the read position but keeps the slot. Undo moves that
// position back to the last confirmed one, and confirm gives the slots of the events read so far
// back to the ring. The rings are shared by the whole process, so the fixture resets them before
// each test.
class DnpsEventRings : public ::testing::Test {
protected:
    void SetUp() override { EventResetForTest(); }
};

// Points count up from first and each value equals its point. A failed assertion leaves just this
// helper, and the calling test goes on.
void insert(EventKind k, int cls, int n, int first = 0) {
    for (int i = 0; i < n; ++i)
        ASSERT_GE(EventInsert(k, cls, DnpEventStruct{first + i, double(first + i), 0, 1, cls}), 0);
}

// The size is tested before EventRead, so reaching max takes no further event out of the ring.
// Nothing is confirmed here, so callers can still undo what was read.
std::vector<int> readPoints(EventKind k, int cls, int max = 1 << 30) {
    std::vector<int> out;
    DnpEventStruct e{};
    while (static_cast<int>(out.size()) < max && EventRead(k, cls, &e) == 0)
        out.push_back(e.point);
    return out;
}

}  // namespace

TEST_F(DnpsEventRings, UndoAndConfirmForEveryKindAndClass) {
    for (int k = 0; k < kEventKinds; ++k)
        for (int c = 1; c <= 3; ++c) {
            const auto kind = static_cast<EventKind>(k);
            insert(kind, c, 3, 10 * k + c);
            EXPECT_EQ(EventHasNewData(kind, c), 1);
            const auto first = readPoints(kind, c);
            ASSERT_EQ(first.size(), 3u);
            EXPECT_EQ(EventHasNewData(kind, c), 0);
            EventReadUndo(kind, c);
            EXPECT_EQ(readPoints(kind, c), first);
            EventReadConfirm(kind, c);
            // The confirm moved the undo position up to the read position, so this undo has
            // nothing to bring back.
            EventReadUndo(kind, c);
            EXPECT_EQ(EventHasNewData(kind, c), 0);
        }
}

TEST_F(DnpsEventRings, NamedOperations) {
    EventBufferAI_Insert2List_Class1(1, 1.5, 100, 1, 1);
    EventBufferAI_Insert2List_Class1(2, 2.5, 200, 1, 1);
    int point, flags, cls;
    double value;
    int64_t time;
    ASSERT_EQ(EventBufferAI_HasNewData_Class1(), 1);
    EventBufferAI_ReadFromList_Class1(&point, &value, &time, &flags, &cls);
    EXPECT_EQ(point, 1);
    EXPECT_EQ(time, 100);
    EventBufferAI_ReadUndo_Class1();
    EventBufferAI_ReadFromList_Class1(&point, &value, &time, &flags, &cls);
    EXPECT_EQ(point, 1);
    // Only event 1 has been read at this point, so the confirm leaves event 2 for the next read.
    EventBufferAI_ReadConfirm_Class1();
    EventBufferAI_ReadFromList_Class1(&point, &value, &time, &flags, &cls);
    EXPECT_EQ(point, 2);
    EXPECT_EQ(EventBufferDI_HasNewData_Class2(), 0);
}

TEST_F(DnpsEventRings, WrapUndoAndFullRing) {
    const auto k = EventKind::AI;
    // Bring the indices near the end of the ring.
    insert(k, 1, kEventRingEntries - 2);
    readPoints(k, 1);
    EventReadConfirm(k, 1);
    // The three events land in the last two entries and entry 0, which leaves the read index at 1.
    insert(k, 1, 3, 500);
    EXPECT_EQ(readPoints(k, 1), (std::vector<int>{500, 501, 502}));
    EXPECT_EQ(EventReadIndex(k, 1), 1);  // across the wrap
    EventReadUndo(k, 1);
    EXPECT_EQ(EventReadIndex(k, 1), kEventRingEntries - 2);
    EXPECT_EQ(readPoints(k, 1), (std::vector<int>{500, 501, 502}));
    EventReadConfirm(k, 1);

    // A full ring refuses new events, keeps what it holds and reports the overflow.
    EventResetForTest();
    insert(k, 2, kEventRingEntries - 1);
    EXPECT_EQ(EventInsert(k, 2, DnpEventStruct{99999, 0, 0, 1, 2}), -1);
    EXPECT_EQ(EventBufferOverflow(), 1);
    EXPECT_EQ(EventHasNewData(k, 2), 1);
    // Events sent but not confirmed still hold their slots.
    EXPECT_EQ(readPoints(k, 2, 10).size(), 10u);
    EXPECT_EQ(EventInsert(k, 2, DnpEventStruct{99999, 0, 0, 1, 2}), -1);
    // Just the ten events read so far are released; the unread ones stay.
    EventReadConfirm(k, 2);
    EXPECT_EQ(EventBufferOverflow(), 0);
    EXPECT_GE(EventInsert(k, 2, DnpEventStruct{99999, 0, 0, 1, 2}), 0);
    const auto rest = readPoints(k, 2);
    // Of the kEventRingEntries - 1 events held, ten were confirmed and one was added, so the rest
    // starts at point 10.
    ASSERT_EQ(rest.size(), static_cast<size_t>(kEventRingEntries - 1 - 10 + 1));
    EXPECT_EQ(rest.front(), 10);
    EXPECT_EQ(rest.back(), 99999);
}

TEST_F(DnpsEventRings, CommandRings) {
    EXPECT_EQ(EventBufferAOB_HasNewData(), 0);
    EventBufferAOB_Insert2List(3, 70000, 5);
    // 16777217 is 2^24 + 1, which a 32-bit float cannot hold, so the exact comparison below fails
    // if the value is narrowed on the way.
    EventBufferAOB_Insert2List(4, 16777217, 6);
    EventBufferFOB_Insert2List(5, 0.1, 7);
    int point = 0;
    double value = 0;
    int64_t time = 0;
    ASSERT_EQ(CommandRead(CommandRing::AOB, &point, &value, &time), 0);
    EXPECT_EQ(point, 3);
    EXPECT_EQ(value, 70000.0);
    EXPECT_EQ(time, 5);
    ASSERT_EQ(CommandRead(CommandRing::AOB, &point, &value, &time), 0);
    EXPECT_EQ(value, 16777217.0);
    EXPECT_EQ(CommandRead(CommandRing::AOB, &point, &value, &time), -1);
    ASSERT_EQ(CommandRead(CommandRing::FOB, &point, &value, &time), 0);
    EXPECT_EQ(value, 0.1);
    // 1023 commands wait at most; the next is refused.
    for (int i = 0; i < kCommandRingEntries - 1; ++i)
        ASSERT_GE(EventBufferDOB_Insert2List(i, 1, 0), 0);
    EXPECT_EQ(EventBufferDOB_Insert2List(9999, 1, 0), -1);
    // A command ring has no confirm step: one read frees a slot for the next insert.
    ASSERT_EQ(CommandRead(CommandRing::DOB, &point, &value, &time), 0);
    EXPECT_EQ(point, 0);
    EXPECT_GE(EventBufferDOB_Insert2List(9999, 1, 0), 0);
}
