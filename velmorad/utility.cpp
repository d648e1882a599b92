// Program directory from /proc/self/exe.
#include "utility.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Cuts the program's name off its path to get its directory, and works out the scan time reported
// to the monitor. A path without a slash, or with its only slash in front, is refused.
bool executable_directory_of(const char *exe, char *dir, size_t size) {
    const char *slash = std::strrchr(exe, '/');
    if (!slash || slash == exe)
        return false;
    const size_t len = static_cast<size_t>(slash - exe);
    if (len >= size)
        return false;
    std::memcpy(dir, exe, len);
    dir[len] = '\0';
    return true;
}

void get_self_executable_directory(char *dir) {
    char exe[kExePathSize];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminator and cuts silently, so a completely filled buffer counts as
    // failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof exe - 1)
        std::abort();
    exe[n] = '\0';
    if (!executable_directory_of(exe, dir, kExePathSize))
        std::abort();
}

int scanTimeReportMs(int now, int t0, uint32_t lockMs, uint32_t updateMs) {
    // Unsigned, so a clock step that makes a part huge or negative cannot overflow.
    const uint32_t work = static_cast<uint32_t>(now) - static_cast<uint32_t>(t0) - lockMs - updateMs;
    // Read as signed, 0xFFFFFFF6 is -10 and becomes 0.
    return std::max(static_cast<int>(static_cast<int32_t>(work)), 0);
}
