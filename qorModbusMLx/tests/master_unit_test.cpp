// In-process tests of the Modbus master's tables, request builders and answer checks.
#include "qorModbusMAPI.h"

#include "mbframe.h"
#include "modbus_testkit.h"
#include "velmora/drv_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
int qorGetNumofParams(void);
int qorGetParamName(int, char *);
int qorSetParamValueByName(const char *, const char *);
int qorAddBlock(const char *, int, int, const char *, int, int, int);
int qorAddTag(const char *, const char *, double, int);
int qorReadTag(int, double *);
int qorWriteTag(int, double);
int qorGetNumOfTag(void);
int qorGetNumOfBlocks(void);
}

namespace {

// The exported functions must match the kernel's prototypes.
[[maybe_unused]] mm_qorAddBlock_fn checkAddBlock = qorAddBlock;
// The extern "C" names carry no parameter types, so the linker would accept a changed signature;
// initialising a typed pointer turns it into a compile error.
[[maybe_unused]] mm_qorAddTag_fn checkAddTag = qorAddTag;
[[maybe_unused]] qorReadTag_fn checkRead = qorReadTag;
[[maybe_unused]] qorWriteTag_fn checkWrite = qorWriteTag;

using mbtest::Bytes;
using mbtest::withCrc;

// The master keeps its settings, tables and send buffer in globals of mm, so they are reset before
// each test and block and tag handles start again at 0. A test adds blocks, builds a request with
// rtu() or tcp(), and passes a hand-made answer to analyse().
class Master : public ::testing::Test {
protected:
    void SetUp() override { mm::resetForTest(); }

    // A block with count tags at consecutive addresses (two apart for two-register kinds).
    int block(const char *name, int type, int count, int start = 0, int slave = 1, const char *ip = "127.0.0.1") {
        const int b = qorAddBlock(name, type, slave, ip, start, count, 10);
        // The step matches the two registers such a tag occupies: type 7 with start 100 and count
        // 2 gets tags at 100 and 102.
        const int step = (type >= 7 && type <= 18) ? 2 : 1;
        for (int i = 0; i < count && b >= 0; ++i)
            qorAddTag(name, (std::string(name) + ".t" + std::to_string(i)).c_str(), 0.0, start + step * i);
        return b;
    }
    // A builder that returns 0 gives empty Bytes, which is how the tests see that nothing is to be
    // sent. The next build overwrites _SendFrame, so the result is a copy.
    Bytes rtu(int b) { return Bytes(mm::_SendFrame, mm::_SendFrame + mm::Gen_ReadFrameRS232(b)); }
    Bytes tcp(int b) { return Bytes(mm::_SendFrame, mm::_SendFrame + mm::Gen_ReadFrameTCP(b)); }
    // The envelope is taken from the current physical layer, so PhysicalLayer must be set before
    // an answer is checked.
    int analyse(const Bytes &f, int b) {
        return mm::AnalysReciveFrame(f.data(), static_cast<int>(f.size()), b, mm::gSet.physicalLayer);
    }
    double value(int tag) {
        // The odd start value exposes a read that leaves its output untouched; it would otherwise
        // pass for a stored 0.
        double v = -99;
        qorReadTag(tag, &v);
        return v;
    }
};

TEST_F(Master, ParametersByNameAndOrder) {
    ASSERT_EQ(qorGetNumofParams(), 12);
    char name[64];
    const char *want[] = {"PhysicalLayer", "COMPort", "BaudRate", "DataBit", "StopBit", "Parity",
                          "TCPPort", "ContPoll", "WakeUpString", "DiagMode", "WriteByChange", "COMPortName"};
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(qorGetParamName(i, name), 0);
        EXPECT_STREQ(name, want[i]);
    }
    // Valid indexes run from 0 to 11, so these are the nearest ones outside on either side.
    EXPECT_EQ(qorGetParamName(12, name), -1);
    EXPECT_EQ(qorGetParamName(-1, name), -1);

    qorSetParamValueByName("physicallayer", "rs485");
    EXPECT_EQ(mm::gSet.physicalLayer, 3);
    // An unknown value leaves the setting as it was, here 3 from "rs485"; "mark" for the parity
    // below does the same.
    qorSetParamValueByName("PhysicalLayer", "USB");
    EXPECT_EQ(mm::gSet.physicalLayer, 3);
    // The port is stored counting from zero, so "3" becomes 2.
    qorSetParamValueByName("COMPORT", "3");
    EXPECT_EQ(mm::gSet.port, 2);
    qorSetParamValueByName("parity", "EVEN");
    EXPECT_EQ(mm::gSet.parity, 2);
    qorSetParamValueByName("Parity", "mark");
    EXPECT_EQ(mm::gSet.parity, 2);
    // Unlike the names above, this one is matched with its exact case, so the lower-case spelling
    // leaves the port name empty. The properly spelled one is cut to 31 characters.
    qorSetParamValueByName("comportname", "/dev/other");
    EXPECT_STREQ(mm::gSet.portName, "");
    qorSetParamValueByName("COMPortName", "/dev/ttyUSB0-with-a-very-long-name-beyond-31");
    EXPECT_EQ(std::strlen(mm::gSet.portName), 31u);
    EXPECT_EQ(qorSetParamValueByName("NoSuchName", "1"), -1);
}

TEST_F(Master, WakeUpStringBytesRangeAndCut) {
    // Zero is a valid wake-up byte, so the length has to come from wakeUpLen and not from a
    // terminator.
    qorSetParamValueByName("WakeUpString", "255,0,255");
    EXPECT_EQ(Bytes(mm::gSet.wakeUp, mm::gSet.wakeUp + mm::gSet.wakeUpLen), (Bytes{0xFF, 0x00, 0xFF}));
    mm::resetForTest();
    // Numbers that do not fit a byte are skipped without ending the list: 300 and -1 drop out and
    // 2 moves up behind 1.
    qorSetParamValueByName("WakeUpString", "1,300,-1,2");
    EXPECT_EQ(Bytes(mm::gSet.wakeUp, mm::gSet.wakeUp + mm::gSet.wakeUpLen), (Bytes{1, 2}));
    mm::resetForTest();
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += std::to_string(i) + ",";
    // Of the 40 numbers the first 32 are kept, so the last stored byte is 31.
    qorSetParamValueByName("WakeUpString", many.c_str());
    EXPECT_EQ(mm::gSet.wakeUpLen, 32);
    EXPECT_EQ(mm::gSet.wakeUp[31], 31);
    mm::resetForTest();
    qorSetParamValueByName("WakeUpString", "");
    EXPECT_EQ(mm::gSet.wakeUpLen, 0);
}

TEST_F(Master, BlockTableHoldsSixtyFour) {
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(qorAddBlock(("b" + std::to_string(i)).c_str(), 4, 1, "", 0, 1, 10), i);
    // The returned index is the block's handle. A full table answers -1 and the count stays at 64.
    EXPECT_EQ(qorAddBlock("b64", 4, 1, "", 0, 1, 10), -1);
    EXPECT_EQ(qorGetNumOfBlocks(), 64);
}

TEST_F(Master, BlocksOutsideTheProtocolLimitsAreRefused) {
    // Reads end at 2000 bits or 125 registers, writes at 1968 coils or 123 registers. Two-register
    // types reach this at half the count: 62 tags of type 7 need 124 registers and fit, 63 need
    // 126 and do not. The last address may be 65535, so 10 registers fit at 65526 but not at
    // 65527. The starts near 2147483647 would overflow an int if the count were simply added. Type
    // 100 is accepted even with no tags.
    struct Case {
        int type;
        int count;
        int start;
        bool ok;
    } cases[] = {
        {2, 2000, 0, true},  {2, 2001, 0, false}, {5, 1968, 0, true},    {5, 1969, 0, false}, {4, 125, 0, true},
        {4, 126, 0, false},  {6, 123, 0, true},   {6, 124, 0, false},    {7, 62, 0, true},    {7, 63, 0, false},
        {11, 61, 0, true},   {11, 62, 0, false},  {3, 0, 0, false},      {3, -1, 0, false},   {0, 1, 0, false},
        {19, 1, 0, false},   {100, 0, 0, true},   {4, 10, 65526, true},  {4, 10, 65527, false}, {7, 1, 65534, true},
        {7, 1, 65535, false}, {4, 1, -1, false}, {4, 1, 2147483647, false}, {7, 2, 2147483646, false},
    };
    for (const auto &c : cases) {
        mm::resetForTest();
        EXPECT_EQ(qorAddBlock("b", c.type, 1, "", c.start, c.count, 10) >= 0, c.ok)
            << "type " << c.type << " count " << c.count << " start " << c.start;
    }
}

TEST_F(Master, SlaveAddressesThatDoNotFitTheirByteAreRefused) {
    // Sent as one byte, 256 would poll and write slave 0, 300 slave 44.
    for (const int slave : {256, 300, -1})
        EXPECT_EQ(qorAddBlock("b", 6, slave, "", 0, 1, 10), -1) << slave;
    EXPECT_EQ(qorAddBlock("b", 6, 255, "", 0, 1, 10), 0);
    EXPECT_EQ(qorAddBlock("b", 6, 0, "", 0, 1, 10), 1);
    // Two devices for the two accepted blocks: a refused block must leave no device entry behind.
    EXPECT_EQ(mm::_DeviceIndex, 2);
}

TEST_F(Master, DevicesBySlaveAddressOnSerialAndByIpOnTcp) {
    qorAddBlock("a", 4, 1, "10.0.0.1", 0, 1, 10);
    qorAddBlock("b", 3, 1, "10.0.0.2", 0, 1, 10);
    qorAddBlock("c", 3, 2, "10.0.0.1", 0, 1, 10);
    EXPECT_EQ(mm::_DeviceIndex, 2);
    // On a serial line the IP address plays no part, so a and b share slave 1's device although
    // their addresses differ.
    EXPECT_EQ(mm::_BlockList[0].device, mm::_BlockList[1].device);

    mm::resetForTest();
    qorSetParamValueByName("PhysicalLayer", "TCP");
    qorAddBlock("a", 4, 1, "10.0.0.1", 0, 1, 10);
    qorAddBlock("b", 3, 2, "10.0.0.1", 0, 1, 10);
    qorAddBlock("c", 3, 1, "10.0.0.2", 0, 1, 10);
    EXPECT_EQ(mm::_DeviceIndex, 2);
    EXPECT_EQ(mm::_BlockList[0].device, mm::_BlockList[1].device);
    // Seven header bytes, function code, byte count and one register of two bytes make 11.
    EXPECT_EQ(mm::_BlockList[0].AnsLen, 11);
    ASSERT_EQ(tcp(1).size(), 12u);
    EXPECT_EQ(mm::_SendFrame[6], 2);  // each block its own unit identifier
}

TEST_F(Master, ThirtyThirdDeviceIsRefused) {
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(qorAddBlock("b", 4, i + 1, "", 0, 1, 10), i);
    // The device table is full at 32 entries while the block table still has room, so a new slave
    // is what gets refused. The failed call uses up no block index, and the next block gets 32.
    EXPECT_EQ(qorAddBlock("b", 4, 33, "", 0, 1, 10), -1);
    EXPECT_EQ(qorAddBlock("b", 4, 5, "", 0, 1, 10), 32);  // a known slave still fits
}

TEST_F(Master, AnswerLengths) {
    // An RTU read answer is address, function code, byte count, data and two CRC bytes, so 5 plus
    // the data: 10 coils need 2 bytes and give 7, two tags of type 7 need 8 and give 13. A write
    // is answered by an 8-byte echo whatever its count.
    struct Case {
        int type;
        int count;
        int rtu;
    } cases[] = {{1, 10, 7}, {2, 8, 6}, {3, 3, 11}, {4, 1, 7}, {7, 2, 13}, {18, 1, 9}, {5, 10, 8}, {6, 3, 8}, {13, 2, 8}, {100, 4, 0}};
    for (const auto &c : cases) {
        mm::resetForTest();
        qorAddBlock("b", c.type, 1, "", 0, c.count, 10);
        EXPECT_EQ(mm::_BlockList[0].AnsLen, c.rtu) << c.type;
        mm::resetForTest();
        qorSetParamValueByName("PhysicalLayer", "tcp");
        qorAddBlock("b", c.type, 1, "", 0, c.count, 10);
        // TCP adds a 6-byte header in front of the slave address and drops the 2 CRC bytes, hence
        // 4 more. Type 100 expects no answer, so its 0 stays 0.
        EXPECT_EQ(mm::_BlockList[0].AnsLen, c.rtu ? c.rtu + 4 : 0) << c.type;
    }
}

TEST_F(Master, StatusTagsAreFoundByNameAndAbsentOnesStayAbsent) {
    qorAddBlock("sys", 100, 1, "", 0, 0, 10);
    qorAddBlock("ai", 4, 1, "", 0, 1, 10);
    EXPECT_EQ(qorAddTag("ai", "ai.v", 0.0, 0), 0);
    // Handles follow the order in which tags are added, across blocks. The part after the block
    // name is matched without regard to case, and the handle found is kept in the device that both
    // blocks share through slave 1.
    EXPECT_EQ(qorAddTag("sys", "SYS.ONLINE", 0.0, 0), 1);
    EXPECT_EQ(qorAddTag("sys", "sys.recnum", 0.0, 0), 2);
    const mm::ModbusDevice &d = mm::_DeviceList[0];
    EXPECT_EQ(d.hasStatus, 1);
    EXPECT_EQ(d.onlineTag, 1);
    EXPECT_EQ(d.recTag, 2);
    EXPECT_EQ(d.sendTag, -1);
    EXPECT_EQ(d.pollTag, -1);
    // Counters of an absent tag must not land in tag 0.
    mm::addToTag(d.sendTag, 1.0);
    EXPECT_EQ(value(0), 0.0);
    // The second block owns the first tag: its range comes from its own tags, not from its place
    // in the block list.
    EXPECT_EQ(mm::_BlockList[1].firstTag, 0);
    EXPECT_EQ(mm::_BlockList[1].tagCount, 1);
}

TEST_F(Master, TagHandlesAndRangeChecks) {
    block("ai", 4, 3);
    EXPECT_EQ(qorGetNumOfTag(), 3);
    qorWriteTag(2, 5.5);
    EXPECT_EQ(value(2), 5.5);
    // Reading outside the table gives 0.0 instead of leaving the caller's variable alone, and the
    // writes below change nothing.
    EXPECT_EQ(value(3), 0.0);
    EXPECT_EQ(value(-1), 0.0);
    qorWriteTag(3, 1.0);
    qorWriteTag(-5, 1.0);
    EXPECT_EQ(value(2), 5.5);
    // A counter runs up to 10000 and then starts again: adding 1 to 10000 gives 0, while 9999
    // still becomes 10000.
    mm::setTagValue(0, 10000.0);
    mm::addToTag(0, 1.0);
    EXPECT_EQ(value(0), 0.0);
    mm::setTagValue(0, 9999.0);
    mm::addToTag(0, 1.0);
    EXPECT_EQ(value(0), 10000.0);
}

TEST_F(Master, ReadRequestsInBothEnvelopes) {
    const int b = block("h", 3, 1);
    // Slave 1, function 3, start 0, quantity 1, then the CRC with its low byte first.
    EXPECT_EQ(rtu(b), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    // Type 9 reads with function 4 and takes two registers per tag, so two tags ask for a quantity
    // of 4.
    const int f = block("f", 9, 2, 100, 7);
    const Bytes r = rtu(f);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), (Bytes{7, 4, 0, 100, 0, 4}));
    EXPECT_EQ(r, withCrc(Bytes(r.begin(), r.begin() + 6)));
    const uint16_t before = mm::gTransaction;
    const Bytes t = tcp(f);
    // Each TCP request takes the next transaction number. The cast keeps the comparison right when
    // the 16-bit counter goes from 65535 to 0.
    EXPECT_EQ(mm::gTransaction, static_cast<uint16_t>(before + 1));
    // The comparison starts behind the transaction number. Length 6 counts the unit identifier and
    // the five bytes that follow it.
    EXPECT_EQ(Bytes(t.begin() + 2, t.end()), (Bytes{0, 0, 0, 6, 7, 4, 0, 100, 0, 4}));
    EXPECT_EQ(velmora::modbus::get16(t.data()), mm::gTransaction);
}

TEST_F(Master, WriteRequestsOfEveryEncoding) {
    qorSetParamValueByName("WriteByChange", "0");
    // Register values are cut towards zero, so 300.7 gives 0x012C and 131073.9 gives 0x00020001.
    // Types 11 and 12 send the low word first, 13 and 14 the high word. Coils are packed from the
    // lowest bit: tags 0 and 7 make 0x81 and tag 8 opens the second byte with 0x01. A coil is also
    // cut to a whole number before the test for zero, so 0.5 is off and -3 is on.
    struct Case {
        int type;
        std::vector<double> values;
        Bytes pdu;  // function code onwards, without the CRC
    } cases[] = {
        {6, {1, -1, 300.7}, {16, 0, 0, 0, 3, 6, 0x00, 0x01, 0xFF, 0xFF, 0x01, 0x2C}},
        {11, {1.0}, {16, 0, 0, 0, 2, 4, 0x00, 0x00, 0x3F, 0x80}},
        {13, {1.0}, {16, 0, 0, 0, 2, 4, 0x3F, 0x80, 0x00, 0x00}},
        {12, {131073.9}, {16, 0, 0, 0, 2, 4, 0x00, 0x01, 0x00, 0x02}},
        {14, {-2}, {16, 0, 0, 0, 2, 4, 0xFF, 0xFF, 0xFF, 0xFE}},
        {5, {1, 0, 0, 0, 0, 0, 0, 1, 1, 0}, {15, 0, 0, 0, 10, 2, 0x81, 0x01}},
        {5, {0.5}, {15, 0, 0, 0, 1, 1, 0x00}},
        {5, {-3}, {15, 0, 0, 0, 1, 1, 0x01}},
    };
    for (const auto &c : cases) {
        mm::resetForTest();
        // The reset covers the parameters too, so this has to be set again for each case. With it
        // at 0 the same values can be built twice, once per envelope.
        qorSetParamValueByName("WriteByChange", "0");
        const int b = block("w", c.type, static_cast<int>(c.values.size()));
        for (size_t i = 0; i < c.values.size(); ++i)
            qorWriteTag(static_cast<int>(i), c.values[i]);
        Bytes want = {1};
        want.insert(want.end(), c.pdu.begin(), c.pdu.end());
        EXPECT_EQ(rtu(b), withCrc(want)) << "type " << c.type;
        const Bytes t = tcp(b);
        ASSERT_GE(t.size(), 8u);
        EXPECT_EQ(Bytes(t.begin() + 7, t.end()), c.pdu) << "type " << c.type;
        // The low byte of the length field counts the unit identifier as well as the PDU.
        EXPECT_EQ(t[5], c.pdu.size() + 1);
    }
}

// Building a request does not count as sending it successfully: the block stays pending until its
// own echo has been accepted, so a lost answer leads to a repeat.
TEST_F(Master, WriteByChangeSendsOnceAndAgainAfterAFailedWrite) {
    const int b = block("do", 5, 2);
    EXPECT_EQ(rtu(b).size(), 0u);  // all zero at load: the zeros count as sent
    const Bytes ack = withCrc({1, 15, 0, 0, 0, 2});
    qorWriteTag(1, 1.0);
    ASSERT_EQ(rtu(b), withCrc({1, 15, 0, 0, 0, 2, 1, 0x02}));  // changed
    EXPECT_EQ(rtu(b).size(), 10u);  // no answer yet: still pending
    EXPECT_EQ(analyse(withCrc({2, 15, 0, 0, 0, 2}), b), 1);
    EXPECT_EQ(rtu(b).size(), 10u);  // the echo of another slave does not acknowledge it
    EXPECT_EQ(analyse(ack, b), 0);
    EXPECT_EQ(rtu(b).size(), 0u);  // unchanged
    EXPECT_EQ(analyse(withCrc({1, 15, 0, 0, 0, 3}), b), -1);  // echo of another quantity
}

// A comparison with the last acknowledged value alone would see 0 against 0 and send nothing,
// leaving the slave at 1 if the unanswered write had reached it.
TEST_F(Master, WriteByChangeSendsAgainWhenAnUnansweredWriteIsUndone) {
    const int b = block("do", 5, 1);
    // The echo holds start and quantity but no value, so the same bytes acknowledge a 1 or a 0.
    const Bytes ack = withCrc({1, 15, 0, 0, 0, 1});
    EXPECT_EQ(rtu(b).size(), 0u);  // the slave is taken to hold 0
    qorWriteTag(0, 1.0);
    ASSERT_GT(rtu(b).size(), 0u);  // 1 goes out and is not answered: the slave may hold it
    qorWriteTag(0, 0.0);
    EXPECT_GT(rtu(b).size(), 0u);  // so 0 must go out again
    EXPECT_EQ(analyse(ack, b), 0);
    EXPECT_EQ(rtu(b).size(), 0u);
}

// With WriteByChange 1 a write block whose tags are all 0 sends nothing, pass after pass, until one
// of them becomes non-zero; then it goes out once.
TEST_F(Master, WriteBlocksOfZerosWaitForAChange) {
    struct Case {
        const char *what;
        int type;
        int count;
        int tag;
        double value;
        Bytes request;  // RTU, without the CRC
        Bytes ack;
    } cases[] = {
        {"DO, FC15", 5, 10, 7, 1.0, {1, 15, 0, 0, 0, 10, 2, 0x80, 0x00}, {1, 15, 0, 0, 0, 10}},
        {"AO, FC16", 6, 2, 1, 300.0, {1, 16, 0, 0, 0, 2, 4, 0x00, 0x00, 0x01, 0x2C}, {1, 16, 0, 0, 0, 2}},
        {"FO, FC16", 11, 1, 0, 1.0, {1, 16, 0, 0, 0, 2, 4, 0x00, 0x00, 0x3F, 0x80}, {1, 16, 0, 0, 0, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *layer : {"RS232", "TCP"}) {
            mm::resetForTest();
            qorSetParamValueByName("PhysicalLayer", layer);
            const int b = block("w", c.type, c.count);
            // The layer must be set before this is read, since it picks both the builder and the
            // form of the acknowledgement.
            const bool onTcp = mm::isTcp();
            auto build = [&] { return onTcp ? tcp(b) : rtu(b); };
            // Several passes show that building nothing does not itself make the block pending.
            for (int pass = 0; pass < 3; ++pass)
                EXPECT_EQ(build().size(), 0u) << layer << " pass " << pass;
            qorWriteTag(c.tag, c.value);
            const Bytes sent = build();
            if (onTcp) {
                ASSERT_GE(sent.size(), 7u);
                // From the unit identifier on, a TCP request has the same bytes as the RTU one
                // without its CRC, so one expected request serves both layers.
                EXPECT_EQ(Bytes(sent.begin() + 6, sent.end()), c.request) << layer;
                // The acknowledgement repeats the transaction number of the request just built;
                // length 6 is the unit identifier and the five echo bytes.
                Bytes ack = {sent[0], sent[1], 0, 0, 0, 6};
                ack.insert(ack.end(), c.ack.begin(), c.ack.end());
                EXPECT_EQ(analyse(ack, b), 0) << layer;
            } else {
                EXPECT_EQ(sent, withCrc(c.request)) << layer;
                EXPECT_EQ(analyse(withCrc(c.ack), b), 0) << layer;
            }
            EXPECT_EQ(build().size(), 0u) << layer << " once only";
        }
    }
}

TEST_F(Master, ReadAnswersAreDecodedByAddress) {
    const int b = block("fi", 7, 2, 100);
    EXPECT_EQ(mm::_TagObjList[1].address, 102);
    // Type 7 has the low word first: 0000 3F80 is 0x3F800000, or 1.0, and 0000 C000 is 0xC0000000,
    // or -2.0. The byte count 8 covers both tags.
    const Bytes ans = withCrc({1, 4, 8, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00});
    ASSERT_EQ(analyse(ans, b), 0);
    EXPECT_EQ(value(0), 1.0);
    EXPECT_EQ(value(1), -2.0);

    // Types 3 and 4 are unsigned, so FF FE is 65534. Types 9, 10, 17 and 18 take the high word
    // first, 15 and 16 the low word: 131073 is 0x00020001, which arrives as 0002 0001 for type 10
    // and 0001 0002 for type 16. The -1 of type 8 reads the same in either order and so tests the
    // sign alone.
    struct Case {
        int type;
        Bytes data;
        double want;
    } cases[] = {
        {4, {0xFF, 0xFE}, 65534},         {3, {0x80, 0x00}, 32768},
        {8, {0xFF, 0xFF, 0xFF, 0xFF}, -1}, {10, {0x00, 0x02, 0x00, 0x01}, 131073},
        {16, {0x00, 0x01, 0x00, 0x02}, 131073}, {9, {0x3F, 0x80, 0x00, 0x00}, 1.0},
        {17, {0x3F, 0x80, 0x00, 0x00}, 1.0},    {15, {0x00, 0x00, 0x3F, 0x80}, 1.0},
        {18, {0xFF, 0xFF, 0xFF, 0xFE}, -2},
    };
    for (const auto &c : cases) {
        mm::resetForTest();
        const int k = block("r", c.type, 1, 7);
        // The function code comes from the master's own mapping, because an answer with another
        // code would not be stored.
        Bytes f = {1, static_cast<uint8_t>(mm::MapModbusType(c.type)), static_cast<uint8_t>(c.data.size())};
        f.insert(f.end(), c.data.begin(), c.data.end());
        ASSERT_EQ(analyse(withCrc(f), k), 0) << c.type;
        EXPECT_EQ(value(0), c.want) << c.type;
    }
}

TEST_F(Master, CoilAnswerFillsTheRangeAndIgnoresTailBits) {
    const int b = block("c", 1, 10, 20);
    // 0x81 sets tags 0 and 7. Of the second byte just the two lowest bits belong to tags 8 and 9;
    // the other six are padding and must not reach any tag.
    ASSERT_EQ(analyse(withCrc({1, 1, 2, 0x81, 0xFF}), b), 0);
    const double want[] = {1, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(value(i), want[i]) << i;
}

// A damaged answer fails (-1); a whole one of another slave address or function code is an
// answer (1) that stores nothing.
TEST_F(Master, DamagedOrForeignAnswersStoreNothing) {
    const int b = block("a", 4, 1);
    // A value that none of the answers carries, so a wrongly stored one would show.
    qorWriteTag(0, 42.0);
    const Bytes good = withCrc({1, 4, 2, 0x00, 0x07});
    // Apart from the first and the last, these frames have a valid CRC, so the field named in the
    // case decides the result. The first flips a data bit under the old CRC, and the last loses
    // its final byte.
    struct Case {
        const char *what;
        Bytes frame;
        int result;
    } cases[] = {
        {"bad crc", [&] { Bytes f = good; f[4] ^= 1; return f; }(), -1},
        {"other slave", withCrc({2, 4, 2, 0x00, 0x07}), 1},
        {"other function", withCrc({1, 3, 2, 0x00, 0x07}), 1},
        {"byte count", withCrc({1, 4, 3, 0x00, 0x07}), -1},
        {"exception code in place of the function", withCrc({1, 0x84, 2, 0x00, 0x07}), 1},
        {"short", Bytes(good.begin(), good.end() - 1), -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(analyse(c.frame, b), c.result) << c.what;
        EXPECT_EQ(value(0), 42.0) << c.what;
    }
    // The intact answer is still accepted after all the refused ones, so they leave the block
    // usable.
    EXPECT_EQ(analyse(good, b), 0);
    EXPECT_EQ(value(0), 7.0);
}

TEST_F(Master, TcpAnswersMustCarryTheTransactionAndLength) {
    qorSetParamValueByName("PhysicalLayer", "TCP");
    const int b = block("a", 4, 1);
    // Building the request sets gTransaction, which the answers below have to repeat.
    tcp(b);
    const uint8_t hi = static_cast<uint8_t>(mm::gTransaction >> 8), lo = static_cast<uint8_t>(mm::gTransaction);
    // Each of these three spoils one header field: the transaction number, the protocol
    // identifier, then the length, which says 6 although 5 bytes follow it.
    EXPECT_EQ(analyse({hi, static_cast<uint8_t>(lo + 1), 0, 0, 0, 5, 1, 4, 2, 0, 9}, b), -1);
    EXPECT_EQ(analyse({hi, lo, 0, 1, 0, 5, 1, 4, 2, 0, 9}, b), -1);
    EXPECT_EQ(analyse({hi, lo, 0, 0, 0, 6, 1, 4, 2, 0, 9}, b), -1);
    EXPECT_EQ(analyse({hi, lo, 0, 0, 0, 5, 9, 4, 2, 0, 9}, b), 1);  // unit 9: an answer, not stored
    EXPECT_EQ(value(0), 0.0);
    EXPECT_EQ(analyse({hi, lo, 0, 0, 0, 5, 1, 4, 2, 0, 9}, b), 0);
    EXPECT_EQ(value(0), 9.0);
}

TEST_F(Master, BlockWithFewerTagsWritesZeroForTheMissingOnes) {
    qorSetParamValueByName("WriteByChange", "0");
    // The block has three registers but gets one tag. The next tag in the table, handle 1, belongs
    // to the other block, and its 9 must not slip into the second register.
    const int b = qorAddBlock("ao", 6, 1, "", 0, 3, 10);
    qorAddTag("ao", "ao.x", 0.0, 0);
    qorAddBlock("other", 4, 1, "", 0, 1, 10);
    qorAddTag("other", "other.y", 0.0, 0);
    qorWriteTag(0, 5.0);
    qorWriteTag(1, 9.0);
    EXPECT_EQ(rtu(b), withCrc({1, 16, 0, 0, 0, 3, 6, 0, 5, 0, 0, 0, 0}));
}

}  // namespace
