// Benchmark of the Modbus slave (run by hand; it is no test): round trip of a read of 125
// holding registers from one libmodbus client on 127.0.0.1, against our slave with a pass time
// of 1 ms and against a libmodbus TCP server (no pass delay), and the CPU share of our slave
// while idle with its default pass time.
#include "qorModbusSAPI.h"

#include "testkit.h"

#include <modbus/modbus.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern "C" {
int qorSetParamValueByName(const char *, const char *);
int qorInit(void);
int qorDown(void);
}

namespace {

constexpr int kRounds = 2000;

using Clock = std::chrono::steady_clock;

// Microseconds per read.
testkit::Spread roundTrips(int port) {
    // The samples of one run share a single connection, so the cost of connecting is in none of
    // them. Each sample covers libmodbus building the request, the server's pass and the checking
    // of the answer.
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 1);
    // The server may not be listening yet, as it starts on another thread, so a refused connection
    // is tried again every 10 ms. The loop ends only when something accepts on the port.
    while (modbus_connect(ctx) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<double> us;
    uint16_t regs[125];
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        if (modbus_read_registers(ctx, 0, 125, regs) != 125)
            std::fprintf(stderr, "read failed: %s\n", modbus_strerror(errno));
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return testkit::spreadOf(us);
}

// Serves exactly one connection and runs on its own thread, since accept and receive both block.
// The flag is looked at only between requests. What ends a waiting receive is the client closing
// its connection, which makes modbus_receive return -1.
void referenceServer(int port, std::atomic<bool> &run) {
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_mapping_t *map = modbus_mapping_new(0, 0, 125, 0);
    int listen = modbus_tcp_listen(ctx, 1);
    modbus_tcp_accept(ctx, &listen);
    uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
    while (run) {
        const int rc = modbus_receive(ctx, q);
        if (rc > 0)
            modbus_reply(ctx, q, rc, map);
        else if (rc == -1)
            break;
    }
    close(listen);
    modbus_close(ctx);
    modbus_free(ctx);
    modbus_mapping_free(map);
}

// User plus system time of the whole process, so the slave's thread is counted as well as the
// caller's.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
    const int ourPort = testkit::freeTcpPort();
    qorSetParamValueByName("PhysicalLayer", "TCP");
    qorSetParamValueByName("TCPPort", std::to_string(ourPort).c_str());
    qorSetParamValueByName("PhysicalLayerScanTime", "1");
    qorInit();
    const testkit::Spread ours = roundTrips(ourPort);
    // The slave is stopped before the reference run so that its passes take no processor time from
    // the libmodbus server.
    qorDown();

    const int refPort = testkit::freeTcpPort();
    std::atomic<bool> run{true};
    std::thread ref([&] { referenceServer(refPort, run); });
    const testkit::Spread lib = roundTrips(refPort);
    // roundTrips has already closed its connection here, so the server's receive fails and the
    // join does not wait.
    run = false;
    ref.join();

    // PhysicalLayerScanTime is left unset after the reset, because the idle figure is meant for
    // the default pass time and not for the 1 ms of the first run.
    ms::resetForTest();
    qorSetParamValueByName("PhysicalLayer", "TCP");
    qorSetParamValueByName("TCPPort", std::to_string(testkit::freeTcpPort()).c_str());
    qorInit();
    // Keeps the cost of starting up out of the measured span.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double c0 = cpuSeconds();
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Processor seconds divided by elapsed seconds: 0.03 s used in 3 s gives 0.01, printed below
    // as 1.000 %.
    const double idle = (cpuSeconds() - c0) / std::chrono::duration<double>(Clock::now() - w0).count();
    qorDown();

    std::printf("\nround trip, 125 holding registers, %d reads (microseconds)\n", kRounds);
    std::printf("  our slave, pass time 1 ms: mean %.1f  median %.1f  p99 %.1f\n", ours.mean, ours.median, ours.p99);
    std::printf("  libmodbus TCP server:      mean %.1f  median %.1f  p99 %.1f\n", lib.mean, lib.median, lib.p99);
    // The limits are only printed for the reader; nothing compares against them and the exit code
    // stays 0.
    std::printf("  difference of the means:   %.1f (limit: one pass + 200 = 1200)\n", ours.mean - lib.mean);
    std::printf("idle slave, pass time 100 ms: %.3f %% of a core (limit 1 %%)\n", idle * 100.0);
    return 0;
}
