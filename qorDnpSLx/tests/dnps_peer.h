// End-to-end helpers for the DNP3 outstation: the test host as a child process with a command
// pipe, and a raw test master on a TCP connection or a pseudo-terminal.
#pragma once

#include <chrono>
#include <string>
#include <vector>
#include <sys/types.h>

#include "dnp3_testutil.h"

namespace dnpstest {

using dnp3test::Bytes;

class Host {
public:
    // params: Name=Value texts; tags: type:address:class:init texts; prefix: e.g. faketime args.
    Host(const std::vector<std::string> &params, const std::vector<std::string> &tags,
         const std::vector<std::string> &prefix = {});
    ~Host();
    void command(const std::string &line);
    double readTag(int handle);
    std::string output() const;
    bool waitForOutput(const std::string &text, std::chrono::milliseconds timeout) const;
    int countOutput(const std::string &text) const;
    // What the date and hwclock stand-ins were called with, one line per call.
    std::string clockCalls() const;

private:
    pid_t pid_ = -1;
    int in_ = -1;
    std::string outFile_;
    std::string dir_;
};

// A master's end of the link: a TCP connection or a pty master side.
class Peer {
public:
    static Peer tcp(int port, std::chrono::milliseconds timeout);
    explicit Peer(int fd) : fd_(fd) {}
    Peer(Peer &&o) noexcept : fd_(o.fd_), pending_(std::move(o.pending_)) { o.fd_ = -1; }
    ~Peer();
    bool ok() const { return fd_ >= 0; }
    void close();
    void send(const Bytes &bytes);
    // Link frames received within the timeout, up to count of them.
    std::vector<Bytes> frames(size_t count, std::chrono::milliseconds timeout);
    // True when the other side closed the connection within the timeout.
    bool closedWithin(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    Bytes pending_;
};

// A link frame from the master: LEN 5 without data.
Bytes masterFrame(uint8_t ctrl, uint16_t dest, uint16_t src, const Bytes &data = {});

}  // namespace dnpstest
