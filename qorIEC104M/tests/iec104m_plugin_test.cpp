// The IEC 104 master as the kernel drives it: a copy of the built library opened with dlopen,
// bound through the plug-in signatures, configured as the kernel does, against a scripted
// outstation on 127.0.0.1; the master's frames are then decoded by tshark from a pcap.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ptypair.h"
#include "testkit.h"
#include "velmora/drv_plugin.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Entry points of one loaded copy of the library. The function pointers stay null until open() has
// bound them, so nothing may be called through them before that.
struct Plugin {
    void *handle = nullptr;
    qorSetParamValueByName_fn setParam = nullptr;
    iecm_qorAddDevice_fn addDevice = nullptr;
    iecm_qorSetDeviceParamValueByName_fn setDeviceParam = nullptr;
    iecm_qorAddTag_fn addTag2 = nullptr;
    iecm_qorChangeRedMode_fn changeRedMode = nullptr;
    qorInit_fn init = nullptr;
    qorDown_fn down = nullptr;
    qorReadTag_fn readTag = nullptr;
    qorWriteTag_fn writeTag = nullptr;

    // The field's own type decides the cast, so each pointer gets the signature it was declared
    // with. A failed ASSERT leaves bind() only and open() goes on; the ASSERT_NO_FATAL_FAILURE
    // around open() is what stops the test.
    template <typename F>
    void bind(F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        ASSERT_NE(f, nullptr) << name;
    }
    void open(const std::string &path) {
        // RTLD_NOW makes an unresolved function fail here rather than at its first call;
        // RTLD_LOCAL keeps the library's symbols from satisfying lookups by others.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        // The kernel binds these 14 by name.
        for (const char *n : {"qorGetNumofParams", "qorGetParamName", "qorSetParamValueByName", "qorInit", "qorDown",
                              "qorAddTag", "qorAddTag2", "qorWriteTag", "qorReadTag", "qorAddDevice",
                              "qorGetDeviceParamName", "qorGetNumofDeviceParams", "qorSetDeviceParamValueByName",
                              "qorChangeRedMode"})
            ASSERT_NE(dlsym(handle, n), nullptr) << n;
        EXPECT_EQ(dlsym(handle, "qorgetTime"), nullptr) << "the library's clock stays its own";
        bind(setParam, "qorSetParamValueByName");
        bind(addDevice, "qorAddDevice");
        bind(setDeviceParam, "qorSetDeviceParamValueByName");
        bind(addTag2, "qorAddTag2");
        bind(changeRedMode, "qorChangeRedMode");
        bind(init, "qorInit");
        bind(down, "qorDown");
        bind(readTag, "qorReadTag");
        bind(writeTag, "qorWriteTag");
    }
};

// Takes one APDU off the stream by its length octet: 68 04 means four more octets, six in all.
// Empty means no complete head came in time. The wait applies to each of the two reads, and a body
// cut short by it is returned as it is.
Bytes readApdu(int fd, int waitMs) {
    const std::string head = testkit::readFor(fd, 2, std::chrono::milliseconds(waitMs));
    if (head.size() < 2)
        return {};
    // The cast matters where char is signed: a length of 0xFD must read as 253, not as a negative
    // number.
    const std::string rest = testkit::readFor(fd, static_cast<uint8_t>(head[1]), std::chrono::milliseconds(waitMs));
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// High octet first, as IP and TCP headers need it: 40000 becomes 9C 40.
void put16(std::string &s, unsigned v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xFF));
}
// Low octet first, for the pcap headers. The magic number comes out as D4 C3 B2 A1, from which a
// reader learns the byte order of the other header fields.
void put32le(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One Ethernet/IPv4/TCP packet per APDU, from the master's port to the outstation's.
std::string pcapOf(const std::vector<Bytes> &frames, int dstPort) {
    std::string out;
    put32le(out, 0xA1B2C3D4);
    // Format version 2.4. The explicit length is needed because the literal contains zero octets,
    // which would otherwise end the string.
    out += std::string("\x02\x00\x04\x00", 4);
    put32le(out, 0);
    put32le(out, 0);
    put32le(out, 65535);
    put32le(out, 1);  // Ethernet
    // Advances by each payload's size, so the packets form one TCP stream without gaps or
    // overlaps.
    uint32_t seq = 1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Bytes &f = frames[i];
        std::string pkt(12, '\0');
        pkt += std::string("\x08\x00", 2);
        std::string ip = std::string("\x45\x00", 2);
        // Total length is the IP header, the TCP header and the APDU: 46 for a six-octet frame.
        put16(ip, static_cast<unsigned>(20 + 20 + f.size()));
        ip += std::string("\x00\x01\x40\x00\x40\x06\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
        std::string tcp;
        put16(tcp, 40000);
        put16(tcp, static_cast<unsigned>(dstPort));
        put16(tcp, seq >> 16);
        put16(tcp, seq & 0xFFFF);
        // Acknowledgement number 1, a header of five 32-bit words (0x50), flags PSH and ACK
        // (0x18), full window, checksum and urgent pointer zero.
        tcp += std::string("\x00\x00\x00\x01\x50\x18\xff\xff\x00\x00\x00\x00", 12);
        seq += static_cast<uint32_t>(f.size());
        pkt += ip + tcp + std::string(f.begin(), f.end());
        put32le(out, static_cast<uint32_t>(i + 1));
        put32le(out, 0);
        // Captured and original length are equal because no packet is truncated.
        put32le(out, static_cast<uint32_t>(pkt.size()));
        put32le(out, static_cast<uint32_t>(pkt.size()));
        out += pkt;
    }
    return out;
}

// Returns what the command printed, or an empty string if it could not be started. The exit status
// is not looked at, so callers must judge by the text.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(Master104Plugin, KernelDrivenSessionAgainstScriptedOutstationAndTsharkDecodesOurFrames) {
    testkit::TempRoot root;
    setenv("VELMORA_ROOT", root.path().c_str(), 1);
    const std::string lib = root / "drvlib/iecmi1/libqorIEC104M.so";
    testkit::makeDirs(root / "drvlib/iecmi1");
    testkit::copyFile(IEC104M_LIBRARY, lib);
    Plugin p;
    ASSERT_NO_FATAL_FAILURE(p.open(lib));

    testkit::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    p.setParam("TCPIPPort", std::to_string(listener.port()).c_str());
    ASSERT_EQ(p.addDevice("1"), 0);
    const char *params[][2] = {{"RTUAddress", "1"}, {"LinkAddress", "0"}, {"DisconnectTime", "0"},
                               {"SendLinkStatusPeriod", "0"}, {"GITParam", "0"}, {"CITParam", "0"},
                               {"RTUIP", "127.0.0.1"}, {"KParam", "12"}, {"WParam", "8"}, {"NParam", "32767"},
                               {"T0Param", "30"}, {"T1Param", "15"}, {"T2Param", "10"}, {"T3Param", "20"},
                               {"TSTParam", "0"}, {"FCNTPeriod", "0"}, {"Enable", "1"}};
    for (auto &kv : params)
        p.setDeviceParam(0, kv[0], kv[1]);
    const int connected = p.addTag2(0, 1, 0, 0.0);
    const int online = p.addTag2(0, 1, 1, 0.0);
    const int sp = p.addTag2(0, 2, 100, 0.0);
    const int fl = p.addTag2(0, 4, 400, 0.0);
    const int dout = p.addTag2(0, 8, 1000, 0.0);
    // Must be 1 for the link to run; in another mode the master's cycle is frozen.
    p.changeRedMode(1);
    ASSERT_EQ(p.init(), 0);

    testkit::Fd conn = listener.accept(std::chrono::milliseconds(3000));
    ASSERT_TRUE(conn.ok());
    std::vector<Bytes> ours;
    // Reads on until the wanted frame comes, passing over others such as S-frames. Every frame
    // read is kept in ours for the pcap. Silence for 500 ms or 20 frames without a match records a
    // failure and returns an empty frame.
    auto expectNext = [&](uint8_t firstControlOrTi, bool isI) {
        for (int tries = 0; tries < 20; ++tries) {
            Bytes f = readApdu(conn.get(), 500);
            if (f.empty())
                break;
            ours.push_back(f);
            // TESTFR act is confirmed at once, since the master closes a connection whose test
            // frame stays unanswered for T1.
            if (f.size() == 6 && f[2] == 0x43) {
                testkit::writeAll(conn.get(), std::string("\x68\x04\x83\x00\x00\x00", 6));
                continue;
            }
            if (!isI && f[2] == firstControlOrTi)
                return f;
            // A clear low bit in the first control octet marks an I-frame; the type identification
            // follows the six APCI octets.
            if (isI && (f[2] & 1) == 0 && f.size() > 6 && f[6] == firstControlOrTi)
                return f;
        }
        ADD_FAILURE() << "no frame " << int(firstControlOrTi);
        return Bytes{};
    };
    expectNext(0x07, false);
    testkit::writeAll(conn.get(), std::string("\x68\x04\x0B\x00\x00\x00", 6));
    expectNext(0x67, true);  // clock synchronisation
    expectNext(0x64, true);  // general interrogation
    // Interrogation confirmation (cause 7), single point 100 on, float 400 as 00 00 48 41, which
    // is 12.5, and termination (cause 10). The send numbers 0 to 3 are stored shifted left by one,
    // as 00, 02, 04, 06; a gap would make the master close the connection.
    const std::string replies[] = {
        std::string("\x68\x0E\x00\x00\x02\x00\x64\x01\x07\x00\x01\x00\x00\x00\x00\x14", 16),
        std::string("\x68\x0E\x02\x00\x02\x00\x01\x01\x14\x00\x01\x00\x64\x00\x00\x01", 16),
        std::string("\x68\x12\x04\x00\x02\x00\x0D\x01\x14\x00\x01\x00\x90\x01\x00\x00\x00\x48\x41\x00", 20),
        std::string("\x68\x0E\x06\x00\x02\x00\x64\x01\x0A\x00\x01\x00\x00\x00\x00\x14", 16),
    };
    for (const std::string &r : replies)
        testkit::writeAll(conn.get(), r);
    double v = 0;
    // The float is sent after the single point, so once it has arrived the other tags can be read
    // without waiting.
    EXPECT_TRUE(testkit::waitFor([&] { p.readTag(fl, &v); return v == 12.5; }, std::chrono::milliseconds(3000)));
    p.readTag(sp, &v);
    EXPECT_EQ(v, 1.0);
    p.readTag(connected, &v);
    EXPECT_EQ(v, 1.0);
    p.readTag(online, &v);
    EXPECT_EQ(v, 1.0);
    // The tag started at 0, so this is a change and produces a command.
    p.writeTag(dout, 1.0);
    const Bytes cmd = expectNext(0x2D, true);
    ASSERT_EQ(cmd.size(), 16u);
    // Bit 0 is the on state; the remaining 0x0C is qualifier 3, persistent output, and the clear
    // top bit means execute without select.
    EXPECT_EQ(cmd[15], 0x0D);
    p.down();

    const int port = listener.port();
    root.write("ours.pcap", pcapOf(ours, port));
    // The listener's port is picked at run time, so tshark has to be told to decode it as IEC 104.
    const std::string out = run("tshark -r '" + (root / "ours.pcap") + "' -d tcp.port==" + std::to_string(port) +
                                ",iec60870_104 -V 2>&1");
    // These positive checks also catch a tshark that did not run, as the two absence checks below
    // would pass on empty output.
    EXPECT_NE(out.find("STARTDT act"), std::string::npos) << out;
    EXPECT_NE(out.find("C_CS_NA_1"), std::string::npos) << out;
    EXPECT_NE(out.find("C_IC_NA_1"), std::string::npos) << out;
    EXPECT_NE(out.find("C_SC_NA_1"), std::string::npos) << out;
    EXPECT_NE(out.find("IOA: 1000"), std::string::npos) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Expert Info (Error"), std::string::npos) << out;
}

}  // namespace
