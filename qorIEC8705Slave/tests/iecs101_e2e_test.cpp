// The staged IEC slave library on a pseudo-terminal pair serving a scripted 101 master in
// unbalanced mode (link start, interrogation and a command fetched by class requests, a repeated
// frame count bit) and in balanced mode; every frame is checked by tshark's 101 dissector.
#include "iec870_asdu.h"
#include "iec870_ft12.h"
#include "pcap_writer.h"
#include "ptypair.h"
#include "iecs_slave_lib.h"
#include "testkit.h"
#include "velmora/drv_plugin.h"

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
// Must equal the SlaveAddress set in start(); asdu() writes the same 3 as common address.
constexpr uint16_t kLink = 3;

using iecstest::Slave;

class Iec101 : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELMORA_ROOT", root.path().c_str(), 1);
        ASSERT_TRUE(pty.ok());
    }
    void TearDown() override {
        // down is still null when loadCopy could not open the library, so it is tested before the
        // call.
        if (s.down)
            s.down();
        unsetenv("VELMORA_ROOT");
    }
    // Loads the library and sets its parameters but leaves qorInit to the test, so that tags can
    // be added first.
    void start(const char *mode) {
        s = iecstest::loadCopy(root, "drvlib/iecsi1");
        ASSERT_TRUE(s.h) << dlerror();
        s.set("PhysicalLayer", "1");
        s.set("COMPortName", pty.slavePath().c_str());
        s.set("SlaveAddress", "3");
        s.set("MasterAddress", "0");
        s.set("CAOAZ", "2");
        s.set("PhysicalLayerScanTime", "10");
        s.set("MODE", mode);
    }
    void sendRaw(const Bytes &b) {
        pcap.add(true, b);
        testkit::writeAll(pty.master(), std::string(b.begin(), b.end()));
    }
    void sendFixed(uint8_t control) {
        uint8_t f[8];
        const int n = iec870::ft12BuildFixed(f, sizeof f, control, kLink, 1);
        sendRaw(Bytes(f, f + n));
    }
    void sendData(uint8_t control, const Bytes &asdu) {
        uint8_t f[300];
        const int n = iec870::ft12BuildVariable(f, sizeof f, control, kLink, 1, asdu.data(), static_cast<int>(asdu.size()));
        sendRaw(Bytes(f, f + n));
    }
    // One frame from the slave, or empty after the timeout.
    Bytes frame(std::chrono::milliseconds timeout = 2000ms) {
        const std::string first = testkit::readFor(pty.master(), 1, timeout);
        if (first.empty())
            return {};
        Bytes b(first.begin(), first.end());
        size_t want = 0;
        // A fixed frame has four more octets after 0x10: control, address, checksum and 0x16.
        if (b[0] == 0x10) {
            want = 4;
        } else if (b[0] == 0x68) {
            const std::string head = testkit::readFor(pty.master(), 3, timeout);
            b.insert(b.end(), head.begin(), head.end());
            // L counts control, address and ASDU; checksum and 0x16 come on top. A 10-octet ASDU
            // gives L = 12, so 14 more are read. A header cut short by the timeout asks for
            // nothing more and is returned as it is.
            want = b.size() == 4 ? static_cast<size_t>(b[1]) + 2 : 0;
        }
        const std::string rest = want ? testkit::readFor(pty.master(), want, timeout) : "";
        b.insert(b.end(), rest.begin(), rest.end());
        pcap.add(false, b);
        return b;
    }
    Bytes exchange(uint8_t control) {
        sendFixed(control);
        return frame();
    }
    void checkWithTshark() {
        const std::string file = root / "frames.pcap";
        ASSERT_TRUE(pcap.save(file));
        // The lengths given here must agree with the one-octet link address and the layout asdu()
        // builds, or tshark would decode shifted fields.
        const std::string base = "tshark -n -r '" + file + "' -d tcp.port==2404,iec60870_101 -o iec60870_101.linkaddr_len:1 "
                                 "-o iec60870_101.cot_len:2 -o iec60870_101.asdu_addr_len:2 -o iec60870_101.asdu_ioa_len:3 ";
        // Output here means a malformed frame or an error. The next check demands some decoded
        // output, since a tshark that failed to run would pass this one too.
        EXPECT_EQ(testpcap::run(base + "-Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null"), "");
        EXPECT_NE(testpcap::run(base + "2>/dev/null").find("101"), std::string::npos);
    }
    static Bytes asdu(uint8_t ti, uint8_t cause, uint32_t ioa, const Bytes &elems) {
        Bytes b = {ti, 1, cause, 0, 3, 0, static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8),
                   static_cast<uint8_t>(ioa >> 16)};
        for (uint8_t e : elems)
            b.push_back(e);
        return b;
    }
    // Cuts the six octets 68 L L 68 C A in front and checksum and 0x16 behind; a fixed frame or a
    // timeout gives an empty result.
    static Bytes asduOf(const Bytes &f) { return f.size() > 8 && f[0] == 0x68 ? Bytes(f.begin() + 6, f.end() - 2) : Bytes{}; }

    testkit::TempRoot root;
    testkit::PtyPair pty;
    testpcap::Writer pcap{2404};
    Slave s;
};

TEST_F(Iec101, UnbalancedMasterGetsDataThroughClassRequests) {
    start("u");
    s.add(1, 100, 1, 0);
    const int cmd = s.add(2, 1000, 0, 0);
    ASSERT_EQ(s.init(), 0);

    sendFixed(0x5B);
    EXPECT_EQ(frame(300ms), Bytes{}) << "class 2 before the link was reset";
    EXPECT_EQ(exchange(0x49), (Bytes{0x10, 0x0B, 0x03, 0x0E, 0x16}));
    EXPECT_EQ(exchange(0x40), (Bytes{0x10, 0x00, 0x03, 0x03, 0x16}));
    EXPECT_EQ(exchange(0x7B), (Bytes{0x10, 0x09, 0x03, 0x0C, 0x16})) << "nothing to send";

    // The class 2 request 0x7B above already used FCB 1, so the count continues with 0: next(0x53)
    // gives 0x53, the following next(0x5A) gives 0x7A.
    uint8_t fcb = 0;
    auto next = [&](uint8_t base) {
        const uint8_t c = static_cast<uint8_t>(base | fcb);
        fcb ^= 0x20;
        return c;
    };
    sendData(next(0x53), asdu(100, 6, 0, {20}));
    const Bytes ack = frame();
    ASSERT_EQ(ack.size(), 5u);
    EXPECT_EQ(ack[1] & 0x0F, 0);
    std::vector<Bytes> got;
    // Class 1 requests repeat until an ASDU with cause 10, the activation termination, arrives;
    // eight is the limit so that a missing one fails instead of hanging.
    for (int i = 0; i < 8 && (got.empty() || got.back()[2] != 10); ++i) {
        const Bytes f = exchange(next(0x5A));
        if (!asduOf(f).empty())
            got.push_back(asduOf(f));
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], asdu(100, 7, 0, {20}));
    EXPECT_EQ(got[1][0], 1);
    EXPECT_EQ(got[2], asdu(100, 10, 0, {20}));

    sendData(next(0x53), asdu(45, 6, 1000, {0x01}));
    EXPECT_EQ(frame().size(), 5u);
    // The link ACK confirms just the frame, so the tag is polled until the command has taken
    // effect.
    ASSERT_TRUE(testkit::waitFor([&] { return s.value(cmd) == 1.0; }, 2s));
    const uint8_t req = next(0x5A);
    sendFixed(req);
    const Bytes con = frame();
    EXPECT_EQ(asduOf(con), asdu(45, 7, 1000, {0x01}));
    sendFixed(req);  // the master missed it: same FCB, same answer
    EXPECT_EQ(frame(), con);
    // The toggled FCB marks a new request, which moves on to the termination.
    EXPECT_EQ(asduOf(exchange(next(0x5A))), asdu(45, 10, 1000, {0x01}));
    checkWithTshark();
}

TEST_F(Iec101, BalancedSlaveSendsItsDataAsPrimary) {
    start("b");
    const int di = s.add(1, 100, 0, 1);
    ASSERT_EQ(s.init(), 0);
    sendFixed(0xC0);  // reset of remote link, DIR = 1
    EXPECT_EQ(frame(), (Bytes{0x10, 0x00, 0x03, 0x03, 0x16}));
    s.write(di, 1, 1);
    // No request is sent: in balanced mode the slave starts this transfer itself.
    const Bytes f = frame();
    ASSERT_GT(f.size(), 8u);
    // PRM set with function 4, user data with no reply expected; DIR is 0 from the slave.
    EXPECT_EQ(f[4], 0x44);
    EXPECT_EQ(asduOf(f)[0], 30);
    EXPECT_EQ(asduOf(f)[2], 3);
    checkWithTshark();
}

}  // namespace
