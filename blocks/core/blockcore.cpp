// Context texts and the shift rules shared by every block library.
#include "blockcore.h"

#include <cstring>

namespace velmora::blocks {

static void copyText(char *dst, const char *src) {
    const size_t n = strnlen(src, kContextTextMax - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void copyTexts(const FBValue *in, CallTexts &texts) {
    copyText(texts.ramDisk, in[0].text);
    copyText(texts.tagId, in[1].text);
    copyText(texts.logic, in[2].text);
}

namespace {

// Shifts of a 32-bit value by the low 8 bits of a count, without undefined behaviour.
int32_t shiftLeft(int32_t v, int32_t count) {
    const uint32_t n = static_cast<uint32_t>(count) & 0xFFu;
    if (n >= 32)
        return 0;
    const uint32_t r = static_cast<uint32_t>(v) << n;
    return static_cast<int32_t>(r);  // two's complement reading of the 32-bit result
}

int32_t shiftRightArith(int32_t v, int32_t count) {
    const uint32_t n = static_cast<uint32_t>(count) & 0xFFu;
    if (n >= 32)
        return v < 0 ? -1 : 0;
    return v >> n;  // arithmetic on every compiler this builds with (and defined from C++20)
}

}  // namespace

void shiftLeftBlock(const FBValue *in, FBValue *out) {
    output(out, 0, shiftLeft(toInt(input(in, 0)), toInt(input(in, 1))));
}

void shiftRightBlock(const FBValue *in, FBValue *out) {
    output(out, 0, shiftRightArith(toInt(input(in, 0)), toInt(input(in, 1))));
}

}  // namespace velmora::blocks
