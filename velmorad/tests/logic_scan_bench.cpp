// Benchmark of the scan's block step: 1000 native blocks chained by link variables (map inputs,
// call, map outputs), beside a bare indirect call of the same block for comparison.
#include "logic_records.h"
#include "testkit.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <string>

namespace {

constexpr int kBlocks = 1000;

std::string stageTestBlocks(const testkit::TempRoot &root) {
    testkit::copyFile(testkit::testBinDir() + "/test_blocks/libTestBlocks.so", root / "fblib/libTestBlocks.so");
    return root / "fblib/libTestBlocks.so";
}

// 1000 Add blocks in a ring: each reads the previous one's variable and writes its own variable
// and an interlock variable.
void chain(Blocks &b) {
    for (int i = 0; i < kBlocks; ++i) {
        setBlock(b[i], "TestBlocks", "Add", std::to_string(i).c_str());
        const std::string in = "LNK:v" + std::to_string(i == 0 ? kBlocks - 1 : i - 1);
        const std::string out = "LNK:v" + std::to_string(i);
        const std::string interlock = "Interlock:i" + std::to_string(i);
        setInputs(b[i], {in.c_str(), "CNT:i#1"});
        setOutputLinks(b[i], 0, {out.c_str(), interlock.c_str()});
    }
    VMInit(b.list, b.count);
    b.resolve();
}

// The test blocks staged below a temporary root and the chained logic loaded from them.
struct ChainedLogic {
    testkit::TempRoot root;
    Blocks b{kBlocks};
    ChainedLogic() {
        stageTestBlocks(root);
        VMSetStartPath(root.path().c_str());
        chain(b);
    }
};

void BlockStep(benchmark::State &state) {
    ChainedLogic logic;
    Blocks &b = logic.b;
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) {
            qorMaptoInputListValue(&b[i]);
            VMRunFB(i, b.list);
            qorMapfromOutputListValue(&b[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BlockStep);

// The same scan without the block calls: the link moves alone, in records laid out as above.
void LinkMovesOnly(benchmark::State &state) {
    ChainedLogic logic;
    Blocks &b = logic.b;
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) {
            qorMaptoInputListValue(&b[i]);
            qorMapfromOutputListValue(&b[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(LinkMovesOnly);

void BareIndirectCall(benchmark::State &state) {
    testkit::TempRoot root;
    void *lib = dlopen(stageTestBlocks(root).c_str(), RTLD_NOW | RTLD_LOCAL);
    auto fn = reinterpret_cast<FBFunction>(dlsym(lib, "Add"));
    FBValue in[kFBCallRecords] = {};
    FBValue out[kFBCallRecords] = {};
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) {
            benchmark::DoNotOptimize(fn);
            fn(in, out, nullptr);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BareIndirectCall);

}  // namespace

BENCHMARK_MAIN();
