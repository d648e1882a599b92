// Fuzz target: link texts of logic.c11 (one per line) through the value forms, both resolvers
// and the per-scan moves of one block, with one registered driver to resolve against.
#include "qorIOMng.h"
#include "qorVM.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (_DrvNum == 0) {
        std::snprintf(DrvList[0].name, sizeof DrvList[0].name, "MB1");
        std::snprintf(DrvList[0].tagNames[0], kTagNameSize, "Flow");
        std::snprintf(DrvList[0].tagNames[1], kTagNameSize, "Bad");
        DrvList[0].handles[1] = -5;
        DrvList[0].TagNum = 2;
        _DrvNum = 1;
    }
    LogicFB *fb = AllocLogic(1, nullptr);
    size_t at = 0;
    for (int n = 0; at < size && n < kFBMaxIO; ++n) {
        size_t end = at;
        while (end < size && data[end] != '\n')
            ++end;
        const size_t len = end - at < kLinkTextSize - 1 ? end - at : kLinkTextSize - 1;
        std::memcpy(fb->InLink[n], data + at, len);
        std::memcpy(fb->OutLink[n % 4][n / 4], data + at, len);
        GetCntValue(fb->InLink[n]);
        GetDefaultValue(fb->InLink[n]);
        fb->InNum = n + 1;
        at = end + 1;
    }
    fb->OutNum = 4;
    for (int k = 0; k < 4; ++k)
        fb->POutNum[k] = kFBMaxIO / 4;
    qorMakeLinkLogic_TagsInputs(fb, 1);
    qorMakeLinkLogic_TagsOutputs(fb, 1);
    qorMaptoInputListValue(fb);
    qorMapfromOutputListValue(fb);
    FreeLogic(fb);
    return 0;
}
