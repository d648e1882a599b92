// TCP client functions of the WQT worker.
#include "wqt_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kConnectWaitSeconds = 20;
}

int TCPClientInit() { return socket(AF_INET, SOCK_STREAM, 0); }

// Returns 0 when connected, 1 for a bad socket or address or another immediate error, 2 for a
// failed select or other connection error, 3 when refused, 4 on timeout. The socket stays open on
// failure; closing it is left to the caller.
int TCPClientConnect(int sock, const char *ip, int port) {
    if (sock < 0)
        return 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ip ? ip : "", &addr.sin_addr) != 1) {
        std::printf("\n TCPClientConnect return = %d", 1);
        return 1;
    }
    // Must come before connect, which would otherwise block for the system's own timeout. The
    // socket stays non-blocking afterwards.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL, 0) | O_NONBLOCK);
    int result = 0;
    if (connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        const int err = errno;
        std::printf("\n TCPClientConnect Error code =%d", err);
        if (err != EINPROGRESS) {
            result = err == ECONNREFUSED ? 3 : 1;
        } else {
            fd_set wr;
            FD_ZERO(&wr);
            FD_SET(sock, &wr);
            timeval tv{kConnectWaitSeconds, 0};
            const int s = select(sock + 1, nullptr, &wr, nullptr, &tv);
            if (s < 0) {
                std::printf("\n TCPClientConnect Select Error %d , %s ", errno, std::strerror(errno));
                result = 2;
            } else if (s == 0) {
                std::printf("\n TCPClientConnect Select Timeout Error %d , %s ", errno, std::strerror(errno));
                result = 4;
            } else {
                // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
                int soErr = 0;
                socklen_t len = sizeof soErr;
                getsockopt(sock, SOL_SOCKET, SO_ERROR, &soErr, &len);
                if (soErr == ECONNREFUSED)
                    result = 3;
                else if (soErr != 0)
                    result = 2;
            }
        }
    }
    std::printf("\n TCPClientConnect return = %d", result);
    return result;
}

// Returns 0 both when no data is waiting and when the peer has closed, so a caller cannot tell
// them apart; -1 is left for real errors.
int TCPNonBlockRead(int sock, unsigned char *buf, int size) {
    const ssize_t n = recv(sock, buf, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    return -1;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that could
// end the process. A short count is returned without retrying the rest.
int TCPWrite(int sock, const unsigned char *buf, int len) {
    const ssize_t n = send(sock, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n >= 0 && n < len)
        std::printf("\n WQT Client TCPWrite len=%d", static_cast<int>(n));
    return n < 0 ? -1 : static_cast<int>(n);
}

void TCPClientClose(int sock) {
    if (sock >= 0)
        close(sock);
}
