// IEC 101 master on a test clock over a pseudo-terminal pair: link start-up, frame forms and
// field sizes, line silence, and a scripted controlled station that answers every request with
// the next outstation frame of a capture, whose values must reach the tags.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "iec101m.h"
#include "iecm_unit.h"
#include "iec870_ft12.h"
#include "ptypair.h"
#include "serial.h"
#include "testkit.h"

extern "C" {
int qorInit(void);
int qorDown(void);
}

using namespace iec101m;
using iecmunit::Bytes;
using iecmunit::hex;

namespace {

struct LinkSetup {
    const char *laz = "1";
    const char *linkAddress = "3";
    const char *cotz = "2";
    const char *caoaz = "2";
    const char *ioz = "3";
    const char *balance = "0";
    const char *rtu = "1";
};

class Master101 : public ::testing::Test {
protected:
    testkit::PtyPair pty;
    void start(const LinkSetup &s) {
        resetState();
        ASSERT_TRUE(pty.ok());
        qorSetParamValueByName("COMPortName", pty.slavePath().c_str());
        qorSetParamValueByName("BalanceMode", s.balance);
        if (std::getenv("IECM_TRACE"))
            qorSetParamValueByName("DiagMode", "1");
        ASSERT_EQ(qorAddDevice(s.rtu), 0);
        const char *kv[][2] = {{"LAZ", s.laz}, {"COTZ", s.cotz}, {"CAOAZ", s.caoaz}, {"IOZ", s.ioz},
                               {"GITParam", "0"}, {"CITParam", "0"}, {"Class1Period", "0"},
                               {"Class2Period", "100"}, {"LinkAddress", s.linkAddress},
                               {"DisconnectTime", "1000"}, {"SendLinkStatusPeriod", "0"}};
        for (auto &p : kv)
            qorSetDeviceParamValueByName(0, p[0], p[1]);
        ASSERT_GE(SerialOpen(0, pty.slavePath().c_str()), 0);
        workerStart();
    }
    void TearDown() override {
        SerialClose();
        resetState();
    }
    // The frames the master wrote since the last call.
    std::vector<Bytes> written(int waitMs = 20) {
        std::vector<Bytes> out;
        const std::string got = testkit::readFor(pty.master(), 4096, std::chrono::milliseconds(waitMs));
        iec870::Ft12Receiver rx;
        iec870::ft12Reset(rx, _Devices[0].LAZ);
        Bytes cur;
        for (char c : got) {
            cur.push_back(static_cast<uint8_t>(c));
            iec870::Ft12Frame f;
            const iec870::Ft12Result r = iec870::ft12Push(rx, static_cast<uint8_t>(c), &f);
            if (r == iec870::Ft12Result::Frame || r == iec870::Ft12Result::Single) {
                out.push_back(cur);
                cur.clear();
            }
        }
        return out;
    }
    void send(const Bytes &b) { testkit::writeAll(pty.master(), std::string(b.begin(), b.end())); }
    // One cycle a second of test time.
    std::vector<Bytes> cycle() {
        g_now += 1;
        workerCycle();
        return written();
    }
    // The frames of the first of up to eight cycles in which the master writes any.
    std::vector<Bytes> firstFrames() {
        std::vector<Bytes> seen;
        for (int i = 0; i < 8 && seen.empty(); ++i)
            seen = cycle();
        return seen;
    }
};

TEST_F(Master101, LinkStartUpStatusThenResetThenClockSyncAndGeneralInterrogation) {
    start(LinkSetup{});
    ASSERT_EQ(firstFrames(), std::vector<Bytes>{hex("10 C9 03 CC 16")});
    send(hex("10 0B 03 0E 16"));
    ASSERT_EQ(firstFrames(), std::vector<Bytes>{hex("10 C0 03 C3 16")});
    send(hex("E5"));
    std::vector<Bytes> all;
    for (int i = 0; i < 30; ++i) {
        for (const Bytes &f : cycle()) {
            all.push_back(f);
            send(hex("E5"));
        }
    }
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(_Devices[0].linkUp.load(), 1);
    // Clock synchronisation first, then the general interrogation, as confirmed user data.
    std::vector<Bytes> data;
    for (const Bytes &f : all)
        if (f[0] == 0x68)
            data.push_back(f);
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0][4] & 0xDF, 0x53);
    EXPECT_EQ(data[0][6], 0x67);
    EXPECT_EQ(data[1][4] & 0xDF, 0x53);
    EXPECT_EQ(Bytes(data[1].begin() + 5, data[1].end() - 2), hex("03 64 01 06 00 01 00 00 00 00 14"));
}

TEST_F(Master101, SilenceLongerThanDisconnectTimeDropsTheLinkAndStartsAgain) {
    start(LinkSetup{});
    qorSetDeviceParamValueByName(0, "DisconnectTime", "3");
    const int s0 = qorAddTag(0, 1, 0, 1.0);
    const int s1 = qorAddTag(0, 1, 1, 1.0);
    // A silent line does not keep the start-up requests back (DisconnectTime below 5 s).
    ASSERT_EQ(firstFrames(), std::vector<Bytes>{hex("10 C9 03 CC 16")});
    send(hex("10 0B 03 0E 16"));
    ASSERT_EQ(firstFrames(), std::vector<Bytes>{hex("10 C0 03 C3 16")});
    send(hex("E5"));
    cycle();
    ASSERT_EQ(_Devices[0].linkUp.load(), 1);
    cycle();  // a request that is not answered: the link awaits
    // A counter interrogation the scheduler queued meanwhile, one the outstation was running.
    ApplicationService104_SendCI(0);
    _Devices[0].ciActive = 1;
    for (int i = 0; i < 4; ++i)
        cycle();  // unanswered from now on
    EXPECT_EQ(_Devices[0].linkUp.load(), 0);
    EXPECT_FALSE(_Devices[0].App2DLL.hasNewData()) << "requests of the lost link are dropped";
    EXPECT_EQ(_Devices[0].ciActive, 0);
    double v = -1;
    qorReadTag(s0, &v);
    EXPECT_EQ(v, 0.0);
    qorReadTag(s1, &v);
    EXPECT_EQ(v, 0.0);
    std::vector<Bytes> again;
    for (int i = 0; i < 8 && again.empty(); ++i)
        for (const Bytes &f : cycle())
            if (f[0] == 0x10 && f[1] == 0xC9)
                again.push_back(f);
    EXPECT_EQ(again, std::vector<Bytes>{hex("10 C9 03 CC 16")});
}

// Balanced mode: the outstation sends as a primary station while the master's link is idle.
// Its frames are taken in the next cycle (not left until the master awaits an answer), and a
// confirmed frame repeated with the same FCB (its ACK was lost) is acknowledged again without
// its data being passed on a second time.
TEST_F(Master101, BalancedOutstationFramesAreTakenWhileIdleAndARepeatIsAcknowledgedAgain) {
    LinkSetup s;
    s.balance = "1";
    start(s);
    const int sp100 = qorAddTag(0, 2, 100, -1.0);
    const int sp101 = qorAddTag(0, 2, 101, -1.0);
    ASSERT_EQ(firstFrames(), std::vector<Bytes>{hex("10 C9 03 CC 16")});
    send(hex("10 0B 03 0E 16"));
    ASSERT_EQ(firstFrames(), std::vector<Bytes>{hex("10 C0 03 C3 16")});
    send(hex("10 00 03 03 16"));
    for (int i = 0; i < 10; ++i)
        cycle();  // link up; clock sync and GI go out as unconfirmed user data
    ASSERT_EQ(_Devices[0].linkUp.load(), 1);
    ASSERT_EQ(linkState(), 1) << "idle after unconfirmed user data";

    auto frame = [](uint8_t control, const Bytes &asdu) {
        uint8_t f[300];
        const int n = iec870::ft12BuildVariable(f, sizeof f, control, 3, 1, asdu.data(), static_cast<int>(asdu.size()));
        return Bytes(f, f + n);
    };
    auto value = [](int h) {
        double v = -9;
        qorReadTag(h, &v);
        return v;
    };
    send(frame(0x44, hex("01 01 03 00 01 00 64 00 00 01")));  // unconfirmed user data
    cycle();
    EXPECT_EQ(value(sp100), 1.0);

    // The fixed frames the master answers with within a few cycles.
    auto answers = [&] {
        std::vector<Bytes> out;
        for (int i = 0; i < 3; ++i)
            for (const Bytes &f : cycle())
                if (f[0] == 0x10)
                    out.push_back(f);
        return out;
    };
    send(hex("10 40 03 43 16"));  // the outstation resets this station's link
    EXPECT_EQ(answers(), std::vector<Bytes>{hex("10 80 03 83 16")});
    struct Step {
        uint8_t control;
        const char *asdu;
        double expect;
    };
    const Step steps[] = {
        {0x73, "01 01 03 00 01 00 65 00 00 01", 1.0},  // FCB 1: taken
        {0x73, "01 01 03 00 01 00 65 00 00 00", 1.0},  // FCB 1 again: a repeat, ACKed, not taken
        {0x53, "01 01 03 00 01 00 65 00 00 00", 0.0},  // FCB 0: taken
    };
    for (const Step &st : steps) {
        send(frame(st.control, hex(st.asdu)));
        EXPECT_EQ(answers(), std::vector<Bytes>{hex("10 80 03 83 16")}) << std::hex << int(st.control);
        EXPECT_EQ(value(sp101), st.expect) << std::hex << int(st.control);
    }
}

TEST(Master101Frames, AsduFieldSizesAndLinkAddressForms) {
    struct Case {
        const char *cot, *ca, *ioa;
        const char *gi;
    };
    const Case cases[] = {{"1", "1", "2", "64 01 06 07 00 00 14"},
                          {"2", "2", "3", "64 01 06 00 07 00 00 00 00 14"}};
    for (const Case &c : cases) {
        resetState();
        qorAddDevice("7");
        qorSetDeviceParamValueByName(0, "COTZ", c.cot);
        qorSetDeviceParamValueByName(0, "caoaz", c.ca);  // names ignore case
        qorSetDeviceParamValueByName(0, "IOZ", c.ioa);
        ApplicationService104_SendGI(0);
        uint8_t asdu[64];
        int len = 0;
        ASSERT_GE(_Devices[0].App2DLL.read(asdu, &len), 0);
        EXPECT_EQ(Bytes(asdu, asdu + len), hex(c.gi));
    }
    EXPECT_EQ(qorGetNumofParams(), 6);
    EXPECT_EQ(qorGetNumofDeviceParams(), 11);
    EXPECT_EQ(qorAddTag(1, 2, 100, 0.0), -2);
    resetState();
}

TEST(Master101Tags, ValuesWithConfiguredSizesAndWritesOfTheLogic) {
    resetState();
    qorAddDevice("5");
    qorSetDeviceParamValueByName(0, "COTZ", "1");
    qorSetDeviceParamValueByName(0, "CAOAZ", "1");
    qorSetDeviceParamValueByName(0, "IOZ", "2");
    const int sys0 = qorAddTag(0, 1, 0, 0.0);
    const int req = qorAddTag(0, 1, 6, 0.0);
    const int sp1 = qorAddTag(0, 2, 100, 0.0);
    const int sp2 = qorAddTag(0, 2, 101, 0.0);
    const int me = qorAddTag(0, 3, 300, 0.0);
    // M_SP_TA_1 with two objects (three-octet time tags), then M_ME_NB_1 with a negative value.
    const Bytes ta = hex("02 02 03 05 64 00 01 10 20 30 65 00 01 11 21 31");
    const Bytes nb = hex("0B 01 03 05 2C 01 38 FF 00");
    const Bytes otherCa = hex("01 01 03 06 64 00 00");
    for (const Bytes *b : {&ta, &nb, &otherCa})
        ApplicationService104_RunFSM(0, b->data(), static_cast<int>(b->size()));
    UpdateTags();
    double v;
    for (int h : {sp1, sp2, sys0}) {
        qorReadTag(h, &v);
        EXPECT_EQ(v, 1.0) << h;
    }
    qorReadTag(me, &v);
    EXPECT_EQ(v, -200.0);
    qorWriteTag(sp1, 0.0);
    qorReadTag(sp1, &v);
    EXPECT_EQ(v, 1.0) << "a monitored tag keeps the reported value";
    qorWriteTag(req, 1.0);
    qorReadTag(req, &v);
    EXPECT_EQ(v, 1.0);
    EXPECT_FALSE(_Devices[0].App2DLL.hasNewData()) << "a request tag sends nothing";
    EXPECT_EQ(qorReadTag(1024, &v), -1);
    resetState();
}

TEST(Master101Port, ComPortNumberOpensTtySBelowTheRoot) {
    testkit::TempRoot root;
    setenv("VELMORA_ROOT", root.path().c_str(), 1);
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.linkAs(root / "dev/ttyS1"));
    resetState();
    qorSetParamValueByName("COMPort", "2");
    qorAddDevice("1");
    EXPECT_EQ(qorInit(), 0);
    qorDown();
    SerialClose();
    resetState();
    EXPECT_EQ(qorInit(), 1) << "no /dev/ttyS0 below the root";
    unsetenv("VELMORA_ROOT");
}

// A scripted controlled station: every request of the master is answered with the next
// outstation frame of the capture; the values of the interrogation reach the tags.
TEST_F(Master101, ReplayOfCapturedOutstationFramesFillsTheTags) {
    start(LinkSetup{});
    struct T {
        int code, ioa;
        double expect;
    };
    const T tags[] = {{2, 100, 1}, {2, 101, 0}, {2, 102, 1}, {2, 103, 0}, {5, 200, 2}, {5, 201, 1},
                      {3, 280, 16384}, {3, 300, 100}, {3, 301, -200}, {4, 400, 12.5}, {4, 401, -0.25},
                      {7, 700, 1000}, {7, 701, 2000}};
    std::vector<int> handles;
    for (const T &t : tags)
        handles.push_back(qorAddTag(0, t.code, t.ioa, -1.0));
    std::vector<iecmunit::CapturedFrame> captured;
    ASSERT_TRUE(
        iecmunit::outstationFrames(std::string(VELMORA_CAPTURES_DIR) + "/iec101-unbalanced-gi-ci-clock.txt", &captured));
    std::vector<Bytes> answers;
    for (const iecmunit::CapturedFrame &c : captured)
        answers.push_back(c.bytes);
    size_t next = 0;
    for (int i = 0; i < 400 && next < answers.size(); ++i) {
        for (const Bytes &f : cycle()) {
            (void)f;
            if (next < answers.size())
                send(answers[next++]);
        }
    }
    EXPECT_EQ(next, answers.size());
    for (size_t i = 0; i < handles.size(); ++i) {
        double v;
        qorReadTag(handles[i], &v);
        EXPECT_EQ(v, tags[i].expect) << "IOA " << tags[i].ioa;
    }
}

}  // namespace

namespace {

// Every outstation frame of the 101 captures, fed to the master's receive state machine with
// the capture's field sizes: each user-data answer reaches the application as one ASDU for the
// configured common address.
TEST(Master101Captures, EveryOutstationFrameIsAccepted) {
    struct File {
        const char *name;
        const char *laz, *link, *cot, *ca, *ioa, *rtu;
    };
    const File files[] = {
        {"unbalanced-gi-ci-clock", "1", "3", "2", "2", "3", "1"},
        {"unbalanced-commands", "1", "3", "2", "2", "3", "1"},
        {"unbalanced-spontaneous", "1", "3", "2", "2", "3", "1"},
        {"unbalanced-compact-fields", "2", "300", "1", "1", "2", "5"},
        {"balanced", "1", "3", "2", "2", "3", "1"},  // BalanceMode stays 1 (the default)
    };
    for (const File &f : files) {
        resetState();
        qorAddDevice(f.rtu);
        const char *kv[][2] = {{"LAZ", f.laz}, {"LinkAddress", f.link}, {"COTZ", f.cot}, {"CAOAZ", f.ca}, {"IOZ", f.ioa}};
        for (auto &p : kv)
            qorSetDeviceParamValueByName(0, p[0], p[1]);
        workerStart();
        std::vector<iecmunit::CapturedFrame> captured;
        ASSERT_TRUE(iecmunit::outstationFrames(std::string(VELMORA_CAPTURES_DIR) + "/iec101-" + f.name + ".txt", &captured))
            << f.name;
        int userData = 0, asdus = 0;
        for (const iecmunit::CapturedFrame &c : captured) {
            const std::string &line = c.line;
            const Bytes &b = c.bytes;
            const bool answerData = b[0] == 0x68 && (b[4] & 0x40) == 0 && (b[4] & 0x0F) == 8;
            userData += answerData;
            DLL_RunFSM(b.data(), static_cast<int>(b.size()));
            uint8_t asdu[300];
            int len = 0;
            while (_Devices[0].DLL2App.read(asdu, &len) >= 0) {
                if (len == 0)
                    continue;
                ++asdus;
                iecm::RxHeader h;
                ASSERT_EQ(iecm::readHeader(asdu, len, iecm::AsduLayout{_Devices[0]._COTSize, _Devices[0]._ASDUAddSize,
                                                                        _Devices[0].ioaSize}, &h), 0) << line;
                EXPECT_EQ(h.ca, _Devices[0].RTUAddress) << f.name << ": " << line;
                ApplicationService104_RunFSM(0, asdu, len);
                UpdateTags();
            }
        }
        if (std::string(f.name) != "balanced") {
            EXPECT_EQ(asdus, userData) << f.name;
        }
        EXPECT_GT(asdus, 0) << f.name;
    }
    resetState();
}

}  // namespace
