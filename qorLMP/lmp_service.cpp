// The service thread "LMP": accepts one engineering-tool client, polls it for commands, answers
// each, and drops it when it goes away or stays silent too long.
#include "lmp_service.h"

#include "lmp_command.h"
#include "qorsocket.h"
#include "qortime.h"
#include "velmora/lmp_api.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <mxml.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace lmp {

namespace {

constexpr int kReceiveSize = 10000;     // one command per read, no reassembly
constexpr int kPollUs = 200 * 1000;     // one read every 200 ms
constexpr int kIdleSeconds = 6;         // a silent client is dropped after this
constexpr int kRetrySeconds = 1;        // pause before each new listening socket
constexpr int kMaxAllowed = 32;         // addresses in the allow-list

std::atomic<int> VelmoraTCPConnected{0};
std::atomic<int> _Port{kLmpPort};
std::atomic<bool> g_started{false};
int _DisconnectDT = 0;  // seconds of the last activity; the service thread's own after start
char Velmoraip[kIpTextSize];

struct AllowList {
    bool any = true;  // no list: every client
    int count = 0;
    std::array<in_addr, kMaxAllowed> addrs{};
};
std::mutex g_allowMutex;
AllowList g_allow;

bool allowed(const char *ip) {
    std::lock_guard<std::mutex> hold(g_allowMutex);
    if (g_allow.any)
        return true;
    in_addr a{};
    if (inet_pton(AF_INET, ip, &a) != 1)
        return false;
    for (int i = 0; i < g_allow.count; ++i)
        if (g_allow.addrs[i].s_addr == a.s_addr)
            return true;
    return false;
}

// Notes the last activity. A clock set back restarts the idle limit from now.
void noteActivity() { _DisconnectDT = qorgetTimeSec(); }

bool idleTooLong() {
    const int now = qorgetTimeSec();
    if (now < _DisconnectDT)
        _DisconnectDT = now;
    return now - _DisconnectDT >= kIdleSeconds;
}

void quietXmlErrors(const char *) {}

// Serves one connected client until it leaves, fails or stays silent.
void serveClient(int client, char *receive) {
    std::string reply;
    while (true) {
        usleep(kPollUs);
        const int n = TCPNonBlockRead(client, receive, kReceiveSize);
        if (n < 0)
            return;
        if (n == 0) {
            if (idleTooLong())
                return;
            continue;
        }
        noteActivity();
        receive[n] = '\0';
        lmpAnalysCommand(receive, reply, Velmoraip);
        if (!reply.empty() && TCPWrite(client, reply.data(), static_cast<int>(reply.size())) < 0)
            return;
    }
}

// Waits on the listening socket for a client that the allow-list admits; -1 when accept fails.
int acceptAllowed(int listenSock) {
    while (true) {
        int client = -1;
        char ip[kIpTextSize] = "";
        if (TCPServerWaitConnection(listenSock, &client, ip) < 0)
            return -1;
        if (allowed(ip)) {
            std::memcpy(Velmoraip, ip, sizeof Velmoraip);
            Velmoraip[sizeof Velmoraip - 1] = '\0';
            return client;
        }
        std::printf("\n qorLMP refused client %s\n", ip);
        TCPServerClose(client);
    }
}

void *LMP_Proc(void *) {
    // Garbage from the wire must not flood the output with parser messages.
    mxmlSetErrorCallback(quietXmlErrors);
    static char receive[kReceiveSize + 1];
    while (true) {
        sleep(kRetrySeconds);
        int listenSock = -1;
        if (TCPServerInit(_Port.load(), &listenSock) < 0) {
            std::printf("\n qorLMP scocket init problem \n");
            continue;
        }
        const int client = acceptAllowed(listenSock);
        if (client < 0) {
            TCPServerClose(listenSock);
            continue;
        }
        std::printf("\n qorLMP client %s connected\n", Velmoraip);
        noteActivity();
        VelmoraTCPConnected = 1;
        serveClient(client, receive);
        VelmoraTCPConnected = 0;
        TCPServerClose(client);
        TCPServerClose(listenSock);
        std::printf("\n.................> lmpDisconnected\n");
    }
    return nullptr;
}

}  // namespace

void startService(int port) {
    _Port = port;
    if (g_started.exchange(true))
        return;
    noteActivity();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, LMP_Proc, nullptr) != 0) {
        std::perror("LMP");
        g_started = false;
        return;
    }
    pthread_setname_np(thread, "LMP");
    pthread_detach(thread);
}

int isConnected() { return VelmoraTCPConnected.load(); }

void setAllowList(const char *list) {
    AllowList allow;
    if (list && *list) {
        allow.any = false;
        std::string text(list);
        for (char &c : text)
            if (c == ',')
                c = ' ';
        size_t pos = 0;
        while ((pos = text.find_first_not_of(' ', pos)) != std::string::npos) {
            const size_t end = text.find(' ', pos);
            const std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end;
            in_addr a{};
            if (inet_pton(AF_INET, item.c_str(), &a) != 1) {
                std::printf("\n qorLMP ignores allow-list entry %s\n", item.c_str());
                continue;
            }
            if (allow.count == kMaxAllowed) {
                std::printf("\n qorLMP allow-list holds at most %d addresses\n", kMaxAllowed);
                break;
            }
            allow.addrs[allow.count++] = a;
        }
        if (allow.count == 0)
            std::printf("\n qorLMP allow-list holds no valid address: every client is refused\n");
    }
    std::lock_guard<std::mutex> hold(g_allowMutex);
    g_allow = allow;
}

}  // namespace lmp
