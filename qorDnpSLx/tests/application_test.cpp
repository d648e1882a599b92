// The outstation's application layer on byte fixtures: requests go in through Transport2App,
// responses come out of App2Transport, time comes from the test clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dnp3_rings.h"
#include "dnp3_testutil.h"
#include "dnps_app.h"
#include "dnps_points.h"
#include "dnps_rings.h"
#include "qorApplication.h"
#include "qorEventBuffer.h"
#include "testkit.h"

extern "C" {
int qorAddTag(int typeCode, int address, int eventClass, double init);
int qorWriteTagWithTime(int handle, double value, int seconds, unsigned short milliseconds);
int qorReadTag(int handle, double *value);
}
extern int64_t g_testNowMs;

using dnp3test::Bytes;
using dnp3test::hex;
using dnp3test::toHex;
using namespace dnps;

namespace {

class DnpsApplication : public ::testing::Test {
protected:
    void SetUp() override {
        // No request of these tests may reach the real date or hwclock.
        const char *path = getenv("PATH");
        savedPath_ = path ? path : "";
        setenv("PATH", "/nonexistent-velmora-test-bin", 1);
        setenv("VELMORA_ROOT", "/nonexistent-velmora-test-root", 1);
        _DnpTagIndex = 0;
        _DnpTagIndexCmd = 0;
        _MasterOnlineIndex = -1;
        Params = DnpsParams{};
        EventResetForTest();
        AppResetForTest();
        settings = AppSettings{};
        settings.frameSize = 1900;
        settings.sboTimeoutMs = 5000;
        apply();
        drainResponses();
        int p;
        double v;
        int64_t t;
        for (auto r : {CommandRing::DOB, CommandRing::AOB, CommandRing::FOB})
            while (CommandRead(r, &p, &v, &t) == 0) {
            }
    }
    void TearDown() override {
        setenv("PATH", savedPath_.c_str(), 1);
        unsetenv("VELMORA_ROOT");
    }
    void apply() { AppSetup(settings); }
    std::string savedPath_;

    static std::vector<Bytes> drainResponses() {
        std::vector<Bytes> out;
        static uint8_t buf[kResponseSlotBytes + 1];
        int n = 0;
        while (App2Transport_HasNewData()) {
            App2Transport_ReadFromList(buf, &n);
            out.emplace_back(buf, buf + n);
        }
        return out;
    }
    // One request, handled in one step; the responses it produced.
    static std::vector<Bytes> request(const std::string &hexText) {
        const Bytes r = hex(hexText);
        dnp3::Transport2App_Insert2List(r.data(), static_cast<int>(r.size()));
        ApplicationLayer2013();
        return drainResponses();
    }
    static Bytes one(const std::string &hexText) {
        const auto r = request(hexText);
        EXPECT_EQ(r.size(), 1u) << hexText;
        return r.empty() ? Bytes{} : r[0];
    }
    static std::vector<Bytes> step() {
        ApplicationLayer2013();
        return drainResponses();
    }
    static int write(int h, double v) { return qorWriteTagWithTime(h, v, 1609459200, 1); }
    static std::vector<double> commands(CommandRing ring) {
        std::vector<double> out;
        int p;
        double v;
        int64_t t;
        while (CommandRead(ring, &p, &v, &t) == 0)
            out.push_back(v);
        return out;
    }
    AppSettings settings;
};

bool contains(const Bytes &b, const std::string &hexText) {
    return toHex(b).find(toHex(hex(hexText))) != std::string::npos;
}

}  // namespace

TEST_F(DnpsApplication, ClassZeroOfThreeBinaryInputs) {
    qorAddTag(1, 0, 0, 1);
    qorAddTag(1, 1, 0, 0);
    qorAddTag(1, 2, 0, 1);
    EXPECT_EQ(toHex(one("C1 01 3C 01 06")), toHex(hex("C1 81 00 00 01 02 28 03 00 00 00 81 01 00 01 02 00 81")));
}

TEST_F(DnpsApplication, StaticConversions) {
    qorAddTag(5, 2, 0, -1.7);
    qorAddTag(4, 3, 0, 70000);
    qorAddTag(4, 4, 0, -5);
    qorAddTag(5, 5, 0, 1e12);
    struct Case {
        const char *request, *objects;
    } cases[] = {
        {"C1 01 1E 01 06", "1E 01 28 02 00 02 00 01 FF FF FF FF 05 00 01 FF FF FF 7F"},
        {"C2 01 1E 02 06", "1E 02 28 02 00 02 00 01 FF FF 05 00 01 FF FF"},
        {"C3 01 14 02 06", "14 02 28 02 00 03 00 01 70 11 04 00 01 00 00"},
        {"C4 01 14 01 00 05 07", "14 01 28 02 00 03 00 01 70 11 01 00 04 00 01 00 00 00 00"},
        {"C5 01 1E 05 06", ""},  // floating-point inputs only in class 0
        {"C6 01 1E 00 06", ""},
    };
    for (const Case &c : cases) {
        const Bytes r = one(c.request);
        ASSERT_GE(r.size(), 4u);
        EXPECT_EQ(toHex(Bytes(r.begin() + 4, r.end())), toHex(hex(c.objects))) << c.request;
    }
}

TEST_F(DnpsApplication, FrameSizeCutsTheResponse) {
    settings.frameSize = 100;
    apply();
    for (int i = 0; i < 50; ++i)
        qorAddTag(5, i, 0, i);
    qorAddTag(2, 0, 0, 1);
    settings.variations[2] = 1;
    apply();
    const Bytes r = one("C1 01 3C 01 06");
    ASSERT_GE(r.size(), 9u);
    EXPECT_EQ(toHex(Bytes(r.begin() + 4, r.begin() + 9)), "1E 01 28 0F 00");  // 15 objects
    EXPECT_EQ(r.size(), 4u + 5 + 15 * 7);  // the DO header is not added
}

TEST_F(DnpsApplication, ClassZeroCounterForm) {
    settings.variations[8] = 6;
    apply();
    qorAddTag(4, 10, 0, 7);
    qorAddTag(4, 11, 0, 65537);
    const Bytes r = one("C1 01 3C 01 06");
    EXPECT_TRUE(contains(r, "14 06 00 01 02 07 00 01 00")) << toHex(r);
    // Beyond 255 counters the range takes two bytes.
    SetUp();
    settings.variations[8] = 6;
    apply();
    for (int i = 0; i < 300; ++i)
        qorAddTag(4, i, 0, 1);
    const Bytes wide = one("C1 01 3C 01 06");
    EXPECT_TRUE(contains(wide, "14 06 01 01 00 2C 01")) << toHex(Bytes(wide.begin(), wide.begin() + 12));
}

TEST_F(DnpsApplication, EventsConfirmRollbackAndRepeat) {
    const int ai = qorAddTag(5, 3, 1, 0);
    write(ai, 12.0);
    write(ai, 13.0);
    const Bytes r = one("C3 01 3C 02 06");
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0], 0xE3);
    EXPECT_EQ(r[1], 0x81);
    EXPECT_EQ(r[2] & 0x02, 0);  // nothing left unread in class 1
    EXPECT_TRUE(contains(r, "20 04 28 02 00 03 00 01 0C 00 01 70 3E BB 76 01 03 00 01 0D 00")) << toHex(r);
    EXPECT_EQ(AppGetState2013(), 2);
    // The same request again: the same response, also after new events.
    write(ai, 14.0);
    EXPECT_EQ(one("C3 01 3C 02 06"), r);
    // No confirmation: after the time-out the events come again.
    g_testNowMs += settings.confirmTimeoutMs + 1;
    EXPECT_TRUE(step().empty());
    EXPECT_EQ(AppGetState2013(), 1);
    const Bytes again = one("C4 01 3C 02 06");
    EXPECT_TRUE(contains(again, "20 04 28 03 00 03 00 01 0C 00")) << toHex(again);
    EXPECT_TRUE(request("C4 00").empty());  // confirmation
    EXPECT_EQ(AppGetState2013(), 1);
    const Bytes empty = one("C5 01 3C 02 06");
    EXPECT_EQ(toHex(empty), "C5 81 00 00");
}

TEST_F(DnpsApplication, NewRequestWhileAConfirmIsAwaitedKeepsTheEvents) {
    const int ai = qorAddTag(5, 3, 1, 0);
    write(ai, 12.0);
    one("C3 01 3C 02 06");
    ASSERT_EQ(AppGetState2013(), 2);
    const Bytes r = one("C4 01 3C 02 06");  // new sequence, no confirm of the first
    EXPECT_TRUE(contains(r, "20 04 28 01 00 03 00 01 0C 00")) << toHex(r);
}

TEST_F(DnpsApplication, EventFormsAndSizes) {
    settings.variations[5] = 5;  // FI events: g32v5
    settings.variations[9] = 1;  // CNT events class 1: g22v1
    settings.variations[3] = 3;  // AI events: g32v3
    apply();
    const int fi = qorAddTag(8, 1, 1, 0);
    const int c1 = qorAddTag(4, 2, 1, 0);
    const int c2 = qorAddTag(4, 2, 2, 0);
    write(fi, 1.5);
    write(c1, 7);
    write(c2, 8);
    const Bytes r1 = one("C1 01 3C 02 06");
    EXPECT_TRUE(contains(r1, "16 01 28 01 00 02 00 01 07 00 00 00")) << toHex(r1);
    EXPECT_TRUE(contains(r1, "20 05 28 01 00 01 00 01 00 00 C0 3F")) << toHex(r1);
    request("C1 00");
    const Bytes r2 = one("C2 01 3C 03 06");
    EXPECT_TRUE(contains(r2, "16 05 28 01 00 02 00 01 08 00 00 00 01 70 3E BB 76 01")) << toHex(r2);
    request("C2 00");
    // 300 AI events with 13 bytes each: 147 go into one response of 1900 object bytes.
    SetUp();
    settings.variations[3] = 3;
    apply();
    const int ai = qorAddTag(5, 3, 1, 0);
    for (int i = 1; i <= 300; ++i)
        write(ai, i);
    const Bytes big = one("C1 01 3C 02 06");
    ASSERT_GE(big.size(), 9u);
    EXPECT_EQ(toHex(Bytes(big.begin() + 4, big.begin() + 9)), "20 03 28 93 00");
    EXPECT_EQ(big[2] & 0x02, 0x02);  // more class-1 events wait
}

TEST_F(DnpsApplication, UnsolicitedResponses) {
    settings.sendUnsolicitedAtStartup = 1;
    settings.aiInUnsolicited = 0;
    settings.unsolicitedSendRetries = 2;
    apply();
    const int di = qorAddTag(1, 0, 1, 0);
    const int ai = qorAddTag(5, 1, 1, 0);
    EXPECT_EQ(step(), std::vector<Bytes>{hex("F0 82 80 00")});
    EXPECT_EQ(AppGetState2013(), 3);
    EXPECT_TRUE(request("D0 00").empty());  // unsolicited confirm, sequence 0
    EXPECT_EQ(AppGetState2013(), 1);
    EXPECT_EQ(toHex(one("C1 14 3C 02 06 3C 03 06 3C 04 06")), "C1 81 00 00");  // enable
    write(ai, 5);  // only a class READ takes analog events with AIInUnsolicited 0
    write(di, 1);
    std::vector<Bytes> sent;
    for (int i = 0; i < 7 && sent.empty(); ++i)
        sent = step();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0xF1);
    EXPECT_TRUE(contains(sent[0], "02 02 28 01 00 00 00 81")) << toHex(sent[0]);
    // Not confirmed: sent again twice, ConfirmationTimeout apart, then rolled back.
    for (int i = 0; i < 2; ++i) {
        g_testNowMs += settings.confirmTimeoutMs + 1;
        EXPECT_EQ(step(), sent);
    }
    g_testNowMs += settings.confirmTimeoutMs + 1;
    EXPECT_TRUE(step().empty());
    EXPECT_EQ(AppGetState2013(), 1);
    // The rolled-back event goes out again, with the next sequence number.
    std::vector<Bytes> again;
    for (int i = 0; i < 7 && again.empty(); ++i)
        again = step();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0][0], 0xF2);
    // A READ while it is unconfirmed waits for the confirm and keeps its own sequence.
    EXPECT_TRUE(request("C7 01 3C 02 06").empty());
    EXPECT_TRUE(request("D2 00").empty());
    const auto deferred = step();
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0][0] & 0x0F, 7);
    EXPECT_TRUE(contains(deferred[0], "20 04 28 01 00 01 00")) << toHex(deferred[0]);
}

TEST_F(DnpsApplication, SelectBeforeOperate) {
    qorAddTag(3, 0, 0, 0);
    const std::string crob = "0C 01 28 01 00 00 00 03 01 00 00 00 00 00 00 00 00 00";  // LATCH_ON
    // OPERATE without SELECT.
    Bytes r = one("C1 04 " + crob);
    EXPECT_EQ(r[3], 0x04);
    EXPECT_EQ(r.back(), 2);  // NO_SELECT
    EXPECT_TRUE(commands(CommandRing::DOB).empty());
    // SELECT, then OPERATE within the time-out: echoed with status 0, the command queued.
    r = one("C2 03 " + crob);
    EXPECT_EQ(toHex(r), toHex(hex("C2 81 00 00 " + crob)));
    r = one("C3 04 " + crob);
    EXPECT_EQ(toHex(r), toHex(hex("C3 81 00 00 " + crob)));
    EXPECT_EQ(commands(CommandRing::DOB), std::vector<double>{1.0});
    // A second OPERATE after one SELECT.
    r = one("C4 04 " + crob);
    EXPECT_EQ(r[3], 0x04);
    // OPERATE after the select time-out.
    one("C5 03 " + crob);
    g_testNowMs += settings.sboTimeoutMs;
    r = one("C6 04 " + crob);
    EXPECT_EQ(r[3], 0x04);
    EXPECT_TRUE(commands(CommandRing::DOB).empty());
    // A point without command target: NOT_SUPPORTED.
    r = one("C7 05 0C 01 28 01 00 09 00 03 01 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(r[3], 0x04);
    EXPECT_EQ(r.back(), 4);
}

TEST_F(DnpsApplication, AnalogOutputsAndDirectOperate) {
    qorAddTag(7, 0, 0, 0);
    qorAddTag(12, 1, 0, 0);
    one("C1 03 29 02 28 01 00 00 00 FF FF 00");
    Bytes r = one("C2 04 29 02 28 01 00 00 00 FF FF 00");
    EXPECT_EQ(r[3], 0);
    EXPECT_EQ(commands(CommandRing::AOB), std::vector<double>{-1.0});
    r = one("C3 05 29 01 17 01 00 01 00 00 01 00");  // 16777217 stays exact
    EXPECT_EQ(commands(CommandRing::AOB), std::vector<double>{16777217.0});
    r = one("C4 05 29 04 17 01 01 00 00 00 00 00 00 C0 BF 00");
    EXPECT_EQ(r[3], 0);
    EXPECT_EQ(commands(CommandRing::FOB), std::vector<double>{-0.125});
    // No answer to DIRECT OPERATE NO ACK, but the output acts; sent again, it is a repeat:
    // neither carried out again nor answered with an older response.
    EXPECT_TRUE(request("C5 06 29 01 17 01 00 05 00 00 00 00").empty());
    EXPECT_EQ(commands(CommandRing::AOB), std::vector<double>{5.0});
    EXPECT_TRUE(request("C5 06 29 01 17 01 00 05 00 00 00 00").empty());
    EXPECT_TRUE(commands(CommandRing::AOB).empty());
    // OPERATE of an analog output once its selection timed out.
    g_testNowMs += settings.sboTimeoutMs;
    AppCheckCommands();
    r = one("C6 04 29 01 17 01 00 05 00 00 00 00");
    EXPECT_EQ(r[3], 0x04);
}

TEST_F(DnpsApplication, PulseTrains) {
    qorAddTag(3, 3, 0, 0);
    qorAddTag(3, 4, 0, 0);
    // PULSE_ON count 2, on 500 ms, off 500 ms.
    one("C1 05 0C 01 17 01 04 01 02 F4 01 00 00 F4 01 00 00 00");
    std::vector<double> edges;
    for (int t = 0; t < 2500; t += 20) {
        AppCheckCommands();
        for (double v : commands(CommandRing::DOB))
            edges.push_back(v);
        g_testNowMs += 20;
    }
    EXPECT_EQ(edges, (std::vector<double>{1, 0, 1, 0}));
    // Close on an odd address is refused; on an even one it pulses.
    Bytes r = one("C2 05 0C 01 17 01 03 41 01 64 00 00 00 64 00 00 00 00");
    EXPECT_EQ(r[3], 0x04);
    r = one("C3 05 0C 01 17 01 04 41 01 64 00 00 00 64 00 00 00 00");
    EXPECT_EQ(r[3], 0x00);
    AppCheckCommands();
    EXPECT_EQ(commands(CommandRing::DOB), std::vector<double>{1});
}

TEST_F(DnpsApplication, FreezeAndAssignClass) {
    const int c = qorAddTag(4, 0, 0, 0);
    write(c, 42);
    EXPECT_EQ(toHex(one("C1 07 14 00 06")), "C1 81 00 00");
    EXPECT_EQ(_TagObjList[c].frozenValue, 42.0);
    EXPECT_TRUE(contains(one("C2 01 15 01 06"), "15 01 28 01 00 00 00 01 2A 00 00 00"));
    one("C3 09 14 00 06");
    double v = -1;
    qorReadTag(c, &v);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(one("C4 07 14 00 17 01 00")[3], 0x02);

    SetUp();
    for (int i = 0; i < 10; ++i)
        qorAddTag(5, i, 0, 0);
    qorAddTag(1, 0, 1, 0);
    EXPECT_EQ(toHex(one("C5 16 3C 03 06 1E 00 00 02 03")), "C5 81 00 00");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(_TagObjList[i].cls, (i == 2 || i == 3) ? 2 : 0) << i;
    one("C6 16 3C 03 06 1E 00 06");
    EXPECT_EQ(_TagObjList[9].cls, 2);
    one("C7 16 3C 01 06 01 00 06");
    EXPECT_EQ(_TagObjList[10].cls, 0);
    EXPECT_EQ(one("C8 16 3C 02 06 1E 00 17 01 02")[3], 0x02);
}

TEST_F(DnpsApplication, FunctionCodesAndMalformedRequests) {
    qorAddTag(1, 0, 0, 1);
    struct Case {
        const char *request;
        int iin2;  // -1: not answered
    } cases[] = {
        {"C1 0F", 0x01},                     // SAVE CONFIGURATION
        {"C2 0D", 0x01},                     // COLD RESTART restarts nothing
        {"C3 01 01 02 5B 00", 0x04},         // unknown qualifier
        {"C4 01", 0x02},                     // READ without objects
        {"C5 01 01 02 17 05 00", 0x04},      // five indices announced, one there
        {"C6 01 01 02", 0x04},               // header cut short
        {"C7 01 01 02 01 00", 0x04},         // range cut short
        {"C8 05 0C 01 28 FF 00 00 00", 0x04}, // 255 CROBs announced
        {"C9 05 0C 01 17", 0x04},
        {"CA 05 0C 02 17 01 00", 0x04},      // unknown control object
        {"CB 02 32 01 07 01 00", 0x04},      // time object cut short
        {"CC 02 50 01 00 07 07 00", 0x00},   // clear IIN1.7
        {"CD 00", -1},
        {"0D 01 3C 01 06", -1},              // neither FIR nor FIN
        {"D1 01 3C 01 06", -1},              // UNS set
    };
    for (const Case &c : cases) {
        const auto r = request(c.request);
        if (c.iin2 < 0) {
            EXPECT_TRUE(r.empty()) << c.request;
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << c.request;
        EXPECT_EQ(r[0][3], c.iin2) << c.request;
    }
    // 256 CROBs on one point: handled, echoed, not beyond the buffers.
    std::string many = "CE 05 0C 01 28 00 01";
    qorAddTag(3, 0, 0, 0);
    for (int i = 0; i < 256; ++i)
        many += " 00 00 00 01 00 00 00 00 00 00 00 00 00";
    const auto r = request(many);
    EXPECT_TRUE(r.empty());  // 3335 octets: longer than any fragment the transport delivers
    EXPECT_EQ(commands(CommandRing::DOB).size(), 0u);
}

// A control request is answered with its echo, so it is carried out only when the echo fits
// one response: 4 header octets and at most 1996 object octets. CROBs (g12v1, 11 data octets)
// take 4 + 12 n object octets with qualifier 0x17 (166 fit exactly, 167 make 2008) and 5 + 13 n
// with 0x28 (153 make 1994, 154 make 2007). One more is refused: null response with IIN2 0x04,
// or nothing for DIRECT OPERATE NO ACK, and no output acts.
TEST_F(DnpsApplication, ControlWhoseEchoDoesNotFitOneResponseIsRefused) {
    for (int i = 0; i < 200; ++i)
        qorAddTag(3, i, 0, 0);
    struct Case {
        const char *ac;
        int fc, qualifier, count;
        bool carriedOut;
    } cases[] = {
        {"C1", 5, 0x17, 166, true},
        {"C2", 5, 0x17, 167, false},
        {"C3", 5, 0x28, 153, true},
        {"C4", 5, 0x28, 154, false},
        {"C5", 6, 0x17, 166, true},
        {"C6", 6, 0x17, 167, false},
        {"C7", 3, 0x17, 167, false},
        {"C8", 4, 0x28, 154, false},
    };
    for (const Case &c : cases) {
        char head[32];
        std::snprintf(head, sizeof head, "0C 01 %02X %02X%s", c.qualifier, c.count, c.qualifier == 0x28 ? " 00" : "");
        std::string objects = head;
        for (int i = 0; i < c.count; ++i) {
            char index[16];
            std::snprintf(index, sizeof index, c.qualifier == 0x28 ? " %02X 00" : " %02X", i);
            objects += std::string(index) + " 03 01 00 00 00 00 00 00 00 00 00";  // LATCH_ON
        }
        const std::string req = std::string(c.ac) + " 0" + std::to_string(c.fc) + " " + objects;
        const auto r = request(req);
        const std::string what = std::string(c.ac) + " fc " + std::to_string(c.fc) + ", " + std::to_string(c.count);
        EXPECT_EQ(commands(CommandRing::DOB).size(), c.carriedOut ? static_cast<size_t>(c.count) : 0u) << what;
        if (c.fc == 6) {
            EXPECT_TRUE(r.empty()) << what;
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << what;
        if (c.carriedOut) {
            EXPECT_LE(r[0].size(), 2000u) << what;
            EXPECT_EQ(toHex(r[0]), toHex(hex(std::string(c.ac) + " 81 00 00 " + objects))) << what;
        } else {
            EXPECT_EQ(toHex(r[0]), toHex(hex(std::string(c.ac) + " 81 00 04"))) << what;
        }
    }
    // The refused SELECT selected nothing.
    const Bytes r = one("C9 04 0C 01 17 01 00 03 01 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(r[3], 0x04);
    EXPECT_EQ(r.back(), 2) << "NO_SELECT";
}

TEST_F(DnpsApplication, ClockSetting) {
    testkit::TempRoot root;
    const std::string log = root / "calls.log";
    for (const char *tool : {"date", "hwclock"}) {
        root.write(std::string("bin/") + tool, "#!/bin/sh\necho \"" + std::string(tool) + " $*\" >> '" + log + "'\n");
        chmod((root / (std::string("bin/") + tool)).c_str(), 0755);
    }
    setenv("VELMORA_ROOT", root.path().c_str(), 1);  // the clock tools are <root>/bin/date, hwclock
    setenv("TZ", "UTC0", 1);
    tzset();
    settings.useLocalTime = 0;
    apply();
    // 2024-01-02 03:04:05.000 UTC = 1704164645000 ms = 0x018CC7E0C0A8
    testing::internal::CaptureStdout();
    Bytes r = one("C1 02 32 01 07 01 88 D8 20 C8 8C 01");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r[3], 0x00);
    EXPECT_EQ(testkit::readFile(log), "date -s 2024-1-2 3:4:5\nhwclock --systohc -D --noadjfile --utc\n");
    r = one("C2 02 32 01 17 01 88 D8 20 C8 8C 01");
    EXPECT_EQ(r[3], 0x04);
    EXPECT_EQ(testkit::readFile(log), "date -s 2024-1-2 3:4:5\nhwclock --systohc -D --noadjfile --utc\n");
    // Without the commands the set fails, and the master is told.
    setenv("VELMORA_ROOT", (root / "empty").c_str(), 1);
    testing::internal::CaptureStdout();
    r = one("C3 02 32 01 07 01 88 D8 20 C8 8C 01");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r[3], 0x04);
}

TEST_F(DnpsApplication, FullEventRingIsReportedUntilAConfirmFreesRoom) {
    for (int i = 0; i < kEventRingEntries - 1; ++i)
        ASSERT_GE(EventInsert(EventKind::DI, 1, DnpEventStruct{0, 1, 0, 1, 1}), 0);
    EXPECT_EQ(EventInsert(EventKind::DI, 1, DnpEventStruct{0, 1, 0, 1, 1}), -1);
    Bytes r = one("C1 01 3C 01 06");
    EXPECT_EQ(r[2], 0x02);
    EXPECT_EQ(r[3], kIin2EventOverflow);
    r = one("C2 01 3C 02 06");  // takes a response's worth of events
    EXPECT_EQ(r[3], kIin2EventOverflow);
    request("C2 00");
    r = one("C3 01 3C 01 06");
    EXPECT_EQ(r[3], 0x00);
}
