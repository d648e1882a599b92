// Benchmark of the scan period under driver load (run by hand; it is no test): the staged velmorad
// at LogicScanTime 1 ms with a Modbus TCP slave (pass time 1 ms) and a small logic, first idle,
// then while a libmodbus master polls the slave back to back. The Stamp test block, first and
// last in the logic, records when each scan reaches it: the period is the gap between the first
// stamps of two scans, the block work the gap from the first to the last stamp of one scan.
// Beside each phase a bare loop of the same sleep runs in this process: the floor that the
// machine's scheduling gives any thread that sleeps 1 ms at a time, measured at the same moment.
#include "scan_stamps.h"
#include "testkit.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kScanTimeMs = 1;
constexpr int kScansPerPhase = 5000;  // about 5.5 s per phase at 1 ms
constexpr auto kSettle = 500ms;       // start-up work (loading, first accept) stays out of the figures
constexpr auto kPhaseLimit = 12s;     // a phase ends then with the scans it saw, so a run stays bounded
constexpr int kHoldingRegisters = 10;

// Maps a fresh, zeroed stamp file, which the block of this StaticTagID then fills.
class StampFile {
public:
    explicit StampFile(const std::string &path) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        if (ftruncate(fd, sizeof(scanstamps::File)) == 0) {
            void *m = mmap(nullptr, sizeof(scanstamps::File), PROT_READ, MAP_SHARED, fd, 0);
            if (m != MAP_FAILED)
                file_ = static_cast<const scanstamps::File *>(m);
        }
        close(fd);
    }
    ~StampFile() {
        if (file_)
            munmap(const_cast<scanstamps::File *>(file_), sizeof(scanstamps::File));
    }
    StampFile(const StampFile &) = delete;
    StampFile &operator=(const StampFile &) = delete;
    bool ok() const { return file_ != nullptr; }
    int count() const { return file_ ? static_cast<int>(file_->count.load(std::memory_order_acquire)) : 0; }
    int64_t at(int i) const { return file_->ns[i]; }

private:
    const scanstamps::File *file_ = nullptr;
};

std::string logicCfg(int port) {
    std::string tags;
    for (int a = 0; a < kHoldingRegisters; ++a)
        tags += "<Tag Name=\"Set" + std::to_string(a) + "\" Type=\"ao\" Address=\"" + std::to_string(a) +
                "\" Init=\"0\"/>";
    tags += "<Tag Name=\"Sum\" Type=\"ai\" Address=\"0\" Init=\"0\"/>"
            "<Tag Name=\"Echo\" Type=\"ai\" Address=\"1\" Init=\"0\"/>";
    return "<Config><Node TargetH=\"UNO-1110LX\" LogicScanTime=\"" + std::to_string(kScanTimeMs) + "\"/>"
           "<DrvList><Drv name=\"MBS\" type=\"ModbusSlave\"/></DrvList>"
           "<MBS><options Instance=\"1\" PhysicalLayer=\"TCP\" TCPPort=\"" + std::to_string(port) + "\""
           " PhysicalLayerScanTime=\"1\" SlaveAddress=\"1\"/><Tags>" + tags + "</Tags></MBS></Config>";
}

// Stamp first and last; between them a sum of the polled registers, an echo and a little logic.
std::string logicC11() {
    std::string add = "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"ADD8\" StaticTagID=\"sum\" InNum=\"8\"";
    for (int k = 0; k < 8; ++k)
        add += " In" + std::to_string(k) + "=\"DRV:MBS:Set" + std::to_string(k) + "\"";
    add += " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"DRV:MBS:Sum\"/>";
    return "<Logic>"
           "<LogicTagNode FBGroup=\"BenchBlocks\" FBName=\"Stamp\" StaticTagID=\"first\" InNum=\"0\" OutNum=\"0\"/>" +
           add +
           "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"echo\" InNum=\"1\" In0=\"DRV:MBS:Set8\""
           " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"LNK:echo\"/>"
           "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"GT\" StaticTagID=\"gt\" InNum=\"2\" In0=\"LNK:echo\""
           " In1=\"CNT:i#100\" OutNum=\"1\" POutNum0=\"1\" Out0_0=\"LNK:high\"/>"
           "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"AND2\" StaticTagID=\"and\" InNum=\"2\" In0=\"LNK:high\""
           " In1=\"DRV:MBS:Set9\" OutNum=\"1\" POutNum0=\"1\" Out0_0=\"LNK:both\"/>"
           "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"ADD2\" StaticTagID=\"echo2\" InNum=\"2\" In0=\"LNK:echo\""
           " In1=\"LNK:both\" OutNum=\"1\" POutNum0=\"1\" Out0_0=\"DRV:MBS:Echo\"/>"
           "<LogicTagNode FBGroup=\"BenchBlocks\" FBName=\"Stamp\" StaticTagID=\"last\" InNum=\"0\" OutNum=\"0\"/>"
           "</Logic>";
}

// Waits until the first block has stamped the phase's scans or the phase's time is up; the end
// of the scans to measure.
int phaseEnd(const StampFile &first, int begin) {
    const int end = std::min(begin + kScansPerPhase, scanstamps::kCapacity);
    testkit::waitFor([&] { return first.count() >= end; }, kPhaseLimit);
    return std::min(end, first.count());
}

struct Phase {
    testkit::Spread periodUs;  // period minus the set scan time
    testkit::Spread workUs;    // first to last block of a scan
    int scans = 0;
    testkit::Spread floorUs;   // the bare sleep loop's period minus the set scan time
};

int64_t monotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A thread that does nothing but sleep the scan time as the scan loop does, while it lives.
class SleepFloor {
public:
    SleepFloor() : thread_([this] { run(); }) {}
    ~SleepFloor() { stop(); }
    testkit::Spread stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return testkit::spreadOf(periodsUs_);
    }

private:
    void run() {
        periodsUs_.reserve(4 * kScansPerPhase);
        for (int64_t before = monotonicNs(); !stop_;) {
            usleep(kScanTimeMs * 1000);
            const int64_t now = monotonicNs();
            periodsUs_.push_back((now - before) / 1e3 - kScanTimeMs * 1000.0);
            before = now;
        }
    }

    std::atomic<bool> stop_{false};
    std::vector<double> periodsUs_;
    std::thread thread_;
};

// Figures of the scans [begin, end) of the first stamp file (periods end at end).
Phase measure(const StampFile &first, const StampFile &last, int begin, int end) {
    std::vector<double> periods, work;
    for (int i = begin + 1; i < end; ++i)
        periods.push_back((first.at(i) - first.at(i - 1)) / 1e3 - kScanTimeMs * 1000.0);
    for (int i = begin; i < end && i < last.count(); ++i)
        work.push_back((last.at(i) - first.at(i)) / 1e3);
    return {testkit::spreadOf(periods), testkit::spreadOf(work), static_cast<int>(periods.size()), {}};
}

// A master that polls the slave back to back: each round writes one holding register and reads
// them all and both input registers.
class Poller {
public:
    explicit Poller(int port) : port_(port), thread_([this] { run(); }) {}
    ~Poller() {
        stop_ = true;
        thread_.join();
    }
    bool answering() const { return requests_ > 0; }
    long requests() const { return requests_; }
    long failures() const { return failures_; }

private:
    void run() {
        modbus_t *ctx = modbus_new_tcp("127.0.0.1", port_);
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 1, 0);
        uint16_t regs[kHoldingRegisters];
        for (uint16_t round = 0; !stop_; ++round) {
            if (!connected_) {
                connected_ = modbus_connect(ctx) == 0;
                if (!connected_)
                    std::this_thread::sleep_for(10ms);
                continue;
            }
            const bool ok = modbus_write_register(ctx, 8, round % 200) == 1 &&
                            modbus_read_registers(ctx, 0, kHoldingRegisters, regs) == kHoldingRegisters &&
                            modbus_read_input_registers(ctx, 0, 2, regs) == 2;
            if (ok) {
                requests_ += 3;
            } else {
                ++failures_;
                modbus_close(ctx);
                connected_ = false;
            }
        }
        modbus_close(ctx);
        modbus_free(ctx);
    }

    int port_;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<long> requests_{0};
    std::atomic<long> failures_{0};
    std::thread thread_;
};

void printPhase(const char *name, const Phase &p) {
    std::printf("  %-7s %5d periods  period - %d ms: p50 %+6.1f  p99 %+7.1f  max %+8.1f"
                "   block work: p50 %5.1f  p99 %5.1f  max %6.1f\n",
                name, p.scans, kScanTimeMs, p.periodUs.median, p.periodUs.p99, p.periodUs.max, p.workUs.median,
                p.workUs.p99, p.workUs.max);
    std::printf("          bare sleep loop meanwhile: p50 %+6.1f  p99 %+7.1f  max %+8.1f\n", p.floorUs.median,
                p.floorUs.p99, p.floorUs.max);
}

}  // namespace

int main() {
    testkit::TempRoot root;
    const std::string exe = root.installRuntime();
    testkit::copyFile(testkit::testBinDir() + "/idle_lmp/libqorLMP.so", root / "home/qorLX/lmp/libqorLMP.so");
    testkit::copyFile(testkit::testBinDir() + "/bench_blocks/libBenchBlocks.so",
                      root / "home/qorLX/fblib/libBenchBlocks.so");
    const int port = testkit::freeTcpPort();
    root.write("home/qorLX/logic.cfg", logicCfg(port));
    root.write("home/qorLX/logic.c11", logicC11());
    const StampFile first(root / ("mnt/ramdisk/first" + std::string(scanstamps::kSuffix)));
    const StampFile last(root / ("mnt/ramdisk/last" + std::string(scanstamps::kSuffix)));
    if (!first.ok() || !last.ok()) {
        std::fprintf(stderr, "cannot create the stamp files below %s\n", root.path().c_str());
        return 1;
    }

    testkit::Process runtime({exe}, {"VELMORA_ROOT=" + root.path()}, root / "out.txt");
    if (!runtime.waitForOutput("Running main loop...", 10s) ||
        !runtime.waitForOutput("ModbusSlave Wait for Connection", 10s)) {
        std::fprintf(stderr, "the runtime did not start:\n%s\n", runtime.output().c_str());
        return 1;
    }
    std::this_thread::sleep_for(kSettle);
    const int idleBegin = first.count();
    if (idleBegin == 0) {
        std::fprintf(stderr, "the Stamp block recorded nothing (a RAM-disk path over 63 characters?):\n%s\n",
                     runtime.output().c_str());
        return 1;
    }
    SleepFloor idleFloor;
    Phase idle = measure(first, last, idleBegin, phaseEnd(first, idleBegin));
    idle.floorUs = idleFloor.stop();

    Phase loaded;
    double rate = 0;
    long failures = 0;
    {
        Poller poller(port);
        if (!testkit::waitFor([&] { return poller.answering(); }, 10s)) {
            std::fprintf(stderr, "the slave did not answer:\n%s\n", runtime.output().c_str());
            return 1;
        }
        std::this_thread::sleep_for(kSettle);
        const int begin = first.count();
        const long requests0 = poller.requests();
        const auto t0 = Clock::now();
        SleepFloor floor;
        const int end = phaseEnd(first, begin);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        rate = static_cast<double>(poller.requests() - requests0) / seconds;
        failures = poller.failures();
        loaded = measure(first, last, begin, end);
        loaded.floorUs = floor.stop();
    }
    runtime.kill(SIGTERM);
    runtime.waitExit(5s);

    std::printf("\nscan period at LogicScanTime %d ms, Modbus TCP slave at a 1 ms pass (microseconds)\n", kScanTimeMs);
    printPhase("idle", idle);
    printPhase("loaded", loaded);
    std::printf("  load: %.0f requests/s from one libmodbus master polling back to back (%ld failed rounds)\n", rate,
                failures);
    return 0;
}
