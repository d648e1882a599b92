// End-to-end helpers for the IEC master tests: a drvhost process steered through a FIFO on its
// standard input, recording stand-ins for date and hwclock below the temporary root, what the
// runtime's test monitor recorded, and a relay that carries the bytes between master and
// outstation (TCP or two pty pairs) and cuts each direction into frames, so the test sees every
// frame on the wire and can hand them to tshark.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ptypair.h"
#include "testkit.h"

namespace iecme2e {

using Bytes = std::vector<uint8_t>;

// Recording stand-ins: with VELMORA_ROOT set, the clock helper runs only <root>/bin/date and
// <root>/bin/hwclock; each call appends its arguments to <root>/clock.log.
inline void installClockStandIns(const testkit::TempRoot &root) {
    for (const char *name : {"date", "hwclock"}) {
        const std::string rel = std::string("bin/") + name;
        root.write(rel, std::string("#!/bin/sh\necho ") + name + " \"$@\" >> '" + (root / "clock.log") + "'\n");
        chmod((root / rel).c_str(), 0755);
    }
}

// Whether the test monitor of the runtime below root recorded line in its calls.log.
inline bool monitorSaw(const testkit::TempRoot &root, const std::string &line) {
    return testkit::readFile(root / "home/qorLX/lmp/calls.log").find(line) != std::string::npos;
}

// Environment that makes a process's clock and sleeps run speed times faster (nothing for a
// speed of 1): libfaketime preloaded directly, since its wrapper leaves a semaphore per process
// id behind and a later process with the same id then fails to start.
inline std::vector<std::string> fasterClock(int speed) { return testkit::fasterClockEnv(speed); }

// drvhost running a script below the root; send() writes one command line to its input. With
// a speed above 1 it runs under libfaketime with its clock and its sleeps that much faster, for
// links whose fixed delays are seconds long.
class Host {
public:
    Host(const testkit::TempRoot &root, const std::string &name, const std::string &script, int speed = 1) {
        root.write(name + ".txt", script + "dir " + (root / name) + "\n");
        fifo_ = root / (name + ".in");
        unlink(fifo_.c_str());
        mkfifo(fifo_.c_str(), 0600);
        // Read and write: the FIFO never reads as closed while the test holds it.
        fd_ = open(fifo_.c_str(), O_RDWR);
        const std::string cmd = "exec '" + testkit::testBinDir() + "/drvhost' '" + (root / (name + ".txt")) + "' < '" +
                                fifo_ + "'";
        std::vector<std::string> env = fasterClock(speed);
        env.push_back("VELMORA_ROOT=" + root.path());
        proc_ = std::make_unique<testkit::Process>(std::vector<std::string>{"/bin/sh", "-c", cmd}, env,
                                                   root / (name + ".out"));
    }
    ~Host() { stop(); }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    void send(const std::string &line) {
        const std::string l = line + "\n";
        if (fd_ >= 0 && write(fd_, l.data(), l.size()) < 0)
            return;
    }
    std::string output() const { return proc_ ? proc_->output() : ""; }
    // Lines of the host's own ("@ ") output equal to "@ " + text.
    int count(const std::string &text) const {
        const std::string out = output();
        const std::string needle = "\n@ " + text + "\n";
        int n = 0;
        for (size_t p = out.find(needle); p != std::string::npos; p = out.find(needle, p + 1))
            ++n;
        return n;
    }
    bool waitFor(const std::string &text, std::chrono::milliseconds timeout, int times = 1) const {
        return testkit::waitFor([&] { return count(text) >= times; }, timeout);
    }
    // Ends the host with "quit" (a killed one is cleaned up by the Process).
    void stop() {
        if (!proc_)
            return;
        send("quit");
        if (proc_->waitExit(std::chrono::milliseconds(3000)) < 0)
            proc_->kill(SIGKILL);
        proc_.reset();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    std::string fifo_;
    int fd_ = -1;
    std::unique_ptr<testkit::Process> proc_;
};

// One frame as the relay saw it.
struct Frame {
    int connection;   // 104: the n-th TCP connection of the master (0, 1, ...); 101: 0
    bool fromMaster;
    Bytes bytes;
};

// Length of the frame at the start of buf: 0 while incomplete; -1 when buf[0] starts no frame.
using FrameLength = std::function<long(const Bytes &buf)>;

inline long apduLength(const Bytes &b) {
    if (b.empty())
        return 0;
    if (b[0] != 0x68)
        return -1;
    return b.size() < 2 ? 0 : static_cast<long>(b[1]) + 2;
}

// FT1.2 with a link address of laz octets.
inline FrameLength ft12Length(int laz) {
    return [laz](const Bytes &b) -> long {
        if (b.empty())
            return 0;
        if (b[0] == 0xE5)
            return 1;
        if (b[0] == 0x10)
            return 4 + laz;
        if (b[0] != 0x68)
            return -1;
        return b.size() < 2 ? 0 : static_cast<long>(b[1]) + 6;
    };
}

// Carries bytes both ways and records the frames. TCP: listens on listenPort for the master and
// connects each master connection to 127.0.0.1:targetPort (refused: the master's connection is
// closed and it tries again). Pty: pumps between two fixed descriptors.
struct TcpPorts {
    int listen, target;
};
struct PtyFds {
    int masterSide, outstationSide;
};

class Relay {
public:
    Relay(TcpPorts ports, FrameLength len) : listener_(ports.listen), targetPort_(ports.target), len_(std::move(len)) {
        thread_ = std::thread([this] { runTcp(); });
    }
    Relay(PtyFds fds, FrameLength len) : len_(std::move(len)) {
        thread_ = std::thread([this, fds] { pump(fds.masterSide, fds.outstationSide, 0); });
    }
    ~Relay() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool ok() const { return targetPort_ < 0 || listener_.ok(); }
    std::vector<Frame> frames() const {
        std::lock_guard<std::mutex> lock(mu_);
        return frames_;
    }

private:
    void runTcp() {
        int connection = 0;
        while (!stop_) {
            testkit::Fd master = listener_.accept(std::chrono::milliseconds(50));
            if (!master.ok())
                continue;
            testkit::Fd outstation = testkit::connectLoopback(targetPort_);
            if (!outstation.ok())
                continue;  // closes the master's connection
            pump(master.get(), outstation.get(), connection++);
        }
    }
    // Returns when a side closes (TCP) or the relay stops.
    void pump(int a, int b, int connection) {
        Bytes pending[2];
        while (!stop_) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            for (int side = 0; side < 2; ++side) {
                if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                uint8_t buf[1024];
                const ssize_t n = read(p[side].fd, buf, sizeof buf);
                if (n <= 0)
                    return;
                if (!testkit::writeAll(side == 0 ? b : a, std::string(buf, buf + n)))
                    return;
                Bytes &q = pending[side];
                q.insert(q.end(), buf, buf + n);
                cut(q, side == 0, connection);
            }
        }
    }
    void cut(Bytes &q, bool fromMaster, int connection) {
        for (;;) {
            const long n = len_(q);
            if (n < 0) {
                q.erase(q.begin());
                continue;
            }
            if (n == 0 || q.size() < static_cast<size_t>(n))
                return;
            std::lock_guard<std::mutex> lock(mu_);
            frames_.push_back({connection, fromMaster, Bytes(q.begin(), q.begin() + n)});
            q.erase(q.begin(), q.begin() + n);
        }
    }

    testkit::LoopbackListener listener_{0};
    int targetPort_ = -1;
    FrameLength len_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<Frame> frames_;
};

}  // namespace iecme2e
