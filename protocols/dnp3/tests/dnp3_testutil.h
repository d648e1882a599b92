// Helpers of the DNP3 tests: frames of the reference captures, hex texts, and a check of frames
// by tshark's DNP3 dissector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dnp3test {

using Bytes = std::vector<uint8_t>;

struct CapturedFrame {
    bool fromMaster;  // M->O
    Bytes bytes;
};

Bytes hex(const std::string &text);  // "05 64 ..." or "0564..."
// One link frame from dest to src: a header-only frame when data is empty, else a user data
// frame with data as its user data.
Bytes linkFrame(uint8_t ctrl, uint16_t dest, uint16_t src, const Bytes &data = {});
std::string toHex(const Bytes &bytes);
// Every dnp3-*.txt file of the captures directory.
std::vector<std::string> captureFiles();
std::vector<CapturedFrame> loadCapture(const std::string &path);

// Writes the frames as TCP packets from port 20000 and decodes them with tshark. Returns the
// empty text when every packet is DNP3 with a good header CRC and good block CRCs (and, with
// checkMalformed, none is malformed), else a description of what was wrong.
std::string tsharkCheck(const std::vector<Bytes> &frames, bool checkMalformed);

}  // namespace dnp3test
