// Reading of driver parameter texts shared by the DNP3 master and outstation: numbers that
// saturate instead of overflowing, bounded text copies and the name -> setter table entry.
#pragma once

#include <cstddef>
#include <cstdio>

namespace dnp3 {

// atoi that saturates at the int range; null or text that is not a number gives 0.
int ParamInt(const char *text);

// Copies text (null as empty) into a fixed field, cut to fit and always terminated.
template <size_t N>
void ParamText(char (&field)[N], const char *text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

// One parameter a driver accepts by name.
struct Param {
    const char *name;
    void (*set)(const char *value);
};

}  // namespace dnp3
