// Helpers of the WQT tests: an independent CRC-16/DNP, server frames, and a loopback server that
// answers each report with a prepared frame.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace wqttest {

// Bit-by-bit CRC-16/DNP (reflected polynomial 0xA6BC, final complement), kept apart from the
// table-driven code under test.
inline uint16_t crcDnp(const std::vector<uint8_t> &b, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA6BC) : static_cast<uint16_t>(crc >> 1);
    }
    return static_cast<uint16_t>(~crc);
}

// A server frame: header with the given RTU id and time, control byte, then extra bytes from
// offset 13 on; L, the CRC (high byte first) and the end byte are added.
inline std::vector<uint8_t> serverFrame(int rtu, uint8_t ctrl, std::vector<uint8_t> tail,
                                        std::vector<uint8_t> time = {26, 12, 18, 20, 15, 30}) {
    std::vector<uint8_t> f = {0x68, 0, 0, 0x01, static_cast<uint8_t>(rtu >> 8), static_cast<uint8_t>(rtu & 0xFF)};
    f.insert(f.end(), time.begin(), time.end());
    f.push_back(ctrl);
    if (tail.empty())
        tail.push_back(0);
    f.insert(f.end(), tail.begin(), tail.end());
    const size_t len = f.size();
    f[1] = static_cast<uint8_t>(len >> 8);
    f[2] = static_cast<uint8_t>(len & 0xFF);
    const uint16_t crc = crcDnp(f, len);
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.push_back(0x16);
    return f;
}

// Accepts connections on 127.0.0.1:port; for every whole report received, records it and (when
// answering) sends the answer frame.
class Server {
public:
    explicit Server(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 4);
        thread_ = std::thread([this] { loop(); });
    }
    ~Server() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    void setAnswer(std::vector<uint8_t> a, bool answer = true) {
        std::lock_guard<std::mutex> l(m_);
        answer_ = std::move(a);
        answering_ = answer;
    }
    std::vector<std::vector<uint8_t>> frames() {
        std::lock_guard<std::mutex> l(m_);
        return frames_;
    }

private:
    void loop() {
        while (!stop_) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::vector<uint8_t> buf;
            uint8_t tmp[4096];
            timeval tv{3, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            while (!stop_) {
                const ssize_t n = recv(c, tmp, sizeof tmp, 0);
                if (n <= 0)
                    break;
                buf.insert(buf.end(), tmp, tmp + n);
                while (buf.size() >= 3) {
                    const size_t whole = ((buf[1] << 8) | buf[2]) + 3u;
                    if (buf.size() < whole)
                        break;
                    std::vector<uint8_t> answer;
                    bool answering;
                    {
                        std::lock_guard<std::mutex> l(m_);
                        frames_.emplace_back(buf.begin(), buf.begin() + static_cast<long>(whole));
                        answer = answer_;
                        answering = answering_;
                    }
                    buf.erase(buf.begin(), buf.begin() + static_cast<long>(whole));
                    if (answering)
                        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
            close(c);
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<uint8_t> answer_;
    bool answering_ = true;
    std::vector<std::vector<uint8_t>> frames_;
};

}  // namespace wqttest
