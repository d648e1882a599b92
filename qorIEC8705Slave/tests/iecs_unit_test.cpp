// The IEC slave's units driven directly under a test clock: point table and quality tags, event
// rings and files, interrogations, commands with select/execute and pulses, clock setting
// through stand-ins, the 104 APCI and the 101 link functions byte for byte.
#include "iecs_internal.h"

#include "iec870_apci.h"
#include "iec870_asdu.h"
#include "iec870_ft12.h"
#include "testkit.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// The test clock the library's units read.
static int FakeNow = 1700000000;
// Time moves only when a test or SetUp changes FakeNow, so limits such as 60 seconds are reached
// at once and exactly.
extern "C" int qorgetTimeSec(void) { return FakeNow; }
extern "C" int qorgetTime(void) { return FakeNow * 1000; }

extern "C" int qorSetParamValueByName(const char *name, const char *value);
extern "C" int qorAddTag(int type, int ioa, double initialValue, int eventFlag);
extern "C" int qorWriteTag(int index, double value, int flag);
extern "C" int qorReadTag(int index, double *value);

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the ASDUs the application queued for the link layer, oldest first, and leaves the ring
// empty; a second call without new work returns nothing.
std::vector<Bytes> drainApp2DLL() {
    std::vector<Bytes> out;
    uint8_t buf[kApp2DLLFrame + 1];
    int n = 0;
    while (App2DLL_ReadFromList(buf, &n) >= 0)
        out.emplace_back(buf, buf + n);
    return out;
}

std::vector<Bytes> drainDLL2Phy() {
    std::vector<Bytes> out;
    uint8_t buf[kDLL2PhyFrame];
    int n = 0;
    while (DLL2Phy_ReadFromList(buf, &n) >= 0)
        out.emplace_back(buf, buf + n);
    return out;
}

// Shared base: the units keep their state in globals, so SetUp has to return parameters, event
// rings, layer rings and clock to a known start before each test.
class Slave : public ::testing::Test {
protected:
    void SetUp() override {
        // Defaults go in first, since assigning the whole structure would undo a parameter set by
        // name before it. The tests count on the first tag added after SetUp getting index 0.
        IecParams = IecSlaveParams{};
        qorSetParamValueByName("PhysicalLayer", "4");
        for (int k = 0; k < kEventKinds; ++k)
            eventClear(static_cast<EventKind>(k));
        resetLayerRings();
        FakeNow = 1700000000;
    }
    // 104 fixes the field sizes at 2 octets of cause, 2 of common address and 3 of IOA, while 101
    // takes them from the parameters, which must therefore be set before this call.
    void startApp(bool is101 = false) {
        if (is101)
            APP_Init(IecParams.cotz, IecParams.caoaz, IecParams.slaveAddress, IecParams.ioz, 1, IecParams.autoCntSend, true);
        else
            APP_Init(2, 2, IecParams.slaveAddress, 3, 1, IecParams.autoCntSend, false);
    }
    // An ASDU with 104 field sizes to the slave's common address.
    Bytes asdu(uint8_t ti, uint8_t cause, uint32_t ioa, const Bytes &elems) {
        // The common address goes into one octet with a zero high octet, so it must stay below
        // 256. Octet 3, the originator, is 1; replies are compared using the same helper, so the
        // slave has to echo it.
        Bytes b = {ti, 1, cause, 1, static_cast<uint8_t>(IecParams.slaveAddress), 0, static_cast<uint8_t>(ioa),
                   static_cast<uint8_t>(ioa >> 8), static_cast<uint8_t>(ioa >> 16)};
        for (uint8_t e : elems)
            b.push_back(e);
        return b;
    }
    // Calls the application directly, past the link layer; answers land in the application's
    // output ring, where drainApp2DLL() finds them.
    void send(const Bytes &a) { App_RunFSM104(a.data(), static_cast<int>(a.size())); }
    double value(int i) {
        double v = -99;
        qorReadTag(i, &v);
        return v;
    }
};

// ---------------------------------------------------------------- point table

TEST_F(Slave, QualityTagsPairWithTheTagBeforeThem) {
    const int ai = qorAddTag(IEC_AI, 300, 0, 1);
    const int ais = qorAddTag(IEC_AIS, 0, 0, 0);
    ASSERT_EQ(ai, 0);
    ASSERT_EQ(ais, 1);
    // With a quality tag linked, the value counts as invalid (0x80) until that tag is first
    // written.
    EXPECT_EQ(IECTagList[ai].quality, 0x80);
    EXPECT_EQ(IECTagList[ai].linkedQuality, ais);
    qorWriteTag(ais, 0.0, 1);  // same value as before: no event
    EXPECT_EQ(eventWaiting(EventKind::AI), 0);
    EXPECT_EQ(IECTagList[ai].quality, 0);
    // A changed quality raises an event on the value tag: it carries IOA 300 of the AI, not the 0
    // given to the quality tag.
    qorWriteTag(ais, 16.0, 1);
    EXPECT_EQ(eventWaiting(EventKind::AI), 1);
    IECEventStruct e;
    ASSERT_TRUE(eventRead(EventKind::AI, &e));
    EXPECT_EQ(e.IOA, 300);
    EXPECT_EQ(e.quality, 16);

    // A counter's quality tag stores any non-zero value as 1 (invalid).
    const int cnt = qorAddTag(IEC_CNT, 700, 0, 0);
    const int cnts = qorAddTag(IEC_CNTS, 0, 0, 0);
    // 0.3 would become 0 if it were truncated to an integer; the tag must hold 1 and mark the
    // counter invalid.
    qorWriteTag(cnts, 0.3, 1);
    EXPECT_EQ(value(cnts), 1.0);
    EXPECT_EQ(IECTagList[cnt].quality, 1);
}

TEST_F(Slave, QualityTagFirstLinksNothingAndOutOfRangeIsIgnored) {
    // A quality tag belongs to the tag added before it. Here there is none, and the DI added later
    // must stay unlinked, so a write of 128 succeeds without touching its quality.
    const int q = qorAddTag(IEC_DIS, 0, 0, 0);
    const int di = qorAddTag(IEC_DI, 100, 0, 1);
    EXPECT_EQ(IECTagList[di].linkedQuality, 0);
    EXPECT_EQ(qorWriteTag(q, 128, 1), 0);
    EXPECT_EQ(IECTagList[di].quality, 0);
    double v = 42;
    EXPECT_EQ(qorReadTag(-1, &v), -1);
    EXPECT_EQ(qorReadTag(kMaxIecTags, &v), -1);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(qorWriteTag(kMaxIecTags, 1, 1), -1);
}

TEST_F(Slave, EventsOnlyOnChangeAndWithEventFlag) {
    const int di = qorAddTag(IEC_DI, 100, 0, 1);
    const int quiet = qorAddTag(IEC_DI, 101, 0, 0);
    qorWriteTag(di, 1, 1);
    qorWriteTag(di, 1, 1);
    qorWriteTag(quiet, 1, 1);
    // One event from three writes: the second repeats the value and the third goes to a tag with
    // event flag 0.
    EXPECT_EQ(eventWaiting(EventKind::DI), 1);
}

TEST_F(Slave, TableRefusesTheTagBeyondItsCapacity) {
    for (int i = 0; i < kMaxIecTags; ++i)
        ASSERT_EQ(qorAddTag(IEC_DI, i, 0, 0), i);
    // Indices 0 to kMaxIecTags - 1 are taken, so the next tag gets -1 instead of an index.
    EXPECT_EQ(qorAddTag(IEC_DI, 1, 0, 0), -1);
}

TEST_F(Slave, MasterOnlineTag) {
    const int sys = qorAddTag(IEC_SYS, 1, 0, 0);
    setMasterOnline(1.0);
    EXPECT_EQ(value(sys), 1.0);
    setMasterOnline(0.0);
    EXPECT_EQ(value(sys), 0.0);
}

// ---------------------------------------------------------------- event files

class EventFiles : public Slave {
protected:
    void SetUp() override {
        Slave::SetUp();
        setenv("VELMORA_ROOT", root.path().c_str(), 1);
        testkit::makeDirs(root / "buf");
        prefix = "/buf/";
    }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    std::string file() { return root / "buf/EventBufferAI.dat"; }
    testkit::TempRoot root;
    std::string prefix;
};

TEST_F(EventFiles, FlushWritesWaitingEventsAndRemovesTheFileWhenTaken) {
    for (int i = 0; i < 3; ++i)
        eventInsert(EventKind::AI, 300 + i, i * 1.5, 1000 + i, i);
    // Flushing copies the waiting events without consuming them: the second flush reports 3 again
    // and writes the same 72 octets, 24 per event.
    EXPECT_EQ(eventFlush(EventKind::AI, 1, prefix.c_str()), 3);
    const std::string first = testkit::readFile(file());
    EXPECT_EQ(first.size(), 72u);
    EXPECT_EQ(eventFlush(EventKind::AI, 1, prefix.c_str()), 3);
    EXPECT_EQ(testkit::readFile(file()), first);
    EXPECT_FALSE(testkit::exists(file() + ".tmp"));

    IECEventStruct e;
    while (eventRead(EventKind::AI, &e)) {
    }
    // With the ring read empty there is nothing to keep, and a file left behind would bring back
    // events already taken at the next start.
    eventFlush(EventKind::AI, 1, prefix.c_str());
    EXPECT_FALSE(testkit::exists(file()));
    // Not used: nothing read, written or removed.
    testkit::writeFile(file(), first);
    EXPECT_EQ(eventLoad(EventKind::AI, 0, prefix.c_str()), 0);
    EXPECT_EQ(eventFlush(EventKind::AI, 0, prefix.c_str()), 0);
    EXPECT_TRUE(testkit::exists(file()));
}

TEST_F(EventFiles, LoadKeepsFileOrderToleratesTruncationAndRemovesTheFile) {
    for (int i = 0; i < 3; ++i)
        eventInsert(EventKind::AI, 300 + i, i * 1.5, 1000 + i, i);
    eventFlush(EventKind::AI, 1, prefix.c_str());
    eventClear(EventKind::AI);
    std::string data = testkit::readFile(file());
    data += std::string(10, '\x7F');  // a torn fourth record
    testkit::writeFile(file(), data);
    // 82 octets hold three whole records of 24 and a rest of 10, which is dropped.
    EXPECT_EQ(eventLoad(EventKind::AI, 1, prefix.c_str()), 3);
    EXPECT_FALSE(testkit::exists(file()));
    for (int i = 0; i < 3; ++i) {
        IECEventStruct e;
        ASSERT_TRUE(eventRead(EventKind::AI, &e));
        EXPECT_EQ(e.IOA, 300 + i);
        EXPECT_EQ(e.value, i * 1.5);
        EXPECT_EQ(e.time, 1000 + i);
        EXPECT_EQ(e.quality, i);
    }
}

TEST_F(EventFiles, PrefixMayNotLeaveItsDirectory) {
    char path[512];
    EXPECT_FALSE(eventFilePath(EventKind::DI, "/buf/../../etc/", path, sizeof path));
    EXPECT_FALSE(eventFilePath(EventKind::DI, "..", path, sizeof path));
    // The prefix is joined to the file name as plain text, so ev_ becomes part of the name. A
    // leading slash puts it under VELMORA_ROOT; an empty prefix gives a bare relative name.
    ASSERT_TRUE(eventFilePath(EventKind::DI, "/mnt/sd/ev_", path, sizeof path));
    EXPECT_EQ(std::string(path), root.path() + "/mnt/sd/ev_EventBufferDI.dat");
    ASSERT_TRUE(eventFilePath(EventKind::DPI, "", path, sizeof path));
    EXPECT_EQ(std::string(path), "EventBufferDPI.dat");
}

TEST_F(EventFiles, RingWrapsInOrderAndRefusesWhenFull) {
    // Walk the indices to the end of the ring, then store across the wrap.
    IECEventStruct e;
    // Each event is read back at once, so the ring holds one at most while its position moves on
    // 49998 places.
    for (int i = 0; i < 49998; ++i) {
        eventInsert(EventKind::FI, i, 0, 0, 0);
        eventRead(EventKind::FI, &e);
    }
    for (int i = 0; i < 4; ++i)
        eventInsert(EventKind::FI, 7000 + i, 0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(eventRead(EventKind::FI, &e));
        EXPECT_EQ(e.IOA, 7000 + i);
    }
    int accepted = 0;
    for (int i = 0; i < 50001; ++i)
        accepted += eventInsert(EventKind::FI, i, 0, 0, 0) >= 0;
    // Of 50001 events offered, 49999 fit and two are turned away. The first one read is IOA 0, so
    // new events are refused rather than old ones overwritten.
    EXPECT_EQ(accepted, 49999);
    ASSERT_TRUE(eventRead(EventKind::FI, &e));
    EXPECT_EQ(e.IOA, 0) << "a full ring keeps its oldest events";
}

// ---------------------------------------------------------------- application

TEST_F(Slave, GeneralInterrogationSplitsByKindAndLimit) {
    // A single point takes 4 octets after the 6-octet header: 60 make 246, a 61st would make 250
    // and pass the 249 octets an ASDU may have in 104. So the points split into 60 and 1.
    for (int i = 0; i < 61; ++i)
        qorAddTag(IEC_DI, 100 + i, i == 0 ? 1 : 0, 0);
    const int ai = qorAddTag(IEC_AI, 300, -1.0, 0);
    qorAddTag(IEC_AI, 301, 1234.7, 0);
    qorWriteTag(ai, -1.0, 1);
    startApp();
    send(asdu(iec870::C_IC_NA_1, 6, 0, {20}));
    std::vector<Bytes> out;
    // Each pass moves the interrogation on by a step; eight are more than needed, so the final
    // size check also shows that nothing follows the termination.
    for (int i = 0; i < 8; ++i) {
        App_Run_BackGroudTask();
        for (auto &b : drainApp2DLL())
            out.push_back(b);
    }
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0], (Bytes{100, 1, 7, 1, 4, 0, 0, 0, 0, 20}));
    EXPECT_EQ(out[1][0], 1);
    EXPECT_EQ(out[1][1], 60);
    EXPECT_EQ(out[1][2], 20);
    EXPECT_EQ(out[1][9], 1);  // SIQ of the first point
    EXPECT_EQ(out[2][0], 1);
    EXPECT_EQ(out[2][1], 1);
    EXPECT_EQ(out[3][0], 9);
    EXPECT_EQ(out[3][1], 2);
    // -1 is sent as FF FF with quality 0. The second object starts at 12 with its IOA, so its
    // value is at 15: 1234.7 loses its fraction and 1234 is 0x04D2.
    EXPECT_EQ(Bytes(out[3].begin() + 9, out[3].begin() + 12), (Bytes{0xFF, 0xFF, 0x00}));
    EXPECT_EQ(Bytes(out[3].begin() + 15, out[3].begin() + 17), (Bytes{0xD2, 0x04}));
    EXPECT_EQ(out[4], (Bytes{100, 1, 10, 1, 4, 0, 0, 0, 0, 20}));
    for (const auto &b : out) {
        iec870::AsduHeader h;
        EXPECT_EQ(iec870::parseAsdu(b.data(), static_cast<int>(b.size()), iec870::kSizes104, &h), 0);
    }
    EXPECT_EQ(out.size(), 5u);
}

TEST_F(Slave, InterrogationWithWrongQualifierOrAddressIsIgnored) {
    qorAddTag(IEC_DI, 100, 0, 0);
    startApp();
    // One request has a wrong qualifier, one a non-zero IOA and one a foreign common address. None
    // gets an answer, not even a negative one.
    send(asdu(iec870::C_IC_NA_1, 6, 0, {99}));
    send(asdu(iec870::C_IC_NA_1, 6, 5, {20}));
    Bytes other = asdu(iec870::C_IC_NA_1, 6, 0, {20});
    other[4] = 7;
    send(other);
    App_Run_BackGroudTask();
    EXPECT_TRUE(drainApp2DLL().empty());
    // A deactivated interrogation starts from its ACT_CON next time.
    send(asdu(iec870::C_IC_NA_1, 6, 0, {20}));
    App_Run_BackGroudTask();
    drainApp2DLL();
    // Cause 8 stops the interrogation that has just sent its confirmation; the new request must
    // begin with cause 7 again, not go on with the data.
    send(asdu(iec870::C_IC_NA_1, 8, 0, {20}));
    send(asdu(iec870::C_IC_NA_1, 6, 0, {20}));
    App_Run_BackGroudTask();
    const auto out = drainApp2DLL();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][2], 7);
}

// One command type for the select/execute test. select and execute are the element octets,
// differing in the select bit 0x80 of the last one; expected is the tag value after execution.
struct CommandCase {
    const char *name;
    int type;
    uint8_t ti;
    Bytes select, execute;
    double expected;
};

TEST_F(Slave, SelectThenExecuteOperatesAndALateExecuteDoesNot) {
    // FE FF is 0xFFFE, -2 as a signed 16-bit value; 00 00 60 40 is 0x40600000, the float 3.5.
    const CommandCase cases[] = {
        {"single", IEC_DO, iec870::C_SC_NA_1, {0x81}, {0x01}, 1.0},
        {"double", IEC_DPO, iec870::C_DC_NA_1, {0x82}, {0x02}, 2.0},
        {"normalized", IEC_AO, iec870::C_SE_NA_1, {0xFE, 0xFF, 0x80}, {0xFE, 0xFF, 0x00}, -2.0},
        {"float", IEC_FO, iec870::C_SE_NC_1, {0, 0, 0x60, 0x40, 0x80}, {0, 0, 0x60, 0x40, 0x00}, 3.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test body, so the state is reset by hand before each.
        SetUp();
        const int t = qorAddTag(c.type, 1000, 0, 0);
        startApp();
        send(asdu(c.ti, 6, 1000, c.select));
        auto out = drainApp2DLL();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], asdu(c.ti, 7, 1000, c.select));
        EXPECT_EQ(value(t), 0.0);
        // 59 seconds after the select the execute is still in time; the 61 used below is too late.
        FakeNow += 59;
        send(asdu(c.ti, 6, 1000, c.execute));
        out = drainApp2DLL();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], asdu(c.ti, 7, 1000, c.execute));
        EXPECT_EQ(out[1], asdu(c.ti, 10, 1000, c.execute));
        EXPECT_EQ(value(t), c.expected);

        // Late: no answer, no operation, and no direct execute until selected again.
        qorWriteTag(t, 0, 1);
        send(asdu(c.ti, 6, 1000, c.select));
        drainApp2DLL();
        FakeNow += 61;
        send(asdu(c.ti, 6, 1000, c.execute));
        // The first late execute must not clear the expired select, or this second one would pass
        // as a direct command.
        send(asdu(c.ti, 6, 1000, c.execute));
        EXPECT_TRUE(drainApp2DLL().empty());
        EXPECT_EQ(value(t), 0.0);
        // Deactivation clears it; then a direct execute operates.
        send(asdu(c.ti, 8, 1000, c.execute));
        out = drainApp2DLL();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0][2], 9);
        send(asdu(c.ti, 6, 1000, c.execute));
        EXPECT_EQ(drainApp2DLL().size(), 2u);
        EXPECT_EQ(value(t), c.expected);
    }
}

TEST_F(Slave, SelectSweepExpiresAStaleSelect) {
    const int t = qorAddTag(IEC_DO, 1000, 0, 0);
    startApp();
    send(asdu(iec870::C_SC_NA_1, 6, 1000, {0x81}));
    drainApp2DLL();
    FakeNow += 61;
    // The sweep marks the select as expired without a command arriving; the execute after it is
    // then ignored like a late one.
    App_SelectSweep();
    EXPECT_EQ(IECTagList[t].Selected, kSelectExpired);
    send(asdu(iec870::C_SC_NA_1, 6, 1000, {0x01}));
    EXPECT_TRUE(drainApp2DLL().empty());
    EXPECT_EQ(value(t), 0.0);
}

TEST_F(Slave, PulsesEndAndUnknownIoaIsAnsweredNegatively) {
    const int t = qorAddTag(IEC_DO, 1000, 0, 0);
    const int d = qorAddTag(IEC_DPO, 1100, 0, 0);
    startApp();
    send(asdu(iec870::C_SC_NA_1, 6, 1000, {0x05}));  // QU 1, SCS 1
    send(asdu(iec870::C_DC_NA_1, 6, 1100, {0x0A}));  // QU 2, DCS 2
    drainApp2DLL();
    EXPECT_EQ(value(t), 1.0);
    FakeNow += 10;
    // Ten seconds on, the short pulse is still up; at 11 it has ended, while the longer one of the
    // double command lasts past 11 and is gone by 21.
    App_PulseSweep();
    EXPECT_EQ(value(t), 1.0);
    FakeNow += 1;
    App_PulseSweep();
    EXPECT_EQ(value(t), 0.0);
    EXPECT_EQ(value(d), 2.0);
    FakeNow += 10;
    App_PulseSweep();
    EXPECT_EQ(value(d), 0.0);

    send(asdu(iec870::C_SC_NA_1, 6, 9999, {0x01}));
    send(asdu(iec870::C_SE_NA_1, 6, 1000, {1, 0, 0}));  // a set point to a single-command IOA
    const auto out = drainApp2DLL();
    ASSERT_EQ(out.size(), 2u);
    // 0x6F is 0x40 + 47: negative, unknown information object address. The set point gets the same
    // answer although IOA 1000 exists, because the tag there is of another command type.
    EXPECT_EQ(out[0], asdu(iec870::C_SC_NA_1, 0x6F, 9999, {0x01}));
    EXPECT_EQ(out[1][2], 0x6F);
}

// One interrogation at a time: the other kind, asked for meanwhile, gets a negative ACT_CON
// (cause 7 with the P/N bit) instead of silence, and the running one goes on.
TEST_F(Slave, InterrogationWhileTheOtherKindRunsIsRefused) {
    // Forty counters need several ASDUs, so the interrogation is still running when the other kind
    // is requested after a single pass.
    for (int i = 0; i < 40; ++i)
        qorAddTag(IEC_CNT, 700 + i, i, 0);
    for (int i = 0; i < 3; ++i)
        qorAddTag(IEC_DI, 100 + i, 1, 0);
    startApp();
    send(asdu(iec870::C_CI_NA_1, 6, 0, {0x05}));
    App_Run_BackGroudTask();
    auto out = drainApp2DLL();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], asdu(iec870::C_CI_NA_1, 7, 0, {0x05}));
    send(asdu(iec870::C_IC_NA_1, 6, 0, {20}));
    // The refusal is queued by the receive call itself, without a background pass.
    out = drainApp2DLL();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], asdu(iec870::C_IC_NA_1, 0x47, 0, {20}));
    std::vector<Bytes> rest;
    for (int i = 0; i < 8; ++i) {
        App_Run_BackGroudTask();
        for (auto &b : drainApp2DLL())
            rest.push_back(b);
    }
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), asdu(iec870::C_CI_NA_1, 10, 0, {0x05})) << "the counter interrogation ends normally";

    send(asdu(iec870::C_IC_NA_1, 6, 0, {20}));
    App_Run_BackGroudTask();
    drainApp2DLL();
    send(asdu(iec870::C_CI_NA_1, 6, 0, {0x05}));
    out = drainApp2DLL();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], asdu(iec870::C_CI_NA_1, 0x47, 0, {0x05}));
}

TEST_F(Slave, CounterInterrogationFreezeAndSequenceNumbers) {
    // Sixteen counters are one more than the 15 that go into an ASDU here, so a second ASDU is
    // needed.
    for (int i = 0; i < 16; ++i)
        qorAddTag(IEC_CNT, 700 + i, 1000 + i, 0);
    startApp();
    auto run = [&] {
        std::vector<Bytes> out;
        for (int i = 0; i < 6; ++i) {
            App_Run_BackGroudTask();
            for (auto &b : drainApp2DLL())
                out.push_back(b);
        }
        return out;
    };
    send(asdu(iec870::C_CI_NA_1, 6, 0, {0x05}));
    auto out = run();
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], asdu(iec870::C_CI_NA_1, 7, 0, {0x05}));
    EXPECT_EQ(out[1][0], iec870::M_IT_NA_1);
    EXPECT_EQ(out[1][1], 15);
    EXPECT_EQ(out[1][2], 37);
    // 1000 is 0x3E8, low octet first, followed by the sequence octet, 0 in the first ASDU.
    EXPECT_EQ(Bytes(out[1].begin() + 9, out[1].begin() + 14), (Bytes{0xE8, 0x03, 0, 0, 0}));
    EXPECT_EQ(out[2][1], 1);
    EXPECT_EQ(out[2][13], 1);  // sequence number of the second ASDU
    EXPECT_EQ(out[3], asdu(iec870::C_CI_NA_1, 10, 0, {0x05}));

    // 0x45 is the general request 5 plus 0x40, freeze without reset; its confirmation is queued at
    // once.
    send(asdu(iec870::C_CI_NA_1, 6, 0, {0x45}));
    out = drainApp2DLL();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], asdu(iec870::C_CI_NA_1, 7, 0, {0x45}));
    send(asdu(iec870::C_CI_NA_1, 6, 0, {0x05}));
    out = run();
    ASSERT_GE(out.size(), 3u);
    // After the freeze the next request brings a time-tagged counter ASDU ahead of the ordinary
    // one.
    EXPECT_EQ(out[1][0], iec870::M_IT_TB_1);
    EXPECT_EQ(out[2][0], iec870::M_IT_NA_1);
}

TEST_F(Slave, ChangesBecomeTimeTaggedSpontaneousEvents) {
    const int di = qorAddTag(IEC_DI, 100, 0, 1);
    const int fi = qorAddTag(IEC_FI, 400, 0, 1);
    startApp();
    qorWriteTag(di, 1, 1);
    qorWriteTag(fi, 12.5, 1);
    std::vector<Bytes> out;
    for (int i = 0; i < 4; ++i) {
        App_Run_BackGroudTask();
        for (auto &b : drainApp2DLL())
            out.push_back(b);
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][0], iec870::M_SP_TB_1);
    EXPECT_EQ(out[0][2], 3);
    EXPECT_EQ(out[0][9], 1);
    EXPECT_EQ(out[1][0], iec870::M_ME_TF_1);
    for (const auto &b : out) {
        iec870::AsduHeader h;
        EXPECT_EQ(iec870::parseAsdu(b.data(), static_cast<int>(b.size()), iec870::kSizes104, &h), 0);
    }
}

class ClockSync : public Slave {
protected:
    void SetUp() override {
        Slave::SetUp();
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        log = root / "calls.log";
        for (const char *name : {"date", "hwclock"}) {
            root.write(std::string("bin/") + name, std::string("#!/bin/sh\n{ printf '%s' ") + name +
                                                       "; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '\\n'; } >> '" +
                                                       log + "'\n");
            chmod((root / (std::string("bin/") + name)).c_str(), 0755);
        }
        setenv("PATH", (root / "bin").c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
    testkit::TempRoot root;
    std::string oldPath, log;
};

TEST_F(ClockSync, SetsTheClockThroughStandInsAndConfirms) {
    startApp();
    time_t now = time(nullptr);
    struct tm cur {};
    localtime_r(&now, &cur);
    const uint8_t year = static_cast<uint8_t>(cur.tm_year + 1900 - 2000);
    // 0x3039 is 12345 ms, so second 12 with the rest dropped; then minute 7, hour 8, day 9, month
    // 10. The log shows the fields without leading zeros.
    send(asdu(iec870::C_CS_NA_1, 6, 0, {0x39, 0x30, 7, 8, 9, 10, year}));
    auto out = drainApp2DLL();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], iec870::C_CS_NA_1);
    EXPECT_EQ(out[0][2], 7);
    EXPECT_EQ(testkit::readFile(log), "date|-s|" + std::to_string(cur.tm_year + 1900) +
                                          "-10-9 8:7:12\nhwclock|--systohc|-D|--noadjfile|--localtime\n");

    // Another year: confirmed, clock left alone. Fields out of range: refused.
    testkit::writeFile(log, "");
    // A confirmation with cause 7 does not prove that the clock was set: for another year the log
    // stays empty. Minute 61 gives 0x47, the negative form.
    send(asdu(iec870::C_CS_NA_1, 6, 0, {0, 0, 0, 0, 1, 1, static_cast<uint8_t>(year + 1)}));
    send(asdu(iec870::C_CS_NA_1, 6, 0, {0, 0, 61, 0, 1, 1, year}));
    out = drainApp2DLL();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][2], 7);
    EXPECT_EQ(out[1][2], 0x47);
    EXPECT_EQ(testkit::readFile(log), "");
}

// ---------------------------------------------------------------- 104 APCI

class Apci104 : public Slave {
protected:
    void SetUp() override {
        Slave::SetUp();
        // The window and timers are in place before DLL_Init104(). Times are in seconds of the
        // test clock; the tests step just over or under them.
        IecParams.w = 8;
        IecParams.t1 = 15;
        IecParams.t2 = 10;
        IecParams.t3 = 20;
        DLL_Init104();
        startApp();
    }
    // One call is one read from the line followed by one link pass; an incomplete frame waits for
    // the next call.
    void feed(const Bytes &b) {
        Phy2DLL_Insert2List(b.data(), static_cast<int>(b.size()));
        DatalinkLayer104();
    }
    Bytes iframe(int ns, const Bytes &a) {
        uint8_t f[iec870::kMaxApdu];
        const int n = iec870::buildIFrame(f, sizeof f, static_cast<uint16_t>(ns), 0, a.data(), static_cast<int>(a.size()));
        return Bytes(f, f + n);
    }
};

TEST_F(Apci104, StartdtTestfrAndNoAsduBeforeStart) {
    const Bytes gi = asdu(iec870::C_IC_NA_1, 6, 0, {20});
    feed(iframe(0, gi));
    EXPECT_FALSE(DLL2App_HasNewData()) << "I-frames before STARTDT do not reach the application";
    feed({0x68, 0x04, 0x07, 0, 0, 0});
    EXPECT_EQ(drainDLL2Phy(), std::vector<Bytes>{(Bytes{0x68, 4, 0x0B, 0, 0, 0})});
    EXPECT_EQ(IsDLIsInitialized(), 1);
    feed({0x68, 0x04, 0x43, 0, 0, 0});
    EXPECT_EQ(drainDLL2Phy(), std::vector<Bytes>{(Bytes{0x68, 4, 0x83, 0, 0, 0})});
    // Split over two reads, still one APDU.
    const Bytes f = iframe(1, gi);
    // N(S) is 1 here, as the I-frame discarded before the start had already used 0. The first five
    // octets end inside the control field, so nothing may be passed up yet.
    feed(Bytes(f.begin(), f.begin() + 5));
    EXPECT_FALSE(DLL2App_HasNewData());
    feed(Bytes(f.begin() + 5, f.end()));
    EXPECT_TRUE(DLL2App_HasNewData());
    // A length octet that does not match is dropped without closing.
    DLL_RunFSM104(Bytes{0x68, 0x05, 0x43, 0, 0, 0}.data(), 6);
    EXPECT_EQ(GetRequetToCloseConnection(), 0);
}

TEST_F(Apci104, SequenceErrorClosesAndAcknowledgesAfterWOrT2) {
    feed({0x68, 0x04, 0x07, 0, 0, 0});
    drainDLL2Phy();
    const Bytes gi = asdu(iec870::C_IC_NA_1, 6, 0, {20});
    for (int i = 0; i < 7; ++i)
        feed(iframe(i, gi));
    EXPECT_TRUE(drainDLL2Phy().empty());
    // With w = 8 seven frames stay unacknowledged and the eighth draws the S-frame. N(R) is 8,
    // sent shifted left by one bit, hence 16.
    feed(iframe(7, gi));
    EXPECT_EQ(drainDLL2Phy(), std::vector<Bytes>{(Bytes{0x68, 4, 0x01, 0, 16, 0})});
    // A ninth frame alone does not reach w; t2 of 10 seconds acknowledges it, N(R) 9 as 18.
    feed(iframe(8, gi));
    FakeNow += 10;
    DatalinkLayer104();
    EXPECT_EQ(drainDLL2Phy(), std::vector<Bytes>{(Bytes{0x68, 4, 0x01, 0, 18, 0})});
    // 9 is expected, so a repeated 8 is a sequence error and the slave asks for the connection to
    // be closed.
    feed(iframe(8, gi));
    EXPECT_EQ(GetRequetToCloseConnection(), 1);
}

TEST_F(Apci104, SilentMasterGetsTestfrThenIsDropped) {
    feed({0x68, 0x04, 0x07, 0, 0, 0});
    drainDLL2Phy();
    // 21 passes t3 = 20 and sends the test frame; 10 more stay under t1 = 15. After the answer the
    // same starts again, this time with 16 seconds and no answer.
    FakeNow += 21;
    DatalinkLayer104();
    EXPECT_EQ(drainDLL2Phy(), std::vector<Bytes>{(Bytes{0x68, 4, 0x43, 0, 0, 0})});
    FakeNow += 10;
    DatalinkLayer104();
    EXPECT_EQ(GetRequetToCloseConnection(), 0);
    feed({0x68, 0x04, 0x83, 0, 0, 0});  // TESTFR con keeps the link
    FakeNow += 21;
    DatalinkLayer104();
    EXPECT_EQ(drainDLL2Phy().size(), 1u);
    FakeNow += 16;
    DatalinkLayer104();
    EXPECT_EQ(GetRequetToCloseConnection(), 1);
}

TEST_F(Apci104, SendSequenceWrapsAtNParam) {
    // n is the highest number sent, not the count of numbers: with 3 the sequence is 0, 1, 2, 3
    // and back to 0.
    IecParams.n = 3;
    feed({0x68, 0x04, 0x07, 0, 0, 0});
    drainDLL2Phy();
    const Bytes a = asdu(iec870::M_EI_NA_1, 4, 0, {0x80});
    std::vector<int> ns;
    for (int i = 0; i < 5; ++i) {
        App2DLL_Insert2List(a.data(), static_cast<int>(a.size()));
        DatalinkLayer104();
        for (auto &f : drainDLL2Phy()) {
            iec870::Apci p;
            ASSERT_EQ(iec870::parseApdu(f.data(), static_cast<int>(f.size()), &p), 0);
            ns.push_back(p.ns);
        }
    }
    EXPECT_EQ(ns, (std::vector<int>{0, 1, 2, 3, 0}));
}

// ---------------------------------------------------------------- 101 link

class Link101 : public Slave {
protected:
    void SetUp() override {
        Slave::SetUp();
        // Set before both init calls, which build on these values. 2, 2 and 3 octets match the
        // layout of asdu(), which is therefore usable for 101 too.
        IecParams.slaveAddress = 4;
        IecParams.laz = 1;
        IecParams.cotz = 2;
        IecParams.caoaz = 2;
        IecParams.ioz = 3;
        DLL_Init101();
        startApp(true);
    }
    // One pass: link, then the application, as the protocol thread runs them.
    std::vector<Bytes> pass(const Bytes &in = {}) {
        if (!in.empty())
            Phy2DLL_Insert2List(in.data(), static_cast<int>(in.size()));
        DatalinkLayer101();
        uint8_t buf[kDLL2AppFrame + 1];
        int n = 0, kind = 0;
        while (DLL2App_ReadFromList(buf, &n, &kind) >= 0)
            App_RunFSM(buf, n, kind);
        // In balanced mode the application may push data once the link is reset. Otherwise this is
        // skipped and data waits to be fetched by the class requests.
        if (IecParams.balanced && IsDLIsInitialized101())
            App_Run_BackGroudTask();
        return drainDLL2Phy();
    }
    // The second, empty pass gives an answer that needs another round time to come out and would
    // also expose a superfluous frame.
    std::vector<Bytes> exchange(const Bytes &in) {
        auto out = pass(in);
        for (auto &b : pass())
            out.push_back(b);
        return out;
    }
    using V = std::vector<Bytes>;
};

TEST_F(Link101, LinkFunctionsByteForByte) {
    // In a fixed frame the fourth octet is the sum of control and address modulo 256: 5B + 04 =
    // 5F.
    EXPECT_EQ(exchange({0x10, 0x5B, 0x04, 0x5F, 0x16}), V{}) << "class 2 before a reset";
    EXPECT_EQ(exchange({0x10, 0x49, 0x04, 0x4D, 0x16}), V{(Bytes{0x10, 0x0B, 0x04, 0x0F, 0x16})});
    EXPECT_EQ(exchange({0x10, 0x40, 0x04, 0x44, 0x16}), V{(Bytes{0x10, 0x00, 0x04, 0x04, 0x16})});
    EXPECT_EQ(exchange({0x10, 0x5B, 0x04, 0x5F, 0x16}), V{(Bytes{0x10, 0x09, 0x04, 0x0D, 0x16})});
    EXPECT_EQ(exchange({0x10, 0x40, 0x05, 0x45, 0x16}), V{}) << "another address";
    EXPECT_EQ(exchange({0x68, 0x05, 0x06, 0x68, 0x53, 0x04, 0x64, 0x01, 0x06, 0xC0, 0x16}), V{})
        << "unequal length octets";
    // A frame in two reads, and two frames in one read.
    EXPECT_EQ(pass({0x10, 0x49}), V{});
    // Completes the half frame kept from the pass before, which the link layer must not discard
    // for lack of an end.
    EXPECT_EQ(exchange({0x04, 0x4D, 0x16}), V{(Bytes{0x10, 0x0B, 0x04, 0x0F, 0x16})});
    EXPECT_EQ(exchange({0x10, 0x49, 0x04, 0x4D, 0x16, 0x10, 0x42, 0x04, 0x46, 0x16}),
              (V{{0x10, 0x0B, 0x04, 0x0F, 0x16}, {0x10, 0x00, 0x04, 0x04, 0x16}}));
}

TEST_F(Link101, InterrogationAndCommandThroughClassRequestsAndRepeatedFcb) {
    qorAddTag(IEC_DI, 100, 1, 0);
    const int cmd = qorAddTag(IEC_DO, 1000, 0, 0);
    startApp(true);
    exchange({0x10, 0x40, 0x04, 0x44, 0x16});
    auto userData = [](uint8_t control, const Bytes &a) {
        uint8_t f[300];
        const int n = iec870::ft12BuildVariable(f, sizeof f, control, 4, 1, a.data(), static_cast<int>(a.size()));
        return Bytes(f, f + n);
    };
    auto fixed = [](uint8_t control) {
        uint8_t f[8];
        const int n = iec870::ft12BuildFixed(f, sizeof f, control, 4, 1);
        return Bytes(f, f + n);
    };
    // GI sent with FC 3 (FCB 1): ACK, then class 1 requests fetch ACT_CON, data, ACT_TERM.
    auto out = exchange(userData(0x73, asdu(iec870::C_IC_NA_1, 6, 0, {20})));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][1] & 0x0F, 0);
    std::vector<Bytes> asdus;
    // The interrogation used FCB 1, so the requests begin with 0. Six toggles bring it back to 0
    // for the command further down.
    uint8_t fcb = 0;
    for (int i = 0; i < 6; ++i) {
        out = exchange(fixed(static_cast<uint8_t>(0x5A | fcb)));
        fcb ^= 0x20;
        ASSERT_EQ(out.size(), 1u);
        if (out[0][0] == 0x68)
            asdus.emplace_back(out[0].begin() + 6, out[0].end() - 2);
    }
    ASSERT_GE(asdus.size(), 3u);
    EXPECT_EQ(asdus[0][0], 100);
    EXPECT_EQ(asdus[0][2], 7);
    EXPECT_EQ(asdus[1][0], 1);
    EXPECT_EQ(asdus[2][2], 10);

    // A direct command; its confirmation comes with the next class 1 request. The same request
    // repeated (same FCB) gets the same answer and fetches nothing new.
    exchange(userData(static_cast<uint8_t>(0x53 | fcb), asdu(iec870::C_SC_NA_1, 6, 1000, {0x01})));
    fcb ^= 0x20;
    EXPECT_EQ(value(cmd), 1.0);
    const Bytes req = fixed(static_cast<uint8_t>(0x5A | fcb));
    const auto first = exchange(req);
    const auto again = exchange(req);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(again, first);
    // Six link octets come before the ASDU, so its type is at 6 and its cause at 8.
    EXPECT_EQ(first[0][6], iec870::C_SC_NA_1);
    EXPECT_EQ(first[0][8], 7);
    fcb ^= 0x20;
    out = exchange(fixed(static_cast<uint8_t>(0x5A | fcb)));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][8], 10) << "the ACT_TERM follows, not a second ACT_CON";
}

TEST_F(Link101, BalancedModeSendsUserDataAsPrimaryWithoutReply) {
    IecParams.balanced = true;
    const int di = qorAddTag(IEC_DI, 100, 0, 1);
    startApp(true);
    exchange({0x10, 0xC0, 0x04, 0xC4, 0x16});
    qorWriteTag(di, 1, 1);
    // No input: the passes alone must bring out the event, since no master request triggers it.
    const auto out = exchange({});
    ASSERT_EQ(out.size(), 1u);
    // 0x44 is PRM plus function 4, user data without a reply, so the slave need not wait for an
    // ACK.
    EXPECT_EQ(out[0][4], 0x44);
    EXPECT_EQ(out[0][6], iec870::M_SP_TB_1);
}

}  // namespace
