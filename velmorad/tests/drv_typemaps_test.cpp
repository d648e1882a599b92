// Type maps of the driver kinds: codes and output flags by Type text, exact and any-case rules.
#include "drv_typemaps.h"

#include <gtest/gtest.h>

namespace {

// Expected result of looking up one text in one table; map only labels the row in failure
// messages.
struct MapCase {
    const char *map;
    const TypeMap *table;
    const char *text;
    int code;
    int written;
};

// The same text can differ by kind, so codes must not be carried from one table to another: sys is
// 10 for dnpm, 15 for iecs and 17 for ms. Direction differs too, as bob is written for dnpm but
// not for dnps. An unknown text gives code 0 and is not written. The opcua and hvq tables need the
// exact spelling, so di and ai give 0 there.
const MapCase kCases[] = {
    {"dnpm", &kDnpmTypes, "di", 1, 0},      {"dnpm", &kDnpmTypes, "BOB", 3, 1},
    {"dnpm", &kDnpmTypes, "bo", 2, 0},      {"dnpm", &kDnpmTypes, "dobs", 30, 1},
    {"dnpm", &kDnpmTypes, "sys", 10, 1},    {"dnpm", &kDnpmTypes, "xyz", 0, 0},
    {"dnps", &kDnpsTypes, "DI", 1, 1},      {"dnps", &kDnpsTypes, "dos", 14, 1},
    {"dnps", &kDnpsTypes, "bob", 3, 0},     {"dnps", &kDnpsTypes, "fis", 19, 1},
    {"dnps", &kDnpsTypes, "aos", 17, 1},    {"dnps", &kDnpsTypes, "dobs", 0, 0},
    {"dnps", &kDnpsTypes, "sys", 10, 0},    {"dnps", &kDnpsTypes, "", 0, 0},
    {"blv", &kBlvTypes, "Cnt", 4, 1},       {"blv", &kBlvTypes, "aob", 7, 0},
    {"iecs", &kIec8705sTypes, "dpi", 8, 1}, {"iecs", &kIec8705sTypes, "DPO", 9, 0},
    {"iecs", &kIec8705sTypes, "sys", 15, 0}, {"iecs", &kIec8705sTypes, "cnts", 12, 1},
    {"iecm", &kIec101mTypes, "los", 21, 1}, {"iecm", &kIec101mTypes, "SYS", 1, 1},
    {"ms", &kMsTypes, "ai", 3, 1},          {"ms", &kMsTypes, "AO", 4, 0},
    {"ms", &kMsTypes, "suinti", 15, 1},     {"ms", &kMsTypes, "sys", 17, 0},
    {"mm blocks", &kMmBlockTypes, "BOS", 1, 0}, {"mm blocks", &kMmBlockTypes, "SYS", 100, 0},
    {"mm blocks", &kMmBlockTypes, "do", 0, 0},  {"mm blocks", &kMmBlockTypes, "SLOS", 18, 0},
    {"opcua", &kOpcuaTypes, "DI", 1, 1},    {"opcua", &kOpcuaTypes, "di", 0, 0},
    {"opcua", &kOpcuaTypes, "DBO", 110, 0}, {"s7", &kS7Types, "MBW", 8, 1},
    {"hvq", &kHvqTypes, "SYS", 10, 1},      {"hvq", &kHvqTypes, "ai", 0, 0},
};

TEST(DrvTypeMaps, CodesAndOutputFlags) {
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.map) + " " + c.text);
        EXPECT_EQ(typeMapCode(*c.table, c.text), c.code);
        EXPECT_EQ(typeMapTextWritten(*c.table, c.text), c.written);
    }
}

// Walks the table itself, so a row added later with code 12 fails here even if no case above uses
// its text.
TEST(DrvTypeMaps, NoDnpsTextGivesTheFloatCommandTarget) {
    for (int i = 0; i < kDnpsTypes.count; ++i)
        EXPECT_NE(kDnpsTypes.rows[i].code, 12) << kDnpsTypes.rows[i].text;
}

// GetBlockType returns the output flag despite its name. The flag does not follow from
// kMmBlockTypes, where BOS has flag 0 while it is 1 here. Spelling is exact, so ao gives 0.
TEST(DrvTypeMaps, ModbusMasterBlockOutputFlags) {
    struct {
        const char *type;
        int written;
    } cases[] = {{"AO", 1}, {"DO", 1}, {"BO", 1}, {"AOS", 1}, {"BOS", 1}, {"SYS", 1}, {"FOB", 1}, {"DOS", 0},
                 {"FOS", 0}, {"SLOS", 0}, {"DOB", 0}, {"AI", 0}, {"ao", 0}, {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(GetBlockType(c.type), c.written) << c.type;
}

// Ordinary types match in all capitals or all small letters, so Di and Cnt give 0. Only SYS
// matches in mixed case.
TEST(DrvTypeMaps, LocalIoExactSpellingsAndAnyCaseSys) {
    struct {
        const char *text;
        int code;
    } cases[] = {{"DI", 1}, {"di", 1}, {"Di", 0}, {"ao", 4}, {"CNT", 5}, {"Cnt", 0}, {"sYs", 10}, {"x", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(GetlocalioType(c.text), c.code) << c.text;
    // Unlike typeMapTextWritten, this lookup goes by code: 2 is written and 3 is not.
    EXPECT_EQ(typeMapWritten(kLocalioTypes, 2), 1);
    EXPECT_EQ(typeMapWritten(kLocalioTypes, 3), 0);
}

TEST(DrvTypeMaps, TextKindsWriteOnlyTheirInputs) {
    for (const char *t : {"DI", "FI", "LI", "ULI", "AI", "SYS"})
        EXPECT_EQ(typeMapTextWritten(kWqtWritten, t), 1) << t;
    for (const char *t : {"DO", "AO", "di", ""})
        EXPECT_EQ(typeMapTextWritten(kWqtWritten, t), 0) << t;
    // FI separates the two tables: it is written for WQT but not for NWF and SOA.
    EXPECT_EQ(typeMapTextWritten(kNwfSoaWritten, "FI"), 0);
    EXPECT_EQ(typeMapTextWritten(kNwfSoaWritten, "SYS"), 1);
}

}  // namespace
