// TCP helpers on 127.0.0.1: server and client, the three read results, writes to a gone peer,
// binds over TIME_WAIT and over a held port, the variants of single libraries, and TCP_NODELAY
// on every socket the helpers accept or connect.
#include "qorsocket.h"

#include "ptypair.h"
#include "testkit.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testkit::Fd;

// Returns what f printed to stdout, which callers compare or simply drop. The flush moves text
// still held by stdio into the capture before it is read. Google Test allows one stdout capture at
// a time, so f must not start another.
std::string captured(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Runs accept, which waits for a peer, in a thread while a test peer connects to port; the peer.
Fd connectWhileAccepting(int port, const std::function<void()> &accept) {
    // accept runs in the thread because it may block until the connect below arrives. The join
    // comes before the return, so callers may read the results that accept stored through its
    // references without any lock.
    std::thread t(accept);
    Fd peer = testkit::connectLoopbackWithin(port, 2s);
    t.join();
    EXPECT_TRUE(peer.ok());
    return peer;
}

// A listening TCPServerInit socket and one accepted peer.
struct Link {
    Fd server, accepted, client;
    char ip[kIpTextSize] = "";
    // A test may overwrite this before calling up(), which is how the TIME_WAIT test gets its
    // listener on a chosen port.
    int port = testkit::freeTcpPort();

    // Builds the connection step by step and gives false at the first step that fails, so a test
    // must assert on it before using the descriptors.
    bool up() {
        int s = -1;
        if (TCPServerInit(port, &s) < 0)
            return false;
        server.reset(s);
        // Without O_NONBLOCK the check below would wait for a peer that connects only after it has
        // returned.
        fcntl(s, F_SETFL, O_NONBLOCK);
        int c = -1;
        if (TCPServerCheckConnection(s, &c, ip) != 0)  // listens; nobody yet
            return false;
        // Must follow the first check, which puts the socket into the listening state; a connect
        // to a port that is bound but not listening is refused.
        client = testkit::connectLoopback(port);
        if (!client.ok())
            return false;
        // The new connection may not be ready to accept at once, so the check is repeated for up
        // to two seconds. Each try runs inside captured because a check that finds nobody prints a
        // line.
        return testkit::waitFor(
            [&] {
                int a = -1;
                std::string out = captured([&] { TCPServerCheckConnection(s, &a, ip); });
                if (a < 0)
                    return false;
                accepted.reset(a);
                return true;
            },
            2s);
    }
};

TEST(TcpServer, AcceptsAPeerAndTellsEmptyFromGone) {
    Link l;
    ASSERT_TRUE(l.up());
    EXPECT_STREQ(l.ip, "127.0.0.1");

    char buf[64];
    // In this family of reads 0 means that the peer is there but silent, and -1 that it is gone.
    EXPECT_EQ(TCPNonBlockRead(l.accepted.get(), buf, sizeof buf), 0) << "silent peer";
    ASSERT_TRUE(testkit::writeAll(l.client.get(), "hello"));
    // Asks for two of the five bytes, which leaves "llo" queued; the full-size read after it must
    // return exactly those 3.
    ASSERT_TRUE(testkit::waitFor([&] { return TCPNonBlockRead(l.accepted.get(), buf, 2) == 2; }, 1s));
    EXPECT_EQ(std::string(buf, 2), "he");
    EXPECT_EQ(TCPNonBlockRead(l.accepted.get(), buf, sizeof buf), 3);
    // A receive of zero bytes returns 0 just as a closed connection does, so the helper has to
    // tell the two apart.
    EXPECT_EQ(TCPNonBlockRead(l.accepted.get(), buf, 0), 0) << "a zero-size read is no lost peer";

    EXPECT_EQ(TCPWrite(l.accepted.get(), "answer", 6), 6);
    EXPECT_EQ(testkit::readFor(l.client.get(), 6, 1s), "answer");

    // All earlier data has been read by now, so the next thing the accepted side can see is the
    // end of the stream.
    l.client.reset();
    std::string out = captured([&] {
        EXPECT_TRUE(testkit::waitFor([&] { return TCPNonBlockRead(l.accepted.get(), buf, sizeof buf) == -1; }, 1s));
    });
    EXPECT_EQ(out, "") << "a closed peer is not printed";
    // release() gives the descriptor up to TCPServerClose, so it is not closed a second time when
    // the Link goes away.
    EXPECT_EQ(TCPServerClose(l.accepted.release()), 0);
}

TEST(TcpServer, CheckConnectionResults) {
    int s = -1;
    const int port = testkit::freeTcpPort();
    ASSERT_GE(TCPServerInit(port, &s), 0);
    Fd server(s);
    fcntl(s, F_SETFL, O_NONBLOCK);
    // 7 is a marker: finding -1 afterwards proves that the helper itself writes the output when
    // there is no connection. The same marker is set again before the failing call.
    int c = 7;
    char ip[kIpTextSize];
    EXPECT_EQ(captured([&] { EXPECT_EQ(TCPServerCheckConnection(s, &c, ip), 0); }), "\n No Connection");
    EXPECT_EQ(c, -1);

    c = 7;
    // Descriptor -1 makes the system call fail with EBADF, which is the 9 in the expected text.
    EXPECT_EQ(captured([&] { EXPECT_EQ(TCPServerCheckConnection(-1, &c, ip), -1); }),
              "\n TCPServerCheckConnection =9  ");
    EXPECT_EQ(c, -1);
}

TEST(TcpServer, WaitConnectionBlocksUntilAPeerComes) {
    int s = -1;
    const int port = testkit::freeTcpPort();
    ASSERT_GE(TCPServerInitNoLinger(port, &s), 0);
    Fd server(s);
    // -2 is neither a descriptor nor the -1 of a failure, so a result that was never assigned
    // stays visible.
    int client = -1, result = -2;
    char ip[kIpTextSize] = "";
    Fd peer = connectWhileAccepting(port, [&] { result = TCPServerWaitConnection(s, &client, ip); });
    EXPECT_GE(result, 0);
    // The accepted descriptor comes back twice, as the return value and through the pointer.
    EXPECT_EQ(result, client);
    EXPECT_STREQ(ip, "127.0.0.1");
    // The accepted descriptor is held as a plain int here, so it needs an explicit close.
    close(client);
}

TEST(TcpServer, BindsOverTimeWaitButNotOverAListener) {
    const int port = testkit::freeTcpPort();
    {
        // The server side closes first, leaving its end of the connection in TIME_WAIT.
        Link l;
        l.port = port;
        ASSERT_TRUE(l.up());
        // The end that closes first is the one that goes through TIME_WAIT, so the accepted socket
        // has to be closed before the client.
        TCPServerClose(l.accepted.release());
        char buf[4];
        // A read of 0 shows that the server's close has reached the client. Only then does the
        // client close, when the Link goes out of scope.
        EXPECT_TRUE(testkit::waitFor([&] { return read(l.client.get(), buf, sizeof buf) == 0; }, 1s));
        TCPServerClose(l.server.release());
    }
    int s = -1;
    EXPECT_GE(TCPServerInit(port, &s), 0) << "TIME_WAIT does not block the port";
    TCPServerClose(s);

    // Now a live listener holds the same port. Unlike a leftover TIME_WAIT entry, this must make
    // the bind fail.
    testkit::LoopbackListener other(port);
    ASSERT_TRUE(other.ok());
    // The marker 5 shows that a failed init sets the output to -1 and does not leave the old value
    // in it.
    s = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(TCPServerInit(port, &s), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bind"), std::string::npos);
    EXPECT_EQ(s, -1);
    // 70000 does not fit a 16-bit port number. Cut to 16 bits it would become 4464, and the server
    // would listen on the wrong port instead of failing.
    EXPECT_EQ(TCPServerInit(70000, &s), -1);
}

TEST(TcpWrite, GonePeerGivesMinus1AndTheProcessLives) {
    Link l;
    ASSERT_TRUE(l.up());
    l.client.reset();
    const std::string chunk(1024, 'x');
    int r = 0;
    // The first writes after the peer's close can still succeed, because the kernel only queues
    // the data. The peer's side answers with a reset, and a later write then fails. The pause
    // gives that reset time to arrive. A SIGPIPE with its default action would end the whole test
    // process here.
    for (int i = 0; i < 100 && r >= 0; ++i) {
        r = TCPWrite(l.accepted.get(), chunk.data(), static_cast<int>(chunk.size()));
        usleep(1000);
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(TCPWriteReportShort(l.accepted.get(), chunk.data(), 4), -1);
}

TEST(TcpWrite, SendsAllOfALargeBufferOnANonBlockingSocket) {
    Link l;
    ASSERT_TRUE(l.up());
    char b[1];
    TCPNonBlockRead(l.accepted.get(), b, 1);  // leaves the socket non-blocking, as drivers do
    // 4 << 20 is 4194304 bytes. A non-blocking send may take only a part of them, so TCPWrite has
    // to carry on until the rest has gone out as well.
    std::vector<char> big(4 << 20);
    // As 7 is odd, i * 7 runs through all 256 byte values before it repeats. Blocks sent twice,
    // skipped or swapped therefore show up in the comparison unless they are shifted by a multiple
    // of 256 bytes.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::string got;
    // The reader needs its own thread: with nobody draining the client side, the write could never
    // finish once the buffers are full.
    std::thread reader([&] { got = testkit::readFor(l.client.get(), big.size(), 10s); });
    usleep(50000);  // let the send buffer fill before the reader drains it
    EXPECT_EQ(TCPWrite(l.accepted.get(), big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    // got belongs to the reader thread until this join, so it must not be looked at earlier.
    reader.join();
    EXPECT_EQ(got, std::string(big.begin(), big.end()));
}

TEST(TcpClient, ConnectsAndReportsRefusal) {
    testkit::LoopbackListener srv;
    ASSERT_TRUE(srv.ok());
    int s = -1;
    ASSERT_GE(TCPClientInit(&s), 0);
    Fd c(s);
    EXPECT_EQ(TCPClientConnect(s, "127.0.0.1", srv.port()), 0);
    Fd peer = srv.accept(1s);
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(TCPWrite(s, "q", 1), 1);
    EXPECT_EQ(testkit::readFor(peer.get(), 1, 1s), "q");
    EXPECT_EQ(TCPClientClose(c.release()), 0);

    // Nobody listens on this port, so a connect to it is refused. Each failing attempt below
    // starts from a fresh socket.
    const int closedPort = testkit::freeTcpPort();
    TCPClientInit(&s);
    Fd c2(s);
    EXPECT_EQ(TCPClientConnect(s, "127.0.0.1", closedPort), -1);
    TCPClientInit(&s);
    Fd c3(s);
    // 111 is ECONNREFUSED on Linux. The report variant prints it together with the port and still
    // returns -1.
    EXPECT_EQ(captured([&] { EXPECT_EQ(TCPClientConnectReport(s, "127.0.0.1", closedPort), -1); }),
              "\n RTU ==> TCPClientConnect  errno = 111   , port = " + std::to_string(closedPort));
    TCPClientInit(&s);
    Fd c4(s);
    // The port is that of the live listener, so only the unreadable address can be the cause of
    // this failure.
    EXPECT_EQ(TCPClientConnect(s, "not an address", srv.port()), -1);
}

TEST(TcpClient, ModbusMasterConnectWaitAndRecv) {
    const int port = testkit::freeTcpPort();
    int s = -1;
    TCPClientInit(&s);
    Fd c(s);
    EXPECT_EQ(TCPClientConnectWait(s, "127.0.0.1", port, 500), -1) << "refused is no connection";

    // Opened on the same port only after the refused attempt, so the retry below differs from it
    // in nothing but the listener.
    testkit::LoopbackListener srv(port);
    ASSERT_TRUE(srv.ok());
    EXPECT_EQ(TCPClientConnectWait(s, "127.0.0.1", port, 500), 0) << "the same socket connects on retry";
    // The system reports connect on a connected socket as an error, EISCONN; the helper has to
    // take it as success so that its caller can simply call again.
    EXPECT_EQ(TCPClientConnectWait(s, "127.0.0.1", port, 500), 0) << "already connected";
    Fd peer = srv.accept(1s);
    ASSERT_TRUE(peer.ok());

    char buf[16];
    // The results are the reverse of TCPNonBlockRead: here -1 means that nothing waits and 0 that
    // the peer has closed. Swapping one helper for the other would turn silence into a lost
    // connection.
    EXPECT_EQ(TCPNonBlockRecv(s, buf, sizeof buf), -1) << "nothing waits";
    testkit::writeAll(peer.get(), "abc");
    ASSERT_TRUE(testkit::waitFor([&] { return TCPNonBlockRecv(s, buf, sizeof buf) == 3; }, 1s));
    peer.reset();
    EXPECT_TRUE(testkit::waitFor([&] { return TCPNonBlockRecv(s, buf, sizeof buf) == 0; }, 1s)) << "closed";
    EXPECT_EQ(TCPClientShutdownClose(c.release()), 0);
}

TEST(TcpClient, WqtConnectStatusAndQuietReads) {
    testkit::LoopbackListener srv;
    ASSERT_TRUE(srv.ok());
    int s = -1;
    TCPClientInit(&s);
    Fd c(s);
    int r = -1;
    std::string out = captured([&] { r = TCPClientConnectStatus(s, "127.0.0.1", srv.port(), 2000); });
    EXPECT_EQ(r, 0);
    EXPECT_NE(out.find("\n TCPClientConnect return = 0"), std::string::npos);
    Fd peer = srv.accept(1s);
    ASSERT_TRUE(peer.ok());

    char buf[8];
    // This variant gives 0 for a silent peer, and further down also for a closed one, so its
    // caller cannot tell the two apart.
    EXPECT_EQ(TCPNonBlockReadClosedAsEmptyQuiet(s, buf, sizeof buf), 0);
    testkit::writeAll(peer.get(), "hi");
    ASSERT_TRUE(testkit::waitFor([&] { return TCPNonBlockReadClosedAsEmptyQuiet(s, buf, sizeof buf) == 2; }, 1s));
    peer.reset();
    // The wait uses the variant that does report the close; the closed-as-empty ones would return
    // 0 before the close arrives as well as after it.
    ASSERT_TRUE(testkit::waitFor([&] { return TCPNonBlockReadQuiet(s, buf, sizeof buf) == -1; }, 1s));
    out = captured([&] {
        EXPECT_EQ(TCPNonBlockReadClosedAsEmptyQuiet(s, buf, sizeof buf), 0);
        EXPECT_EQ(TCPNonBlockReadClosedAsEmpty(s, buf, sizeof buf), 0);
        EXPECT_EQ(TCPNonBlockReadQuiet(s, buf, sizeof buf), -1);
        EXPECT_EQ(TCPNonBlockReadQuiet(-1, buf, sizeof buf), -1);
        // Only the peer's close is turned into 0. A bad descriptor remains an error, even in this
        // variant.
        EXPECT_EQ(TCPNonBlockReadClosedAsEmptyQuiet(-1, buf, sizeof buf), -1);
    });
    EXPECT_EQ(out, "");
    // Same error as above through the variant that is not quiet: EBADF is number 9, printed with
    // its text.
    out = captured([&] { EXPECT_EQ(TCPNonBlockReadClosedAsEmpty(-1, buf, sizeof buf), -1); });
    EXPECT_EQ(out, "\n TCPNonBlockRead errno = 9  ,Bad file descriptor.\n");

    const int closedPort = testkit::freeTcpPort();
    TCPClientInit(&s);
    Fd c2(s);
    out = captured([&] { r = TCPClientConnectStatus(s, "127.0.0.1", closedPort, 2000); });
    // Either status is accepted for a refused port, and the printed line must then carry the very
    // value that was returned.
    EXPECT_TRUE(r == 1 || r == 3) << r;
    EXPECT_NE(out.find("\n TCPClientConnect Error code ="), std::string::npos);
    EXPECT_NE(out.find("\n TCPClientConnect return = " + std::to_string(r)), std::string::npos);
}

// The connect's error number is read before anything is printed: a print that fails (standard
// output on a full device) must not turn a connection in progress into a failure.
TEST(TcpClient, WqtConnectStatusIsNotChangedByAFailingPrint) {
    testkit::LoopbackListener srv;
    ASSERT_TRUE(srv.ok());
    // Text still in the stdio buffer would be copied into the child by fork and could be written
    // twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Every write to /dev/full fails with ENOSPC, so each print in the child changes errno.
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0)
            _exit(100);
        // With full buffering the text would stay in memory, no write would fail during the call,
        // and the test would prove nothing.
        setvbuf(stdout, nullptr, _IOLBF, 0);  // as the runtime has it: every line is written at once
        int s = -1;
        TCPClientInit(&s);
        // The helper's result travels to the parent as the exit status. _exit skips the exit
        // handlers and the stdio flush inherited from the test program. The 100 above marks a
        // failed setup, apart from the results checked here.
        _exit(TCPClientConnectStatus(s, "127.0.0.1", srv.port(), 2000));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0 connected; 1 would be the print's error taken as the connect's";
}

TEST(TcpServer, SelectAcceptsOnTheServerThatHasAPeer) {
    const int p1 = testkit::freeTcpPort(), p2 = testkit::freeTcpPort();
    int s1 = -1, s2 = -1;
    ASSERT_GE(TCPServerInit(p1, &s1), 0);
    ASSERT_GE(TCPServerInit(p2, &s2), 0);
    Fd f1(s1), f2(s2);
    const int socks[] = {s1, s2};
    int client = -1, result = -2;
    char ip[kIpTextSize] = "";
    // Both servers are watched but the peer connects to the second one only, so the helper must
    // return s2, the listening socket, and hand over the accepted one through client.
    Fd peer = connectWhileAccepting(p2, [&] { result = TCPServerSelect(socks, 2, &client, ip); });
    EXPECT_EQ(result, s2);
    EXPECT_GE(client, 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    close(client);
    // With an empty list there is nothing to wait for, and the call must fail at once instead of
    // blocking.
    EXPECT_EQ(TCPServerSelect(socks, 0, &client, ip), -1);
}

// A failing getsockopt also counts as "not set", so a bad descriptor can never pass for a socket
// with the option.
bool noDelay(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

// Gives TCPServerSelect the signature the table below needs and returns the accepted socket, where
// the helper itself returns the listening one.
int selectOne(int sock, int *client, char *ip) {
    const int socks[] = {sock};
    return TCPServerSelect(socks, 1, client, ip) == sock ? *client : -1;
}

// Each accepting helper on a blocking listener of TCPServerInit (which itself has no TCP_NODELAY,
// so nothing is inherited): the accepted socket has the option, the plain test peer has not.
TEST(TcpNoDelay, SetOnTheSocketsEveryServerHelperAccepts) {
    // The entries are brought to one result, the accepted descriptor or -1. The check helper
    // returns 1 for a connection, so its lambda swaps that for the descriptor. The lambdas capture
    // nothing, which is what lets them convert to plain function pointers.
    const struct {
        const char *helper;
        int (*accept)(int sock, int *client, char *ip);
    } cases[] = {
        {"TCPServerWaitConnection", TCPServerWaitConnection},
        {"TCPServerCheckConnection",
         [](int s, int *c, char *ip) { return TCPServerCheckConnection(s, c, ip) == 1 ? *c : -1; }},
        {"TCPServerSelect", selectOne},
    };
    for (const auto &k : cases) {
        const int port = testkit::freeTcpPort();
        int s = -1;
        ASSERT_GE(TCPServerInit(port, &s), 0) << k.helper;
        Fd server(s);
        EXPECT_FALSE(noDelay(s)) << k.helper;
        int client = -1, result = -2;
        char ip[kIpTextSize] = "";
        // The listener is left blocking here, so even the check helper waits for the peer and one
        // call is enough.
        Fd peer = connectWhileAccepting(port, [&] { result = k.accept(s, &client, ip); });
        ASSERT_GE(result, 0) << k.helper;
        Fd accepted(client);
        EXPECT_TRUE(noDelay(accepted.get())) << k.helper;
        EXPECT_FALSE(noDelay(peer.get())) << k.helper << ": the check tells a socket without the option";
    }
}

TEST(TcpNoDelay, SetOnTheSocketsEveryClientHelperConnects) {
    // The two helpers that take a timeout are wrapped with 2000 so that all four share one
    // signature.
    const struct {
        const char *helper;
        int (*connect)(int sock, const char *ip, int port);
    } cases[] = {
        {"TCPClientConnect", TCPClientConnect},
        {"TCPClientConnectReport", TCPClientConnectReport},
        {"TCPClientConnectWait",
         [](int s, const char *ip, int port) { return TCPClientConnectWait(s, ip, port, 2000); }},
        {"TCPClientConnectStatus",
         [](int s, const char *ip, int port) { return TCPClientConnectStatus(s, ip, port, 2000); }},
    };
    testkit::LoopbackListener srv;
    ASSERT_TRUE(srv.ok());
    for (const auto &k : cases) {
        int s = -1;
        ASSERT_GE(TCPClientInit(&s), 0) << k.helper;
        Fd c(s);
        int r = -1;
        // The capture only keeps the helpers' own output away from the test log; its text is not
        // examined.
        captured([&] { r = k.connect(s, "127.0.0.1", srv.port()); });
        ASSERT_EQ(r, 0) << k.helper;
        // Takes this round's connection off the listener, which all the rounds share, so that the
        // next accept gets its own peer.
        Fd peer = srv.accept(1s);
        ASSERT_TRUE(peer.ok()) << k.helper;
        EXPECT_TRUE(noDelay(s)) << k.helper;
    }
}

// The Modbus master connects again on the socket of a refused attempt, which Linux resets on the
// way: the option stays.
TEST(TcpNoDelay, KeptOnASocketThatConnectsAfterARefusal) {
    const int port = testkit::freeTcpPort();
    int s = -1;
    ASSERT_GE(TCPClientInit(&s), 0);
    Fd c(s);
    EXPECT_EQ(TCPClientConnectWait(s, "127.0.0.1", port, 500), -1);
    testkit::LoopbackListener srv(port);
    ASSERT_TRUE(srv.ok());
    ASSERT_EQ(TCPClientConnectWait(s, "127.0.0.1", port, 500), 0);
    Fd peer = srv.accept(1s);
    ASSERT_TRUE(peer.ok());
    EXPECT_TRUE(noDelay(s));
}

}  // namespace
