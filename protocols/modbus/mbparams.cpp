// Lookups in the Modbus libraries' parameter tables and the text helpers of their setters.
#include "mbparams.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace velmora::modbus {

// Searches the tables linearly, so row order sets the reported index and the first matching name
// wins. setParam hands the text to the row's setter, which may use pickName and copyText to read
// it; its 0 means that a row was found, not that the value was accepted.
int paramName(const Param *table, int count, int index, char *dst) {
    if (!dst)
        return -1;
    if (index < 0 || index >= count) {
        dst[0] = '\0';
        return -1;
    }
    std::strcpy(dst, table[index].name);
    return 0;
}

int setParam(const Param *table, int count, const char *name, const char *value) {
    if (!name)
        return -1;
    const char *v = value ? value : "";
    for (int i = 0; i < count; ++i) {
        const Param &p = table[i];
        if ((p.exactCase ? std::strcmp(name, p.name) : strcasecmp(name, p.name)) == 0) {
            p.set(v);
            return 0;
        }
    }
    return -1;
}

int pickName(const char *v, const char *const *names, int count, int first, int fallback) {
    for (int i = 0; i < count; ++i)
        if (strcasecmp(v, names[i]) == 0)
            return first + i;
    return fallback;
}

// Cuts a long text to size - 1 characters and terminates it.
void copyText(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

}  // namespace velmora::modbus
