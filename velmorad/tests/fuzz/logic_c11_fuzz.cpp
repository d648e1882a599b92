// Fuzz target: logic.c11 texts through ReadLogic (an outside file the engineering tool writes).
#include "qorVM.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = "/tmp/velmora-fuzz-logic-" + std::to_string(getpid()) + ".c11";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    int n = 0;
    LogicFB *list = ReadLogic(path.c_str(), &n);
    FreeLogic(list);
    return 0;
}
