// TCP client of the WQT worker: connect with a bounded wait, non-blocking reads, signal-free writes.
#pragma once

int TCPClientInit();
// 0 connected, 1 failed at once, 2 the wait failed, 3 refused, 4 the wait timed out.
int TCPClientConnect(int sock, const char *ip, int port);
// Bytes read; 0 when nothing waits or the peer closed; -1 on another error.
int TCPNonBlockRead(int sock, unsigned char *buf, int size);
// Bytes sent, or -1.
int TCPWrite(int sock, const unsigned char *buf, int len);
void TCPClientClose(int sock);
