// The outstation's plug-in functions on the point table: registration, parameters, status
// companions and the write path that files events per class.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dnps_points.h"
#include "velmora/drv_plugin.h"
#include "qorEventBuffer.h"

extern "C" {
// Drives the plug-in functions against the global point table, the parameters and the event rings.
// qorAddTag appends a point and returns its table position as the handle, which reads and writes
// then use. LinkStatusTags runs after registration and ties status companions to their points. A
// write that changes a value files an event in the ring of the point's kind and class, and the
// tests read those rings to see what was filed.
int qorGetNumofParams(void);
int qorGetParamName(int index, char *name);
int qorSetParamValueByName(const char *name, const char *value);
int qorAddTag(int typeCode, int address, int eventClass, double init);
int qorGetNumOfTag(void);
int qorReadTag(int handle, double *value);
int qorWriteTag(int handle, double value, int flag);
int qorWriteTagWithTime(int handle, double value, int seconds, unsigned short milliseconds);
}

// The exported functions match the kernel's prototypes.
[[maybe_unused]] static const dnps_qorAddTag_fn kAddTag = qorAddTag;
// The check happens at compile time: an initialiser whose function type differs from the kernel's
// typedef does not compile. Nothing calls through these pointers.
[[maybe_unused]] static const qorWriteTag3_fn kWriteTag = qorWriteTag;
[[maybe_unused]] static const qorReadTag_fn kReadTag = qorReadTag;
[[maybe_unused]] static const qorGetParamName_fn kParamName = qorGetParamName;
[[maybe_unused]] static const qorSetParamValueByName_fn kSetParam = qorSetParamValueByName;

using namespace dnps;

namespace {

// Setting the two counts to 0 is what empties the tables; old entries are not cleared, and handles
// start at 0 again. A _MasterOnlineIndex of -1 means that no such tag is registered.
class DnpsPoints : public ::testing::Test {
protected:
    void SetUp() override {
        _DnpTagIndex = 0;
        _DnpTagIndexCmd = 0;
        _MasterOnlineIndex = -1;
        Params = DnpsParams{};
        EventResetForTest();
    }
};

// Events are read but not confirmed. The read position stays advanced, so a second drain of the
// same ring returns only newer events.
std::vector<DnpEventStruct> drain(EventKind kind, int cls) {
    std::vector<DnpEventStruct> out;
    DnpEventStruct e{};
    while (EventRead(kind, cls, &e) == 0)
        out.push_back(e);
    return out;
}

// Starting from -1 shows that qorReadTag itself writes 0.0 for a bad handle, and does not leave
// the variable untouched.
double read(int h) {
    double v = -1;
    qorReadTag(h, &v);
    return v;
}

}  // namespace

TEST_F(DnpsPoints, RegistrationAndReads) {
    EXPECT_EQ(qorAddTag(5, 7, 1, 2.5), 0);
    EXPECT_EQ(read(0), 2.5);
    EXPECT_EQ(read(1), 0.0);
    EXPECT_EQ(read(-1), 0.0);
    EXPECT_EQ(_TagObjList[0].flags, 1);
    EXPECT_EQ(qorAddTag(10, 0, 0, 0), 1);
    EXPECT_EQ(_MasterOnlineIndex, 1);
    // Type 10 at an address other than 0 is an ordinary tag and must not replace the index
    // recorded for address 0.
    EXPECT_EQ(qorAddTag(10, 3, 0, 0), 2);
    EXPECT_EQ(_MasterOnlineIndex, 1);
    EXPECT_EQ(qorGetNumOfTag(), 3);
    // Three tags are registered, so handle 3 is the first one out of range.
    EXPECT_EQ(qorWriteTag(3, 1.0, 1), -1);
    EXPECT_EQ(qorWriteTag(-1, 1.0, 1), -1);
}

TEST_F(DnpsPoints, TableAndCommandListLimits) {
    for (int i = 0; i < kMaxTags; ++i)
        ASSERT_EQ(qorAddTag(i < 300 ? 3 : 1, i, 0, 0), i);
    EXPECT_EQ(qorAddTag(1, 1, 0, 0), -1);
    EXPECT_EQ(qorGetNumOfTag(), kMaxTags);
    // The command list stops at its own limit, while the loop above still expects every tag up to
    // kMaxTags to be accepted.
    EXPECT_EQ(_DnpTagIndexCmd, kMaxCommandTags);
    EXPECT_EQ(_TagObjListCmd[255].address, 255);
}

TEST_F(DnpsPoints, Parameters) {
    ASSERT_EQ(qorGetNumofParams(), 36);
    char name[64];
    ASSERT_EQ(qorGetParamName(0, name), 0);
    EXPECT_STREQ(name, "PhysicalLayer");
    ASSERT_EQ(qorGetParamName(35, name), 0);
    EXPECT_STREQ(name, "DLLAckConfirmationTimeout");
    EXPECT_EQ(qorGetParamName(36, name), -1);
    EXPECT_EQ(qorGetParamName(-1, name), -1);

    // The member pointer lets one table check different fields. Params is not reset between rows,
    // so each row starts from what the earlier ones left. SBOTimeOut is given in seconds and kept
    // in milliseconds: 7 becomes 7000, while 99999999 would exceed an int and stops at 2147483647.
    // AppFrameSize is capped at 1900, and COMPort is stored one lower than given.
    struct Case {
        const char *name, *value;
        int DnpsParams::*field;
        int expect;
    } cases[] = {
        {"AppFrameSize", "3000", &DnpsParams::appFrameSize, 1900},
        {"AppFrameSize", "1000", &DnpsParams::appFrameSize, 1000},
        {"SBOTimeOut", "7", &DnpsParams::sboTimeoutMs, 7000},
        {"SBOTimeOut", "99999999", &DnpsParams::sboTimeoutMs, 2147483647},
        {"COMPort", "2", &DnpsParams::comPort, 1},
        {"PhysicalLayer", "RS232", &DnpsParams::physicalLayer, 1},
        {"PhysicalLayer", "MODEM", &DnpsParams::physicalLayer, 3},
        {"PhysicalLayer", "USB", &DnpsParams::physicalLayer, 3},
        {"PhysicalLayer", "TCP", &DnpsParams::physicalLayer, 2},
        {"SlaveAddress", "x", &DnpsParams::slaveAddress, 0},
        {"TCPIPPort", "99999999999999", &DnpsParams::tcpIpPort, 2147483647},
        {"NoCommTimeout", "0", &DnpsParams::noCommTimeout, 0},
    };
    for (const Case &c : cases) {
        qorSetParamValueByName(c.name, c.value);
        EXPECT_EQ(Params.*c.field, c.expect) << c.name << "=" << c.value;
    }
    EXPECT_EQ(qorSetParamValueByName("NoSuchName", "1"), -1);
    const std::string longText(100, 'a');
    qorSetParamValueByName("MasterIPAddress", longText.c_str());
    // Long text is cut to fit its field with the terminator kept, which strlen relies on here.
    EXPECT_EQ(strlen(Params.masterIPAddress), 19u);
    qorSetParamValueByName("COMPortName", longText.c_str());
    EXPECT_EQ(strlen(Params.comPortName), 31u);
}

TEST_F(DnpsPoints, EventsFollowChangesOnly) {
    const int ai = qorAddTag(5, 4, 1, 0);
    const int ai0 = qorAddTag(5, 5, 0, 0);
    const int bin = qorAddTag(3, 6, 1, 0);  // a command target makes no events
    // The second 3.0 equals the stored value and files nothing. The class 0 point changes as well,
    // but must not add to the class 1 ring.
    for (double v : {3.0, 3.0, 4.0}) {
        qorWriteTag(ai, v, 1);
        qorWriteTag(ai0, v, 1);
        qorWriteTag(bin, v, 1);
    }
    const auto events = drain(EventKind::AI, 1);
    ASSERT_EQ(events.size(), 2u);  // 0 -> 3 and 3 -> 4
    EXPECT_EQ(events[1].point, 4);
    EXPECT_EQ(events[1].value, 4.0);
    EXPECT_EQ(events[1].flags, 1);
    EXPECT_EQ(events[1].cls, 1);
    EXPECT_TRUE(drain(EventKind::AI, 2).empty());
    EXPECT_EQ(read(ai), 4.0);
    // Each kind goes to its own ring and class.
    struct Case {
        int type;
        EventKind kind;
        int cls;
    } cases[] = {{1, EventKind::DI, 2}, {2, EventKind::DO, 3}, {4, EventKind::CNT, 1},
                 {6, EventKind::AO, 2}, {8, EventKind::FI, 3}, {9, EventKind::DPI, 1}};
    for (const Case &c : cases) {
        // The tag starts at 0, so writing 1.0 is a change and files exactly one event.
        const int h = qorAddTag(c.type, 9, c.cls, 0);
        qorWriteTag(h, 1.0, 1);
        EXPECT_EQ(drain(c.kind, c.cls).size(), 1u) << c.type;
    }
    // A given time stamp.
    qorWriteTagWithTime(ai, 5.0, 1609459200, 250);
    // The stored value was 4.0, so 5.0 counts as a change. The stamp is seconds times 1000 plus
    // milliseconds: 1609459200 * 1000 + 250.
    const auto stamped = drain(EventKind::AI, 1);
    ASSERT_EQ(stamped.size(), 1u);
    EXPECT_EQ(stamped[0].time, 1609459200250LL);
}

TEST_F(DnpsPoints, StatusCompanions) {
    // Companion after its point: linked.
    const int ai = qorAddTag(5, 7, 1, 0);
    // A companion belongs to the point with the same address and the matching type: 16 goes with
    // type 5, 13 with type 1 and 14 with type 2.
    const int aiStatus = qorAddTag(16, 7, 0, 1);
    // Companion before its point: the point keeps flags 1.
    const int diStatus = qorAddTag(13, 8, 0, 1);
    const int di = qorAddTag(1, 8, 2, 0);
    // DO point of class 2 with a class-0 companion.
    const int dout = qorAddTag(2, 9, 2, 0);
    const int doStatus = qorAddTag(14, 9, 0, 1);
    // A companion at position 0 of its point works like any other (positions start at 0).
    LinkStatusTags();
    EXPECT_EQ(_TagObjList[ai].statusLink, aiStatus);
    EXPECT_EQ(_TagObjList[aiStatus].isStatus, 1);
    // Linking leaves the point's flags at 0, although the companion was registered with value 1.
    EXPECT_EQ(_TagObjList[ai].flags, 0);
    // Registration order matters: a companion added before its point is marked as status but not
    // linked to it.
    EXPECT_EQ(_TagObjList[di].statusLink, kNoLink);
    EXPECT_EQ(_TagObjList[diStatus].isStatus, 1);

    qorWriteTag(aiStatus, 0.0, 1);  // 1 -> 0: the point's flags and one event of the point
    EXPECT_EQ(_TagObjList[ai].flags, 0);
    auto events = drain(EventKind::AI, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].point, 7);
    EXPECT_EQ(events[0].flags, 0);
    // The event carries the flags set through the companion, 0, and not the flag 1 passed in this
    // call.
    qorWriteTag(ai, 2.0, 1);
    events = drain(EventKind::AI, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].flags, 0);

    qorWriteTag(di, 1.0, 1);
    events = drain(EventKind::DI, 2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].flags, 1);

    // The companion has class 0, so the event can only get class 2 from its point. The written
    // value 5 becomes the flags.
    qorWriteTag(doStatus, 5.0, 1);
    events = drain(EventKind::DO, 2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].flags, 5);
    EXPECT_EQ(events[0].point, _TagObjList[dout].address);

    // The point at table position 0 also files its flag-change events.
    EXPECT_EQ(ai, 0);
}
