// The program directory and the kernel's clock.
#pragma once

#include "qortime.h"

#include <cstddef>
#include <cstdint>

constexpr size_t kExePathSize = 1024;  // room for any directory /proc/self/exe can name

// Copies the directory of the running program (without the trailing '/') into dir, which holds
// kExePathSize bytes. Aborts when the link cannot be read or the program sits in "/".
void get_self_executable_directory(char *dir);
// The same rule on a given program path; false where the kernel would abort.
bool executable_directory_of(const char *exe, char *dir, size_t size);

// The scan time reported to the logic monitor: now - t0 less the monitor's lock and update time
// of the scan, in 32-bit wrap-around arithmetic like every difference of qorgetTime readings,
// never below 0.
int scanTimeReportMs(int now, int t0, uint32_t lockMs, uint32_t updateMs);
