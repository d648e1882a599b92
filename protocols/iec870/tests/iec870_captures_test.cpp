// Every 104 APDU and every 101 FT1.2 frame of the reference captures is accepted by the codec
// with the field sizes of its link, its ASDU is well formed, and the same bytes cut short are
// refused.
#include "iec870_apci.h"
#include "iec870_asdu.h"
#include "iec870_ft12.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace iec870;

// Loads hex dumps into direction-and-bytes records and replays them through the 104 and 101
// decoders. For 104, each line is one whole APDU, parsed directly and again byte by byte. For 101,
// a file's lines are filtered by direction and fed to one receiver that lives across lines, so its
// state after one frame carries into the next. Minimum file and frame counts keep an absent or
// empty capture set from passing as a loop that never ran.
struct Line {
    std::string dir;
    std::vector<uint8_t> bytes;
};

std::vector<Line> readCapture(const std::string &path) {
    std::vector<Line> out;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream ls(text);
        Line l;
        std::string time, hex;
        // Lines with fewer than two fields, such as blank ones, are dropped; the time is read only
        // to step past it to the hex octets.
        if (!(ls >> l.dir >> time))
            continue;
        // A token that does not start with a hex number makes std::stoul throw, which fails the
        // test instead of shortening the frame unnoticed.
        while (ls >> hex)
            l.bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
        out.push_back(l);
    }
    return out;
}

// A directory that cannot be opened gives an empty list, which the callers' ASSERT_GE on the file
// count turns into a failure. readdir promises no order, so callers must not depend on one.
std::vector<std::string> captures(const std::string &prefix) {
    std::vector<std::string> names;
    DIR *d = opendir(VELMORA_CAPTURES_DIR);
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        // The size test has to come before substr: for a name under four characters, size() - 4
        // would wrap around and substr would throw.
        if (n.rfind(prefix, 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".txt")
            names.push_back(std::string(VELMORA_CAPTURES_DIR) + "/" + n);
    }
    closedir(d);
    return names;
}

TEST(Captures, Every104ApduParsesWithItsAsdu) {
    const auto files = captures("iec104-");
    ASSERT_GE(files.size(), 11u);
    int frames = 0, asdus = 0;
    for (const auto &f : files) {
        for (const auto &l : readCapture(f)) {
            SCOPED_TRACE(f + " " + l.dir);
            Apci a;
            ASSERT_EQ(parseApdu(l.bytes.data(), static_cast<int>(l.bytes.size()), &a), 0);
            ++frames;
            // The stream reassembler gives back the same APDU however it is cut.
            ApduStream s;
            int got = 0;
            for (size_t i = 0; i < l.bytes.size(); ++i)
                got = apduStreamPush(s, l.bytes[i]);
            // got keeps only the result of the last push, so this holds only if the final octet is
            // the one that completes the APDU.
            EXPECT_EQ(got, static_cast<int>(l.bytes.size()));
            if (a.format != ApciFormat::I)
                continue;
            AsduHeader h;
            ASSERT_EQ(parseAsdu(a.asdu, a.asduLen, kSizes104, &h), 0);
            EXPECT_EQ(parseAsdu(a.asdu, a.asduLen - 1, kSizes104, &h), -1);
            // The length octet still announces the full APDU, so one octet less must be refused.
            // This call reuses a, so it comes after the last read of a.asdu.
            EXPECT_EQ(parseApdu(l.bytes.data(), static_cast<int>(l.bytes.size()) - 1, &a), -1);
            ++asdus;
        }
    }
    EXPECT_GT(frames, 200);
    EXPECT_GT(asdus, 100);
}

struct LinkSizes {
    int laz;
    FieldSizes sizes;
};

// The file name alone decides the link: "compact-fields" means a two-octet link address with COT
// 1, CA 1 and IOA 2 octets; other names get address 1 and 2, 2, 3.
LinkSizes sizesOf(const std::string &file) {
    if (file.find("compact-fields") != std::string::npos)
        return {2, {1, 1, 2}};
    return {1, {2, 2, 3}};
}

TEST(Captures, Every101FrameIsReceivedInBothDirections) {
    const auto files = captures("iec101-");
    ASSERT_GE(files.size(), 5u);
    int frames = 0;
    for (const auto &f : files) {
        const LinkSizes ls = sizesOf(f);
        const auto lines = readCapture(f);
        // Each direction as one byte stream, as the line carried it.
        for (const char *dir : {"M->O", "O->M"}) {
            Ft12Receiver rx;
            ft12Reset(rx, ls.laz);
            int expected = 0, received = 0;
            for (const auto &l : lines) {
                if (l.dir != dir)
                    continue;
                ++expected;
                SCOPED_TRACE(f + " " + l.dir);
                for (size_t i = 0; i < l.bytes.size(); ++i) {
                    Ft12Frame fr;
                    const Ft12Result r = ft12Push(rx, l.bytes[i], &fr);
                    ASSERT_TRUE(r == Ft12Result::None || r == Ft12Result::Frame || r == Ft12Result::Single);
                    if (r == Ft12Result::None)
                        continue;
                    // A result may come only on a line's last octet. Together with received ==
                    // expected below, this gives exactly one result per captured line.
                    EXPECT_EQ(i + 1, l.bytes.size());
                    ++received;
                    if (r == Ft12Result::Frame && fr.variable) {
                        AsduHeader h;
                        EXPECT_EQ(parseAsdu(fr.data, fr.dataLen, ls.sizes, &h), 0);
                        // Rebuilt from its parts it is the same frame.
                        uint8_t again[kFt12MaxFrame];
                        const int n = ft12BuildVariable(again, sizeof again, fr.control, fr.address, ls.laz,
                                                        fr.data, fr.dataLen);
                        // Comparing whole frames also covers what the receiver strips: start
                        // octets, both length octets, checksum and end octet.
                        EXPECT_EQ(std::vector<uint8_t>(again, again + n), l.bytes);
                    } else if (r == Ft12Result::Frame) {
                        // A fixed frame takes 4 octets plus the link address, so at most 6 here.
                        uint8_t again[8];
                        const int n = ft12BuildFixed(again, sizeof again, fr.control, fr.address, ls.laz);
                        EXPECT_EQ(std::vector<uint8_t>(again, again + n), l.bytes);
                    }
                }
            }
            EXPECT_EQ(received, expected) << f << " " << dir;
            frames += received;
        }
    }
    EXPECT_GT(frames, 300);
}

}  // namespace
