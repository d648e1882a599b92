// Type maps of the driver bindings: the Type text of a configured tag, block, device or slot
// turned into the code its library expects, and whether the kernel writes such tags every scan.
#pragma once

struct TypeMapRow {
    const char *text;
    int code;
    bool written;  // tags of this code get output flag 1
};

enum class TypeCase { Exact, Any };

struct TypeMap {
    const TypeMapRow *rows;
    int count;
    TypeCase match;
};

// The row of text, or nullptr when the map has none (code 0, read only).
const TypeMapRow *typeMapFind(const TypeMap &map, const char *text);
int typeMapCode(const TypeMap &map, const char *text);
// Output flag of a code: 1 when a row with that code is marked written.
int typeMapWritten(const TypeMap &map, int code);
// Output flag of a text: 1 when its row is marked written.
int typeMapTextWritten(const TypeMap &map, const char *text);

extern const TypeMap kDnpmTypes;      // GetdnpmType
extern const TypeMap kDnpsTypes;      // GetdnpsType
extern const TypeMap kBlvTypes;       // GetblvType
extern const TypeMap kIec8705sTypes;  // Getiec8705sType
extern const TypeMap kIec101mTypes;   // Getiec101mType (both IEC master libraries)
extern const TypeMap kMsTypes;        // GetmsType
extern const TypeMap kMmBlockTypes;   // block codes of mm_init_blocks
extern const TypeMap kMmWrittenBlocks;  // GetBlockType: output flag of a Modbus master tag by its block
extern const TypeMap kOpcuaTypes;     // MapTagType
extern const TypeMap kS7Types;        // Gets7Type
extern const TypeMap kAdam4kTypes;    // Getadam4kType
extern const TypeMap kHvqTypes;       // HVQClient reader map
extern const TypeMap kLocalioTypes;   // GetlocalioType (generic local I/O)
// Kinds that pass the Type text itself: only which texts are written.
extern const TypeMap kWqtWritten;
extern const TypeMap kNwfSoaWritten;

int GetdnpmType(const char *text);
int GetdnpsType(const char *text);
int GetblvType(const char *text);
int Getiec8705sType(const char *text);
int Getiec101mType(const char *text);
int GetmsType(const char *text);
int MapTagType(const char *text);
int Gets7Type(const char *text);
int Getadam4kType(const char *text);
int GetlocalioType(const char *text);
// Output flag of a Modbus master tag whose block has the type text blockType.
int GetBlockType(const char *blockType);
