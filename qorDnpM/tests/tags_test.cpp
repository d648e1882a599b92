// Plug-in side of the DNP3 master: parameters, tag registration and companions, what a write
// from the logic sends, system tags, the event ring, and the tag update from parsed points.
#include "unit_support.h"

#include <cstring>
#include <string>

#include "dnpm_api.h"

using namespace dnpmtest;
using dnpm::Command;

namespace {

// A result of -99 means the read wrote nothing; no test here uses that number as a tag value.
double value(int h) {
    double v = -99;
    qorReadTag(h, &v);
    return v;
}

// Takes the commands out oldest first, so a second call shows just what was queued in between. The
// flag picks the ring: true for commands to process points, false for polls and other system
// commands.
std::vector<Command> queued(bool processTags) {
    std::vector<Command> out;
    Command c{};
    while (dnpm::takeCommand(processTags, &c))
        out.push_back(c);
    return out;
}

// Masks to one octet, so the text is two digits and fits the buffer with its terminator.
std::string dnp3test_hexByte(int b) {
    char t[4];
    snprintf(t, sizeof t, "%02X", b & 0xFF);
    return t;
}

// Takes one response through the whole path: parse into the queue, then update the tags. The
// change is visible in the tags and the event ring as soon as this returns.
void points(const char *objects) {
    const Bytes f = hexBytes((std::string("C0 81 00 00 ") + objects).c_str());
    dnpm::DNP3ReadObjects(f.data(), static_cast<int>(f.size()));
    dnpm::UpdateTags();
}

}  // namespace

using DnpmPlugin = DnpmTest;

TEST_F(DnpmPlugin, ParametersAreListedInOrder) {
    // Valid positions are therefore 0 to 35; the list below includes both ends.
    EXPECT_EQ(qorGetNumofParams(), 36);
    const std::pair<int, const char *> names[] = {{0, "PhysicalLayer"}, {13, "DefualtCommand"}, {25, "EnableChannelRedundancy"},
                                                  {32, "MasterIDR"},    {35, "RTUName"}};
    for (const auto &n : names) {
        char buf[64] = "";
        qorGetParamName(n.first, buf);
        EXPECT_STREQ(buf, n.second);
    }
    char buf[64] = "untouched";
    // 36 is the first position past the end. Neither this call nor the one with -1 may write to
    // the buffer.
    qorGetParamName(36, buf);
    qorGetParamName(-1, buf);
    EXPECT_STREQ(buf, "untouched");
    qorSetParamValueByName("SBOTimeout", "9");  // accepted though not listed
    EXPECT_EQ(dnpm::P.sboTimeout, 9);
    qorSetParamValueByName("RTUIP", "192.168.100.200.extra.long.text");
    EXPECT_EQ(std::string(dnpm::P.rtuIp), "192.168.100.200.ext");  // cut to 19 characters
    qorSetParamValueByName("IPPeriod", "15");
    qorSetParamValueByName("Class0Period", "40");
    EXPECT_EQ(qorGetTagsUpdatingTimeout(), 1800);
    qorSetParamValueByName("SerialPort", "1");
    // The text 1 is stored as 0: the parameter counts ports from one, the field from zero.
    EXPECT_EQ(dnpm::P.serialPort, 0);
}

TEST_F(DnpmPlugin, RegistrationRefusesTheThousandAndFirstTag) {
    const std::string longName(100, 'x');
    EXPECT_EQ(qorAddTag(longName.c_str(), 1, 0, 0), 0);
    // The hundred-character name is shortened rather than refused.
    EXPECT_EQ(std::strlen(dnpm::Tags[0].name), 67u);
    // Handles are given out in order from 0, so the loop fills the table up to its last entry.
    for (int i = 1; i < dnpm::kMaxTags; ++i)
        ASSERT_EQ(qorAddTag("t", 1, i, 0), i);
    EXPECT_EQ(qorAddTag("t", 1, 0, 0), -1);
    // The handle equal to the table size is the first invalid one. The read below passes a null
    // pointer, so the handle has to be checked before anything is written.
    EXPECT_EQ(qorWriteTag(dnpm::kMaxTags, 1), -1);
    EXPECT_EQ(qorReadTag(-1, nullptr), -1);
}

TEST_F(DnpmPlugin, CompanionsLinkToTheFirstMainTagAndTheLastCompanionWins) {
    const int bi = qorAddTag("bi", 1, 4, 0);
    qorAddTag("flags1", 11, 4, 0);
    const int flags2 = qorAddTag("flags2", 11, 4, 0);
    const int cnt = qorAddTag("cnt", 4, 7, 0);
    const int cntTime = qorAddTag("cntTime", 24, 7, 0);
    const int orphan = qorAddTag("orphan", 15, 99, 0);
    // Linking happens here, after all tags exist.
    qorInit();
    qorDown();
    // Both flag tags fit the input at index 4; the one registered later is linked.
    EXPECT_EQ(dnpm::Tags[bi].statusComp, flags2);
    EXPECT_EQ(dnpm::Tags[cnt].timeComp, cntTime);
    EXPECT_EQ(dnpm::Tags[cnt].timeFlag, 1);
    points("01 02 00 04 04 81");
    // From flag octet 81 the companion gets the flags without the state bit.
    EXPECT_EQ(value(flags2), 1);
    points("14 05 00 07 07 0A 00 00 00");
    EXPECT_EQ(value(cnt), 10);
    // Variation 5 of group 20 has neither flags nor a time, so the companion gets the time of
    // reception.
    EXPECT_GT(value(cntTime), 1500000000);
    // No main tag has index 99, so the tag is never fed and keeps its initial value.
    EXPECT_EQ(value(orphan), 0);
}

TEST_F(DnpmPlugin, SystemCommandFiresOnZeroToOne) {
    const int ip = qorAddTag("ip", 10, 3, 0);
    qorWriteTag(ip, 1);
    qorWriteTag(ip, 1);
    // The ring is emptied here, so its own dropping of duplicates cannot hide the command expected
    // from the second 0 to 1 change.
    EXPECT_EQ(queued(false).size(), 1u);
    qorWriteTag(ip, 0);
    qorWriteTag(ip, 1);
    const auto q = queued(false);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].kind, dnpm::kIntegrity);
    const int cls = qorAddTag("class2", 10, 7, 0);
    const int sbo = qorAddTag("sbo", 10, 12, 0);
    qorWriteTag(cls, 1);
    qorWriteTag(sbo, 1);
    const auto c = queued(false);
    // One command from two writes: the class tag queues a read with its class number as the value,
    // while the other tag changes the default command and queues nothing.
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, dnpm::kReadClass);
    EXPECT_EQ(c[0].value, 2);
    EXPECT_EQ(dnpm::P.defaultCommand, 2);
}

TEST_F(DnpmPlugin, StatusSystemTagsKeepTheirValueAgainstTheKernelsWriteBack) {
    const int conn = qorAddTag("conn", 10, 1, 0);
    const int g12 = qorAddTag("g12", 10, 28, 0);
    const int g41 = qorAddTag("g41", 10, 44, 0);
    // Both calls set their status tag to -1 while the answer is awaited; that is the value the
    // write-back below must not replace.
    ASSERT_EQ(qorCROBDirOperate(2, 3, 1, 0, 0), 0);
    ASSERT_EQ(qorG41_Write(2, 1, 5), 0);
    dnpm::RTUState = 100;
    // Copies the state just set into the connection tag.
    dnpm::MasterTasks();
    for (int h : {conn, g12, g41})
        qorWriteTag(h, 0);  // the kernel's copy from before the worker's change
    EXPECT_EQ(value(conn), 100);
    EXPECT_EQ(value(g12), -1);
    EXPECT_EQ(value(g41), -1);
    EXPECT_EQ(qorGetG12Status(), -1);
}

TEST_F(DnpmPlugin, CommandTagWrites) {
    const int dob = qorAddTag("dob", 3, 1, 0);
    const int dobSt = qorAddTag("dobSt", 38, 1, 7);
    const int dobs = qorAddTag("dobs", 3, 2, 0);
    const int code = qorAddTag("code", 30, 2, 0);
    const int aob = qorAddTag("aob", 7, 3, 0);
    const int fob = qorAddTag("fob", 36, 4, 0);
    const int var = qorAddTag("var", 32, 4, 0);
    // Links the companions by index: dobSt to dob, code to dobs and var to fob. The writes below
    // depend on these links.
    qorInit();
    qorDown();
    qorWriteTag(code, 0x41);
    // The code is kept with the output and sends nothing; it is used by the next command of that
    // output.
    EXPECT_EQ(dnpm::Tags[dobs].cmdParam, 0x41u);
    qorWriteTag(var, 4);
    qorWriteTag(dob, 1);
    // Changes from 7 to -1 as soon as the command is queued, before anything has been sent.
    EXPECT_EQ(value(dobSt), -1);
    qorWriteTag(dob, 0);    // LATCH_OFF without a parameter companion
    qorWriteTag(dobs, 1);   // kind 13 with the code
    qorWriteTag(dobs, 0);   // nothing with a parameter companion
    qorWriteTag(aob, 12);
    qorWriteTag(fob, 2.5);  // kind 17 with variation 4
    qorWriteTag(fob, 2.5);  // same value: nothing
    const auto q = queued(true);
    // Seven output writes give five commands: dob 1, dob 0, dobs 1, aob 12 and fob 2.5. The dobs
    // write of 0 and the repeated 2.5 add none.
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(q[0].kind, dnpm::kDobDirect);
    EXPECT_EQ(q[0].value, 1);
    EXPECT_EQ(q[1].kind, dnpm::kDobDirect);
    EXPECT_EQ(q[1].value, 0);
    EXPECT_EQ(q[2].kind, dnpm::kDobsDirect);
    EXPECT_EQ(q[2].param, 0x41u);
    EXPECT_EQ(q[3].kind, dnpm::kAobDirect);
    EXPECT_EQ(q[4].kind, dnpm::kFobsDirect);
    EXPECT_EQ(q[4].param, 4u);
    // The default command is looked up at each write: with 2 an output write becomes a select,
    // with 3 it just changes the tag.
    qorSetParamValueByName("DefualtCommand", "2");
    qorWriteTag(aob, 13);
    qorSetParamValueByName("DefualtCommand", "3");
    qorWriteTag(dob, 1);
    EXPECT_EQ(value(dob), 1);  // stored, nothing sent
    const auto s = queued(true);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].kind, dnpm::kAobSelect);
}

TEST_F(DnpmPlugin, RefusedCommandLeavesItsStatusCompanionUntouched) {
    const int dob = qorAddTag("dob", 3, 1, 0);
    const int st = qorAddTag("st", 38, 1, 7);
    qorInit();
    qorDown();
    // Identical commands are all accepted by this ring, so repeating one is enough to fill it.
    for (int i = 0; i < dnpm::kCommandSlots - 1; ++i)
        ASSERT_EQ(dnpm::APP_SendCommandProcessTags(dnpm::kFreeze, 0, 0, 0), 0);
    qorWriteTag(dob, 1);
    // The companion turns to -1 only for an accepted command. Otherwise it would wait for an echo
    // that cannot come.
    EXPECT_EQ(value(st), 7);
    EXPECT_EQ(qorCROBDirOperate(1, 3, 1, 0, 0), -1);
}

TEST_F(DnpmPlugin, AnalogOutputsThroughTheInterface) {
    EXPECT_EQ(qorG41_Write(1, 1, 70000.7), 0);
    EXPECT_EQ(qorG41_Write(1, 2, 70000.7), 0);
    EXPECT_EQ(qorG41_Write(1, 3, 0.1), 0);
    EXPECT_EQ(qorG41_Write(1, 4, 0.1), 0);
    EXPECT_EQ(qorG41_Write(1, 5, 0.1), -1);
    const auto q = queued(true);
    // The call with variation 5 was refused and left no entry.
    ASSERT_EQ(q.size(), 4u);
    // Values are fitted to the variation before they are queued: 70000.7 loses its fraction for 32
    // bits and is limited to 32767 for 16 bits. 0.1 is rounded to a float for variation 3 and kept
    // as a double for variation 4.
    EXPECT_EQ(q[0].value, 70000);
    EXPECT_EQ(q[1].value, 32767);  // saturated to 16 bits
    EXPECT_EQ(q[2].value, static_cast<double>(0.1f));
    EXPECT_EQ(q[3].value, 0.1);
    EXPECT_EQ(q[3].kind, dnpm::kFobDirect);
    EXPECT_EQ(q[3].param, 4u);
}

TEST_F(DnpmPlugin, TagUpdateOfAnIntegrityAnswer) {
    const int ai = qorAddTag("ai", 5, 5, 0);
    const int st = qorAddTag("aiSt", 15, 5, 0);
    qorInit();
    qorDown();
    points("1E 01 00 05 05 01 0C 00 00 00");
    EXPECT_EQ(value(ai), 12);
    EXPECT_EQ(value(st), 1);
    EXPECT_EQ(qorGetRTUStatus(), 100);
    double v;
    int s, f, ht;
    short ms;
    ASSERT_EQ(qorReadTagwithTime(ai, &v, &s, &ms, &f, &ht), 0);
    EXPECT_EQ(v, 12);  // the event carries the value that occurred
    // The object carried no time, so the event is marked as having none from the outstation.
    EXPECT_EQ(ht, 0);
    EXPECT_EQ(f, 1);
    // 1 means the ring is empty: the answer produced exactly one event.
    EXPECT_EQ(qorReadTagwithTime(ai, &v, &s, &ms, &f, &ht), 1);
    // The same answer again: only the time moves, no event.
    dnpm::Tags[ai].seconds = 5;
    points("1E 01 00 05 05 01 0C 00 00 00");
    // The stored time was set back to 5 first, so the update shows even if both answers fall
    // within the same second.
    EXPECT_GT(dnpm::Tags[ai].seconds, 5u);
    EXPECT_EQ(qorReadTagwithTime(ai, &v, &s, &ms, &f, &ht), 1);
}

TEST_F(DnpmPlugin, TimedPointWithTheSameValueLeavesNoTrace) {
    const int bi = qorAddTag("bi", 1, 0, 1);
    const int st = qorAddTag("biSt", 11, 0, 9);
    qorInit();
    qorDown();
    // Flag octet 81 repeats the initial state 1, with a time of 1000 ms. Unlike an untimed repeat,
    // it must leave even the tag's time alone.
    points("02 02 28 01 00 00 00 81 E8 03 00 00 00 00");
    EXPECT_EQ(dnpm::Tags[bi].seconds, 0u);
    EXPECT_EQ(value(st), 9);
    double v;
    int s, f, ht;
    short ms;
    EXPECT_EQ(qorReadTagwithTime(bi, &v, &s, &ms, &f, &ht), 1);
    // Flag octet 01 is state 0, a real change; D0 07 is 2000 ms, hence the 2 seconds below.
    points("02 02 28 01 00 00 00 01 D0 07 00 00 00 00");  // a change at 2.000 s
    ASSERT_EQ(qorReadTagwithTime(bi, &v, &s, &ms, &f, &ht), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(ht, 1);
}

TEST_F(DnpmPlugin, PointsReachTheTagOfTheirGroupAndOnlyTheFirst) {
    const int cnt = qorAddTag("cnt", 4, 1, 0);
    const int frz = qorAddTag("frz", 33, 1, 0);
    const int bi1 = qorAddTag("bi1", 1, 3, 0);
    const int bi2 = qorAddTag("bi2", 1, 3, 0);
    points("16 01 28 01 00 01 00 01 05 00 00 00");  // counter event
    points("15 01 00 01 01 01 06 00 00 00");        // frozen counter
    points("17 01 00 01 01 01 07 00 00 00");        // frozen counter event
    points("01 02 00 03 03 81");
    points("32 01 07 01 E8 03 00 00 00 00");        // time: no tag
    EXPECT_EQ(value(cnt), 5);
    // Groups 21 and 23 both feed the frozen counter tag, so the later 7 replaces the 6. The
    // counter event of group 22 went to cnt instead.
    EXPECT_EQ(value(frz), 7);
    EXPECT_EQ(value(bi1), 1);
    // Two tags share type and index; the search ends at the first, so the second keeps its 0.
    EXPECT_EQ(value(bi2), 0);
}

TEST_F(DnpmPlugin, FullEventRingKeepsTheOldestChanges) {
    const int ai = qorAddTag("ai", 5, 0, 0);
    // Starts at 1 because 0 equals the initial value and would not count as a change. Each round
    // has a new value, low octet first: 300 is written as 2C 01 00 00.
    for (int i = 1; i <= dnpm::kEventSlots + 10; ++i) {
        const std::string o = "1E 03 00 00 00 " + dnp3test_hexByte(i & 0xFF) + " " + dnp3test_hexByte(i >> 8) + " 00 00";
        points(o.c_str());
    }
    int n = 0;
    double v, first = -1;
    int s, f, ht;
    short ms;
    while (qorReadTagwithTime(ai, &v, &s, &ms, &f, &ht) == 0) {
        if (n == 0)
            first = v;
        ++n;
    }
    // One slot stays free, and changes that arrive while the ring is full are discarded rather
    // than overwriting older ones.
    EXPECT_EQ(n, dnpm::kEventSlots - 1);
    EXPECT_EQ(first, 1);
    // The tag itself still follows the last point, although that change is missing from the ring.
    EXPECT_EQ(value(ai), dnpm::kEventSlots + 10);
}
