// Parameter tables of the Modbus libraries: each row a name, in the order the library reports
// it, and the setter that reads the value text; the lookups behind qorGetParamName and
// qorSetParamValueByName, and the text helpers the setters share.
#pragma once

#include <cstddef>

namespace velmora::modbus {

struct Param {
    const char *name;
    void (*set)(const char *value);
    bool exactCase = false;  // the name must match with its case
};

// Copies the name of row index into dst: 0, or -1 (dst emptied) outside the table.
int paramName(const Param *table, int count, int index, char *dst);
// Runs the setter of the row named name (ignoring case unless the row says otherwise) with
// value (NULL reads as ""): 0, or -1 when no row has that name.
int setParam(const Param *table, int count, const char *name, const char *value);
// first + the position of v among names (compared ignoring case), or fallback when none matches.
int pickName(const char *v, const char *const *names, int count, int first, int fallback);
// Bounded copy of a text; NULL reads as "".
void copyText(char *dst, size_t size, const char *src);

}  // namespace velmora::modbus
