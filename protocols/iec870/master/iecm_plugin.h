// Plug-in pieces shared by the IEC 104 and IEC 101 masters, written once over each library's
// own tables and device record: handing out a name of a parameter table, finding a tag by its
// type and IOA, writing a system tag, reading a tag's value and starting the worker thread.
// Header-only, so every library keeps its own copy and its own state.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

namespace iecm {

// Copies the name of entry i of a parameter table into dst; -1 when i is outside the table or
// dst is missing. name(entry) gives the text of an entry.
template <class T, std::size_t N, class Name>
int copyTableName(const std::array<T, N> &table, int i, char *dst, Name name) {
    if (i < 0 || i >= static_cast<int>(N) || !dst)
        return -1;
    std::strcpy(dst, name(table[static_cast<std::size_t>(i)]));
    return 0;
}

template <std::size_t N>
int copyTableName(const std::array<const char *, N> &names, int i, char *dst) {
    return copyTableName(names, i, dst, [](const char *n) { return n; });
}

// The first of the device's tags with this type and IOA, or -1.
template <class Device>
int findTag(const Device &d, int type, int ioa) {
    const int n = d.tagCount;
    for (int i = 0; i < n; ++i)
        if (d.tags[i].type == type && d.tags[i].ioa == ioa)
            return i;
    return -1;
}

// Writes value into the device's tag that stands for system tag ioa, if one was added.
template <class Device>
void writeSystemTag(Device &d, int ioa, double value) {
    const int h = d.systemTags[ioa];
    if (h >= 0 && h < d.tagCount)
        d.tags[h].value = value;
}

// The value of tag handle of the device's table into *value; -1 when the handle is outside
// the table or value is missing.
template <class Device>
int readTagValue(const Device &d, int handle, double *value) {
    if (handle < 0 || handle >= static_cast<int>(sizeof d.tags / sizeof d.tags[0]) || !value)
        return -1;
    *value = d.tags[handle].value;
    return 0;
}

// Starts the detached worker thread proc once: a later call, while started is set, starts
// nothing. started is cleared again when the thread could not be created.
inline void startWorkerOnce(std::atomic<bool> &started, std::atomic<int> &runFlag, void *(*proc)(void *)) {
    if (started.exchange(true))
        return;
    runFlag = 1;
    pthread_t th;
    if (pthread_create(&th, nullptr, proc, nullptr) == 0)
        pthread_detach(th);
    else
        started = false;
}

}  // namespace iecm
