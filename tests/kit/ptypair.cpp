// Pseudo-terminal pairs and loopback TCP peers for the link tests.
#include "ptypair.h"

#include "testkit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace testkit {

// Closes the descriptor held so far and takes ownership of the new one, which must not be the
// same. A negative fd leaves the object empty.
void Fd::reset(int fd) {
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

// Loops because write may take only part of the data; false means an error, possibly after some
// bytes went out.
bool writeAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t r = write(fd, data.data() + done, data.size() - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Returns up to want bytes, and fewer on timeout, end of input or error. It never reads beyond
// want, so later bytes stay for the next call.
std::string readFor(int fd, size_t want, std::chrono::milliseconds timeout) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (got.size() < want) {
        // Computed anew each round, so bytes trickling in cannot push back the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[4096];
        const size_t n = std::min(sizeof buf, want - got.size());
        const ssize_t r = read(fd, buf, n);
        if (r <= 0)
            break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

PtyPair::PtyPair() {
    int m = -1, s = -1;
    char name[PATH_MAX];
    termios raw{};
    // Raw mode from the start: no echo and no newline translation can alter the bytes.
    cfmakeraw(&raw);
    if (openpty(&m, &s, name, &raw, nullptr) == 0) {
        // Reached only on success; otherwise the pair stays empty.
        master_.reset(m);
        slave_.reset(s);
        slavePath_ = name;
        fcntl(m, F_SETFD, FD_CLOEXEC);
        fcntl(s, F_SETFD, FD_CLOEXEC);
    }
}

bool PtyPair::linkAs(const std::string &path) const {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // symlink refuses an existing path, so a link from an earlier run must go first.
    std::filesystem::remove(path, ec);
    return symlink(slavePath_.c_str(), path.c_str()) == 0;
}

LoopbackListener::LoopbackListener(int port) {
    // Held in a local Fd, so each early return closes it and leaves the listener without a socket.
    Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.ok())
        return;
    int one = 1;
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s.get(), 8) != 0)
        return;
    // With port 0 the system picks a free port; asking for the bound address tells which.
    socklen_t len = sizeof addr;
    getsockname(s.get(), reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    fd_ = std::move(s);
}

// An empty Fd means that no peer came in time or that accepting failed.
Fd LoopbackListener::accept(std::chrono::milliseconds timeout) const {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return Fd();
    return Fd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

Fd connectLoopback(int port) {
    Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!s.ok() || connect(s.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return Fd();
    return s;
}

// Retries with a new socket each time, so the peer may start listening after this call begins.
Fd connectLoopbackWithin(int port, std::chrono::milliseconds timeout) {
    Fd peer;
    waitFor(
        [&] {
            peer = connectLoopback(port);
            return peer.ok();
        },
        timeout);
    return peer;
}

}  // namespace testkit
