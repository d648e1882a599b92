// The one place where fixed system paths meet the VELMORA_ROOT directory.
#include "rootpath.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora {

// Joins the root from the environment, read anew on each call, and the fixed part. No separator is
// added, so the fixed part has to bring its own leading slash.
static const char *rootDir() {
    const char *root = std::getenv("VELMORA_ROOT");
    return root ? root : "";
}

int systemPath(char *out, size_t size, const char *fixed) {
    if (!out || size == 0)
        return -1;
    const int n = std::snprintf(out, size, "%s%s", rootDir(), fixed ? fixed : "");
    // snprintf returns the length it needed without the zero byte, so n equal to size is already
    // cut off.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

std::string systemPath(const char *fixed) { return std::string(rootDir()) + (fixed ? fixed : ""); }

bool isSafePathName(const char *name) {
    if (!name || !*name)
        return false;
    if (std::strchr(name, '/'))
        return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace velmora
