// Fixed system paths ("/home/qorLX/logic.cfg", "/mnt/ramdisk", "/dev/ttyS0", ...) placed below
// the optional root directory named by VELMORA_ROOT; unset or empty, they are the real paths.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// Writes root + fixed into out. Returns 0, or -1 (out holds the empty text) when it does not fit.
int systemPath(char *out, size_t size, const char *fixed);
std::string systemPath(const char *fixed);

// True when name is usable as one path element: not empty, no '/', not "." or "..".
bool isSafePathName(const char *name);

}  // namespace velmora
