// Lua bridge: the kernel's one Lua 5.2 state, the chunks loaded into it and the call of a Lua
// block with string-keyed argument and result tables.
#pragma once

#include "velmora/fbvalue.h"

// Makes a new state with the standard libraries (closing the previous one) and forgets the
// loaded chunks. 0, or 1 when no state can be made.
int qorLuaInit();
// Loads and runs the chunk at path once (its globals are the block functions). 0 when loaded or
// already loaded into this state; otherwise the load status (1 without a state).
int qorLuaLoadLib(const char *path);
// Calls the global function name with the context and input records as a table of strings and
// stores the result table's string keys "1".."outNum" in out. An output whose key is missing or
// has no text form keeps the value out already holds. 0 on success, 1 when the call failed.
int qorLuaRunFB(FBGroupEntry *entry, const char *name, FBValue *ctx, FBValue *out, int inNum, int outNum);
