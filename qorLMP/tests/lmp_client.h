// Test side of the monitor protocol: a small TCP client on 127.0.0.1 and the parsed form of a
// reply (replies are compared as XML, never as bytes, since Mini-XML wraps long lines).
#pragma once

#include "testkit.h"
#include "velmora/xmltree.h"

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace lmptest {

struct Parsed {
    velmora::XmlTree tree;
    mxml_node_t *command = nullptr;
    explicit operator bool() const { return command != nullptr; }
    std::string attr(const char *name) const { return velmora::attrOrEmpty(command, name); }
    bool has(const char *name) const { return command && mxmlElementGetAttr(command, name); }
    std::vector<mxml_node_t *> blocks() const {
        std::vector<mxml_node_t *> out;
        for (mxml_node_t *n = mxmlFindElement(command, command, "FB", nullptr, nullptr, MXML_DESCEND); n;
             n = mxmlFindElement(n, command, "FB", nullptr, nullptr, MXML_DESCEND))
            out.push_back(n);
        return out;
    }
    // The FB element with this ID, or nullptr.
    mxml_node_t *block(const std::string &id) const {
        for (mxml_node_t *fb : blocks())
            if (id == velmora::attrOrEmpty(fb, "ID"))
                return fb;
        return nullptr;
    }
};

inline Parsed parse(const std::string &text) {
    Parsed p;
    p.tree.reset(velmora::loadXmlString(text.c_str()).release());
    if (p.tree)
        p.command = mxmlFindElement(p.tree.get(), p.tree.get(), "Command", nullptr, nullptr, MXML_DESCEND);
    return p;
}

inline std::vector<std::string> attrNames(mxml_node_t *node) {
    std::vector<std::string> names;
    const char *name = nullptr;
    for (int i = 0; i < mxmlElementGetAttrCount(node); ++i) {
        mxmlElementGetAttrByIndex(node, i, &name);
        names.push_back(name);
    }
    return names;
}

inline std::string command(const std::string &cmd, const std::string &attrs = "") {
    return "<?xml version=\"1.0\"?><Command Cmd=\"" + cmd + "\"" + (attrs.empty() ? "" : " " + attrs) + "/>";
}

// One connection to the monitor on 127.0.0.1.
class Client {
public:
    explicit Client(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Client() { closeNow(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    bool ok() const { return fd_ >= 0; }
    void closeNow() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    bool send(const std::string &text) const {
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t r = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (r <= 0)
                return false;
            sent += static_cast<size_t>(r);
        }
        return true;
    }
    // Reads until the bytes form a whole reply document, the peer closes or the time is up;
    // returns what arrived.
    std::string reply(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::string got;
        while (!complete(got)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(got, static_cast<int>(left.count())))
                break;
        }
        return got;
    }
    Parsed ask(const std::string &text) {
        if (!send(text))
            return Parsed();
        return parse(reply());
    }
    // True when the server closed the connection within the time (data that arrives is dropped).
    bool closedByPeer(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::string sink;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                const ssize_t r = recv(fd_, buf, sizeof buf, 0);
                if (r <= 0)
                    return true;
            }
        }
        return false;
    }

private:
    static bool complete(const std::string &got) {
        if (got.empty())
            return false;
        const size_t last = got.find_last_not_of(" \r\n\t");
        if (last == std::string::npos || got[last] != '>')
            return false;
        return static_cast<bool>(parse(got));
    }
    bool readSome(std::string &got, int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[65536];
        const ssize_t r = recv(fd_, buf, sizeof buf, 0);
        if (r <= 0)
            return false;
        got.append(buf, static_cast<size_t>(r));
        return true;
    }
    int fd_ = -1;
};

// A client of the monitor on port, retried for a while: the service listens again only about a
// second after each disconnection. The caller checks the connection flag it expects.
inline std::unique_ptr<Client> connectRetrying(int port) {
    std::unique_ptr<Client> c;
    testkit::waitFor(
        [&] {
            c = std::make_unique<Client>(port);
            return c->ok();
        },
        std::chrono::seconds(5));
    return c;
}

// True when, within the time, a new client on port is accepted and closed at once by the server
// (an address the allow-list refuses).
inline bool refusedSoon(int port, std::chrono::milliseconds timeout) {
    return testkit::waitFor(
        [&] {
            Client c(port);
            return c.ok() && c.closedByPeer(std::chrono::milliseconds(300));
        },
        timeout);
}

}  // namespace lmptest
