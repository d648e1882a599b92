// Pieces of the IEC master unit tests (104 and 101): the test clock the libraries' code reads
// in place of the real one, the plug-in functions both call, frames as hexadecimal text and the
// outstation's frames of a capture text. The clock functions are
// defined here, so only one source file of a test executable includes this header.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Seconds of the test clock; the tests move it on by hand.
static int g_now = 1000000;
extern "C" int qorgetTimeSec(void) { return g_now; }
extern "C" int qorgetTime(void) { return g_now * 1000; }

// The exported functions both masters' tests call.
extern "C" {
int qorSetParamValueByName(const char *, const char *);
int qorAddDevice(const char *);
int qorSetDeviceParamValueByName(int, const char *, const char *);
int qorAddTag(int, int, int, double);
int qorAddTag2(int, int, int, double);
int qorReadTag(int, double *);
int qorWriteTag(int, double);
int qorGetNumofParams(void);
int qorGetNumofDeviceParams(void);
}

namespace iecmunit {

using Bytes = std::vector<uint8_t>;

// "68 04 07 00" -> the bytes 68H 04H 07H 00H.
inline Bytes hex(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    std::string h;
    while (in >> h)
        out.push_back(static_cast<uint8_t>(std::stoul(h, nullptr, 16)));
    return out;
}

struct CapturedFrame {
    std::string line;  // the whole line, for messages
    Bytes bytes;
};

// The outstation's frames of a capture text (lines "O->M <time> <hex bytes>") into *out;
// false when the file cannot be opened.
inline bool outstationFrames(const std::string &path, std::vector<CapturedFrame> *out) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("O->M", 0) != 0)
            continue;
        std::istringstream ls(line);
        std::string dir, t, rest;
        ls >> dir >> t;
        std::getline(ls, rest);
        out->push_back(CapturedFrame{line, hex(rest)});
    }
    return true;
}

}  // namespace iecmunit
