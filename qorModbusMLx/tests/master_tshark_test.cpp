// The Modbus master's requests of every block kind, decoded by Wireshark's dissectors.
#include "qorModbusMAPI.h"

#include "tshark_modbus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
int qorSetParamValueByName(const char *, const char *);
int qorAddBlock(const char *, int, int, const char *, int, int, int);
int qorAddTag(const char *, const char *, double, int);
int qorWriteTag(int, double);
}

namespace {

// One block and the fields tshark should print for its request. Expectations are strings because
// the decoded columns are compared as text; an empty values list marks a read.
struct Case {
    int kind;
    int count;
    std::vector<double> values;  // write kinds
    const char *fc;
    const char *quantity;
    const char *registers;  // FC16 register values as tshark lists them
};

const Case kCases[] = {
    {1, 10, {}, "1", "10", ""},         {2, 3, {}, "2", "3", ""},
    {3, 2, {}, "3", "2", ""},           {4, 125, {}, "4", "125", ""},
    {7, 2, {}, "4", "4", ""},           {18, 1, {}, "3", "2", ""},
    {5, 10, {1, 0, 0, 0, 0, 0, 0, 1, 1, 0}, "15", "10", ""},
    {6, 3, {1, -1, 300.7}, "16", "3", "1,65535,300"},
    {11, 1, {1.0}, "16", "2", "0,16256"},
    {14, 1, {-2}, "16", "2", "65535,65534"},
};

std::vector<tsharkmb::Frame> requests(bool tcp) {
    std::vector<tsharkmb::Frame> frames;
    for (const Case &c : kCases) {
        mm::resetForTest();
        qorSetParamValueByName("PhysicalLayer", tcp ? "TCP" : "RS232");
        qorSetParamValueByName("WriteByChange", "0");
        const int b = qorAddBlock("b", c.kind, 5, "127.0.0.1", 40, c.count, 10);
        for (int i = 0; i < c.count; ++i)
            qorAddTag("b", "b.t", 0.0, 40 + i);
        // Tag handles restart at 0 after the reset, so value i belongs to tag i.
        for (size_t i = 0; i < c.values.size(); ++i)
            qorWriteTag(static_cast<int>(i), c.values[i]);
        const int n = tcp ? mm::Gen_ReadFrameTCP(b) : mm::Gen_ReadFrameRS232(b);
        // The bytes are copied because the next case builds its request in the same _SendFrame.
        frames.push_back({true, std::vector<uint8_t>(mm::_SendFrame, mm::_SendFrame + n)});
    }
    return frames;
}

// Every request, decoded as RTU (with tshark's CRC check) or as TCP.
void check(bool tcp) {
    testkit::TempRoot root;
    const auto rows = tsharkmb::decode(root, requests(tcp), !tcp,
                                       {tcp ? "mbtcp.unit_id" : "mbrtu.unit_id", "modbus.func_code",
                                        "modbus.reference_num", "modbus.word_cnt", "modbus.bit_cnt",
                                        "modbus.regval_uint16", tcp ? "mbtcp.len" : "mbrtu.crc16.status",
                                        "_ws.expert.message"});
    // Rows and cases are paired by index, so a lost or extra row has to stop the check here.
    ASSERT_EQ(rows.size(), std::size(kCases));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Case &c = kCases[i];
        const auto &r = rows[i];
        EXPECT_EQ(r[0], "5") << c.kind;
        EXPECT_EQ(r[1], c.fc) << c.kind;
        EXPECT_EQ(r[2], "40") << c.kind;
        // Registers are counted in word_cnt and coils in bit_cnt, so the quantity appears in one
        // column or the other.
        EXPECT_TRUE(r[3] == c.quantity || r[4] == c.quantity) << c.kind << " " << r[3] << " " << r[4];
        EXPECT_EQ(r[5], c.registers) << c.kind;
        if (!tcp) {
            // Status 1 is Wireshark's value for a good checksum. Over TCP this column holds the
            // length instead.
            EXPECT_EQ(r[6], "1") << c.kind << ": CRC";
        }
        EXPECT_EQ(r[7], "") << c.kind;
    }
}

TEST(MasterFramesInWireshark, RtuRequestsOfEveryKind) { check(false); }
TEST(MasterFramesInWireshark, TcpRequestsOfEveryKind) { check(true); }

}  // namespace
