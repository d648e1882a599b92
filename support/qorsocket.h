// IPv4 TCP stream sockets of the driver libraries: a server that accepts one peer at a time, a
// client that connects to one peer, non-blocking reads that tell an empty pass from a lost peer,
// and writes that never raise SIGPIPE. No state: callers keep the descriptors. Addresses are
// dotted texts; ip buffers that receive a peer's address hold at least kIpTextSize bytes.
// Every connected socket the helpers make, accepted or connecting, has TCP_NODELAY set: a
// protocol answer written in several pieces goes out at once instead of waiting for the peer's
// delayed acknowledgements.
#pragma once

constexpr int kIpTextSize = 16;  // "255.255.255.255" and its terminating zero

// Creates the listening socket (SO_REUSEADDR, SO_KEEPALIVE, SO_LINGER 30 s) bound to every local
// address and port, stores it through sock and returns it. A socket that cannot be created or
// bound is printed, closed, and gives -1 (also stored through sock); callers try again later.
int TCPServerInit(int port, int *sock);
// Listens (backlog 1) and waits for one peer: the new socket (also through client), or -1.
int TCPServerWaitConnection(int sock, int *client, char *ip);
// Listens (backlog 1) and accepts: 1 with a peer; 0 when none is pending on a non-blocking
// socket ("\n No Connection"); -1 on any other failure (printed, client -1).
int TCPServerCheckConnection(int sock, int *client, char *ip);
// Creates the client's stream socket (TCP_NODELAY set), stores it through sock and returns it, or -1.
int TCPClientInit(int *sock);
// Connects, waiting until the connection is made or refused: 0 or -1.
int TCPClientConnect(int sock, const char *ip, int port);
// Non-blocking receive: the byte count; 0 when no byte waits; -1 when the peer closed (no print)
// or on another error (printed).
int TCPNonBlockRead(int sock, void *buf, int n);
// Blocking receive: recv's result.
int TCPBlockRead(int sock, void *buf, int n);
// Sends the whole buffer without SIGPIPE: len, or -1 when the peer is gone.
int TCPWrite(int sock, const void *buf, int len);
int TCPClientClose(int sock);
// Shuts down the reading side, then closes.
int TCPServerClose(int sock);
// Listens (backlog 20) on count server sockets, waits until one has a peer and accepts it: that
// server socket, or -1.
int TCPServerSelect(const int *socks, int count, int *client, char *ip);

// Variants of single libraries.
// DNP3 outstation, IEC slave: TCPServerInit without SO_LINGER.
int TCPServerInitNoLinger(int port, int *sock);
// DNP3 master: TCPClientConnect that prints
// "\n RTU ==> TCPClientConnect  errno = %d   , port = %d" when the connection fails.
int TCPClientConnectReport(int sock, const char *ip, int port);
// DNP3 master: TCPNonBlockRead without any print.
int TCPNonBlockReadQuiet(int sock, void *buf, int n);
// IEC slave: 0 when nothing waits and also when the peer closed; -1 on other errors (printed).
int TCPNonBlockReadClosedAsEmpty(int sock, void *buf, int n);
// WQT client: as TCPNonBlockReadClosedAsEmpty without any print.
int TCPNonBlockReadClosedAsEmptyQuiet(int sock, void *buf, int n);
// Modbus master: one non-blocking receive, its result as it stands: the count, 0 when the peer
// closed, -1 when nothing waits or on an error.
int TCPNonBlockRecv(int sock, void *buf, int n);
// Modbus master: non-blocking connect that waits at most waitMs for the connection: 0 when it is
// made (or the socket is connected already), -1 when it is refused or still in progress (a later
// call on the same socket completes it).
int TCPClientConnectWait(int sock, const char *ip, int port, int waitMs);
// WQT client: non-blocking connect that waits at most waitMs: 0 connected, 1 failed at once,
// 2 the wait failed, 3 refused, 4 timed out; prints the WQT client's connect lines.
int TCPClientConnectStatus(int sock, const char *ip, int port, int waitMs);
// WQT client: TCPWrite that prints "\n WQT Client TCPWrite len=%d" when not all was sent.
int TCPWriteReportShort(int sock, const void *buf, int len);
// DNP3 master, Modbus master: the client closes like the server (reading side shut down first).
int TCPClientShutdownClose(int sock);
