// Fuzz target of the Modbus master's answer check and decoders. The first byte picks the
// physical layer (bit 7: TCP) and the block the answer is for; the rest is the answer.
#include "qorModbusMAPI.h"

#include <cstddef>
#include <cstdint>

extern "C" {
int qorSetParamValueByName(const char *, const char *);
int qorAddBlock(const char *, int, int, const char *, int, int, int);
int qorAddTag(const char *, const char *, double, int);
}

namespace {

struct BlockDef {
    const char *name;
    int kind;
    int start;
    int count;
};
// One block of each answer form: bits, registers, register pairs, and write echoes.
constexpr BlockDef kBlocks[] = {
    {"coils", 1, 0, 10}, {"ai", 4, 0, 3}, {"fi", 7, 100, 2}, {"slos", 18, 7, 1},
    {"do", 5, 0, 10},    {"ao", 6, 0, 3}, {"sfo", 13, 20, 1},
};
constexpr int kNumBlocks = sizeof kBlocks / sizeof kBlocks[0];

void setup(bool tcp) {
    mm::resetForTest();
    qorSetParamValueByName("PhysicalLayer", tcp ? "TCP" : "RS232");
    for (const BlockDef &b : kBlocks)
        qorAddBlock(b.name, b.kind, 1, "127.0.0.1", b.start, b.count, 10);
    for (const BlockDef &b : kBlocks) {
        const int step = b.kind >= 7 ? 2 : 1;
        for (int i = 0; i < b.count; ++i)
            qorAddTag(b.name, b.name, 0.0, b.start + step * i);
    }
    mm::gTransaction = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > mm::kGetFrame + 1)
        return 0;
    const bool tcp = (data[0] & 0x80) != 0;
    setup(tcp);
    const int block = (data[0] & 0x7F) % kNumBlocks;
    mm::AnalysReciveFrame(data + 1, static_cast<int>(size - 1), block, tcp ? mm::kTCP : mm::kRS232);
    return 0;
}
