// Pieces of the IEC master unit tests (104 and 101): the test clock the libraries' code reads
// in place of the real one, the plug-in functions both call, and frames as hexadecimal text. The clock functions are
// defined here, so only one source file of a test executable includes this header.
#pragma once

#include <cstdint>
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

}  // namespace iecmunit
