// Rings of the IEC master libraries: the received-byte ring with single-byte reads, the record
// rings of received values (TagsApp2Process) and of requests (CommandBuff), their records, and
// the part of a device record that holds them with the interrogation state.
// One writer thread and one reader thread per ring; a full ring refuses the newest entry.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "rings.h"

namespace iecm {

// One received value on its way from the application step to the tag update.
struct IECTagStruct2 {
    int32_t ioa = 0;
    int32_t type = 0;  // the 104 library's internal code, the 101 library's kernel code
    double value = 0.0;
    int32_t quality = 0;
    uint8_t time[7] = {};  // CP56Time2a as received, zero when none
    int16_t hasTime = 0;
};

// One request of the logic to the scheduler.
struct CommandStruct {
    int32_t device = 0;
    int32_t ti = 0;  // 45, 46, 48, 50, 100, 101, 103; 0 is taken and not sent
    int32_t tagIndex = 0;
    double value = 0.0;
    int32_t qualifier = 0;
    int32_t ioa = 0;
};

// The shared rings: typed records, and received bytes that the 104 link step frames byte by byte.
template <typename T, int N>
using RecordRing = velmora::RecordRing<T, N>;
template <int N>
using ByteQueue = velmora::ByteRing<N>;

// Slots of a frame queue that can still take a frame.
template <typename Q>
int freeSlots(const Q &q) {
    return (Q::kSlots - 1) - (q.writeIndex() - q.readIndex() + Q::kSlots) % Q::kSlots;
}

// Frames waiting in a frame queue.
template <typename Q>
int waiting(const Q &q) {
    return (q.writeIndex() - q.readIndex() + Q::kSlots) % Q::kSlots;
}

// Discards every waiting frame (the reader's side).
template <typename Q>
void drain(Q &q) {
    static unsigned char scratch[4096];
    while (q.hasNewData()) {
        int len = 0;
        if (q.read(scratch, &len) < 0)
            break;
    }
}

// Takes the oldest frame of a zero-terminated frame queue and passes it to run(bytes, len);
// nothing when the queue is empty.
template <typename Q, typename Run>
void takeFrame(Q &q, Run run) {
    if (!q.hasNewData())
        return;
    uint8_t frame[Q::kMaxFrame + 1];
    int len = 0;
    q.read(frame, &len);
    run(frame, len);
}

constexpr int kSystemTags = 10;  // SystemTag IOAs 0..9

// The rings, interrogation state and system-tag handles of one outstation, the same in both
// masters; each library's device record adds its link's settings and tags. PhyFrames is the
// depth of the queue to the port or socket, AsduBytes the room for one ASDU being built.
template <int PhyFrames, int AsduBytes>
struct MasterDeviceCore {
    ByteQueue<2048> Phy2DLL;
    std::atomic<int> giCount, ciCount, clockSyncCount;
    velmora::FrameQueue<10, 2048, true> App2DLL;
    velmora::FrameQueue<10, 300, true> DLL2App;
    velmora::FrameQueue<PhyFrames, 2048, false> DLL2Phy;
    uint8_t asduBuf[AsduBytes];
    int16_t giActive, ciActive, giciTurn;
    RecordRing<IECTagStruct2, 1024> TagsApp2Process;
    RecordRing<CommandStruct, 50> CommandBuff;
    int systemTags[kSystemTags];
};

}  // namespace iecm
