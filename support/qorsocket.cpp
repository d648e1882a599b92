// IPv4 TCP helpers of the driver libraries (server, client, reads, writes), with the variants
// that single libraries use. Each socket is used by one thread; nothing here holds state.
#include "qorsocket.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kLingerSeconds = 30;
constexpr int kSelectCapacity = 32;     // server sockets TCPServerSelect waits on at most
constexpr int kWriteStallMs = 10000;    // a peer that takes nothing for this long is gone

enum class Linger { On, Off };

// Protocol answers go out as several small writes, one per pass; with Nagle's algorithm each
// write after the first would wait for the peer's (delayed) acknowledgement of the one before.
void setNoDelay(int sock) {
    int one = 1;
    // A failure is printed and otherwise ignored: the connection still works, just with delayed
    // small writes.
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0)
        perror("setsockopt(...,TCP_NODELAY,...)");
}

// The mode stays with the socket until changed, so the connects and reads here set the one they
// need instead of relying on the call before. The current flags are read first so that the others
// survive; if that fails, the mode is left as it was.
void setNonBlocking(int sock, bool on) {
    const int flags = fcntl(sock, F_GETFL);
    if (flags >= 0)
        fcntl(sock, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Takes dotted IPv4 text only; host names are not resolved, and a null ip gives false. The port is
// checked before the cast, which would otherwise turn 70000 into 4464.
bool makeAddress(const char *ip, int port, sockaddr_in &addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    if (port < 0 || port > 65535)
        return false;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return ip && inet_pton(AF_INET, ip, &addr.sin_addr) == 1;
}

void copyPeer(const sockaddr_in &addr, char *ip) {
    if (!ip)
        return;
    if (!inet_ntop(AF_INET, &addr.sin_addr, ip, kIpTextSize))
        ip[0] = '\0';
}

// Only creates and binds the socket. Listening is left to the functions that accept, so a socket
// from here takes no peers until one of them runs.
int serverInit(int port, int *sock, Linger linger) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock)
        *sock = s;
    if (s < 0) {
        perror("socket");
        return -1;
    }
    int one = 1;
    // Lets bind succeed while old connections of this port are still in TIME_WAIT, as after a
    // restart of the server.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
        perror("setsockopt(...,SO_REUSEADDR,...)");
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    if (linger == Linger::On) {
        const struct linger lg{1, kLingerSeconds};
        if (setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
            perror("setsockopt(...,SO_LINGER,...)");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Linux listens on a random port when the bind failed, so a failed bind ends here.
    if (port < 0 || port > 65535) {
        // No system call has failed at this point, so errno is set by hand to give perror a
        // fitting text.
        errno = EINVAL;
        perror("bind");
        close(s);
        if (sock)
            *sock = -1;
        return -1;
    }
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        perror("bind");
        close(s);
        if (sock)
            *sock = -1;
        return -1;
    }
    return s;
}

// accept with the peer's address; the new socket or -1 (errno from accept).
int acceptPeer(int sock, int *client, char *ip) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Linux does not pass O_NONBLOCK on to accepted sockets, so the new one starts out blocking
    // even when the listening one is not.
    const int c = accept4(sock, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_CLOEXEC);
    if (client)
        *client = c;
    // On failure ip is left untouched and no further call is made, so callers can still read
    // accept's errno.
    if (c >= 0) {
        setNoDelay(c);
        copyPeer(addr, ip);
    }
    return c;
}

// Blocking connect; on EINTR the connection goes on in the background, so wait for its end.
int connectBlocking(int sock, const char *ip, int port) {
    sockaddr_in addr;
    if (!makeAddress(ip, port, addr)) {
        errno = EINVAL;
        return -1;
    }
    // An earlier read or connect may have left the socket non-blocking, and connect would then
    // return before the connection is made.
    setNonBlocking(sock, false);
    if (connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return 0;
    if (errno != EINTR)
        return -1;
    pollfd p{sock, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    // The socket becomes writable whether the attempt succeeded or failed; SO_ERROR holds the
    // outcome.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) {
        // The pending error is moved into errno so that TCPClientConnectReport prints the real
        // cause.
        errno = err ? err : errno;
        return -1;
    }
    return 0;
}

// Gives poll's result: positive when ready, 0 on timeout, negative on failure. Positive also
// covers an error or hang-up, which poll reports unasked, so the caller must still find out which
// it was.
int waitWritable(int sock, int waitMs) {
    pollfd p{sock, POLLOUT, 0};
    int r;
    while ((r = poll(&p, 1, waitMs)) < 0 && errno == EINTR) {
    }
    return r;
}

// Reading SO_ERROR also clears it, so a second call for the same failure would return 0.
int pendingError(int sock) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return errno;
    return err;
}

enum class Closed { AsLost, AsEmpty };
enum class Errors { Print, Quiet };

// The one body behind the four public non-blocking reads, which differ in what a closed peer
// returns and whether errors are printed. With Closed::AsEmpty the caller cannot tell a closed
// peer from a quiet one by the result. The socket stays non-blocking afterwards, which TCPWrite
// allows for.
int nonBlockRead(int sock, void *buf, int n, Closed closed, Errors errors) {
    if (n < 0 || !buf)
        return -1;
    if (n == 0)
        return 0;  // a receive of 0 bytes would read as a closed peer
    setNonBlocking(sock, true);
    const ssize_t r = recv(sock, buf, static_cast<size_t>(n), 0);
    if (r > 0)
        return static_cast<int>(r);
    if (r == 0)
        return closed == Closed::AsLost ? -1 : 0;
    // EINTR counts as an empty pass too; the data stays queued for the next call.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    if (errors == Errors::Print)
        std::printf("\n TCPNonBlockRead errno = %d  ,%s.\n", errno, std::strerror(errno));
    return -1;
}

}  // namespace

int TCPServerInit(int port, int *sock) { return serverInit(port, sock, Linger::On); }

int TCPServerInitNoLinger(int port, int *sock) { return serverInit(port, sock, Linger::Off); }

int TCPServerWaitConnection(int sock, int *client, char *ip) {
    // serverInit does not listen, so it happens here. Calling listen again on a listening socket
    // is allowed, which lets this function run once per peer.
    listen(sock, 1);
    const int c = acceptPeer(sock, client, ip);
    return c < 0 ? -1 : c;
}

int TCPServerCheckConnection(int sock, int *client, char *ip) {
    listen(sock, 1);
    if (acceptPeer(sock, client, ip) >= 0)
        return 1;
    // Relies on errno still being the one accept4 left, since acceptPeer calls nothing else after
    // a failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        std::printf("\n No Connection");
        return 0;
    }
    std::printf("\n TCPServerCheckConnection =%d  ", errno);
    return -1;
}

int TCPClientInit(int *sock) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock)
        *sock = s;
    if (s < 0)
        return -1;
    setNoDelay(s);  // kept by the connection the socket makes later
    return s;
}

int TCPClientConnect(int sock, const char *ip, int port) { return connectBlocking(sock, ip, port) == 0 ? 0 : -1; }

int TCPClientConnectReport(int sock, const char *ip, int port) {
    if (connectBlocking(sock, ip, port) == 0)
        return 0;
    std::printf("\n RTU ==> TCPClientConnect  errno = %d   , port = %d", errno, port);
    return -1;
}

// Made to be called again on the same socket until it returns 0. One call may start the attempt
// and run out of time; a later one meets EALREADY and waits on, or EISCONN once the connection has
// been made.
int TCPClientConnectWait(int sock, const char *ip, int port, int waitMs) {
    sockaddr_in addr;
    if (!makeAddress(ip, port, addr))
        return -1;
    setNonBlocking(sock, true);
    int r = connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // After a refused attempt Linux answers the next connect with ECONNABORTED and resets the
    // socket; the one after that starts a new attempt.
    if (r != 0 && errno == ECONNABORTED)
        r = connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (r == 0 || errno == EISCONN)
        return 0;
    if (errno != EINPROGRESS && errno != EALREADY)
        return -1;
    if (waitWritable(sock, waitMs) > 0) {
        // Writable also means refused: the pending error tells them apart.
        return pendingError(sock) == 0 ? 0 : -1;
    }
    // Reached when the wait timed out or failed. getpeername succeeds only on a connected socket,
    // so it catches a connection completed in the meantime.
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    return getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &len) == 0 ? 0 : -1;
}

// Unlike TCPClientConnectWait, this does not resume an attempt: EALREADY from an earlier call
// counts as kFailed. A caller that got kTimedOut therefore cannot go on waiting with the same
// socket.
int TCPClientConnectStatus(int sock, const char *ip, int port, int waitMs) {
    enum : int { kConnected = 0, kFailed = 1, kWaitFailed = 2, kRefused = 3, kTimedOut = 4 };
    int result = kConnected;
    sockaddr_in addr;
    setNonBlocking(sock, true);
    if (!makeAddress(ip, port, addr)) {
        errno = EINVAL;
        std::printf("\n TCPClientConnect Error code =%d", errno);
        result = kFailed;
    } else if (connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // Taken before printing: a failed write of the print would replace errno.
        const int connectErr = errno;
        std::printf("\n TCPClientConnect Error code =%d", connectErr);
        // EINPROGRESS is the normal answer of a non-blocking connect, although it has been printed
        // as an error code above; any other code ends the attempt.
        if (connectErr != EINPROGRESS) {
            result = kFailed;
        } else {
            const int r = waitWritable(sock, waitMs);
            if (r < 0) {
                std::printf("\n TCPClientConnect Select Error %d , %s ", errno, std::strerror(errno));
                result = kWaitFailed;
            } else if (r == 0) {
                std::printf("\n TCPClientConnect Select Timeout Error %d , %s ", ETIMEDOUT,
                            std::strerror(ETIMEDOUT));
                // A timeout leaves the connection attempt running in the background; the socket is
                // not closed here.
                result = kTimedOut;
            } else if (pendingError(sock) != 0) {
                result = kRefused;
            }
        }
    }
    std::printf("\n TCPClientConnect return = %d", result);
    return result;
}

int TCPNonBlockRead(int sock, void *buf, int n) { return nonBlockRead(sock, buf, n, Closed::AsLost, Errors::Print); }

int TCPNonBlockReadQuiet(int sock, void *buf, int n) {
    return nonBlockRead(sock, buf, n, Closed::AsLost, Errors::Quiet);
}

int TCPNonBlockReadClosedAsEmpty(int sock, void *buf, int n) {
    return nonBlockRead(sock, buf, n, Closed::AsEmpty, Errors::Print);
}

int TCPNonBlockReadClosedAsEmptyQuiet(int sock, void *buf, int n) {
    return nonBlockRead(sock, buf, n, Closed::AsEmpty, Errors::Quiet);
}

int TCPNonBlockRecv(int sock, void *buf, int n) {
    // A size of 0 is refused because recv would return 0, which callers take for a closed peer.
    if (n <= 0 || !buf)
        return -1;
    setNonBlocking(sock, true);
    return static_cast<int>(recv(sock, buf, static_cast<size_t>(n), 0));
}

int TCPBlockRead(int sock, void *buf, int n) {
    if (n < 0 || !buf)
        return -1;
    // Undoes the non-blocking mode an earlier read may have left. One recv is made, so fewer than
    // n bytes can come back.
    setNonBlocking(sock, false);
    return static_cast<int>(recv(sock, buf, static_cast<size_t>(n), 0));
}

// Returns either len or -1: after a failure part-way, the bytes already sent are not reported. A
// len of 0 returns 0 without touching the socket.
int TCPWrite(int sock, const void *buf, int len) {
    if (len < 0 || (!buf && len > 0))
        return -1;
    const auto *p = static_cast<const unsigned char *>(buf);
    int sent = 0;
    while (sent < len) {
        // MSG_NOSIGNAL turns the SIGPIPE of a closed peer into an EPIPE error. send may take part
        // of the data: if 60 of 100 bytes go out, the next pass offers the remaining 40 from
        // offset 60.
        const ssize_t r = send(sock, p + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // A socket left non-blocking by the reads: wait for room in the send buffer.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(sock, kWriteStallMs) > 0)
            continue;
        return -1;
    }
    return len;
}

int TCPWriteReportShort(int sock, const void *buf, int len) {
    const int r = TCPWrite(sock, buf, len);
    // TCPWrite gives len or -1, so the length printed here is -1 and not a partial count.
    if (r < len)
        std::printf("\n WQT Client TCPWrite len=%d", r);
    return r;
}

int TCPClientClose(int sock) { return close(sock); }

int TCPServerClose(int sock) {
    shutdown(sock, SHUT_RD);
    return close(sock);
}

int TCPClientShutdownClose(int sock) { return TCPServerClose(sock); }

int TCPServerSelect(const int *socks, int count, int *client, char *ip) {
    if (client)
        *client = -1;
    // The count must fit the fixed fds array; a larger one is refused instead of watching only
    // some of the sockets.
    if (!socks || count <= 0 || count > kSelectCapacity)
        return -1;
    std::array<pollfd, kSelectCapacity> fds{};
    for (int i = 0; i < count; ++i) {
        // A socket has to listen before poll can report a waiting peer on it.
        listen(socks[i], 20);
        fds[static_cast<size_t>(i)] = pollfd{socks[i], POLLIN, 0};
    }
    int r;
    while ((r = poll(fds.data(), static_cast<nfds_t>(count), -1)) < 0 && errno == EINTR) {
    }
    if (r <= 0)
        return -1;
    // One peer is accepted per call, from the first ready socket in array order. Peers on the
    // other sockets stay queued for later calls, so earlier entries take precedence when several
    // are ready.
    for (int i = 0; i < count; ++i) {
        if (fds[static_cast<size_t>(i)].revents & POLLIN)
            return acceptPeer(socks[i], client, ip) < 0 ? -1 : socks[i];
    }
    return -1;
}
