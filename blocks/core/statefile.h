// Retained-state files: one file per block instance on the RAM disk, a plain sequence of 96-byte
// records (a 32-byte key and a 64-byte value text), taken on every call and rewritten when the
// state changed. Each library keeps a copy of the bytes of the files it last read or wrote,
// which stands in for reading a file while the file is still that one: no change notice of its
// directory read since the instance's last call names it (notices are read once per scan), or,
// without notices, it keeps its device, inode, size and modification time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "blockcore.h"

namespace velmora::blocks {

enum class KeyKind : uint8_t {
    Int,   // "%d": flags, counts, previous inputs, states
    Time,  // "%lu": unsigned 32-bit times
    Real,  // "%f": a held double
};

struct StateKey {
    const char *name;
    KeyKind kind;
};

// Zero when value-initialised ({}), as loadState gives every key before it reads the file.
struct StateValue {
    int32_t i;
    uint32_t t;
    double r;
    bool present;  // the file held a usable record for this key
};

// One record of a state file, as it lies on disk.
constexpr size_t kStateNameSize = 32;
constexpr size_t kStateValueSize = 64;
constexpr size_t kStateRecordSize = kStateNameSize + kStateValueSize;
constexpr int kMaxStateKeys = 8;        // CTUD keeps 7 keys, the most of any block
constexpr size_t kStatePathMax = 256;   // directory, block, "logic" and id texts of 63 each
constexpr size_t kBlockNameMax = 31;    // a block's name in its files; a longer one keeps no state

struct StateFile {
    const StateKey *keys = nullptr;
    int count = 0;
    bool keep = false;   // the path is safe and the file may be rewritten
    bool found = false;  // a file was read: this is not the instance's first call
    int held = -1;       // the library's entry for this file, which holds its copy
    std::array<StateValue, kMaxStateKeys> values;  // set by loadState

    int32_t &i(int key) { return values[key].i; }
    uint32_t &t(int key) { return values[key].t; }
    double &r(int key) { return values[key].r; }
    bool present(int key) const { return values[key].present; }
};

// Composes "<record 0>/<block>_<record 2>_<record 1>.dat" and reads the file. Without a file
// the call is a first call (found false). A file that exists but cannot be read also counts
// as a first call and is left as it is. A name that would leave the directory, or a block name
// longer than kBlockNameMax, keeps no state.
void loadState(StateFile &sf, const FBValue *in, const char *block, const StateKey *keys, int count);

template <size_t N>
void loadState(StateFile &sf, const FBValue *in, const char *block, const StateKey (&keys)[N]) {
    static_assert(N <= kMaxStateKeys, "too many keys for a state file");
    loadState(sf, in, block, keys, static_cast<int>(N));
}

// Writes one record per key in key order to a temporary file in the same directory, flushes
// it (not on a RAM file system, where that buys nothing) and renames it over the state file;
// bytes equal to the file's as loadState found it are not written again. Returns 0, or -1 (the
// old file stays as it was). The first failure of an instance's file prints one line, and so
// does the first write that works again.
int saveState(const StateFile &sf);

// Parses one 96-byte record into the matching key of sf; foreign or torn records are ignored.
void parseStateRecord(StateFile &sf, const unsigned char *record);

}  // namespace velmora::blocks
