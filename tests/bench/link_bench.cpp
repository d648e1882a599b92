// Benchmark of the TCP servers' answer times (run by hand; it is no test): a class 0 poll of the
// DNP3 outstation and a general interrogation of the IEC 104 slave, both at a pass time of 1 ms,
// each asked by a plain master (no TCP_NODELAY, acknowledgements delayed as the kernel does it)
// and by one that forces quick acknowledgements (TCP_QUICKACK after every read). The quick master
// is never held up by Nagle's algorithm: its exchange time divided by the pass period (the gap
// between the answer's frames) is the pass count, and the plain master's exchange must take no
// more than that many passes plus 2 ms.
#include "dnp3_frame.h"
#include "dnp3_testutil.h"
#include "iec870_apci.h"
#include "ptypair.h"
#include "testkit.h"
#include "velmora/drv_plugin.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWarmUp = 5;  // first exchanges of a connection: the kernel still acknowledges at once
constexpr int kRounds = 100;
constexpr double kSlackMs = 2.0;
constexpr auto kAnswerWait = 3s;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

enum class Acks { Delayed, Quick };

// The master's end of the connection: a socket with the kernel's defaults.
class MasterLink {
public:
    MasterLink(int port, Acks acks) : fd_(testkit::connectLoopbackWithin(port, 3s)), acks_(acks) {}
    bool ok() const { return fd_.ok(); }
    void send(const Bytes &b) { testkit::writeAll(fd_.get(), std::string(b.begin(), b.end())); }
    // Waits until n bytes are buffered; false on timeout or a closed connection.
    bool fill(size_t n) {
        const auto end = Clock::now() + kAnswerWait;
        while (buf_.size() < n) {
            pollfd p{fd_.get(), POLLIN, 0};
            const int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return false;
            uint8_t chunk[4096];
            const ssize_t r = recv(fd_.get(), chunk, sizeof chunk, 0);
            if (r <= 0)
                return false;
            if (acks_ == Acks::Quick) {
                int one = 1;
                setsockopt(fd_.get(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            }
            buf_.insert(buf_.end(), chunk, chunk + r);
        }
        return true;
    }
    Bytes take(size_t n) {
        Bytes out(buf_.begin(), buf_.begin() + static_cast<long>(n));
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(n));
        return out;
    }
    const Bytes &buffered() const { return buf_; }

private:
    testkit::Fd fd_;
    Acks acks_;
    Bytes buf_;
};

struct Exchange {
    bool ok = false;
    double ms = 0;
    std::vector<double> gapsMs;  // between consecutive frames of the answer
    int frames = 0;
};

// One protocol's exchange on an open link: sends the request and reads the whole answer.
using ExchangeFn = std::function<Exchange(MasterLink &)>;

struct Run {
    testkit::Spread time;
    std::vector<double> times;
    double passMs = 0;
    int frames = 0;
    int failed = 0;
};

Run run(int port, Acks acks, const std::function<bool(MasterLink &)> &open, const ExchangeFn &exchange) {
    Run r;
    MasterLink link(port, acks);
    if (!link.ok() || !open(link)) {
        r.failed = kRounds;
        return r;
    }
    std::vector<double> times, gaps;
    for (int i = 0; i < kWarmUp + kRounds; ++i) {
        const Exchange e = exchange(link);
        std::this_thread::sleep_for(3ms);
        if (i < kWarmUp)
            continue;
        if (!e.ok) {
            ++r.failed;
            continue;
        }
        times.push_back(e.ms);
        gaps.insert(gaps.end(), e.gapsMs.begin(), e.gapsMs.end());
        r.frames = e.frames;
    }
    r.time = testkit::spreadOf(times);
    r.times = times;
    r.passMs = testkit::spreadOf(gaps).median;
    return r;
}

void report(std::string &out, const char *what, const Run &quick, const Run &plain) {
    const int passes = quick.passMs > 0 ? static_cast<int>(std::lround(quick.time.median / quick.passMs)) : 0;
    const double limit = passes * quick.passMs + kSlackMs;
    char line[256];
    auto add = [&](int n) {
        out.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
    };
    add(std::snprintf(line, sizeof line, "\n%s, pass time 1 ms, %d exchanges each (milliseconds)\n", what, kRounds));
    add(std::snprintf(line, sizeof line, "  answer: %d frames; pass period (median gap between frames): %.3f\n",
                      quick.frames, quick.passMs));
    for (const auto &[name, r] : {std::pair<const char *, const Run &>{"quick-ack master", quick},
                                  std::pair<const char *, const Run &>{"plain master    ", plain}})
        add(std::snprintf(line, sizeof line, "  %s: median %7.2f  mean %7.2f  p99 %7.2f  max %7.2f  failed %d\n", name,
                          r.time.median, r.time.mean, r.time.p99, r.time.max, r.failed));
    auto over = [&](const Run &r) {
        return std::count_if(r.times.begin(), r.times.end(), [&](double t) { return t > limit; });
    };
    // Exchanges of the quick master over the limit show what the machine's load adds.
    add(std::snprintf(line, sizeof line,
                      "  limit: %d passes x %.3f + %.0f = %.2f; plain master median %s; exchanges over the limit: "
                      "plain %ld, quick-ack %ld\n",
                      passes, quick.passMs, kSlackMs, limit, plain.time.median <= limit ? "within" : "OVER",
                      static_cast<long>(over(plain)), static_cast<long>(over(quick))));
}

template <typename Fn>
Fn bind(void *lib, const char *name) {
    void *sym = dlsym(lib, name);
    if (!sym) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Fn>(sym);
}

// Loads a staged server library and sets its parameters, the pass time of 1 ms among them.
void *loadServer(const std::string &staged, std::initializer_list<std::pair<const char *, std::string>> params) {
    void *h = dlopen((testkit::stageDir() + staged).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(2);
    }
    auto set = bind<qorSetParamValueByName_fn>(h, "qorSetParamValueByName");
    for (const auto &[name, value] : params)
        set(name, value.c_str());
    set("PhysicalLayerScanTime", "1");
    return h;
}

// ---- DNP3 outstation ----

constexpr uint16_t kOutstation = 4;
constexpr uint16_t kMaster = 3;
constexpr int kBinaryInputs = 100;
constexpr int kAnalogInputs = 1000;

// Bytes of the link frame that starts the buffer, from its LEN.
size_t dnpFrameSize(const Bytes &b) { return static_cast<size_t>(dnp3::kHeaderBytes + dnp3::BodyLength(b[2])); }

// The user data of a link frame, its CRCs checked; empty for a damaged frame.
Bytes dnpUserData(const Bytes &frame) {
    dnp3::LinkHeader header{};
    uint8_t data[dnp3::kMaxUserData + 1];
    int n = 0;
    if (dnp3::DecodeFrame(frame.data(), static_cast<int>(frame.size()), &header, data, &n) != 0)
        return {};
    return Bytes(data, data + n);
}

class DnpMaster {
public:
    Exchange classZero(MasterLink &link) {
        // Transport FIR FIN, application FIR FIN, READ of group 60 variation 1 (class 0), all points.
        const Bytes read = {transportHeader(), static_cast<uint8_t>(0xC0 | (seq_ & 0x0F)), 0x01, 0x3C, 0x01, 0x06};
        ++seq_;
        Exchange e;
        const auto t0 = Clock::now();
        link.send(dnp3test::linkFrame(0xC4, kOutstation, kMaster, read));
        Clock::time_point last = t0;
        bool unsolicited = false;
        for (;;) {
            if (!link.fill(10) || !link.fill(dnpFrameSize(link.buffered())))
                return e;
            const auto at = Clock::now();
            const Bytes data = dnpUserData(link.take(dnpFrameSize(link.buffered())));
            if (data.size() < 3)
                continue;  // a link frame without user data
            const bool fin = data[0] & 0x40;
            const bool firstOfFragment = data[0] & 0x80;
            const uint8_t appControl = data[1];
            if (firstOfFragment)
                unsolicited = appControl & 0x10;
            if (unsolicited) {  // no part of the answer: confirmed when asked, then skipped
                if (firstOfFragment && (appControl & 0x20))
                    confirm(link, appControl);
                continue;
            }
            if (e.frames > 0)
                e.gapsMs.push_back(msBetween(last, at));
            last = at;
            ++e.frames;
            if (firstOfFragment)
                confirmNeeded_ = appControl;
            if (fin) {
                e.ms = msBetween(t0, at);
                e.ok = true;
                if (confirmNeeded_ & 0x20)
                    confirm(link, confirmNeeded_);
                return e;
            }
        }
    }

private:
    uint8_t transportHeader() const { return static_cast<uint8_t>(0xC0 | (seq_ & 0x3F)); }
    void confirm(MasterLink &link, uint8_t appControl) {
        const Bytes c = {transportHeader(), static_cast<uint8_t>(0xC0 | (appControl & 0x1F)), 0x00};
        ++seq_;
        link.send(dnp3test::linkFrame(0xC4, kOutstation, kMaster, c));
    }
    int seq_ = 0;
    uint8_t confirmNeeded_ = 0;
};

void benchDnp(std::string &out) {
    const int port = testkit::freeTcpPort();
    void *lib = loadServer("/drvlib/dnpsi1/libqorDnpSLx.so", {{"PhysicalLayer", "TCP"},
                                                              {"TCPIPPort", std::to_string(port)},
                                                              {"SlaveAddress", std::to_string(kOutstation)},
                                                              {"MasterAddress", std::to_string(kMaster)}});
    auto add = bind<dnps_qorAddTag_fn>(lib, "qorAddTag");
    for (int i = 0; i < kBinaryInputs; ++i)
        add(1, i, 0, i % 2);
    for (int i = 0; i < kAnalogInputs; ++i)
        add(5, i, 0, i);
    bind<qorInit_fn>(lib, "qorInit")();
    auto noStart = [](MasterLink &) { return true; };
    DnpMaster quickMaster, plainMaster;
    const Run quick = run(port, Acks::Quick, noStart, [&](MasterLink &l) { return quickMaster.classZero(l); });
    std::this_thread::sleep_for(300ms);  // the outstation notices the closed connection and listens again
    const Run plain = run(port, Acks::Delayed, noStart, [&](MasterLink &l) { return plainMaster.classZero(l); });
    bind<qorDown_fn>(lib, "qorDown")();
    report(out, "DNP3 outstation, class 0 poll of 100 binary and 1000 analog inputs", quick, plain);
}

// ---- IEC 104 slave ----

constexpr int kSinglePoints = 200;
constexpr int kMeasuredValues = 200;
constexpr int kAckEvery = 8;  // w: the master acknowledges after this many I-frames

class IecMaster {
public:
    bool start(MasterLink &link) {
        link.send({0x68, 4, 0x07, 0, 0, 0});  // STARTDT act
        Bytes apdu;
        while (next(link, &apdu))
            if (apdu[2] == 0x0B)  // STARTDT con
                return true;
        return false;
    }
    Exchange interrogation(MasterLink &link) {
        const uint8_t gi[] = {100, 1, 6, 0, 1, 0, 0, 0, 0, 20};
        uint8_t frame[iec870::kMaxApdu];
        const int n = iec870::buildIFrame(frame, sizeof frame, static_cast<uint16_t>(ns_++), static_cast<uint16_t>(nr_),
                                          gi, sizeof gi);
        Exchange e;
        const auto t0 = Clock::now();
        link.send(Bytes(frame, frame + n));
        acked_ = nr_;
        Clock::time_point last = t0;
        Bytes apdu;
        while (next(link, &apdu)) {
            if (apdu.size() <= 6 || (apdu[2] & 1))
                continue;  // S- and U-frames
            const auto at = Clock::now();
            if (e.frames > 0)
                e.gapsMs.push_back(msBetween(last, at));
            last = at;
            ++e.frames;
            if (apdu[6] == 100 && (apdu[8] & 0x3F) == 10) {  // activation termination
                e.ms = msBetween(t0, at);
                e.ok = true;
                return e;
            }
        }
        return e;
    }

private:
    // The next APDU. I-frames are counted; an S-frame acknowledges them once kAckEvery are
    // unacknowledged (an I-frame of the master acknowledges too, so the interrogation's last
    // frames wait for the next request).
    bool next(MasterLink &link, Bytes *apdu) {
        if (!link.fill(2) || !link.fill(2u + link.buffered()[1]))
            return false;
        *apdu = link.take(2u + link.buffered()[1]);
        if (apdu->size() > 6 && ((*apdu)[2] & 1) == 0 && ++nr_ - acked_ >= kAckEvery) {
            uint8_t s[6];
            iec870::buildSFrame(s, sizeof s, static_cast<uint16_t>(nr_));
            link.send(Bytes(s, s + 6));
            acked_ = nr_;
        }
        return true;
    }
    int ns_ = 0, nr_ = 0;
    int acked_ = 0;  // V(R) the master last sent
};

void benchIec(std::string &out) {
    const int port = testkit::freeTcpPort();
    void *lib = loadServer(
        "/drvlib/iecsi1/libqorIEC8705Slave.so",
        {{"PhysicalLayer", "4"}, {"TCPIPPort", std::to_string(port)}, {"SlaveAddress", "1"}, {"MasterAddress", "0"}});
    auto add = bind<iecs_qorAddTag_fn>(lib, "qorAddTag");
    for (int i = 0; i < kSinglePoints; ++i)
        add(1, 100 + i, i % 2, 0);
    for (int i = 0; i < kMeasuredValues; ++i)
        add(3, 1000 + i, i, 0);
    bind<qorInit_fn>(lib, "qorInit")();
    auto run1 = [&](Acks acks) {
        IecMaster m;
        return run(
            port, acks, [&](MasterLink &l) { return m.start(l); }, [&](MasterLink &l) { return m.interrogation(l); });
    };
    const Run quick = run1(Acks::Quick);
    std::this_thread::sleep_for(300ms);  // the slave notices the closed connection and listens again
    const Run plain = run1(Acks::Delayed);
    bind<qorDown_fn>(lib, "qorDown")();
    report(out, "IEC 104 slave, general interrogation of 200 single points and 200 measured values", quick, plain);
}

}  // namespace

int main() {
    testkit::TempRoot root;
    setenv("VELMORA_ROOT", root.path().c_str(), 1);
    // The drivers' own progress lines go to a file; the figures alone to the terminal.
    const std::string log = root / "drivers.log";
    std::fflush(stdout);
    const int saved = dup(1);
    if (!std::freopen(log.c_str(), "w", stdout))
        return 2;
    std::string figures;
    benchDnp(figures);
    benchIec(figures);
    std::this_thread::sleep_for(500ms);  // the drivers' threads print their last lines
    std::fflush(stdout);
    dup2(saved, 1);
    std::printf("%s", figures.c_str());
    std::printf("(driver output: %s)\n", log.c_str());
    return 0;
}
