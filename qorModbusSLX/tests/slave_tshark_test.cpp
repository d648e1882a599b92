// The Modbus slave's answers to every function code, decoded by Wireshark's dissectors together
// with the requests they answer.
#include "qorModbusSAPI.h"

#include "modbus_testkit.h"
#include "tshark_modbus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mbtest::Bytes;

// One request without unit, header or checksum, so that the same case serves RTU and TCP.
struct Case {
    Bytes pdu;              // request
    const char *registers;  // register values of the answer as tshark lists them
};

// The register values come from what exchange() puts in the tables: -1 shows as 65535, -32768 as
// 32768, and 0x3F80 in input register 11 as 16256. Answers that carry bits or only confirm a write
// list no registers.
const Case kCases[] = {
    {{1, 0, 0, 0, 10}, ""},
    {{2, 0, 3, 0, 2}, ""},
    {{3, 0, 0, 0, 3}, "65535,32768,0"},
    {{4, 0, 10, 0, 2}, "0,16256"},
    {{5, 0, 4, 0xFF, 0}, ""},
    {{6, 0, 9, 0x80, 0}, "32768"},
    {{15, 0, 10, 0, 3, 1, 7}, ""},
    {{16, 0, 20, 0, 2, 4, 0xFF, 0xFE, 0, 5}, ""},
};

// Calls the answer functions directly, with no port or thread involved. The frames alternate
// between request and answer, and check() relies on that order to pair them.
std::vector<tsharkmb::Frame> exchange(bool tcp) {
    ms::resetForTest();
    ms::_ModbusAOtable[0].value = -1;
    ms::_ModbusAOtable[1].value = -32768;
    ms::_ModbusAItable[11].value = 0x3F80;
    ms::_ModbusDOtable[0].value = 1;
    ms::_ModbusDItable[4].value = 1;
    std::vector<tsharkmb::Frame> frames;
    uint16_t transaction = 1;
    for (const Case &c : kCases) {
        Bytes req;
        if (tcp) {
            // The length field counts the unit byte as well as the request, hence the 1 added to
            // its size.
            req = {0, static_cast<uint8_t>(transaction++), 0, 0, 0, static_cast<uint8_t>(c.pdu.size() + 1), 1};
            req.insert(req.end(), c.pdu.begin(), c.pdu.end());
        } else {
            req = {1};
            req.insert(req.end(), c.pdu.begin(), c.pdu.end());
            req = mbtest::withCrc(req);
        }
        uint8_t ans[ms::kAnswerBuffer];
        const int n = tcp ? ms::GenarateModbusTCPAnswer(req.data(), static_cast<int>(req.size()), ans)
                          : ms::GenarateModbusRTUAnswer(req.data(), static_cast<int>(req.size()), ans);
        frames.push_back({true, req});
        frames.push_back({false, Bytes(ans, ans + n)});
    }
    return frames;
}

void check(bool tcp) {
    testkit::TempRoot root;
    // The rows are read by position below: 0 is the unit, 1 the function, 2 the registers, 3 the
    // length or the checksum status, 4 the dissector's remarks.
    const auto rows = tsharkmb::decode(root, exchange(tcp), !tcp,
                                       {tcp ? "mbtcp.unit_id" : "mbrtu.unit_id", "modbus.func_code",
                                        "modbus.regval_uint16", tcp ? "mbtcp.len" : "mbrtu.crc16.status",
                                        "_ws.expert.message"});
    // Must hold before the loop, which takes two rows for each case without checking again.
    ASSERT_EQ(rows.size(), 2 * std::size(kCases));
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case &c = kCases[i];
        const auto &q = rows[2 * i];
        const auto &a = rows[2 * i + 1];
        const std::string fc = std::to_string(c.pdu[0]);
        EXPECT_EQ(a[0], "1") << fc;
        EXPECT_EQ(a[1], fc);
        if (c.pdu[0] != 6) {
            EXPECT_EQ(a[2], c.registers) << fc;
        } else {
            EXPECT_EQ(a[2], q[2]) << fc;  // the echo
        }
        if (!tcp) {
            // Wireshark reports 1 for a checksum it found correct.
            EXPECT_EQ(a[3], "1") << fc << ": CRC";
        }
        // An empty column means the dissector had nothing to object to, in the answer here and in
        // the request below.
        EXPECT_EQ(a[4], "") << fc;
        EXPECT_EQ(q[4], "") << fc;
    }
}

TEST(SlaveFramesInWireshark, RtuAnswersToEveryFunction) { check(false); }
TEST(SlaveFramesInWireshark, TcpAnswersToEveryFunction) { check(true); }

}  // namespace
