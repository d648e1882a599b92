// Fixed rings through which the layers inside one driver library hand frames and bytes to each
// other: FrameQueue (N slots of up to M bytes), ByteRing (N raw bytes) and RecordRing (N typed
// records). One writer thread,
// one reader thread; the indices are atomics so the reader sees a slot only once it is written.
// A full ring refuses the newest entry; it never overwrites unread data or reads as empty.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace velmora {

namespace ringdetail {

// The write and read indices of a ring: the writer publishes with release, the reader sees a
// slot or byte only once it is written (acquire). Empty when they are equal.
class Indices {
public:
    int hasNewData() const {
        return read_.load(std::memory_order_acquire) != write_.load(std::memory_order_acquire) ? 1 : 0;
    }
    int writeIndex() const { return write_.load(std::memory_order_acquire); }
    int readIndex() const { return read_.load(std::memory_order_acquire); }

protected:
    std::atomic<int> write_{0};
    std::atomic<int> read_{0};
};

}  // namespace ringdetail

// ZeroTerminate: store a zero byte after each frame (every ring but DLL2Phy), so a slot holds
// at most M - 1 data bytes; without it, M.
template <int N, int M, bool ZeroTerminate = true>
class FrameQueue : public ringdetail::Indices {
    static_assert(N >= 2 && M >= 1, "a ring needs two slots and room for one byte");

public:
    static constexpr int kSlots = N;
    static constexpr int kMaxFrame = ZeroTerminate ? M - 1 : M;

    // Queues one frame; returns the new write index, or -1 when the ring is full or the frame
    // does not fit a slot. A length of 0 or less queues an empty frame.
    int insert(const void *data, int len) {
        if (len > kMaxFrame)
            return -1;
        if (len < 0)
            len = 0;
        const int w = write_.load(std::memory_order_relaxed);
        const int next = (w + 1) % N;
        if (next == read_.load(std::memory_order_acquire))
            return -1;
        Slot &slot = slots_[w];
        if (len > 0)
            std::memcpy(slot.data, data, static_cast<size_t>(len));
        if (ZeroTerminate)
            slot.data[len] = 0;
        slot.len = len;
        write_.store(next, std::memory_order_release);
        return next;
    }

    // Takes the oldest frame into out (room for M + 1 bytes) and its length into *outLen.
    // Returns the new read index, or -1 (and a length of 0) when nothing waits.
    int read(void *out, int *outLen) {
        const int r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) {
            if (outLen)
                *outLen = 0;
            return -1;
        }
        const Slot &slot = slots_[r];
        auto *dst = static_cast<unsigned char *>(out);
        if (slot.len > 0)
            std::memcpy(dst, slot.data, static_cast<size_t>(slot.len));
        if (ZeroTerminate)
            dst[slot.len] = 0;
        if (outLen)
            *outLen = slot.len;
        const int next = (r + 1) % N;
        read_.store(next, std::memory_order_release);
        return next;
    }

private:
    struct Slot {
        int32_t len;
        unsigned char data[M];
    };
    std::array<Slot, N> slots_{};
};

template <int N>
class ByteRing : public ringdetail::Indices {
    static_assert(N >= 2, "a ring needs two bytes");

public:
    static constexpr int kCapacity = N - 1;

    // Appends all len bytes, or none (-1) when they do not all fit. Returns the new write index.
    int insert(const void *data, int len) {
        const int w = write_.load(std::memory_order_relaxed);
        if (len <= 0)
            return w;
        if (len > freeSpace())
            return -1;
        const auto *src = static_cast<const unsigned char *>(data);
        int pos = w;
        for (int i = 0; i < len; ++i) {
            bytes_[pos] = src[i];
            pos = (pos + 1) % N;
        }
        write_.store(pos, std::memory_order_release);
        return pos;
    }

    // Moves every waiting byte into out (room for N - 1 bytes); returns the new read index.
    int read(void *out, int *outCount) {
        int r = read_.load(std::memory_order_relaxed);
        const int w = write_.load(std::memory_order_acquire);
        auto *dst = static_cast<unsigned char *>(out);
        int n = 0;
        while (r != w) {
            dst[n++] = bytes_[r];
            r = (r + 1) % N;
        }
        read_.store(r, std::memory_order_release);
        if (outCount)
            *outCount = n;
        return r;
    }

    // Takes the oldest byte, for readers that frame byte by byte and leave the rest waiting;
    // false when none waits.
    bool readByte(uint8_t *out) {
        const int r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return false;
        *out = bytes_[r];
        read_.store((r + 1) % N, std::memory_order_release);
        return true;
    }

    int used() const {
        return (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire) + N) % N;
    }
    int freeSpace() const { return kCapacity - used(); }
    // Discards every waiting byte (the reader's side).
    void clear() { read_.store(write_.load(std::memory_order_acquire), std::memory_order_release); }

private:
    std::array<unsigned char, N> bytes_{};
};

// A ring of N records of type T (N - 1 waiting at most), for layers that hand over structured
// entries rather than bytes.
template <typename T, int N>
class RecordRing : public ringdetail::Indices {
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

private:
    std::array<T, N> slots_{};
};

}  // namespace velmora

// One definition gives a ring and its five operations, <Name>_Insert2List, <Name>_ReadFromList,
// <Name>_HasNewData, <Name>_GetCurWriteIndex and <Name>_GetCurReadIndex, all private to the file.
#define VELMORA_RING_OPERATIONS(NAME, RING)                                                        \
    [[maybe_unused]] static int NAME##_Insert2List(const void *data, int len) {                    \
        return RING.insert(data, len);                                                             \
    }                                                                                              \
    [[maybe_unused]] static int NAME##_ReadFromList(void *out, int *outLen) {                      \
        return RING.read(out, outLen);                                                             \
    }                                                                                              \
    [[maybe_unused]] static int NAME##_HasNewData() { return RING.hasNewData(); }                  \
    [[maybe_unused]] static int NAME##_GetCurWriteIndex() { return RING.writeIndex(); }            \
    [[maybe_unused]] static int NAME##_GetCurReadIndex() { return RING.readIndex(); }

#define VELMORA_FRAME_QUEUE(NAME, N, M)                                                            \
    static ::velmora::FrameQueue<N, M, true> NAME##_Ring;                                          \
    VELMORA_RING_OPERATIONS(NAME, NAME##_Ring)

// DLL2Phy keeps no zero byte after its frames.
#define VELMORA_FRAME_QUEUE_RAW(NAME, N, M)                                                        \
    static ::velmora::FrameQueue<N, M, false> NAME##_Ring;                                         \
    VELMORA_RING_OPERATIONS(NAME, NAME##_Ring)

#define VELMORA_BYTE_RING(NAME, N)                                                                 \
    static ::velmora::ByteRing<N> NAME##_Ring;                                                     \
    VELMORA_RING_OPERATIONS(NAME, NAME##_Ring)
