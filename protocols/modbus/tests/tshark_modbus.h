// Decodes Modbus frames with Wireshark's dissectors (text2pcap and tshark): RTU frames carried
// in UDP to port 5020 and decoded as Modbus RTU with its CRC check, TCP frames to port 502.
// One row of the asked fields per frame, for tests that check our frames against an
// independent decoder.
#pragma once

#include "testkit.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace tsharkmb {

struct Frame {
    bool toSlave;  // request (true) or answer
    std::vector<uint8_t> bytes;
};

inline std::vector<std::vector<std::string>> decode(const testkit::TempRoot &root, const std::vector<Frame> &frames,
                                                    bool rtu, const std::vector<std::string> &fields) {
    std::string text;
    for (const Frame &f : frames) {
        text += f.toSlave ? "I 0000" : "O 0000";
        for (uint8_t b : f.bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", b);
            text += hex;
        }
        text += "\n";
    }
    root.write("frames.txt", text);
    {
        testkit::Process p({"/usr/bin/text2pcap", "-q", "-D", rtu ? "-u" : "-T", rtu ? "1502,5020" : "1502,502",
                            root / "frames.txt", root / "frames.pcap"},
                           {}, root / "text2pcap.log");
        if (p.waitExit(std::chrono::seconds(20)) != 0)
            return {};
    }
    std::vector<std::string> argv = {"/usr/bin/tshark", "-r", root / "frames.pcap", "-T", "fields", "-E", "separator=|"};
    if (rtu) {
        for (const char *a : {"-d", "udp.port==5020,mbrtu", "-o", "mbrtu.crc_verification:TRUE"})
            argv.push_back(a);
    }
    for (const std::string &f : fields) {
        argv.push_back("-e");
        argv.push_back(f);
    }
    testkit::Process p(argv, {"HOME=" + root.path()}, root / "tshark.out");
    if (p.waitExit(std::chrono::seconds(60)) != 0)
        return {};
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(p.output());
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> row;
        std::string cell;
        std::istringstream cells(line);
        while (std::getline(cells, cell, '|'))
            row.push_back(cell);
        if (line.size() && line.back() == '|')
            row.push_back("");
        if (row.size() == fields.size())
            rows.push_back(row);
    }
    return rows;
}

}  // namespace tsharkmb
