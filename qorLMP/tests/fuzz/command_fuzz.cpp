// Fuzz target: one engineering-tool command text through lmpAnalysCommand, against a small
// mirror that the commands can name.
#include "lmp_command.h"
#include "lmp_mirror.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        const double in[kLmpMirrorSize] = {1.0, 2.0, 3.0};
        for (const char *id : {"1", "2", "PID_7"}) {
            const int idx = lmp::mirrorAdd(id, kLmpMirrorSize, kLmpMirrorSize);
            lmp::mirrorUpdate(idx, in, in);
        }
        return true;
    }();
    (void)ready;
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string reply;
    lmp::lmpAnalysCommand(text.c_str(), reply, nullptr);
    return 0;
}
