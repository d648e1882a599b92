// Saturating number reading of the DNP3 driver parameters.
#include "dnp3_params.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace dnp3 {

int ParamInt(const char *text) {
    errno = 0;
    const long v = std::strtol(text ? text : "", nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace dnp3
