// Test helpers for links: a pseudo-terminal pair standing in for a serial line, and a TCP peer
// on 127.0.0.1, each with bounded reads.
#pragma once

#include <chrono>
#include <string>

namespace testkit {

// A descriptor closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Writes all of data; false when the descriptor fails.
bool writeAll(int fd, const std::string &data);
// Reads until want bytes arrived or the timeout passed; returns what arrived.
std::string readFor(int fd, size_t want, std::chrono::milliseconds timeout);

// A pseudo-terminal pair. The code under test opens slavePath() (or a link to it); the test talks
// through master(). The pair keeps its own slave descriptor open, so the line stays up while the
// code under test opens and closes it, and the slave's settings can be read back through it.
class PtyPair {
public:
    PtyPair();
    bool ok() const { return master_.ok() && slave_.ok(); }
    int master() const { return master_.get(); }
    int slave() const { return slave_.get(); }
    const std::string &slavePath() const { return slavePath_; }
    // Makes path (creating its directories) a symbolic link to the slave device.
    bool linkAs(const std::string &path) const;

private:
    Fd master_;
    Fd slave_;
    std::string slavePath_;
};

// A listening socket on 127.0.0.1:port (0: any free port); port() gives the bound port.
class LoopbackListener {
public:
    explicit LoopbackListener(int port = 0);
    bool ok() const { return fd_.ok(); }
    int fd() const { return fd_.get(); }
    int port() const { return port_; }
    // Accepts one peer within the timeout; an invalid Fd when none came.
    Fd accept(std::chrono::milliseconds timeout) const;

private:
    Fd fd_;
    int port_ = -1;
};

// Connects to 127.0.0.1:port; an invalid Fd when refused.
Fd connectLoopback(int port);
// Connects to 127.0.0.1:port, trying again until a server listens there or the timeout passed.
Fd connectLoopbackWithin(int port, std::chrono::milliseconds timeout);

}  // namespace testkit
