// The staged IEC slave library loaded as the kernel loads it, serving a scripted 104 master on
// 127.0.0.1: start, interrogation, events, select/execute, counter interrogation, clock setting
// through stand-ins, acknowledgement, TESTFR supervision, a refused master address and events
// carried over a restart in the event files. Every frame is checked by tshark's dissector.
#include "iec870_apci.h"
#include "iec870_asdu.h"
#include "pcap_writer.h"
#include "ptypair.h"
#include "iecs_slave_lib.h"
#include "testkit.h"
#include "velmora/drv_plugin.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

using iecstest::Slave;
using iecstest::loadCopy;

// Scripted master on one TCP connection. It numbers its own I-frames from 0 and counts the
// slave's, so each ASDU it sends also acknowledges what next() has read so far. Frames sent and
// frames read by next() go into the capture.
class Master {
public:
    Master(int port, testpcap::Writer &pcap)
        : port_(port), pcap_(pcap), fd_(testkit::connectLoopbackWithin(port, 3s)) {}
    bool ok() const { return fd_.ok(); }
    void send(const Bytes &b) {
        pcap_.add(true, b);
        testkit::writeAll(fd_.get(), std::string(b.begin(), b.end()));
    }
    void sendU(uint8_t f) { send({0x68, 4, f, 0, 0, 0}); }
    void sendAsdu(const Bytes &asdu) {
        uint8_t f[iec870::kMaxApdu];
        const int n = iec870::buildIFrame(f, sizeof f, static_cast<uint16_t>(ns_++), static_cast<uint16_t>(nr_),
                                          asdu.data(), static_cast<int>(asdu.size()));
        send(Bytes(f, f + n));
    }
    // The next APDU from the slave; empty on timeout or close. I-frames advance our V(R).
    Bytes next(std::chrono::milliseconds timeout = 3000ms) {
        const std::string head = testkit::readFor(fd_.get(), 2, timeout);
        if (head.size() < 2)
            return {};
        // The length octet counts everything after itself. The cast keeps lengths above 127 from
        // turning negative where char is signed: 0xFD must mean 253, not -3.
        const std::string rest = testkit::readFor(fd_.get(), static_cast<uint8_t>(head[1]), timeout);
        Bytes b(head.begin(), head.end());
        b.insert(b.end(), rest.begin(), rest.end());
        pcap_.add(false, b);
        iec870::Apci a;
        if (iec870::parseApdu(b.data(), static_cast<int>(b.size()), &a) == 0 && a.format == iec870::ApciFormat::I) {
            // U- and S-frames carry no N(S) and must leave the count alone, or the next
            // acknowledgement would name a frame the slave never sent.
            ++nr_;
            // Acknowledge now and then, as a master does.
            if (nr_ % 4 == 0) {
                uint8_t s[6];
                iec870::buildSFrame(s, sizeof s, static_cast<uint16_t>(nr_));
                send(Bytes(s, s + 6));
            }
        }
        return b;
    }
    // The next I-frame's ASDU, skipping S- and U-frames.
    Bytes nextAsdu(std::chrono::milliseconds timeout = 3000ms) {
        for (;;) {
            Bytes b = next(timeout);
            if (b.empty())
                return b;
            // A clear lowest bit in the first control octet marks an I-frame; its ASDU starts
            // after 0x68, the length and four control octets. The timeout starts anew after each
            // skipped frame.
            if (b.size() > 6 && (b[2] & 1) == 0)
                return Bytes(b.begin() + 6, b.end());
        }
    }
    // Reads and drops whatever still arrives, one octet per poll, since pending data would hide
    // the end of the stream. A read of 0 or an error counts as closed; the 50 ms slices keep the
    // overall limit.
    bool closedBySlave(std::chrono::milliseconds timeout) {
        pollfd p{fd_.get(), POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (poll(&p, 1, 50) > 0) {
                char c;
                if (::read(fd_.get(), &c, 1) <= 0)
                    return true;
            }
        }
        return false;
    }

private:
    int port_;
    testpcap::Writer &pcap_;
    testkit::Fd fd_;
    int ns_ = 0;
    int nr_ = 0;
};

// Offsets used by the checks below: type 0, object count 1, cause 2, originator 3, common address
// 4 and 5, IOA 6 to 8, first element octet 9. Multi-octet fields are low octet first, so IOA 1000
// becomes E8 03 00.
Bytes asdu(uint8_t ti, uint8_t cause, uint32_t ioa, const Bytes &elems, uint16_t ca = 1) {
    Bytes b = {ti, 1, cause, 0, static_cast<uint8_t>(ca), static_cast<uint8_t>(ca >> 8), static_cast<uint8_t>(ioa),
               static_cast<uint8_t>(ioa >> 8), static_cast<uint8_t>(ioa >> 16)};
    for (uint8_t e : elems)
        b.push_back(e);
    return b;
}

class Iec104 : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELMORA_ROOT", root.path().c_str(), 1);
        // Copied into a string, as the pointer from getenv may not survive the setenv below.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        log = root / "clock.log";
        for (const char *name : {"date", "hwclock"}) {
            root.write(std::string("bin/") + name, std::string("#!/bin/sh\n{ printf '%s' ") + name +
                                                       "; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '\\n'; } >> '" +
                                                       log + "'\n");
            chmod((root / (std::string("bin/") + name)).c_str(), 0755);
        }
        // The stand-ins come first, so the machine's own date and hwclock never run.
        setenv("PATH", (root / "bin:" + oldPath).c_str(), 1);
        port = testkit::freeTcpPort();
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("VELMORA_ROOT");
    }
    // Leaves qorInit to the caller, so that tags can be added before it. Values in extra are set
    // after the defaults and can replace them. A failed load returns with h null.
    Slave start(const std::string &dir, std::initializer_list<std::pair<const char *, std::string>> extra = {}) {
        Slave s = loadCopy(root, dir);
        if (!s.h)
            return s;
        s.set("PhysicalLayer", "4");
        s.set("TCPIPPort", std::to_string(port).c_str());
        s.set("SlaveAddress", "1");
        s.set("MasterAddress", "0");
        s.set("PhysicalLayerScanTime", "10");
        // A t2 of one second lets the S-frame check at the end of the session test finish within
        // its three-second wait.
        s.set("T2Param", "1");
        for (const auto &e : extra)
            s.set(e.first, e.second.c_str());
        return s;
    }
    // Decodes the recorded frames with tshark: no malformed frame or error; returns one line per
    // ASDU "dir typeid cause" for the server's frames, and the server's send sequence numbers.
    std::string dissect(const testpcap::Writer &pcap, std::vector<int> *serverTx = nullptr) {
        const std::string file = root / "frames.pcap";
        EXPECT_TRUE(pcap.save(file));
        const std::string base = "tshark -n -r '" + file + "' -d tcp.port==" + std::to_string(port) + ",iec60870_104 ";
        EXPECT_EQ(testpcap::run(base + "-Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null"), "");
        // Guards the check above, which an absent or failing tshark would also satisfy with empty
        // output.
        EXPECT_NE(testpcap::run(base + "2>/dev/null").find("IEC 60870-5-104"), std::string::npos) << "tshark decoded nothing";
        if (serverTx) {
            const std::string tx = testpcap::run(base + "-Y 'tcp.srcport==" + std::to_string(port) +
                                                 " && iec60870_104.type==0' -T fields -e iec60870_104.tx 2>/dev/null");
            size_t at = 0;
            while (at < tx.size()) {
                size_t end = tx.find_first_of(",\n", at);
                if (end == std::string::npos)
                    end = tx.size();
                if (end > at)
                    serverTx->push_back(std::atoi(tx.substr(at, end - at).c_str()));
                at = end + 1;
            }
        }
        return testpcap::run(base + "-Y 'tcp.srcport==" + std::to_string(port) +
                             "' -T fields -e iec60870_asdu.typeid -e iec60870_asdu.causetx 2>/dev/null");
    }
    testkit::TempRoot root;
    std::string oldPath, log;
    int port = 0;
};

TEST_F(Iec104, MasterSessionCheckedByTshark) {
    Slave s = start("drvlib/iecsi1");
    ASSERT_TRUE(s.h) << dlerror();
    const int sys = s.add(15, 1, 0, 0);
    const int di = s.add(1, 100, 0, 1);
    s.add(3, 300, 100, 0);
    s.add(11, 0, 0, 0);  // quality of the ai, never written
    const int cmd = s.add(2, 1000, 0, 0);
    s.add(5, 700, 1000, 0);
    ASSERT_EQ(s.init(), 0);

    testpcap::Writer pcap(port);
    Master m(port, pcap);
    ASSERT_TRUE(m.ok());
    m.sendU(0x07);
    EXPECT_EQ(m.next(), (Bytes{0x68, 4, 0x0B, 0, 0, 0}));
    // After STARTDT con the slave reports end of initialisation: type 70, cause 4.
    EXPECT_EQ(m.nextAsdu(), (Bytes{70, 1, 4, 0, 1, 0, 0, 0, 0, 0x80}));
    // The type 15 tag reads 1 with a master connected; the silent-master test sees it fall to 0.
    EXPECT_EQ(s.value(sys), 1.0);

    m.sendAsdu(asdu(100, 6, 0, {20}));
    EXPECT_EQ(m.nextAsdu(), asdu(100, 7, 0, {20}));
    const Bytes sp = m.nextAsdu();
    ASSERT_GE(sp.size(), 10u);
    EXPECT_EQ(sp[0], 1);
    const Bytes me = m.nextAsdu();
    ASSERT_EQ(me.size(), 12u);
    EXPECT_EQ(me[0], 9);
    EXPECT_EQ(me[9], 100);
    EXPECT_EQ(me[11], 0x80) << "invalid until its quality tag is written";
    EXPECT_EQ(m.nextAsdu(), asdu(100, 10, 0, {20}));

    s.write(di, 1, 1);
    const Bytes ev = m.nextAsdu();
    // Nine header octets, the value octet and a seven-octet time tag; type 30 with cause 3 is a
    // spontaneous time-tagged single point.
    ASSERT_EQ(ev.size(), 17u);
    EXPECT_EQ(ev[0], 30);
    EXPECT_EQ(ev[2], 3);
    EXPECT_EQ(ev[9], 1);

    // 0x81 has the select bit set: it is confirmed but must not operate the output. The same IOA
    // with 0x01 then executes.
    m.sendAsdu(asdu(45, 6, 1000, {0x81}));
    EXPECT_EQ(m.nextAsdu(), asdu(45, 7, 1000, {0x81}));
    EXPECT_EQ(s.value(cmd), 0.0);
    m.sendAsdu(asdu(45, 6, 1000, {0x01}));
    EXPECT_EQ(m.nextAsdu(), asdu(45, 7, 1000, {0x01}));
    EXPECT_EQ(m.nextAsdu(), asdu(45, 10, 1000, {0x01}));
    EXPECT_EQ(s.value(cmd), 1.0);
    m.sendAsdu(asdu(45, 6, 1001, {0x01}));
    // Cause 47 is unknown information object address; 0x40 is the negative bit.
    EXPECT_EQ(m.nextAsdu(), asdu(45, 0x40 | 47, 1001, {0x01}));

    m.sendAsdu(asdu(101, 6, 0, {5}));
    EXPECT_EQ(m.nextAsdu(), asdu(101, 7, 0, {5}));
    const Bytes it = m.nextAsdu();
    ASSERT_EQ(it.size(), 14u);
    EXPECT_EQ(it[0], 15);
    EXPECT_EQ(it[2], 37);
    EXPECT_EQ(m.nextAsdu(), asdu(101, 10, 0, {5}));

    time_t now = time(nullptr);
    struct tm cur {};
    localtime_r(&now, &cur);
    // 0x2710 is 10000 ms, hence second 10 in the log; then minute, hour, day, month and years
    // since 2000. The current year is sent because the slave leaves the clock alone for another
    // one.
    m.sendAsdu(asdu(103, 6, 0, {0x10, 0x27, 30, 12, 15, 6, static_cast<uint8_t>(cur.tm_year - 100)}));
    const Bytes cs = m.nextAsdu();
    ASSERT_EQ(cs.size(), 16u);
    EXPECT_EQ(cs[2], 7);
    EXPECT_EQ(testkit::readFile(log).rfind("date|-s|" + std::to_string(cur.tm_year + 1900) + "-6-15 12:30:10\n", 0), 0u);

    // A request that gets no I-frame answer is acknowledged by an S-frame within t2.
    m.sendAsdu(asdu(100, 6, 0, {99}));
    const Bytes ack = m.next(3000ms);
    ASSERT_EQ(ack.size(), 6u);
    EXPECT_EQ(ack[2], 0x01);

    std::vector<int> tx;
    const std::string decoded = dissect(pcap, &tx);
    EXPECT_NE(decoded.find("70\t4"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("100\t7"), std::string::npos);
    EXPECT_NE(decoded.find("30\t3"), std::string::npos);
    EXPECT_NE(decoded.find("45\t10"), std::string::npos);
    EXPECT_NE(decoded.find("15\t37"), std::string::npos);
    EXPECT_NE(decoded.find("103\t7"), std::string::npos);
    // End of initialisation 1, interrogation 4, event 1, select 1, execute 2, unknown address 1,
    // counters 3 and clock 1 make 14.
    ASSERT_EQ(tx.size(), 14u);
    for (size_t i = 0; i < tx.size(); ++i)
        EXPECT_EQ(tx[i], static_cast<int>(i)) << "consecutive send sequence numbers";
    s.down();
}

TEST_F(Iec104, SilentMasterIsTestedThenDropped) {
    Slave s = start("drvlib/iecsi1", {{"T3Param", "1"}, {"T1Param", "1"}});
    ASSERT_TRUE(s.h);
    const int sys = s.add(15, 1, 0, 0);
    ASSERT_EQ(s.init(), 0);
    testpcap::Writer pcap(port);
    Master m(port, pcap);
    ASSERT_TRUE(m.ok());
    m.sendU(0x07);
    EXPECT_EQ(m.next(), (Bytes{0x68, 4, 0x0B, 0, 0, 0}));
    m.nextAsdu();
    // t3 without a frame from the master: TESTFR act; an answer keeps the link.
    EXPECT_EQ(m.next(4000ms), (Bytes{0x68, 4, 0x43, 0, 0, 0}));
    m.sendU(0x83);
    EXPECT_EQ(m.next(4000ms), (Bytes{0x68, 4, 0x43, 0, 0, 0}));
    // The second TESTFR stays unanswered, so t1 runs out and the slave closes.
    EXPECT_TRUE(m.closedBySlave(4000ms));
    EXPECT_TRUE(testkit::waitFor([&] { return s.value(sys) == 0.0; }, 2s));
    dissect(pcap);
    s.down();
}

TEST_F(Iec104, OtherMasterAddressIsRefused) {
    Slave s = start("drvlib/iecsi1", {{"MasterIPAddress", "10.9.9.9"}});
    ASSERT_TRUE(s.h);
    ASSERT_EQ(s.init(), 0);
    testpcap::Writer pcap(port);
    Master m(port, pcap);
    ASSERT_TRUE(m.ok());
    m.sendU(0x07);
    // The TCP connect itself succeeds, so the refusal shows as a close by the slave.
    EXPECT_TRUE(m.closedBySlave(3000ms));
    // The server listens again: the next connection is also refused, not left hanging.
    Master again(port, pcap);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.closedBySlave(3000ms));
    s.down();
}

TEST_F(Iec104, EventsSurviveARestartInTheEventFiles) {
    testkit::makeDirs(root / "mnt/sd");
    // BufferPath is resolved under VELMORA_ROOT, so the file appears in the test's temporary tree.
    const std::initializer_list<std::pair<const char *, std::string>> files = {
        {"UseFlash4Buffering", "1"}, {"BufferPath", "/mnt/sd/"}, {"BufferFlushMin", "0"}};
    const std::string file = root / "mnt/sd/EventBufferAI.dat";
    {
        Slave a = start("drvlib/iecsi1", files);
        ASSERT_TRUE(a.h);
        const int ai = a.add(3, 300, 0, 1);
        ASSERT_EQ(a.init(), 0);
        for (int i = 1; i <= 3; ++i)
            a.write(ai, i * 10, 1);
        // Three records of 24 octets each; the wait ends when all three events have been flushed.
        ASSERT_TRUE(testkit::waitFor([&] { return testkit::readFile(file).size() == 72; }, 5s));
        a.down();
        std::this_thread::sleep_for(1500ms);  // its flush thread has ended
    }
    // A second copy of the library has its own globals, so the events can reach it through the
    // file alone.
    Slave b = start("drvlib/iecsi2", files);
    ASSERT_TRUE(b.h);
    b.add(3, 300, 0, 1);
    ASSERT_EQ(b.init(), 0);
    EXPECT_FALSE(testkit::exists(file)) << "loaded and removed at start";
    testpcap::Writer pcap(port);
    Master m(port, pcap);
    ASSERT_TRUE(m.ok());
    m.sendU(0x07);
    m.next();
    m.nextAsdu();
    const Bytes ev = m.nextAsdu();
    // Six octets up to the common address, then per event 3 for the IOA, 2 value, 1 quality and 7
    // time, 13 in all. The values therefore sit at 9, 22 and 35, in the order written.
    ASSERT_EQ(ev.size(), 6u + 3 * 13);
    EXPECT_EQ(ev[0], 34);
    EXPECT_EQ(ev[1], 3);
    EXPECT_EQ(ev[9], 10);
    EXPECT_EQ(ev[22], 20);
    EXPECT_EQ(ev[35], 30);
    dissect(pcap);
    b.down();
}

}  // namespace
