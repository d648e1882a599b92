// Test helper: records the frames of one TCP conversation into a pcap file (raw IPv4), so an
// independent decoder (tshark) can read what went over the wire in either direction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testpcap {

class Writer {
public:
    Writer(int serverPort) : port_(serverPort) {}
    // fromClient: the frame went from the client (port 40000) to the server's port.
    void add(bool fromClient, const std::vector<uint8_t> &payload) {
        Packet p{fromClient, payload};
        packets_.push_back(p);
    }
    bool save(const std::string &path) const {
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f)
            return false;
        const uint32_t hdr[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101};  // LINKTYPE_RAW
        std::fwrite(hdr, 1, sizeof hdr, f);
        uint32_t seq[2] = {1000, 5000};
        uint32_t t = 0;
        for (const auto &p : packets_) {
            std::vector<uint8_t> pkt(40, 0);
            const size_t total = 40 + p.payload.size();
            pkt[0] = 0x45;
            pkt[2] = static_cast<uint8_t>(total >> 8);
            pkt[3] = static_cast<uint8_t>(total);
            pkt[8] = 64;
            pkt[9] = 6;
            const uint8_t lo[] = {127, 0, 0, 1};
            for (int i = 0; i < 4; ++i)
                pkt[12 + i] = pkt[16 + i] = lo[i];
            const int sport = p.fromClient ? kClientPort : port_;
            const int dport = p.fromClient ? port_ : kClientPort;
            pkt[20] = static_cast<uint8_t>(sport >> 8);
            pkt[21] = static_cast<uint8_t>(sport);
            pkt[22] = static_cast<uint8_t>(dport >> 8);
            pkt[23] = static_cast<uint8_t>(dport);
            uint32_t &s = seq[p.fromClient ? 0 : 1];
            const uint32_t a = seq[p.fromClient ? 1 : 0];
            for (int i = 0; i < 4; ++i) {
                pkt[24 + i] = static_cast<uint8_t>(s >> (24 - 8 * i));
                pkt[28 + i] = static_cast<uint8_t>(a >> (24 - 8 * i));
            }
            s += static_cast<uint32_t>(p.payload.size());
            pkt[32] = 0x50;
            pkt[33] = 0x18;  // PSH, ACK
            pkt[34] = 0xFF;
            pkt[35] = 0xFF;
            pkt.insert(pkt.end(), p.payload.begin(), p.payload.end());
            const uint32_t rec[] = {++t, 0, static_cast<uint32_t>(pkt.size()), static_cast<uint32_t>(pkt.size())};
            std::fwrite(rec, 4, 4, f);
            std::fwrite(pkt.data(), 1, pkt.size(), f);
        }
        return std::fclose(f) == 0;
    }

private:
    static constexpr int kClientPort = 40000;
    struct Packet {
        bool fromClient;
        std::vector<uint8_t> payload;
    };
    int port_;
    std::vector<Packet> packets_;
};

// Runs a command and returns its standard output.
inline std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace testpcap
