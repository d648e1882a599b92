// Saturating number reading and name look-up of the DNP3 driver parameters.
#include "dnp3_params.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace dnp3 {

int ParamInt(const char *text) {
    errno = 0;
    const long v = std::strtol(text ? text : "", nullptr, 10);
    // Where long is wider than int, 3000000000 parses intact and is cut to INT_MAX here; beyond
    // long, strtol itself saturates.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Case-sensitive; the first match wins, and the result points into table.
const Param *FindParam(const Param *table, size_t count, const char *name) {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0)
            return &table[i];
    return nullptr;
}

int ParamName(const Param *table, int listed, int index, char *name) {
    if (index < 0 || index >= listed || !name)
        return -1;
    // No size is passed, so name must have room for the whole text and its terminator.
    std::strcpy(name, table[index].name);
    return 0;
}

}  // namespace dnp3
