// Benchmarks of the scan (run by hand; they are no test):
// - the block step of 1000 native blocks chained by link variables (map inputs, call, map
//   outputs), beside the link moves alone and a bare indirect call of the same block, with the
//   memory a loaded block takes;
// - 100 StdBlocks blocks per scan: stateless ADD2 against retained-state CTU whose state does
//   not change, on a disk-backed and on a RAM (tmpfs) state directory, and CTU whose state
//   changes every other scan.
// Ratios are counters of each line: x_bare (step / bare call), x_stateless (scan / ADD2 scan),
// and for a changing state x_old (per call / a call that read and rewrote its file every time).
#include "logic_records.h"
#include "testkit.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kBlocks = 1000;
constexpr int kRetainedBlocks = 100;

using Clock = std::chrono::steady_clock;

void stage(const testkit::TempRoot &root, const std::string &from, const char *name) {
    testkit::copyFile(from, root / (std::string("fblib/") + name));
}

std::string testBlocks() { return testkit::testBinDir() + "/test_blocks/libTestBlocks.so"; }

size_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A logic read from logic.c11 as the runtime reads it, with code found and links resolved.
struct LoadedLogic {
    LogicFB *list = nullptr;
    int count = 0;
    LoadedLogic(const testkit::TempRoot &root, const std::string &blocks) {
        root.write("logic.c11", "<L>" + blocks + "</L>");
        VMSetStartPath(root.path().c_str());
        list = ReadLogic((root / "logic.c11").c_str(), &count);
        VMInit(list, count);
        qorMakeLinkLogic_TagsInputs(list, count);
        qorMakeLinkLogic_TagsOutputs(list, count);
    }
    ~LoadedLogic() { FreeLogic(list); }
    // As the scan runs blocks while no tool is connected.
    void step(int from, int to) {
        VMStepBlocks(list, from, to, nullptr, nullptr);
    }
};

std::string node(const std::string &group, const std::string &name, const std::string &id, const std::string &ins,
                 const std::string &outs) {
    return "<LogicTagNode FBGroup=\"" + group + "\" FBName=\"" + name + "\" StaticTagID=\"" + id + "\" " + ins + " " +
           outs + "/>";
}

// 1000 Add blocks in a ring: each reads the previous one's variable and writes its own variable
// and an interlock variable.
std::string chain() {
    std::string xml;
    for (int i = 0; i < kBlocks; ++i) {
        const std::string in = "LNK:v" + std::to_string(i == 0 ? kBlocks - 1 : i - 1);
        xml += node("TestBlocks", "Add", std::to_string(i), "InNum=\"2\" In0=\"" + in + "\" In1=\"CNT:i#1\"",
                    "OutNum=\"1\" POutNum0=\"2\" Out0_0=\"LNK:v" + std::to_string(i) + "\" Out0_1=\"Interlock:i" +
                        std::to_string(i) + "\"");
    }
    return xml;
}

// Nanoseconds per call of fn on the same records as the benchmarked block, over many calls.
double bareCallNs(FBFunction fn) {
    FBValue in[kFBCallRecords] = {};
    FBValue out[kFBCallRecords] = {};
    constexpr int kRounds = 2000;
    const auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < kBlocks; ++i) {
            benchmark::DoNotOptimize(fn);
            fn(in, out, nullptr);
        }
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (kRounds * kBlocks);
}

FBFunction addOf(void *lib) { return reinterpret_cast<FBFunction>(dlsym(lib, "Add")); }

void BlockStep(benchmark::State &state) {
    testkit::TempRoot root;
    stage(root, testBlocks(), "libTestBlocks.so");
    const size_t before = residentBytes();
    LoadedLogic logic(root, chain());
    logic.step(0, kBlocks);
    const size_t grown = residentBytes() - before;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        logic.step(0, kBlocks);
        benchmark::ClobberMemory();
    }
    const double stepNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                          static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1) * kBlocks);
    state.SetItemsProcessed(state.iterations() * kBlocks);
    void *lib = dlopen((root / "fblib/libTestBlocks.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    const double bareNs = bareCallNs(addOf(lib));
    state.counters["step_ns"] = stepNs;
    state.counters["bare_ns"] = bareNs;
    state.counters["x_bare"] = stepNs / bareNs;
    state.counters["rss_per_block"] = static_cast<double>(grown) / kBlocks;
}
BENCHMARK(BlockStep);

// The same scan without the block calls: the link moves alone.
void LinkMovesOnly(benchmark::State &state) {
    testkit::TempRoot root;
    stage(root, testBlocks(), "libTestBlocks.so");
    LoadedLogic logic(root, chain());
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) {
            qorMaptoInputListValue(&logic.list[i]);
            qorMapfromOutputListValue(&logic.list[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(LinkMovesOnly);

void BareIndirectCall(benchmark::State &state) {
    testkit::TempRoot root;
    stage(root, testBlocks(), "libTestBlocks.so");
    void *lib = dlopen((root / "fblib/libTestBlocks.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto fn = addOf(lib);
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

// 100 ADD2 (blocks 0..99) and 100 CTU (blocks 100..199) of StdBlocks in one logic. The CTU count
// input is the link variable "LNK:cu", preset 1000000; "LNK:rst" stays 0.
struct RetainedLogic {
    testkit::TempRoot root;
    std::string stateDir;
    LoadedLogic *logic = nullptr;
    explicit RetainedLogic(bool tmpfs) {
        stage(root, STDBLOCKS_LIBRARY, "libStdBlocks.so");
        if (tmpfs) {
            char dir[] = "/dev/shm/velmora-bench-XXXXXX";
            stateDir = mkdtemp(dir) ? dir : "";
        } else {
            stateDir = root / "ramdisk";
            root.write("ramdisk/.keep", "");
        }
        VMSetRAMDrivePath(stateDir.c_str());
        std::string xml;
        for (int i = 0; i < kRetainedBlocks; ++i)
            xml += node("StdBlocks", "ADD2", "a" + std::to_string(i), "InNum=\"2\" In0=\"CNT:i#1\" In1=\"CNT:i#2\"",
                        "OutNum=\"1\" POutNum0=\"1\" Out0_0=\"LNK:sum" + std::to_string(i) + "\"");
        for (int i = 0; i < kRetainedBlocks; ++i)
            xml += node("StdBlocks", "CTU", "c" + std::to_string(i),
                        "InNum=\"3\" In0=\"LNK:cu\" In1=\"LNK:rst\" In2=\"CNT:i#1000000\"",
                        "OutNum=\"2\" POutNum0=\"1\" Out0_0=\"LNK:q" + std::to_string(i) + "\" POutNum1=\"1\" Out1_0=\"LNK:cv" +
                            std::to_string(i) + "\"");
        logic = new LoadedLogic(root, xml);
    }
    ~RetainedLogic() {
        delete logic;
        if (stateDir.rfind("/dev/shm/", 0) == 0) {
            const std::string rm = "rm -rf '" + stateDir + "'";
            if (std::system(rm.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", stateDir.c_str());
        }
    }
    void setCountInput(double v) {
        for (int i = 0; i < Lnk_Size; ++i)
            if (std::string(LNKList[i].text) == "LNK:cu")
                LNKList[i].value = v;
    }
};

double nsSince(Clock::time_point t0) { return std::chrono::duration<double, std::nano>(Clock::now() - t0).count(); }

// References for a state that changes, in the same directory: the system calls one write of a
// 4-record state file takes at least (a temporary file created, written, closed and renamed
// over the file), and the cycle every call made when each call read and rewrote its file (read,
// then the same write with an fsync before the rename). Nanoseconds per file.
struct WriteReference {
    std::string dir;
    char record[4 * 96] = {};
    void writeOnce(const std::string &file, bool flush) const {
        const std::string tmp = file + ".tmp";
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        if (::write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record) || (flush && ::fsync(fd) != 0))
            std::fprintf(stderr, "reference write failed\n");
        ::close(fd);
        ::rename(tmp.c_str(), file.c_str());
    }
    void readOnce(const std::string &file) const {
        char buf[4096];
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }
    double perFileNs(bool oldCycle) const {
        constexpr int kFiles = kRetainedBlocks;
        const auto t0 = Clock::now();
        for (int i = 0; i < kFiles; ++i) {
            const std::string file = dir + "/reference_" + std::to_string(i) + ".dat";
            if (oldCycle)
                readOnce(file);
            writeOnce(file, oldCycle);
        }
        return nsSince(t0) / kFiles;
    }
};

// everyOther: the count input changes every other scan (1, 1, 0, 0, ...), so each CTU's state
// changes in every other call; otherwise it stays 0 and no state changes after the first scan.
// Each iteration runs one scan of the ADD2 blocks and one of the CTU blocks, timed apart, so that
// the ratio compares scans taken side by side on a machine whose speed may drift.
void RetainedScan(benchmark::State &state, bool tmpfs, bool everyOther) {
    RetainedLogic r(tmpfs);
    r.setCountInput(0);
    r.logic->step(0, 2 * kRetainedBlocks);  // first calls create the files
    long scan = 0;
    double statelessNs = 0, retainedNs = 0, bareWriteNs = 0, oldCycleNs = 0;
    const WriteReference reference{r.stateDir};
    for (auto _ : state) {
        if (everyOther && scan % 16 == 0) {  // now and then, as the scans they stand beside
            bareWriteNs += reference.perFileNs(false);
            oldCycleNs += reference.perFileNs(true);
        }
        if (everyOther)
            r.setCountInput(static_cast<double>((scan >> 1) & 1));
        ++scan;
        auto t0 = Clock::now();
        r.logic->step(0, kRetainedBlocks);
        statelessNs += nsSince(t0);
        t0 = Clock::now();
        r.logic->step(kRetainedBlocks, 2 * kRetainedBlocks);
        retainedNs += nsSince(t0);
    }
    const double scans = static_cast<double>(std::max<long>(scan, 1));
    state.counters["stateless_scan_us"] = statelessNs / scans / 1000.0;
    state.counters["retained_scan_us"] = retainedNs / scans / 1000.0;
    state.counters["x_stateless"] = retainedNs / std::max(statelessNs, 1.0);
    state.counters["per_call_us"] = retainedNs / scans / kRetainedBlocks / 1000.0;
    if (everyOther) {
        const double references = std::ceil(scans / 16.0);
        state.counters["bare_write_us"] = bareWriteNs / references / 1000.0;
        state.counters["old_cycle_us"] = oldCycleNs / references / 1000.0;
        state.counters["x_old"] = (retainedNs / scans / kRetainedBlocks) / std::max(oldCycleNs / references, 1.0);
    }
}
BENCHMARK_CAPTURE(RetainedScan, unchanged_disk, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RetainedScan, unchanged_tmpfs, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RetainedScan, every_other_tmpfs, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RetainedScan, every_other_disk, false, true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
