// Captured frames, hex texts and tshark checks for the DNP3 tests.
#include "dnp3_testutil.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include "dnp3_frame.h"
#include "testkit.h"

namespace dnp3test {

// Converts between hex text and bytes, builds link frames, and reads capture files whose lines
// hold a direction, a time and the frame in hex. loadCapture sends the rest of each line through
// hex, so captures and literals in tests share one spelling. tsharkCheck goes the other way: it
// dumps frames as text, has text2pcap wrap them, has tshark dissect them and boils the output down
// to a list of problems. The functions share no state. run returns a command's output but not its
// exit status, so a tool that fails shows up only through what it printed.
Bytes hex(const std::string &text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    // Digits are paired whatever separates them, so "05 64" and "0564" both give 0x05, 0x64. An
    // odd last digit has no partner and is dropped.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes linkFrame(uint8_t ctrl, uint16_t dest, uint16_t src, const Bytes &data) {
    // The buffer starts at the largest frame size and is then cut to the length the builder
    // reports.
    Bytes f(dnp3::kMaxFrame);
    if (data.empty()) {
        uint16_t n = 0;
        GenCMD(ctrl, dest, src, f.data(), &n);
        f.resize(n);
    } else {
        f.resize(dnp3::BuildUserDataFrame(ctrl, dest, src, data.data(), static_cast<int>(data.size()), f.data()));
    }
    return f;
}

std::string toHex(const Bytes &bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

std::vector<std::string> captureFiles() {
    std::vector<std::string> files;
    if (DIR *d = opendir(DNP3_CAPTURE_DIR)) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("dnp3-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".txt")
                files.push_back(std::string(DNP3_CAPTURE_DIR) + "/" + name);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting keeps test runs repeatable. A directory that cannot be
    // opened leaves the list empty.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<CapturedFrame> loadCapture(const std::string &path) {
    std::vector<CapturedFrame> frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string dir, time;
        // Blank lines and lines of a single word carry no frame and are skipped.
        if (!(fields >> dir >> time))
            continue;
        std::string rest;
        std::getline(fields, rest);
        // Any first word other than "M->O" counts as traffic from the outstation.
        frames.push_back(CapturedFrame{dir == "M->O", hex(rest)});
    }
    return frames;
}

static std::string run(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

std::string tsharkCheck(const std::vector<Bytes> &frames, bool checkMalformed) {
    testkit::TempRoot dir;
    std::string dump;
    for (const Bytes &f : frames) {
        char line[16];
        // An offset of zero starts a new packet for text2pcap, so {05 64} becomes the line "0000
        // 05 64" and each frame becomes its own packet.
        dump += "0000";
        for (uint8_t b : f) {
            snprintf(line, sizeof line, " %02x", b);
            dump += line;
        }
        dump += "\n\n";
    }
    dir.write("frames.txt", dump);
    const std::string txt = dir / "frames.txt", pcap = dir / "frames.pcap";
    // The dummy TCP header gets source port 20000, which the -d rule below needs to choose the
    // DNP3 dissector.
    run("text2pcap -q -T 20000,40000 '" + txt + "' '" + pcap + "' 2>&1");
    const std::string base = "tshark -r '" + pcap + "' -d tcp.port==20000,dnp3 ";
    const std::string count = run(base + "-Y dnp3 -T fields -e frame.number 2>/dev/null");
    // tshark prints one line per matching packet, so newlines count packets. Without a working
    // tshark the count is 0 and a non-empty frame list is reported below.
    const long dnpPackets = std::count(count.begin(), count.end(), '\n');
    std::string filter = "dnp3.hdr.CRC.incorrect || dnp3.data_chunk.CRC.incorrect";
    if (checkMalformed)
        filter += " || _ws.malformed || _ws.expert.severity >= warning";
    const std::string found =
        run(base + "-Y '" + filter + "' -T fields -e frame.number -e _ws.expert.message -e dnp3.al.func -e dnp3.al.iin -e dnp3.al.obj -e dnp3.al.ctl 2>/dev/null");
    // An IIN2 error bit is an answer of the protocol, not a fault of the frame.
    std::string bad;
    std::istringstream lines(found);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        // The expert message is the second tab-separated field: "3", tab, "IIN Abnormality", tab
        // and so on gives "IIN Abnormality". Without a second tab the rest of the line is taken.
        const std::string expert = tab == std::string::npos ? "" : line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
        if (expert != "IIN Abnormality")
            bad += line + "\n";
    }
    std::string problems;
    if (dnpPackets != static_cast<long>(frames.size()))
        problems += "tshark saw " + std::to_string(dnpPackets) + " DNP3 packets of " +
                    std::to_string(frames.size()) + "\n";
    if (!bad.empty())
        problems += "tshark found errors:\n" + bad;
    return problems;
}

}  // namespace dnp3test
