// Rings of the IEC master libraries: the received-byte ring with single-byte reads, the record
// rings of received values (TagsApp2Process) and of requests (CommandBuff), and their records.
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

// Fixed ring of N records (N - 1 waiting at most).
template <typename T, int N>
class RecordRing {
    static_assert(N >= 2, "a ring needs two slots");

public:
    static constexpr int kSlots = N;
    // The new write index, or -1 when the ring is full.
    int insert(const T &entry) {
        const int w = write_.load(std::memory_order_relaxed);
        const int next = (w + 1) % N;
        if (next == read_.load(std::memory_order_acquire))
            return -1;
        slots_[w] = entry;
        write_.store(next, std::memory_order_release);
        return next;
    }
    // The new read index, or -1 when nothing waits.
    int read(T *out) {
        const int r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return -1;
        *out = slots_[r];
        const int next = (r + 1) % N;
        read_.store(next, std::memory_order_release);
        return next;
    }
    int hasNewData() const {
        return read_.load(std::memory_order_acquire) != write_.load(std::memory_order_acquire) ? 1 : 0;
    }
    int writeIndex() const { return write_.load(std::memory_order_acquire); }
    int readIndex() const { return read_.load(std::memory_order_acquire); }

private:
    std::array<T, N> slots_{};
    std::atomic<int> write_{0};
    std::atomic<int> read_{0};
};

// Byte ring whose reader may take one byte at a time (the 104 link step frames APDUs byte by
// byte and leaves the rest for the next cycle).
template <int N>
class ByteQueue {
    static_assert(N >= 2, "a ring needs two bytes");

public:
    static constexpr int kCapacity = N - 1;
    // Appends all len bytes, or none (-1) when they do not all fit.
    int insert(const void *data, int len) {
        const int w = write_.load(std::memory_order_relaxed);
        if (len <= 0)
            return w;
        if (len > freeSpace())
            return -1;
        const auto *src = static_cast<const uint8_t *>(data);
        int pos = w;
        for (int i = 0; i < len; ++i) {
            bytes_[pos] = src[i];
            pos = (pos + 1) % N;
        }
        write_.store(pos, std::memory_order_release);
        return pos;
    }
    // Takes the oldest byte; false when none waits.
    bool readByte(uint8_t *out) {
        const int r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return false;
        *out = bytes_[r];
        read_.store((r + 1) % N, std::memory_order_release);
        return true;
    }
    // Moves every waiting byte into out (room for N - 1 bytes); the count.
    int readAll(uint8_t *out) {
        int n = 0;
        while (readByte(&out[n]))
            ++n;
        return n;
    }
    int used() const {
        return (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire) + N) % N;
    }
    int freeSpace() const { return kCapacity - used(); }
    int hasNewData() const { return used() > 0 ? 1 : 0; }
    void clear() { read_.store(write_.load(std::memory_order_acquire), std::memory_order_release); }

private:
    std::array<uint8_t, N> bytes_{};
    std::atomic<int> write_{0};
    std::atomic<int> read_{0};
};

// Slots of a frame queue that can still take a frame.
template <typename Q>
int freeSlots(const Q &q) {
    return (Q::kSlots - 1) - (q.writeIndex() - q.readIndex() + Q::kSlots) % Q::kSlots;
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

}  // namespace iecm
