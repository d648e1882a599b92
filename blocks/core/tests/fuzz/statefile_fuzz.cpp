// Fuzz target of the state-file reader: arbitrary file contents read as a state file with keys
// of every kind, then written back and read again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "statefile.h"

using namespace velmora::blocks;

namespace {
constexpr StateKey kKeys[] = {{"TrgOld", KeyKind::Int}, {"TmpTime", KeyKind::Time}, {"TmpQ", KeyKind::Real},
                              {"ETime", KeyKind::Time}, {"State", KeyKind::Int}};

std::string workDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-statefile-fuzz-XXXXXX";
    return mkdtemp(&dir[0]) ? dir : std::string();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string dir = workDir();
    if (dir.empty())
        return 0;
    const std::string path = dir + "/Fuzz_logic_1.dat";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    FBValue in[kFBContextRecords] = {};
    std::snprintf(in[0].text, sizeof in[0].text, "%s", dir.c_str());
    std::snprintf(in[1].text, sizeof in[1].text, "1");
    std::snprintf(in[2].text, sizeof in[2].text, "logic");
    StateFile sf;
    loadState(sf, in, "Fuzz", kKeys);
    saveState(sf);
    StateFile again;
    loadState(again, in, "Fuzz", kKeys);
    for (int k = 0; k < again.count; ++k)
        if (sf.present(k) && !again.present(k))
            __builtin_trap();  // what was read must survive a rewrite
    return 0;
}
