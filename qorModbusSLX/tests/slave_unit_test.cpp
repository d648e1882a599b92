// In-process tests of the Modbus slave's tables, type codes and request handlers.
#include "qorModbusSAPI.h"

#include "modbus_testkit.h"
#include "velmora/drv_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
int qorGetNumofParams(void);
int qorGetParamName(int, char *);
int qorSetParamValueByName(const char *, const char *);
int qorAddTag(const char *, int, double, int);
int qorReadTag(int, int, double *);
int qorWriteTag(int, int, double);
int qorGetNumOfTag(void);
int qorSetComPort(int);
}

namespace {

// These three assignments are a check at compile time: if a function's signature drifts from the
// pointer type the library is bound with, the build fails instead of a call going wrong at run
// time.
[[maybe_unused]] ms_qorAddTag_fn checkAdd = qorAddTag;
[[maybe_unused]] ms_qorReadTag_fn checkRead = qorReadTag;
[[maybe_unused]] ms_qorWriteTag_fn checkWrite = qorWriteTag;

using mbtest::Bytes;
using mbtest::withCrc;

// The answer to a request, empty for none.
Bytes rtu(const Bytes &req) {
    uint8_t ans[ms::kAnswerBuffer];
    // A request that is refused gives length 0, which turns into an empty vector.
    const int n = ms::GenarateModbusRTUAnswer(req.data(), static_cast<int>(req.size()), ans);
    return Bytes(ans, ans + n);
}
Bytes tcp(Bytes pdu, uint8_t unit = 1) {
    // The fixed transaction number 0x1234 has to come back in each answer. The length is worked
    // out from the request, so the header fits even when a test cuts the request short.
    Bytes req = {0x12, 0x34, 0, 0, 0, static_cast<uint8_t>(pdu.size() + 1), unit};
    req.insert(req.end(), pdu.begin(), pdu.end());
    uint8_t ans[ms::kAnswerBuffer];
    const int n = ms::GenarateModbusTCPAnswer(req.data(), static_cast<int>(req.size()), ans);
    return Bytes(ans, ans + n);
}

class Slave : public ::testing::Test {
protected:
    void SetUp() override { ms::resetForTest(); }
    double read(int type, int address) {
        double v = -12345;
        qorReadTag(type, address, &v);
        return v;
    }
    // These helpers index the tables directly and unchecked, so tests pass them only 0 to 9999.
    // They show what is stored, without the type conversion qorReadTag does.
    double ai(int a) { return ms::_ModbusAItable[a].value; }
    double ao(int a) { return ms::_ModbusAOtable[a].value; }
    double coil(int a) { return ms::_ModbusDOtable[a].value; }
};

TEST_F(Slave, ParametersByNameAndOrder) {
    ASSERT_EQ(qorGetNumofParams(), 15);
    const char *want[] = {"PhysicalLayer", "Protocol", "COMPort", "BaudRate", "DataBit", "StopBit", "Parity", "FlowControl",
                          "TCPPort", "SlaveAddress", "ShiftAddress", "PhysicalLayerScanTime", "TimeOut", "DiagMode",
                          "COMPortName"};
    char name[64];
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(qorGetParamName(i, name), 0);
        EXPECT_STREQ(name, want[i]);
    }
    EXPECT_EQ(qorGetParamName(15, name), -1);
    // Each case names the setting it should change through a pointer to member, so one loop can
    // check different fields.
    struct Case {
        const char *name, *value;
        int ms::Settings::*field;
        int want;
    } cases[] = {
        {"physicallayer", "tcp", &ms::Settings::physicalLayer, 4}, {"PhysicalLayer", "rs485", &ms::Settings::physicalLayer, 2},
        {"PhysicalLayer", "USB", &ms::Settings::physicalLayer, 1}, {"Protocol", "ascii", &ms::Settings::protocol, 2},
        {"Protocol", "rtu", &ms::Settings::protocol, 1},           {"comport", "3", &ms::Settings::port, 2},
        {"Parity", "EVEN", &ms::Settings::parity, 2},              {"Parity", "mark", &ms::Settings::parity, 0},
        {"FlowControl", "hw_flow_control", &ms::Settings::flowControl, 1},
        {"FlowControl", "x", &ms::Settings::flowControl, 0},       {"SlaveAddress", "17", &ms::Settings::slaveAddress, 17},
        {"TimeOut", "abc", &ms::Settings::timeOut, 0},
    };
    // Names and values match in any letter case. A text that is not known falls back to a default
    // instead of being refused: "USB" gives 1, "mark" gives 0, and "abc" as a number gives 0.
    // COMPort is stored counting from 0, so "3" becomes 2.
    for (const auto &c : cases) {
        qorSetParamValueByName(c.name, c.value);
        EXPECT_EQ(ms::gSet.*c.field, c.want) << c.name << "=" << c.value;
    }
    // The port is given counting from 1; it is both stored and returned counting from 0.
    EXPECT_EQ(qorSetComPort(4), 3);
    EXPECT_EQ(ms::gSet.port, 3);
}

TEST_F(Slave, TwoRegisterKindsInBothWordOrders) {
    qorAddTag("f", 5, 1.0, 10);
    EXPECT_EQ(ai(10), 0x0000);
    EXPECT_EQ(ai(11), 0x3F80);
    qorAddTag("sf", 11, 1.0, 20);
    EXPECT_EQ(ai(20), 0x3F80);
    EXPECT_EQ(ai(21), 0x0000);
    // No tag was added at address 30: writing goes by type and address alone. 131073 is 2 * 65536
    // + 1, so the low word 1 comes first here, while type 15 below puts the 2 first.
    qorWriteTag(9, 30, 131073);
    EXPECT_EQ(ai(30), 1);
    EXPECT_EQ(ai(31), 2);
    EXPECT_EQ(read(9, 30), 131073);
    qorWriteTag(15, 40, 131073);
    EXPECT_EQ(ai(40), 2);
    EXPECT_EQ(ai(41), 1);
    EXPECT_EQ(read(15, 40), 131073);
    qorWriteTag(13, 50, -2);
    EXPECT_EQ(read(13, 50), -2);
    qorWriteTag(9, 60, -5);  // unsigned kinds clamp at 0
    EXPECT_EQ(read(9, 60), 0);
    qorWriteTag(7, 60, 1e12);  // signed kinds clamp at the 32-bit limits
    EXPECT_EQ(read(7, 60), 2147483647.0);

    // The same 32 set bits are read in three ways: -1 as signed, the largest 32-bit number as
    // unsigned, and not a number as a float.
    ms::_ModbusAOtable[0].value = 0xFFFF;
    ms::_ModbusAOtable[1].value = 0xFFFF;
    EXPECT_EQ(read(8, 0), -1.0);
    EXPECT_EQ(read(10, 0), 4294967295.0);
    EXPECT_TRUE(std::isnan(read(6, 0)));
    // What the master wrote with FC6 is kept signed; the pair still reads as its bit pattern.
    ms::_ModbusAOtable[0].value = -1;
    EXPECT_EQ(read(10, 0), 4294967295.0);
}

TEST_F(Slave, HandlesArePositionsAndOutOfTableTagsStoreNothing) {
    // The return value is the tag's position in the order of adding. Tags that cannot be stored
    // still take a position, so the numbers of those after them do not shift.
    EXPECT_EQ(qorAddTag("a", 3, 1, 0), 0);
    EXPECT_EQ(qorAddTag("b", 3, 2, 1), 1);
    EXPECT_EQ(qorAddTag("c", 3, 3, 2), 2);
    EXPECT_EQ(qorAddTag("d", 3, 4, 10000), 3);
    EXPECT_EQ(qorAddTag("e", 3, 5, 3), 4);
    EXPECT_EQ(qorAddTag("f", 5, 1.0, 9999), 5);  // its second register would be 10000
    EXPECT_EQ(qorAddTag("g", 3, 1.0, -1), 6);
    EXPECT_EQ(qorAddTag("h", 17, 1.0, 10), 7);
    EXPECT_EQ(qorAddTag("i", 99, 1.0, 0), 8);
    EXPECT_EQ(qorAddTag("j", 5, 1.0, 2147483647), 9);  // no wrap past the end of the address range
    EXPECT_EQ(qorAddTag("k", 3, 1.0, 2147483647), 10);
    EXPECT_EQ(qorGetNumOfTag(), 11);
    // The tag added after the refused one at 10000 was stored as usual.
    EXPECT_EQ(ai(3), 5);
    // A two-register tag that does not fit is dropped whole: its first register, 9999, stays
    // untouched too.
    EXPECT_EQ(ai(9999), 0);
    EXPECT_EQ(read(3, 10000), -12345);
    EXPECT_EQ(read(17, 10), -12345);
    EXPECT_EQ(read(18, 0), -12345);
    EXPECT_EQ(qorWriteTag(5, 9999, 1.0), -1);
    // Type 17 can be read but not written through the tag functions, so the test sets its table
    // directly below.
    EXPECT_EQ(qorWriteTag(17, 0, 1.0), -1);
    EXPECT_EQ(qorWriteTag(11, 2147483647, 1.0), -1);
    EXPECT_EQ(qorWriteTag(4, 2147483647, 1.0), -1);
    EXPECT_EQ(read(16, 2147483647), -12345);
    ms::_ModbusSYStable[0] = 1;
    EXPECT_EQ(read(17, 0), 1.0);
}

TEST_F(Slave, ReadRequestsAreAnswered) {
    ms::_ModbusAOtable[0].value = -1.0;
    // The checksum bytes are written out here, so this request does not depend on the withCrc
    // helper that the other requests use.
    EXPECT_EQ(rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}), withCrc({1, 3, 2, 0xFF, 0xFF}));
    for (int a = 0; a < 4; ++a)
        ms::_ModbusDOtable[a].value = a == 1 ? 0 : 1;
    // Coils 0 to 2 are on, off, on, which packs into 0x05 with the lowest address in the lowest
    // bit. Coil 3 is on as well but was not asked for; if it leaked in, the byte would be 0x0D.
    EXPECT_EQ(rtu(withCrc({1, 1, 0, 0, 0, 3})), withCrc({1, 1, 1, 0x05}));
    ms::_ModbusDItable[7].value = 0.5;  // any value other than 0 is on
    EXPECT_EQ(tcp({2, 0, 7, 0, 1}), (Bytes{0x12, 0x34, 0, 0, 0, 4, 1, 2, 1, 0x01}));
    // A count of 0 is answered, not refused: no data for registers, but one zero byte for bits in
    // the line below.
    EXPECT_EQ(tcp({4, 0, 0, 0, 0}), (Bytes{0x12, 0x34, 0, 0, 0, 3, 1, 4, 0}));
    EXPECT_EQ(tcp({1, 0, 0, 0, 0}), (Bytes{0x12, 0x34, 0, 0, 0, 4, 1, 1, 1, 0}));
    // Past the end of the table: bits read 0, registers 0.
    ms::_ModbusAItable[9999].value = 7;
    // 0x270F is 9999, the last address, so only the first of the two registers exists.
    EXPECT_EQ(tcp({4, 0x27, 0x0F, 0, 2}), (Bytes{0x12, 0x34, 0, 0, 0, 7, 1, 4, 4, 0, 7, 0, 0}));
    ms::_ModbusDItable[9999].value = 1;
    EXPECT_EQ(tcp({2, 0x27, 0x0F, 0, 2}), (Bytes{0x12, 0x34, 0, 0, 0, 4, 1, 2, 1, 0x01}));
    EXPECT_EQ(tcp({3, 0xFF, 0xFF, 0, 1}), (Bytes{0x12, 0x34, 0, 0, 0, 5, 1, 3, 2, 0, 0}));
}

TEST_F(Slave, WriteRequestsStoreAndEcho) {
    struct Case {
        Bytes value;
        double coil;
    } coils[] = {{{0xFF, 0x00}, 1.0}, {{0x00, 0x00}, 0.0}, {{0x00, 0xFF}, 0.0}};
    for (const auto &c : coils) {
        // 0.5 is neither result, so the check also proves that the request wrote the coil. The
        // third case shows that 0x00FF does not switch it on.
        ms::_ModbusDOtable[4].value = 0.5;
        const Bytes req = withCrc({1, 5, 0, 4, c.value[0], c.value[1]});
        EXPECT_EQ(rtu(req), req);
        EXPECT_EQ(coil(4), c.coil);
    }
    const Bytes fc6 = withCrc({1, 6, 0, 9, 0x80, 0x00});
    EXPECT_EQ(rtu(fc6), fc6);
    EXPECT_EQ(ao(9), -32768.0);
    // The stored -32768 goes out again as the 0x8000 that came in.
    EXPECT_EQ(rtu(withCrc({1, 3, 0, 9, 0, 1})), withCrc({1, 3, 2, 0x80, 0x00}));

    // Coil 13 lies just past the three that are written. The byte 0x07 holds a 0 in its place, so
    // writing the whole byte would switch it off.
    ms::_ModbusDOtable[13].value = 1;
    EXPECT_EQ(tcp({15, 0, 10, 0, 3, 1, 0x07}), (Bytes{0x12, 0x34, 0, 0, 0, 6, 1, 15, 0, 10, 0, 3}));
    EXPECT_EQ(coil(10) + coil(11) + coil(12), 3.0);
    EXPECT_EQ(coil(13), 1.0);
    // The answer to a multiple write is 12 bytes: 7 of header, then function, address and
    // quantity. With the byte 0x01 coil 10 stays on and coil 11 goes off.
    EXPECT_EQ(tcp({15, 0, 10, 0, 2, 1, 0x01}).size(), 12u);
    EXPECT_EQ(coil(11), 0.0);

    EXPECT_EQ(tcp({16, 0, 20, 0, 2, 4, 0xFF, 0xFE, 0x00, 0x05}).size(), 12u);
    EXPECT_EQ(ao(20), -2.0);
    EXPECT_EQ(ao(21), 5.0);
    // Writes reaching past the table store what fits.
    EXPECT_EQ(tcp({16, 0x27, 0x0F, 0, 2, 4, 0, 1, 0, 2}).size(), 12u);
    EXPECT_EQ(ao(9999), 1.0);
}

TEST_F(Slave, RequestsThatCannotBeUsedGetNoAnswer) {
    // All but the "bad crc" case carry a matching checksum, so they are refused for what they ask
    // and not for damage. The quantities lie just over the limits: 126 registers, 0x07D1 = 2001
    // bits to read, 124 registers and 0x07B1 = 1969 coils to write.
    struct Case {
        const char *what;
        Bytes request;
    } cases[] = {
        {"other slave", withCrc({2, 3, 0, 0, 0, 1})},
        {"broadcast", withCrc({0, 6, 0, 0, 0, 1})},
        {"bad crc", {1, 3, 0, 0, 0, 1, 0x84, 0x0B}},
        {"unknown function", withCrc({1, 7, 0, 0, 0, 1})},
        {"exception code", withCrc({1, 0x83, 0, 0, 0, 1})},
        {"FC5 past the table", withCrc({1, 5, 0x27, 0x10, 0xFF, 0})},
        {"FC6 past the table", withCrc({1, 6, 0xFF, 0xFF, 0, 1})},
        {"too many registers", withCrc({1, 3, 0, 0, 0, 126})},
        {"too many bits", withCrc({1, 2, 0, 0, 0x07, 0xD1})},
        {"FC16 short", withCrc({1, 16, 0, 0, 0, 2, 4, 0, 1})},
        {"FC16 byte count", withCrc({1, 16, 0, 0, 0, 2, 2, 0, 1, 0, 2})},
        {"FC16 quantity 0", withCrc({1, 16, 0, 0, 0, 0, 0, 0, 0})},
        {"FC16 too many", withCrc({1, 16, 0, 0, 0, 124, 248})},
        {"FC15 byte count", withCrc({1, 15, 0, 0, 0, 9, 1, 0xFF, 0})},
        {"FC15 too many", withCrc({1, 15, 0, 0, 0x07, 0xB1, 247})},
        {"read short", withCrc({1, 3, 0, 0})},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(rtu(c.request).empty()) << c.what;
    EXPECT_TRUE(tcp({3, 0, 0, 0, 1}, 2).empty());
    // Announces two data bytes but brings only one.
    EXPECT_TRUE(tcp({16, 0, 0, 0, 1, 2, 0}).empty());
    // Several of the refused writes aim at registers 0 and 1, so zeros here show that nothing was
    // stored before the refusal.
    EXPECT_EQ(ao(0), 0.0);
    EXPECT_EQ(ao(1), 0.0);
}

TEST_F(Slave, LargestReadsFitTheAnswer) {
    // 125 registers and 2000 bits both come to 250 data bytes; address, function, byte count and
    // two checksum bytes make the other 5.
    EXPECT_EQ(rtu(withCrc({1, 4, 0, 0, 0, 125})).size(), 5u + 250u);
    EXPECT_EQ(rtu(withCrc({1, 1, 0, 0, 0x07, 0xD0})).size(), 5u + 250u);
    // The read starts at 0x2700 = 9984, so just 16 of the 125 registers exist. The answer keeps
    // its full size, with 7 bytes of header, function and byte count before the data.
    EXPECT_EQ(tcp({3, 0x27, 0x00, 0, 125}).size(), 9u + 250u);
}

}  // namespace
