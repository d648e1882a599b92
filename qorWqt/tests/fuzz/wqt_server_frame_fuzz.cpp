// Fuzz target: server frames through WQNAnalyseFrame, with DO and AO tags to command.
#include "wqt_frame.h"

#include <cstddef>
#include <cstdint>

static int noClock(int, int, int, int, int, int) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        wqtSetClockSetter(noClock);
        for (int id = 0; id < 8; ++id) {
            wqtAddTag(WqtType::DO, id);
            wqtAddTag(WqtType::AO, id);
        }
        return true;
    }();
    (void)once;
    WQNSetRTUID(1);
    if (size > 4096)
        return 0;
    WQNAnalyseFrame(data, static_cast<int>(size));
    return 0;
}
