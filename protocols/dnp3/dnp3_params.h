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

// The entry of the table named name, null when there is none.
const Param *FindParam(const Param *table, size_t count, const char *name);
// Copies the name of the listed entry index into name: 0, or -1 when index is not one of the
// first listed entries or name is null.
int ParamName(const Param *table, int listed, int index, char *name);

}  // namespace dnp3
