// Lua bridge: the kernel's one Lua 5.2 state, the chunks loaded into it and the call of a Lua
// block. Every step that can raise a Lua error runs inside a protected call, so no result of a
// chunk can abort the runtime.
#include "qorLua.h"

#include "qorDebug.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>

#include <lua.hpp>

namespace {

constexpr int kLuaChunkCapacity = 256;  // chunk paths loaded into one state

lua_State *L = nullptr;
std::array<std::string, kLuaChunkCapacity> LuaFBGroupA;
int LuaFBGroupA_Size = 0;

int openLibraries(lua_State *s) {
    luaL_openlibs(s);
    return 0;
}

struct BlockCall {
    const char *name;
    const FBValue *ctx;
    FBValue *out;
    int inNum;
    int outNum;
};

void setKey(lua_State *s, int key, const char *value) {
    char k[16];
    std::snprintf(k, sizeof k, "%d", key);
    lua_pushstring(s, value);
    lua_setfield(s, -2, k);
}

// The block call itself, run under lua_pcall: argument table, call, result table.
int callBlock(lua_State *s) {
    auto *c = static_cast<BlockCall *>(lua_touserdata(s, 1));
    lua_settop(s, 0);
    lua_getglobal(s, c->name);
    lua_createtable(s, 0, kFBContextRecords + c->inNum);
    // Directory texts carry a trailing "//" for the chunk to append file names to.
    static constexpr bool kIsDirectory[kFBContextRecords] = {true, false, false, true, true};
    for (int r = 0; r < kFBContextRecords; ++r) {
        lua_pushfstring(s, kIsDirectory[r] ? "%s//" : "%s", c->ctx[r].text);
        char k[16];
        std::snprintf(k, sizeof k, "%d", r + 1);
        lua_setfield(s, -2, k);
    }
    for (int j = 0; j < c->inNum; ++j) {
        char number[400];  // "%f" of the largest double takes 316 characters
        std::snprintf(number, sizeof number, "%f", c->ctx[kFBContextRecords + j].value);
        setKey(s, kFBContextRecords + 1 + j, number);
    }
    lua_call(s, 1, 1);
    if (!lua_istable(s, -1))
        return 0;
    for (int k = 1; k <= c->outNum; ++k) {
        char key[16];
        std::snprintf(key, sizeof key, "%d", k);
        lua_pushstring(s, key);
        lua_rawget(s, -2);  // no metamethod of the result can run here
        const int type = lua_type(s, -1);
        if (type == LUA_TSTRING || type == LUA_TNUMBER)
            c->out[k - 1].value = std::atof(lua_tostring(s, -1));
        lua_pop(s, 1);
    }
    return 0;
}

}  // namespace

int qorLuaInit() {
    if (L)
        lua_close(L);
    LuaFBGroupA_Size = 0;
    L = luaL_newstate();
    if (!L)
        return 1;
    lua_pushcfunction(L, openLibraries);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        lua_close(L);
        L = nullptr;
        return 1;
    }
    lua_gc(L, LUA_GCRESTART, 0);
    return 0;
}

int qorLuaLoadLib(const char *path) {
    for (int i = 0; i < LuaFBGroupA_Size; ++i)
        if (strcasecmp(LuaFBGroupA[i].c_str(), path) == 0)
            return 0;
    if (!L)
        return 1;
    if (LuaFBGroupA_Size >= kLuaChunkCapacity) {
        std::printf("\n Too many Lua chunks (%d): %s is not loaded", kLuaChunkCapacity, path);
        return -1;
    }
    const int status = luaL_loadfile(L, path);
    if (status != LUA_OK) {
        lua_pop(L, 1);
        return status;
    }
    // Running the chunk defines its block functions; a failure here shows at their calls.
    if (lua_pcall(L, 0, 0, 0) != LUA_OK)
        lua_pop(L, 1);
    LuaFBGroupA[LuaFBGroupA_Size++] = path;
    return status;
}

int qorLuaRunFB(FBGroupEntry *, const char *name, FBValue *ctx, FBValue *out, int inNum, int outNum) {
    if (!L)
        return 1;
    BlockCall call{name, ctx, out, inNum, outNum};
    const int top = lua_gettop(L);
    lua_pushcfunction(L, callBlock);
    lua_pushlightuserdata(L, &call);
    const int status = lua_pcall(L, 1, 0, 0);
    if (status != LUA_OK) {
        dnpdebug("TmpLuaCallStatus", status);
        const char *message = lua_tostring(L, -1);
        std::printf("\n %s", message ? message : "(error object is not a string)");
    }
    lua_settop(L, top);
    return status == LUA_OK ? 0 : 1;
}
