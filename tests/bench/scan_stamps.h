// The file through which the Stamp test block hands its call times to the scan period benchmark:
// a count and one CLOCK_MONOTONIC time per call, written by the block while the runtime runs and
// read by the benchmark through a shared mapping of the same file.
#pragma once

#include <atomic>
#include <cstdint>

namespace scanstamps {

// Calls kept per file: over a minute of scans at 1 ms, more than one benchmark run takes.
constexpr int kCapacity = 1 << 16;

struct File {
    std::atomic<uint64_t> count;  // stamps written; each is complete before the count covers it
    uint64_t reserved;
    int64_t ns[kCapacity];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the count crosses processes");

// The stamp file of a block: "<RAM-disk directory>/<StaticTagID>.stamps".
constexpr const char *kSuffix = ".stamps";

}  // namespace scanstamps
