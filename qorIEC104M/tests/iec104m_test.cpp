// IEC 104 master on a test clock: the worker's cycle against a scripted outstation on
// 127.0.0.1 (start-up, interrogations, clock sync, commands, acknowledgement, T0/T1/T3),
// values into tags, the plug-in parameters, and the outstation side of the captures replayed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "iec104m.h"
#include "iecm_unit.h"
#include "ptypair.h"
#include "testkit.h"
#include "velmora/drv_plugin.h"

extern "C" {
int qorChangeRedMode(int);
int qorGetParamName(int, char *);
int qorGetDeviceParamName(int, char *);
int qorReadTag2(int, int, double *, int *, int *);
int qorReadTagwithTime(int, int, double *, int *, int *);
int qorWriteTag2(int, int, double, int);
}

using namespace iec104m;
using iecmunit::Bytes;
using iecmunit::hex;

namespace {

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

Bytes iFrame(int ns, int nr, const Bytes &asdu) {
    Bytes f{0x68, static_cast<uint8_t>(asdu.size() + 4), static_cast<uint8_t>((ns << 1) & 0xFF),
            static_cast<uint8_t>(ns >> 7), static_cast<uint8_t>((nr << 1) & 0xFF), static_cast<uint8_t>(nr >> 7)};
    for (uint8_t b : asdu)
        f.push_back(b);
    return f;
}

// The master as the kernel configures it, before its thread would start.
void configure(int port, int rtuAddress = 1, const char *t0 = "30") {
    resetState();
    char ca[16];
    std::snprintf(ca, sizeof ca, "%d", rtuAddress);
    ASSERT_EQ(qorAddDevice(ca), 0);
    char p[16];
    std::snprintf(p, sizeof p, "%d", port);
    qorSetParamValueByName("TCPIPPort", p);
    if (std::getenv("IECM_TRACE"))
        qorSetParamValueByName("DiagMode", "100");
    qorSetDeviceParamValueByName(0, "RTUIP", "127.0.0.1");
    qorSetDeviceParamValueByName(0, "T0Param", t0);
    qorSetDeviceParamValueByName(0, "T1Param", "3");
    qorSetDeviceParamValueByName(0, "T3Param", "5");
    qorSetDeviceParamValueByName(0, "GITParam", "0");
    qorSetDeviceParamValueByName(0, "Enable", "1");
    qorChangeRedMode(1);
    workerStart();
}

// A scripted outstation on the other end of the master's connection.
class Outstation {
public:
    testkit::LoopbackListener listener;
    testkit::Fd conn;
    int ns = 0;  // our send sequence number

    bool accept() {
        conn = listener.accept(std::chrono::milliseconds(2000));
        // Each frame is on its way at once, not held back until the master's ACK of the last.
        const int one = 1;
        return conn.ok() && ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
    }
    void send(const Bytes &b) { ASSERT_TRUE(testkit::writeAll(conn.get(), str(b))); }
    void sendI(const Bytes &asdu) { send(iFrame(ns++, 0, asdu)); }
    // The next APDU the master wrote, or empty when none came.
    Bytes next(int waitMs = 300) {
        std::string head = testkit::readFor(conn.get(), 2, std::chrono::milliseconds(waitMs));
        if (head.size() < 2)
            return {};
        std::string rest = testkit::readFor(conn.get(), static_cast<uint8_t>(head[1]), std::chrono::milliseconds(waitMs));
        Bytes out(head.begin(), head.end());
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
    bool peerClosed() {
        char c;
        return testkit::readFor(conn.get(), 1, std::chrono::milliseconds(300)).empty() &&
               ::recv(conn.get(), &c, 1, MSG_DONTWAIT) == 0;
    }
};

void cycles(int n) {
    for (int i = 0; i < n; ++i)
        workerCycle();
}

// Runs cycles until the master wrote an APDU that is not a TESTFR act (those are confirmed on
// the way); returns it.
Bytes nextFromMaster(Outstation &o, int maxCycles = 8) {
    for (int i = 0; i < maxCycles; ++i) {
        workerCycle();
        Bytes f = o.next(20);
        if (f.empty())
            continue;
        if (f == hex("68 04 43 00 00 00")) {
            o.send(hex("68 04 83 00 00 00"));
            continue;
        }
        return f;
    }
    return {};
}

// Runs cycles and gathers the I-frames the master wrote (TESTFR acts confirmed, S-frames and
// other U-frames left out).
std::vector<Bytes> collectI(Outstation &o, int n) {
    std::vector<Bytes> out;
    for (int i = 0; i < n; ++i) {
        workerCycle();
        for (Bytes f = o.next(10); !f.empty(); f = o.next(10)) {
            if (f == hex("68 04 43 00 00 00"))
                o.send(hex("68 04 83 00 00 00"));
            else if (std::getenv("IECM_TRACE") && std::fprintf(stderr, "got %zu %02x\n", f.size(), f[2]) < 0) {
            } else if ((f[2] & 1) == 0)
                out.push_back(f);
        }
    }
    return out;
}

// Connects the master and confirms its STARTDT; returns once the link is online.
void bringOnline(Outstation &o) {
    workerCycle();  // connect
    ASSERT_TRUE(o.accept());
    ASSERT_EQ(nextFromMaster(o), hex("68 04 07 00 00 00"));
    o.send(hex("68 04 0B 00 00 00"));
    ASSERT_TRUE(testkit::waitFor([] { workerCycle(); return _Devices[0].online.load() == 1; },
                                 std::chrono::milliseconds(2000)));
}

// After the given seconds the connection is still open; one second later a cycle closes it.
void expectClosedOnlyAfter(int seconds) {
    g_now += seconds;
    cycles(2);
    EXPECT_EQ(_Devices[0].connected.load(), 1);
    g_now += 1;
    cycles(1);
    EXPECT_EQ(_Devices[0].connected.load(), 0);
}

// Within the next n cycles the master writes a TESTFR act; unconfirmed, it closes the
// connection once T1 (3 s) has passed.
void expectTestFrActClosingAfterT1(Outstation &o, int n) {
    cycles(n);
    EXPECT_EQ(o.next(), hex("68 04 43 00 00 00"));
    expectClosedOnlyAfter(3);
    EXPECT_TRUE(o.peerClosed());
}

class Master104 : public ::testing::Test {
protected:
    Outstation o;
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(o.listener.ok());
        configure(o.listener.port());
    }
    void TearDown() override { resetState(); }
};

TEST_F(Master104, StartupSendsClockSyncThenGeneralInterrogationAndAcknowledgesEveryIFrame) {
    const int sysConnected = qorAddTag2(0, 1, 0, 0.0);
    const int sysOnline = qorAddTag2(0, 1, 1, 0.0);
    const int sysGiCount = qorAddTag2(0, 1, 4, 0.0);
    const int sp100 = qorAddTag2(0, 2, 100, 0.0);
    const int sp101 = qorAddTag2(0, 2, 101, 0.0);
    const int sp102 = qorAddTag2(0, 2, 102, 0.0);
    const int dp200 = qorAddTag2(0, 5, 200, 0.0);
    const int me300 = qorAddTag2(0, 3, 300, 0.0);
    const int me301 = qorAddTag2(0, 3, 301, 0.0);
    const int fl400 = qorAddTag2(0, 4, 400, 0.0);
    g_now = 1742205930;  // 2025-03-17 10:05:30 UTC
    bringOnline(o);

    const Bytes cs = nextFromMaster(o);
    EXPECT_EQ(cs, hex("68 14 00 00 00 00 67 01 06 00 01 00 00 00 00 30 75 05 0A 11 03 19"));
    const Bytes gi = nextFromMaster(o);
    EXPECT_EQ(gi, hex("68 0E 02 00 00 00 64 01 06 00 01 00 00 00 00 14"));

    o.sendI(hex("64 01 07 00 01 00 00 00 00 14"));
    // SQ=1: three single points from IOA 100.
    o.sendI(hex("01 83 14 00 01 00 64 00 00 01 00 01"));
    o.sendI(hex("03 01 14 00 01 00 C8 00 00 02"));
    o.sendI(hex("0B 02 14 00 01 00 2C 01 00 FB FF 00 2D 01 00 10 27 00"));
    o.sendI(hex("0D 01 14 00 01 00 90 01 00 00 00 48 41 00"));
    o.sendI(hex("64 01 0A 00 01 00 00 00 00 14"));
    for (int k = 1; k <= 6; ++k) {
        const Bytes s = nextFromMaster(o);
        ASSERT_EQ(s, (Bytes{0x68, 0x04, 0x01, 0x00, static_cast<uint8_t>((k << 1) & 0xFF), 0x00}))
            << "S-frame " << k;
    }
    double v = -1;
    const std::vector<std::pair<int, double>> expect{{sp100, 1}, {sp101, 0}, {sp102, 1}, {dp200, 2},
                                                     {me300, -5}, {me301, 10000}, {fl400, 12.5},
                                                     {sysConnected, 1}, {sysOnline, 1}, {sysGiCount, 1}};
    for (const auto &e : expect) {
        ASSERT_EQ(qorReadTag(e.first, &v), 0);
        EXPECT_EQ(v, e.second) << "tag " << e.first;
    }
    EXPECT_EQ(_Devices[0].giActive, 0);
    EXPECT_EQ(_Devices[0].VRNum.load(), 6);
}

TEST_F(Master104, UnconfirmedStartDtClosesAfterT1AndReconnects) {
    workerCycle();
    ASSERT_TRUE(o.accept());
    ASSERT_EQ(nextFromMaster(o), hex("68 04 07 00 00 00"));
    expectClosedOnlyAfter(2);  // unconfirmed for T1 (3 s) or more closes
    EXPECT_TRUE(o.peerClosed());
    workerCycle();  // a new connection, a new STARTDT
    ASSERT_TRUE(o.accept());
    EXPECT_EQ(nextFromMaster(o), hex("68 04 07 00 00 00"));
}

// ASDUs the application queued for a connection that closed before they went out: requests are
// dropped (the new connection starts with its own clock sync and GI), commands still go.
TEST_F(Master104, AfterAReconnectStaleRequestsAreDroppedAndCommandsKept) {
    const int dout = qorAddTag2(0, 8, 1000, 0.0);
    bringOnline(o);
    ASSERT_EQ(collectI(o, 10).size(), 2u);  // clock sync, GI
    ApplicationService104_SendCI(0, 5);
    iecm::CommandStruct cmd;
    cmd.ti = 45;
    cmd.tagIndex = dout;
    cmd.value = 1.0;
    cmd.qualifier = 1;
    sendCommand(0, cmd);
    ApplicationService104_SendGI(0);
    o.conn.reset();  // the outstation goes away before they are sent
    ASSERT_TRUE(testkit::waitFor([] { workerCycle(); return _Devices[0].connected.load() == 0; },
                                 std::chrono::milliseconds(2000)));
    bringOnline(o);
    const std::vector<Bytes> sent = collectI(o, 10);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], iFrame(0, 0, hex("2D 01 06 00 01 00 E8 03 00 0D")));
    EXPECT_EQ(sent[1][6], 0x67);
    EXPECT_EQ(sent[2][6], 0x64);
}

TEST_F(Master104, TestFrAfterT3AndUnansweredTestFrClosesAfterT1) {
    bringOnline(o);
    // The first TESTFR goes out on start-up (no TESTFR seen yet); confirm it.
    collectI(o, 10);
    EXPECT_EQ(_Devices[0].testFRPending, 0);
    g_now += 5;  // not more than T3
    cycles(3);
    EXPECT_TRUE(o.next(30).empty());
    g_now += 1;
    expectTestFrActClosingAfterT1(o, 2);
}

// The outstation streams spontaneous single points as fast as its window of 12 unacknowledged
// I-frames lets it, for ten T3 periods of 2 s (10 cycles to the second). The master keeps the
// link: each TESTFR act goes out and is confirmed, and its acknowledgements keep up.
TEST_F(Master104, LinkStaysUpWhileTheOutstationStreamsSpontaneousData) {
    qorSetDeviceParamValueByName(0, "T3Param", "2");
    bringOnline(o);
    collectI(o, 10);  // clock sync, GI and the start-up TESTFR, confirmed
    ASSERT_EQ(_Devices[0].testFRPending, 0);
    const int start = g_now;
    constexpr int kWindow = 12;
    int sent = 0, acked = 0;
    std::vector<int> testFrActs;  // seconds after the start
    auto takeFrames = [&] {
        for (Bytes f = o.next(3); !f.empty(); f = o.next(3)) {
            if (f == hex("68 04 43 00 00 00")) {
                testFrActs.push_back(g_now - start);
                o.send(hex("68 04 83 00 00 00"));
            } else if (f.size() == 6 && f[2] == 0x01) {
                acked = (f[4] | (f[5] << 8)) >> 1;
            } else {
                ADD_FAILURE() << "unexpected frame of " << f.size() << " octets, control " << int(f[2]);
            }
        }
    };
    for (int second = 1; second <= 20; ++second) {
        g_now = start + second;
        for (int c = 0; c < 10; ++c) {
            for (; sent - acked < kWindow; ++sent)  // M_SP_NA_1, spontaneous, IOA 100
                o.send(iFrame(sent, 2, hex(sent % 2 ? "01 01 03 00 01 00 64 00 00 01" : "01 01 03 00 01 00 64 00 00 00")));
            workerCycle();
            takeFrames();
            ASSERT_EQ(_Devices[0].connected.load(), 1) << "closed at second " << second << ", cycle " << c;
        }
    }
    // An act is due more than T3 after the last confirmation. The confirmation is read behind
    // the I-frames the outstation sent before it (one APDU a cycle), a second after the act.
    EXPECT_EQ(testFrActs, (std::vector<int>{3, 7, 11, 15, 19}));
    EXPECT_GT(sent, 150) << "about one I-frame a cycle";
    for (int c = 0; c < 40 && acked != sent; ++c) {
        workerCycle();
        takeFrames();
    }
    EXPECT_EQ(_Devices[0].VRNum.load(), sent);
    EXPECT_EQ(acked, sent) << "every I-frame acknowledged";
    EXPECT_EQ(_Devices[0].testFRPending, 0) << "the last TESTFR confirmed";
    EXPECT_EQ(_Devices[0].connected.load(), 1);
}

// Received I-frames whose S-frame could not go out yet are acknowledged by one S-frame with the
// newest V(R); an outstation's TESTFR act is answered ahead of I-frames waiting for the socket,
// and an I-frame that finds no room is not counted as sent.
TEST_F(Master104, WaitingFramesUFirstThenIFramesThenOneAcknowledgement) {
    bringOnline(o);
    collectI(o, 10);
    for (int ns = 0; ns < 3; ++ns)
        DLL_RunFSM104(0, iFrame(ns, 2, hex("01 01 03 00 01 00 64 00 00 01")).data(), 16);
    const Bytes gi = hex("64 01 06 00 01 00 00 00 00 14");
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(DataLinkService104(0, gi.data(), 10), 0) << "I-frame " << k;
    EXPECT_LT(DataLinkService104(0, gi.data(), 10), 0) << "DLL2Phy holds 4 frames";
    EXPECT_EQ(_Devices[0].VSNum.load(), 6) << "the refused I-frame takes no sequence number";
    DLL_RunFSM104(0, hex("68 04 43 00 00 00").data(), 6);
    std::vector<Bytes> wire;
    for (int c = 0; c < 8; ++c) {
        PhysicalLayer104(0);
        for (Bytes f = o.next(20); !f.empty(); f = o.next(20))
            wire.push_back(f);
    }
    const std::vector<Bytes> expect{hex("68 04 83 00 00 00"),
                                    iFrame(2, 3, gi), iFrame(3, 3, gi), iFrame(4, 3, gi), iFrame(5, 3, gi)};
    EXPECT_EQ(wire, expect) << "the I-frames carry N(R) 3: no S-frame is needed after them";
    DLL_RunFSM104(0, iFrame(3, 2, hex("01 01 03 00 01 00 64 00 00 01")).data(), 16);
    DLL_RunFSM104(0, iFrame(4, 2, hex("01 01 03 00 01 00 64 00 00 01")).data(), 16);
    PhysicalLayer104(0);
    EXPECT_EQ(o.next(), hex("68 04 01 00 0A 00"));
    PhysicalLayer104(0);
    EXPECT_TRUE(o.next(30).empty()) << "one S-frame for both";
}

// A TESTFR act that cannot reach the socket (every cycle reads bytes) has not started its T1
// wait; it starts when the act is written.
TEST_F(Master104, TestFrT1StartsWhenTheActIsWritten) {
    bringOnline(o);
    collectI(o, 10);
    g_now += 6;  // more than T3 (5)
    for (int s = 0; s < 5; ++s) {  // beyond T1 (3), with bytes to read in every cycle
        for (int c = 0; c < 2; ++c) {
            o.send(hex("68 04 01 00 04 00"));
            cycles(1);
            ASSERT_EQ(_Devices[0].connected.load(), 1) << "second " << s;
        }
        g_now += 1;
    }
    EXPECT_EQ(_Devices[0].testFRPending, 1);
    EXPECT_TRUE(o.next(30).empty());
    expectTestFrActClosingAfterT1(o, 1);
}

TEST_F(Master104, IdleLongerThanT0Closes) {
    configure(o.listener.port(), 1, "2");
    bringOnline(o);
    collectI(o, 10);
    expectClosedOnlyAfter(2);  // idle for more than T0 (2 s) closes
}

// T0 0, the default, is no idle limit: a quiet outstation keeps its connection (and gets no
// new clock sync and interrogation every second); TESTFR with T1 still supervises it.
TEST_F(Master104, T0ZeroKeepsAQuietConnectionUnderTestFrSupervision) {
    configure(o.listener.port(), 1, "0");
    bringOnline(o);
    collectI(o, 10);
    for (int s = 0; s < 5; ++s) {  // up to T3
        g_now += 1;
        cycles(2);
    }
    EXPECT_EQ(_Devices[0].connected.load(), 1);
    EXPECT_TRUE(o.next(30).empty()) << "nothing sent while quiet";
    g_now += 1;
    cycles(2);
    EXPECT_EQ(o.next(), hex("68 04 43 00 00 00"));
    g_now += 4;  // the TESTFR unconfirmed beyond T1
    cycles(1);
    EXPECT_EQ(_Devices[0].connected.load(), 0);
    EXPECT_TRUE(o.peerClosed());
}

TEST_F(Master104, ReceiveSequenceErrorClosesWithoutAcknowledgement) {
    bringOnline(o);
    collectI(o, 10);
    o.send(iFrame(1, 0, hex("01 01 03 00 01 00 64 00 00 01")));  // N(S) 1, 0 expected
    cycles(1);
    EXPECT_EQ(_Devices[0].connected.load(), 0);
    EXPECT_TRUE(o.peerClosed()) << "closed, and no S-frame before the close";
}

TEST_F(Master104, ReceiveSequenceNumberWrapsAt32768) {
    bringOnline(o);
    _Devices[0].VRNum = 32767;
    DLL_RunFSM104(0, iFrame(32767, 0, hex("01 01 03 00 01 00 64 00 00 01")).data(), 16);
    EXPECT_EQ(_Devices[0].VRNum.load(), 0);
    DLL_RunFSM104(0, iFrame(0, 0, hex("01 01 03 00 01 00 64 00 00 01")).data(), 16);
    EXPECT_EQ(_Devices[0].VRNum.load(), 1);
    EXPECT_EQ(_Devices[0].closeRequest, 0);
}

TEST_F(Master104, OutputChangesSendOneCommandEach) {
    const int dout = qorAddTag2(0, 8, 1000, 0.0);
    const int aout = qorAddTag2(0, 9, 1280, 0.0);
    const int fout = qorAddTag2(0, 10, 1400, 0.0);
    const int dcmd = qorAddTag(0, kDoubleCommand, 70000, 0.0);  // IOA above 65535: low 16 bits
    bringOnline(o);
    ASSERT_EQ(collectI(o, 10).size(), 2u);  // clock sync, GI
    struct Case {
        int handle;
        double value;
        const char *frame;  // ASDU after the APCI
    };
    const Case cases[] = {
        {dout, 1.0, "2D 01 06 00 01 00 E8 03 00 0D"},
        {dout, 1.0, nullptr},  // unchanged: nothing
        {dout, 0.0, "2D 01 06 00 01 00 E8 03 00 0C"},
        {aout, -1.0, "30 01 06 00 01 00 00 05 00 FF FF 01"},
        {aout, 1234.9, "30 01 06 00 01 00 00 05 00 D2 04 01"},
        {fout, 3.5, "32 01 06 00 01 00 78 05 00 00 00 60 40 01"},
        {dcmd, 2.0, "2E 01 06 00 01 00 70 11 00 0E"},
        // A block output that turned NaN is one change too, not one in every scan.
        {aout, std::nan(""), "30 01 06 00 01 00 00 05 00 00 00 01"},
        {aout, std::nan(""), nullptr},
        {aout, 7.0, "30 01 06 00 01 00 00 05 00 07 00 01"},
    };
    int ns = 2;
    for (const Case &c : cases) {
        EXPECT_EQ(qorWriteTag(c.handle, c.value), 0);
        Bytes got = nextFromMaster(o, 4);
        if (!c.frame) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        EXPECT_EQ(got, iFrame(ns++, 0, hex(c.frame)));
    }
}

TEST_F(Master104, SystemTagsRequestOnChangeTo1AndMonitoredTagsIgnoreWrites) {
    const int giReq = qorAddTag2(0, 1, 6, 0.0);
    const int ciReq = qorAddTag2(0, 1, 7, 0.0);
    const int freeze = qorAddTag2(0, 1, 9, 0.0);
    const int di = qorAddTag2(0, 2, 100, 0.0);
    bringOnline(o);
    ASSERT_EQ(collectI(o, 10).size(), 2u);
    qorWriteTag(giReq, 1.0);
    qorWriteTag(giReq, 1.0);
    EXPECT_EQ(nextFromMaster(o, 4), iFrame(2, 0, hex("64 01 06 00 01 00 00 00 00 14")));
    EXPECT_TRUE(nextFromMaster(o, 3).empty());
    qorWriteTag(ciReq, 1.0);
    EXPECT_EQ(nextFromMaster(o, 4), iFrame(3, 0, hex("65 01 06 00 01 00 00 00 00 05")));
    qorWriteTag(freeze, 1.0);
    EXPECT_EQ(nextFromMaster(o, 4), iFrame(4, 0, hex("65 01 06 00 01 00 00 00 00 45")));
    EXPECT_EQ(qorWriteTag(di, 7.0), 0);
    double v = -1;
    qorReadTag(di, &v);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(qorReadTag(1024, &v), -1);
    EXPECT_EQ(qorReadTag(-1, &v), -1);
    EXPECT_EQ(qorWriteTag(1024, 1.0), -1);
}

TEST_F(Master104, PeriodicInterrogationsTakeTurnsAndWaitForTheOtherToTerminate) {
    configure(o.listener.port(), 1, "100000");
    qorSetDeviceParamValueByName(0, "GITParam", "10");  // 600 s
    qorSetDeviceParamValueByName(0, "CITParam", "1");   // 60 s
    EXPECT_EQ(_Devices[0].GIPeriod, 600);
    bringOnline(o);
    ASSERT_EQ(collectI(o, 10).size(), 2u);
    _Devices[0].lastGI = g_now;
    _Devices[0].lastCI = g_now;
    o.sendI(hex("64 01 07 00 01 00 00 00 00 14"));  // GI confirmed, not terminated
    g_now += 61;
    EXPECT_TRUE(collectI(o, 10).empty()) << "CI waits while the GI runs";
    o.sendI(hex("64 01 0A 00 01 00 00 00 00 14"));
    EXPECT_EQ(collectI(o, 10), std::vector<Bytes>{iFrame(2, 2, hex("65 01 06 00 01 00 00 00 00 05"))});
    g_now += 540;  // both due: the CI's turn comes first
    EXPECT_EQ(collectI(o, 10), (std::vector<Bytes>{iFrame(3, 2, hex("65 01 06 00 01 00 00 00 00 05")),
                                                   iFrame(4, 2, hex("64 01 06 00 01 00 00 00 00 14"))}));
}

TEST_F(Master104, RedundancyModeOtherThanOneFreezesTheLink) {
    const int sysOnline = qorAddTag2(0, 1, 1, 0.0);
    bringOnline(o);
    collectI(o, 10);
    qorChangeRedMode(2);
    g_now += 100;
    cycles(3);
    EXPECT_EQ(_Devices[0].connected.load(), 1) << "no T0/T3 supervision while frozen";
    EXPECT_TRUE(o.next(50).empty());
    qorWriteTag(sysOnline, 0.0);
    cycles(1);
    double v = -1;
    qorReadTag(sysOnline, &v);
    EXPECT_EQ(v, 0.0) << "status tags frozen as well";
}

TEST_F(Master104, StartDtActFromOutstationIsConfirmedAndStartsTheLink) {
    _Devices[0].ciActive = 1;  // a counter interrogation that never terminated on an old link
    workerCycle();
    ASSERT_TRUE(o.accept());
    nextFromMaster(o);
    o.send(hex("68 04 07 00 00 00"));
    EXPECT_EQ(nextFromMaster(o), hex("68 04 0B 00 00 00"));
    EXPECT_EQ(_Devices[0].online.load(), 1);
    EXPECT_EQ(_Devices[0].ciActive, 0) << "periodic GIs are not held back by the old link's CI";
}

TEST(Master104Tags, TimeTaggedValuesSetTimeAndHistoryOnlyWhenChanged) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    resetState();
    qorAddDevice("1");
    const int sp = qorAddTag2(0, 2, 100, 1.0);
    _Devices[0].MasterAddress = 0;
    // M_SP_TB_1 at 10:05:30.500, 17 March 2025, summer-time bit set (ignored).
    const Bytes same = hex("1E 01 03 00 01 00 64 00 00 01 34 77 05 8A 11 03 19");
    ApplicationService104_RunFSM(0, same.data(), static_cast<int>(same.size()));
    UpdateTags();
    double v;
    int q = -1, t = -1;
    qorReadTag2(0, sp, &v, &q, &t);
    EXPECT_EQ(q, 0) << "same value: quality untouched";
    EXPECT_EQ(qorReadTagwithTime(0, sp, &v, &t, &q), 1);
    const Bytes changed = hex("1E 01 03 00 01 00 64 00 00 80 34 77 05 8A 11 03 19");
    ApplicationService104_RunFSM(0, changed.data(), static_cast<int>(changed.size()));
    UpdateTags();
    qorReadTag2(0, sp, &v, &q, &t);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(q, 0x80);
    struct tm lt;
    const time_t tt = t;
    localtime_r(&tt, &lt);
    EXPECT_EQ(lt.tm_year, 125);
    EXPECT_EQ(lt.tm_mon, 2);
    EXPECT_EQ(lt.tm_mday, 17);
    EXPECT_EQ(lt.tm_hour, 10);
    EXPECT_EQ(lt.tm_min, 5);
    EXPECT_EQ(lt.tm_sec, 30);
    EXPECT_EQ(qorReadTagwithTime(0, sp, &v, &t, &q), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(qorReadTagwithTime(0, sp, &v, &t, &q), 1);
    // Wrong originator and wrong common address are dropped; a truncated object is not read.
    const Bytes wrongOrig = hex("01 01 03 05 01 00 64 00 00 01");
    const Bytes wrongCa = hex("01 01 03 00 02 00 64 00 00 01");
    const Bytes cut = hex("0D 01 03 00 01 00 64 00 00 00 00");
    for (const Bytes *b : {&wrongOrig, &wrongCa, &cut})
        ApplicationService104_RunFSM(0, b->data(), static_cast<int>(b->size()));
    EXPECT_FALSE(_Devices[0].TagsApp2Process.hasNewData());
    // With a master address of its own, the master takes its own originator and 0 (what
    // standard outstations send), and no other.
    _Devices[0].MasterAddress = 5;
    const Bytes fromZero = hex("01 01 03 00 01 00 64 00 00 01");
    const Bytes fromOther = hex("01 01 03 06 01 00 64 00 00 01");
    for (const Bytes *b : {&wrongOrig, &fromZero, &fromOther})
        ApplicationService104_RunFSM(0, b->data(), static_cast<int>(b->size()));
    int taken = 0;
    for (iecm::IECTagStruct2 e; _Devices[0].TagsApp2Process.read(&e) >= 0;)
        ++taken;
    EXPECT_EQ(taken, 2);
    resetState();
}

TEST(Master104Plugin, ParametersDevicesAndHandles) {
    resetState();
    EXPECT_EQ(qorGetNumofParams(), 3);
    char name[64];
    const char *params[] = {"MasterAddress", "DiagMode", "TCPIPPort"};
    for (int i = 0; i < 3; ++i) {
        qorGetParamName(i, name);
        EXPECT_STREQ(name, params[i]);
    }
    EXPECT_EQ(qorGetNumofDeviceParams(), 18);
    qorGetDeviceParamName(17, name);
    EXPECT_STREQ(name, "CmdDefualtMode");
    EXPECT_EQ(qorAddDevice("5"), 0);
    EXPECT_EQ(qorAddDevice("6"), -1);
    EXPECT_EQ(_Devices[0].RTUAddress, 5);
    EXPECT_STREQ(_Devices[0].name, "RTU5");
    qorSetDeviceParamValueByName(0, "GITParam", "2");
    qorSetDeviceParamValueByName(0, "CITParam", "0");
    qorSetDeviceParamValueByName(0, "TCPIPPort", "9999");
    qorSetDeviceParamValueByName(0, "RTUIP", "192.168.100.200.extra.text");
    qorSetDeviceParamValueByName(0, "t1", "99");  // case matters: ignored
    EXPECT_EQ(_Devices[0].GIPeriod, 120);
    EXPECT_EQ(_Devices[0].CIPeriod, 0);
    EXPECT_EQ(_Devices[0].T1, 15);
    EXPECT_EQ(std::strlen(_Devices[0].RTUIP), 19u);
    // The kernel passes an absent attribute as the empty text: every field keeps what it had.
    for (const char *n : {"RTUAddress", "RTUIP", "T0Param", "T1Param", "T3Param", "GITParam", "NParam"}) {
        qorSetDeviceParamValueByName(0, n, "");
        qorSetDeviceParamValueByName(0, n, "  ");
    }
    EXPECT_EQ(_Devices[0].RTUAddress, 5);
    EXPECT_EQ(std::strlen(_Devices[0].RTUIP), 19u);
    EXPECT_EQ(_Devices[0].T0, 0);
    EXPECT_EQ(_Devices[0].T1, 15);
    EXPECT_EQ(_Devices[0].T3, 20);
    EXPECT_EQ(_Devices[0].GIPeriod, 120);
    EXPECT_EQ(_Devices[0].N, 32767);
    qorSetDeviceParamValueByName(0, "T1Param", "0");  // a written 0 is taken
    EXPECT_EQ(_Devices[0].T1, 0);
    qorSetParamValueByName("MasterID", "  7xyz");
    workerStart();
    EXPECT_EQ(_Devices[0].TCPIPPort, 2404);
    EXPECT_EQ(_Devices[0].MasterAddress, 7);
    EXPECT_EQ(qorAddTag2(1, 2, 1, 0.0), -1);
    for (int i = 0; i < kMaxTags; ++i)
        ASSERT_EQ(qorAddTag2(0, 2, i, 0.0), i);
    EXPECT_EQ(qorAddTag2(0, 2, 5000, 0.0), -1);
    resetState();
}

TEST(Master104Rings, CommandRingRefusesTheFiftiethAndDeliversFortyNineInOrder) {
    resetState();
    qorAddDevice("1");
    const int dout = qorAddTag(0, kSingleCommand, 1, 0.0);
    for (int i = 1; i <= 50; ++i)
        qorWriteTag2(0, dout, i, 1);
    iecm::CommandStruct c;
    for (int i = 1; i <= 49; ++i) {
        ASSERT_GE(_Devices[0].CommandBuff.read(&c), 0);
        EXPECT_EQ(c.value, i);
    }
    EXPECT_LT(_Devices[0].CommandBuff.read(&c), 0);
    resetState();
}

// The outstation side of every 104 capture, replayed to the master's receive path: each frame
// is taken in sequence (no close request) and each ASDU passes the address checks.
TEST(Master104Captures, EveryOutstationFrameIsAccepted) {
    const char *files[] = {"clock-sync", "commands-direct", "commands-select-execute", "commands-time-tag",
                           "counter-interrogation", "general-interrogation", "idle-keepalive",
                           "negative-responses", "read", "spontaneous", "startdt-stopdt-testfr"};
    for (const char *f : files) {
        resetState();
        qorAddDevice("1");
        for (int ioa : {100, 101, 102, 103, 200, 201, 280, 300, 301, 400, 401, 700, 701})
            for (int code : {kSinglePoint, kDoublePoint, kMeasured, kShortFloat, kCounter})
                qorAddTag(0, code, ioa, -99.0);
        const std::string path = std::string(VELMORA_CAPTURES_DIR) + "/iec104-" + f + ".txt";
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        std::string line;
        int accepted = 0;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string dir, time;
            ls >> dir >> time;
            std::string rest;
            std::getline(ls, rest);
            const Bytes apdu = hex(rest);
            if (dir == "C->S") {
                // A new connection starts with STARTDT; the master's CA and originator follow its
                // own frames.
                if (apdu.size() == 6 && apdu[2] == 0x07)
                    closeConnection(0);
                if (apdu.size() > 11 && (apdu[2] & 1) == 0) {
                    _Devices[0].MasterAddress = apdu[9];
                    _Devices[0].RTUAddress = apdu[10] | (apdu[11] << 8);
                }
                continue;
            }
            _Devices[0].Phy2DLL.insert(apdu.data(), static_cast<int>(apdu.size()));
            const int vr = _Devices[0].VRNum;
            DataLinkLayer104(0);
            iecm::drain(_Devices[0].DLL2Phy);
            _Devices[0].waitingUCount = 0;
            _Devices[0].ackWaiting = false;
            EXPECT_EQ(_Devices[0].closeRequest, 0) << f << ": " << line;
            if ((apdu[2] & 1) == 0) {
                EXPECT_EQ(_Devices[0].VRNum.load(), (vr + 1) % 32768) << f << ": " << line;
                uint8_t asdu[300];
                int len = 0;
                ASSERT_GE(_Devices[0].DLL2App.read(asdu, &len), 0) << f << ": " << line;
                iecm::RxHeader h;
                ASSERT_EQ(iecm::readHeader(asdu, len, iecm::kLayout104, &h), 0);
                EXPECT_EQ(h.originator, _Devices[0].MasterAddress) << f << ": " << line;
                EXPECT_EQ(h.ca, _Devices[0].RTUAddress) << f << ": " << line;
                ApplicationService104_RunFSM(0, asdu, len);
                UpdateTags();
            }
            ++accepted;
        }
        EXPECT_GT(accepted, 0) << f;
        double v;
        if (std::string(f) == "general-interrogation") {
            qorReadTag(GetTagHandle(0, kShortFloat, 400), &v);
            EXPECT_EQ(v, 12.5);
            qorReadTag(GetTagHandle(0, kMeasured, 301), &v);
            EXPECT_EQ(v, -200.0);
            qorReadTag(GetTagHandle(0, kDoublePoint, 200), &v);
            EXPECT_EQ(v, 2.0);
        }
        if (std::string(f) == "counter-interrogation") {
            qorReadTag(GetTagHandle(0, kCounter, 700), &v);
            EXPECT_EQ(v, 0.0) << "the counters after the reset";
        }
    }
    resetState();
}

}  // namespace
