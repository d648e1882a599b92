// Code tables of the driver kinds. Each library numbers its point kinds its own way, so each kind
// has its own table; a text in no row maps to code 0 and is read only.
#include "drv_typemaps.h"

#include <cstring>
#include <strings.h>

namespace {

template <int N>
constexpr TypeMap makeMap(const TypeMapRow (&rows)[N], TypeCase match) {
    return TypeMap{rows, N, match};
}

constexpr TypeMapRow kDnpmRows[] = {
    {"bi", 1, false},   {"di", 1, false},   {"bo", 2, false},  {"do", 2, false},   {"bob", 3, true},
    {"dob", 3, true},   {"cnt", 4, false},  {"ai", 5, false},  {"ao", 6, false},   {"aob", 7, true},
    {"fi", 8, false},   {"dpi", 9, false},  {"sys", 10, true}, {"dis", 11, false}, {"dos", 12, false},
    {"cnts", 14, false}, {"ais", 15, false}, {"aos", 16, false}, {"fis", 17, false}, {"dpis", 18, false},
    {"dobs", 30, true},
};

// "aos" has no status kind in the outstation; it gets 17, a code no other text uses, and stays
// written. "dobs" gets 0 and stays read only. Code 12 (float command target) gets no text.
constexpr TypeMapRow kDnpsRows[] = {
    {"bi", 1, true},    {"di", 1, true},    {"bo", 2, true},    {"do", 2, true},    {"bob", 3, false},
    {"dob", 3, false},  {"cnt", 4, true},   {"ai", 5, true},    {"ao", 6, true},    {"aob", 7, false},
    {"fi", 8, true},    {"dpi", 9, true},   {"sys", 10, false}, {"dis", 13, true},  {"dos", 14, true},
    {"cnts", 15, true}, {"ais", 16, true},  {"dpis", 18, true}, {"fis", 19, true},  {"aos", 17, true},
    {"dobs", 0, false},
};

constexpr TypeMapRow kBlvRows[] = {
    {"bi", 1, true},  {"di", 1, true}, {"bo", 2, true},   {"do", 2, true},  {"bob", 3, false},
    {"dob", 3, false}, {"cnt", 4, true}, {"ai", 5, true},  {"ao", 6, true},  {"aob", 7, false},
    {"fi", 8, true},  {"dpi", 9, true}, {"sys", 10, false},
};

constexpr TypeMapRow kIec8705sRows[] = {
    {"di", 1, true},    {"do", 2, false},   {"ai", 3, true},    {"ao", 4, false},  {"cnt", 5, true},
    {"fi", 6, true},    {"fo", 7, false},   {"dpi", 8, true},   {"dpo", 9, false}, {"dis", 10, true},
    {"ais", 11, true},  {"cnts", 12, true}, {"fis", 13, true},  {"dpis", 14, true}, {"sys", 15, false},
};

// Every tag of an IEC master is written, whatever its code.
constexpr TypeMapRow kIec101mRows[] = {
    {"sys", 1, true},  {"di", 2, true},   {"ai", 3, true},   {"fi", 4, true},   {"dpi", 5, true},
    {"li", 6, true},   {"cnt", 7, true},  {"do", 8, true},   {"ao", 9, true},   {"fo", 10, true},
    {"lo", 11, true},  {"dis", 12, true}, {"ais", 13, true}, {"fis", 14, true}, {"dpis", 15, true},
    {"lis", 16, true}, {"cnts", 17, true}, {"dos", 18, true}, {"aos", 19, true}, {"fos", 20, true},
    {"los", 21, true},
};

// Odd codes are served to a Modbus master (written by the kernel), even ones written by it.
constexpr TypeMapRow kMsRows[] = {
    {"di", 1, true},     {"do", 2, false},     {"ai", 3, true},      {"ao", 4, false},
    {"fi", 5, true},     {"fo", 6, false},     {"inti", 7, true},    {"into", 8, false},
    {"uinti", 9, true},  {"uinto", 10, false}, {"sfi", 11, true},    {"sfo", 12, false},
    {"sinti", 13, true}, {"sinto", 14, false}, {"suinti", 15, true}, {"suinto", 16, false},
    {"sys", 17, false},
};

constexpr TypeMapRow kMmBlockRows[] = {
    {"DOS", 1, false}, {"BOS", 1, false}, {"DI", 2, false},   {"BI", 2, false},   {"AOS", 3, false},
    {"AI", 4, false},  {"DO", 5, false},  {"BO", 5, false},   {"AO", 6, false},   {"FI", 7, false},
    {"LI", 8, false},  {"SFI", 9, false}, {"SLI", 10, false}, {"FO", 11, false},  {"LO", 12, false},
    {"SFO", 13, false}, {"SLO", 14, false}, {"FOS", 15, false}, {"LOS", 16, false}, {"SFOS", 17, false},
    {"SLOS", 18, false}, {"SYS", 100, false},
};

// Block texts whose tags are written. "BO" writes coils with the same code as "DO", so it is
// written like "DO"; a write block that is never written would be of no use.
constexpr TypeMapRow kMmWrittenRows[] = {
    {"AO", 1, true},  {"FO", 1, true},  {"SFO", 1, true}, {"LO", 1, true},  {"SLO", 1, true},
    {"DO", 1, true},  {"BO", 1, true},  {"AOS", 1, true}, {"BOS", 1, true}, {"AOB", 1, true},
    {"LOB", 1, true}, {"FOB", 1, true}, {"SYS", 1, true},
};

constexpr TypeMapRow kOpcuaRows[] = {
    {"DI", 1, true},    {"AI", 4, true},   {"UAI", 5, true},  {"LI", 6, true},  {"ULI", 7, true},
    {"FI", 10, true},   {"DBI", 11, true}, {"DO", 20, false}, {"AO", 40, false}, {"FO", 100, false},
    {"DBO", 110, false}, {"SYS", 200, false},
};

constexpr TypeMapRow kS7Rows[] = {
    {"sys", 1, false}, {"dbr", 2, false}, {"dbw", 3, true}, {"pi", 4, false},
    {"pow", 5, true},  {"por", 6, false}, {"mbr", 7, false}, {"mbw", 8, true},
};

// Tags of every device type but these two are written; the binding checks the code against 0.
constexpr TypeMapRow kAdam4kRows[] = {{"adam4018", 1, false}, {"adam4017", 2, false}};

constexpr TypeMapRow kHvqRows[] = {
    {"DI", 1, true}, {"DO", 2, false}, {"AI", 3, true}, {"AO", 4, false}, {"SYS", 10, true},
};

// Both spellings are exact; "SYS" is matched in any case by GetlocalioType itself.
constexpr TypeMapRow kLocalioRows[] = {
    {"DI", 1, false}, {"di", 1, false}, {"DO", 2, true},  {"do", 2, true},  {"AI", 3, false},
    {"ai", 3, false}, {"AO", 4, true},  {"ao", 4, true},  {"CNT", 5, false}, {"cnt", 5, false},
    {"SYS", 10, true},
};

constexpr TypeMapRow kWqtRows[] = {
    {"DI", 1, true}, {"FI", 1, true}, {"LI", 1, true}, {"ULI", 1, true}, {"AI", 1, true}, {"SYS", 1, true},
};

constexpr TypeMapRow kNwfSoaRows[] = {{"DI", 1, true}, {"AI", 1, true}, {"SYS", 1, true}};

bool sameText(const char *a, const char *b, TypeCase match) {
    return match == TypeCase::Exact ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

}  // namespace

const TypeMap kDnpmTypes = makeMap(kDnpmRows, TypeCase::Any);
const TypeMap kDnpsTypes = makeMap(kDnpsRows, TypeCase::Any);
const TypeMap kBlvTypes = makeMap(kBlvRows, TypeCase::Any);
const TypeMap kIec8705sTypes = makeMap(kIec8705sRows, TypeCase::Any);
const TypeMap kIec101mTypes = makeMap(kIec101mRows, TypeCase::Any);
const TypeMap kMsTypes = makeMap(kMsRows, TypeCase::Any);
const TypeMap kMmBlockTypes = makeMap(kMmBlockRows, TypeCase::Exact);
const TypeMap kMmWrittenBlocks = makeMap(kMmWrittenRows, TypeCase::Exact);
const TypeMap kOpcuaTypes = makeMap(kOpcuaRows, TypeCase::Exact);
const TypeMap kS7Types = makeMap(kS7Rows, TypeCase::Any);
const TypeMap kAdam4kTypes = makeMap(kAdam4kRows, TypeCase::Any);
const TypeMap kHvqTypes = makeMap(kHvqRows, TypeCase::Exact);
const TypeMap kLocalioTypes = makeMap(kLocalioRows, TypeCase::Exact);
const TypeMap kWqtWritten = makeMap(kWqtRows, TypeCase::Exact);
const TypeMap kNwfSoaWritten = makeMap(kNwfSoaRows, TypeCase::Exact);

const TypeMapRow *typeMapFind(const TypeMap &map, const char *text) {
    if (!text)
        return nullptr;
    for (int i = 0; i < map.count; ++i)
        if (sameText(map.rows[i].text, text, map.match))
            return &map.rows[i];
    return nullptr;
}

int typeMapCode(const TypeMap &map, const char *text) {
    const TypeMapRow *row = typeMapFind(map, text);
    return row ? row->code : 0;
}

int typeMapWritten(const TypeMap &map, int code) {
    for (int i = 0; i < map.count; ++i)
        if (map.rows[i].code == code && map.rows[i].written)
            return 1;
    return 0;
}

int typeMapTextWritten(const TypeMap &map, const char *text) {
    const TypeMapRow *row = typeMapFind(map, text);
    return row && row->written ? 1 : 0;
}

int GetdnpmType(const char *text) { return typeMapCode(kDnpmTypes, text); }
int GetdnpsType(const char *text) { return typeMapCode(kDnpsTypes, text); }
int GetblvType(const char *text) { return typeMapCode(kBlvTypes, text); }
int Getiec8705sType(const char *text) { return typeMapCode(kIec8705sTypes, text); }
int Getiec101mType(const char *text) { return typeMapCode(kIec101mTypes, text); }
int GetmsType(const char *text) { return typeMapCode(kMsTypes, text); }
int MapTagType(const char *text) { return typeMapCode(kOpcuaTypes, text); }
int Gets7Type(const char *text) { return typeMapCode(kS7Types, text); }
int Getadam4kType(const char *text) { return typeMapCode(kAdam4kTypes, text); }

int GetlocalioType(const char *text) {
    if (text && strcasecmp(text, "SYS") == 0)
        return 10;
    return typeMapCode(kLocalioTypes, text);
}

int GetBlockType(const char *blockType) { return typeMapFind(kMmWrittenBlocks, blockType) ? 1 : 0; }
