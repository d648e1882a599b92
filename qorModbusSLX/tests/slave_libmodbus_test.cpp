// The Modbus slave's thread served to libmodbus masters over TCP on 127.0.0.1 and over RTU on a
// pseudo-terminal pair, with raw TCP requests split and joined, and the idle time-out driven by
// the test clock.
#include "qorModbusSAPI.h"

#include "modbus_testkit.h"
#include "test_clock.h"
#include "testkit.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
int qorSetParamValueByName(const char *, const char *);
int qorAddTag(const char *, int, double, int);
int qorReadTag(int, int, double *);
int qorWriteTag(int, int, double);
int qorInit(void);
int qorDown(void);
}

using namespace std::chrono_literals;

namespace {

double readTag(int type, int address) {
    // The start value shows whether qorReadTag stored anything: an address it cannot serve leaves
    // -12345 in place.
    double v = -12345;
    qorReadTag(type, address, &v);
    return v;
}

// Joins two registers into the bit pattern of a float. 1.0f is 0x3F800000, so it arrives as
// 0x0000, 0x3F80 with the low word first and as 0x3F80, 0x0000 with the high word first. memcpy
// moves the bits without converting the number.
float floatOf(uint16_t first, uint16_t second, bool lowFirst) {
    const uint32_t p = lowFirst ? (uint32_t{second} << 16 | first) : (uint32_t{first} << 16 | second);
    float f;
    std::memcpy(&f, &p, 4);
    return f;
}

// Runs the slave inside the test process, so a test can look at the same value from both sides:
// through libmodbus as a master and through qorReadTag and qorWriteTag as the logic. Tests add
// their tags first and then call start(), or qorInit() alone when they connect in their own way.
class SlaveTcp : public ::testing::Test {
protected:
    void SetUp() override {
        // The slave's settings and tables are global to the process, so what an earlier test left
        // has to go before the new parameters are set.
        ms::resetForTest();
        port = testkit::freeTcpPort();
        qorSetParamValueByName("PhysicalLayer", "TCP");
        qorSetParamValueByName("TCPPort", std::to_string(port).c_str());
        qorSetParamValueByName("PhysicalLayerScanTime", "5");
        qorSetParamValueByName("TimeOut", "20");
    }
    void TearDown() override {
        // ctx stays null in a test that uses only a raw socket or fails before connecting.
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        qorDown();
    }
    void start() {
        ASSERT_EQ(qorInit(), 0);
        ctx = modbus_new_tcp("127.0.0.1", port);
        ASSERT_NE(ctx, nullptr);
        modbus_set_slave(ctx, 1);
        // The slave opens its port on its own thread, so the first attempts may be refused after
        // qorInit() has returned.
        ASSERT_TRUE(testkit::waitFor([&] { return modbus_connect(ctx) == 0; }, 3s));
    }
    // Connects a plain socket for tests that choose the bytes and their grouping themselves. Gives
    // -1 if no connection comes about within 3 s; otherwise the caller closes the socket.
    int raw() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = testkit::waitFor([&] { return connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0; }, 3s);
        return ok ? s : -1;
    }
    // Reads what arrives within the time.
    static std::vector<uint8_t> receive(int s, size_t want, std::chrono::milliseconds t = 2s) {
        std::vector<uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + t;
        // Ends as soon as the wanted count is there. The result is shorter when the time runs out
        // or the peer closes, and can be longer when more bytes arrive in the same recv, so
        // comparing the whole vector also shows surplus bytes.
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{s, POLLIN, 0};
            // Short waits let the loop look at its deadline again every 20 ms even if nothing
            // arrives.
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[512];
            const ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    int port = 0;
    modbus_t *ctx = nullptr;
};

TEST_F(SlaveTcp, EveryTypeCodeReadsAsTheMasterExpects) {
    // The odd type codes used here land in the tables a master can only read: code 1 in the input
    // bits, the others in the input registers. Codes 5, 7 and 9 put the low word first, codes 11,
    // 13 and 15 the high word. The two-register tags are spaced by two so that they do not
    // overlap.
    qorAddTag("di", 1, 1.0, 3);
    qorAddTag("ai", 3, -1.0, 0);
    qorAddTag("fi", 5, 1.0, 10);
    qorAddTag("inti", 7, -2.0, 12);
    // 131073 is 0x00020001: its words are 2 and 1, so a swapped order cannot go unnoticed.
    qorAddTag("uinti", 9, 131073, 14);
    qorAddTag("sfi", 11, -4.5, 16);
    qorAddTag("sinti", 13, -3.0, 18);
    qorAddTag("suinti", 15, 131073, 20);
    start();
    uint8_t bits[5] = {};
    ASSERT_EQ(modbus_read_input_bits(ctx, 0, 5, bits), 5);
    EXPECT_EQ(bits[3], 1);
    EXPECT_EQ(bits[2], 0);
    uint16_t r[22] = {};
    ASSERT_EQ(modbus_read_input_registers(ctx, 0, 22, r), 22);
    // -1 goes out as its 16-bit two's complement.
    EXPECT_EQ(r[0], 0xFFFF);
    EXPECT_EQ(floatOf(r[10], r[11], true), 1.0f);
    EXPECT_EQ(r[10], 0x0000);
    EXPECT_EQ(r[11], 0x3F80);
    EXPECT_EQ(static_cast<int32_t>(uint32_t{r[13]} << 16 | r[12]), -2);
    EXPECT_EQ(r[14], 1);
    EXPECT_EQ(r[15], 2);
    EXPECT_EQ(floatOf(r[16], r[17], false), -4.5f);
    EXPECT_EQ(static_cast<int32_t>(uint32_t{r[18]} << 16 | r[19]), -3);
    EXPECT_EQ(r[20], 2);
    EXPECT_EQ(r[21], 1);
    // The logic changes a value; the next read shows it.
    qorWriteTag(5, 10, 2.0);
    ASSERT_EQ(modbus_read_input_registers(ctx, 10, 2, r), 2);
    EXPECT_EQ(floatOf(r[0], r[1], true), 2.0f);
    // Address 0 of type 17 reads 1 while a master is being served; the time-out tests watch it
    // fall to 0.
    EXPECT_EQ(readTag(17, 0), 1.0);
}

TEST_F(SlaveTcp, WritesOfTheMasterReachTheKernelsTags) {
    qorAddTag("do", 2, 0.0, 5);
    qorAddTag("ao", 4, 0.0, 0);
    qorAddTag("fo", 6, 0.0, 10);
    qorAddTag("into", 8, 0.0, 12);
    qorAddTag("uinto", 10, 0.0, 14);
    qorAddTag("sfo", 12, 0.0, 16);
    start();
    ASSERT_EQ(modbus_write_bit(ctx, 5, 1), 1);
    EXPECT_EQ(readTag(2, 5), 1.0);
    const uint8_t coils[3] = {1, 0, 1};
    // Coils 20 to 22 have no tag. They are stored and read all the same, because the access goes
    // by type and address, not by the list of tags.
    ASSERT_EQ(modbus_write_bits(ctx, 20, 3, coils), 3);
    // Each coil becomes one decimal digit, so a single comparison checks all three: 1 + 0 * 10 + 1
    // * 100 = 101.
    EXPECT_EQ(readTag(2, 20) + readTag(2, 21) * 10 + readTag(2, 22) * 100, 101.0);
    ASSERT_EQ(modbus_write_register(ctx, 0, 0x8000), 1);
    // A single register is taken as signed, so 0x8000 becomes -32768 and not 32768.
    EXPECT_EQ(readTag(4, 0), -32768.0);
    // One write fills four tags of two registers each, from address 10. 0x0000, 0x3F80 is 1.0 with
    // the low word first; 0xC0A0, 0x0000 is -5.0 with the high word first. The two pairs of 0xFFFF
    // between them have the same bits but read as -1 signed and as 4294967295 unsigned.
    const uint16_t regs[8] = {0x0000, 0x3F80, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xC0A0, 0x0000};
    ASSERT_EQ(modbus_write_registers(ctx, 10, 8, regs), 8);
    EXPECT_EQ(readTag(6, 10), 1.0);
    EXPECT_EQ(readTag(8, 12), -1.0);
    EXPECT_EQ(readTag(10, 14), 4294967295.0);
    EXPECT_EQ(readTag(12, 16), -5.0);
    uint16_t back[2];
    ASSERT_EQ(modbus_read_registers(ctx, 12, 2, back), 2);
    EXPECT_EQ(back[0], 0xFFFF);
}

TEST_F(SlaveTcp, SplitAndJoinedRequestsAreAnsweredInOrder) {
    qorAddTag("ai", 3, 7.0, 0);
    qorAddTag("ai", 3, 8.0, 1);
    // start() is not used here because it would connect a libmodbus master, and the raw socket is
    // to be the master in this test.
    ASSERT_EQ(qorInit(), 0);
    const int s = raw();
    ASSERT_GE(s, 0);
    // Transaction 1, protocol 0, length 6, unit 1, then function 4 for one register from address
    // 0. The length counts the bytes after itself: the unit and five bytes of request.
    const uint8_t req1[] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
    const uint8_t req2[] = {0, 2, 0, 0, 0, 6, 1, 4, 0, 1, 0, 1};
    // Five bytes end between the two bytes of the length field, so the slave cannot yet know how
    // long the request is. The pause spans several passes of 5 ms, which makes it meet the
    // incomplete header and keep it.
    send(s, req1, 5, 0);
    std::this_thread::sleep_for(40ms);
    send(s, req1 + 5, 7, 0);
    // The answer repeats the transaction number; its length 5 is unit, function, byte count and
    // the two bytes of the value 7.
    std::vector<uint8_t> want1 = {0, 1, 0, 0, 0, 5, 1, 4, 2, 0, 7};
    EXPECT_EQ(receive(s, 11), want1);
    uint8_t both[24];
    std::memcpy(both, req1, 12);
    std::memcpy(both + 12, req2, 12);
    // Both requests go out in one send, so the slave has to find where the first ends and answer
    // each, the earlier one first.
    send(s, both, 24, 0);
    std::vector<uint8_t> want = want1;
    const std::vector<uint8_t> want2 = {0, 2, 0, 0, 0, 5, 1, 4, 2, 0, 8};
    want.insert(want.end(), want2.begin(), want2.end());
    EXPECT_EQ(receive(s, 22), want);
    // Garbage, an oversized read and a request for another unit get nothing; the next good one
    // is answered.
    const uint8_t junk[] = {0, 3, 0, 7, 0, 6, 1, 4, 0, 0, 0, 1};
    send(s, junk, sizeof junk, 0);
    // 200 registers are more than the 125 one read may ask for; their 400 bytes would not fit the
    // one-byte count of the answer.
    const uint8_t big[] = {0, 4, 0, 0, 0, 6, 1, 3, 0, 0, 0, 200};
    send(s, big, sizeof big, 0);
    const uint8_t other[] = {0, 5, 0, 0, 0, 6, 9, 4, 0, 0, 0, 1};
    send(s, other, sizeof other, 0);
    // One wait of 200 ms covers all three requests, so an answer to any of them would be seen
    // here.
    EXPECT_TRUE(receive(s, 1, 200ms).empty());
    send(s, req2, 12, 0);
    EXPECT_EQ(receive(s, 11), want2);
    close(s);
}

TEST_F(SlaveTcp, IdleMasterIsDroppedAfterTheTimeOutAndANewOneServed) {
    qorSetParamValueByName("TimeOut", "5");
    qorAddTag("ai", 3, 3.0, 0);
    start();
    uint16_t r;
    ASSERT_EQ(modbus_read_input_registers(ctx, 0, 1, &r), 1);
    EXPECT_TRUE(testkit::waitFor([] { return readTag(17, 0) == 1.0; }, 2s));
    // The time-out follows the test clock: moving it by 6 s passes the limit of 5 s without
    // waiting in real time.
    testclock::seconds += 6;
    EXPECT_TRUE(testkit::waitFor([] { return readTag(17, 0) == 0.0; }, 2s));
    EXPECT_EQ(modbus_read_input_registers(ctx, 0, 1, &r), -1);  // the connection was closed
    modbus_close(ctx);
    ASSERT_TRUE(testkit::waitFor([&] { return modbus_connect(ctx) == 0; }, 3s));
    EXPECT_TRUE(testkit::waitFor([&] { return modbus_read_input_registers(ctx, 0, 1, &r) == 1; }, 3s));
    // The value outlives the dropped connection, as the tables do not belong to a master.
    EXPECT_EQ(r, 3);
    EXPECT_TRUE(testkit::waitFor([] { return readTag(17, 0) == 1.0; }, 2s));
}

TEST_F(SlaveTcp, BusyPortIsTriedAgainUntilItIsFree) {
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Holding the port with a listening socket makes the slave's own attempts to open it fail.
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    qorAddTag("ai", 3, 4.0, 0);
    // A busy port is no error of qorInit(): it returns 0 and the opening is tried again later.
    ASSERT_EQ(qorInit(), 0);
    std::this_thread::sleep_for(100ms);
    close(blocker);
    ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 1);
    uint16_t r = 0;
    EXPECT_TRUE(testkit::waitFor(
        [&] {
            // Connecting and reading are repeated as one step. After a failed read the connection
            // is closed, so the next attempt begins with a fresh one.
            if (modbus_connect(ctx) != 0)
                return false;
            if (modbus_read_input_registers(ctx, 0, 1, &r) == 1)
                return true;
            modbus_close(ctx);
            return false;
        },
        3s));
    EXPECT_EQ(r, 4);
}

// RTU: socat joins two ptys; the slave opens one as "/dev/ttyS4" below the temporary root, a
// libmodbus master the other.
class SlaveRtu : public ::testing::Test {
protected:
    void SetUp() override {
        ms::resetForTest();
        pty = std::make_unique<mbtest::PtyPair>(root, "dev/ttyS4", "peer");
        ASSERT_TRUE(pty->ready());
        // Has to be set before qorInit(), as it makes the slave look for its serial device below
        // the temporary root.
        setenv("VELMORA_ROOT", root.path().c_str(), 1);
        qorSetParamValueByName("PhysicalLayer", "RS485");
        // COMPort counts from 1 and the device names from 0, so "5" opens ttyS4.
        qorSetParamValueByName("COMPort", "5");
        qorSetParamValueByName("BaudRate", "19200");
        qorSetParamValueByName("SlaveAddress", "7");
        qorSetParamValueByName("PhysicalLayerScanTime", "5");
        qorSetParamValueByName("TimeOut", "5");
    }
    void TearDown() override {
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        qorDown();
        // The environment belongs to the whole process, so the root must not stay set for later
        // tests.
        unsetenv("VELMORA_ROOT");
    }
    void start() {
        ASSERT_EQ(qorInit(), 0);
        ctx = modbus_new_rtu((root / "peer").c_str(), 19200, 'N', 8, 1);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(modbus_connect(ctx), 0);
        modbus_set_slave(ctx, 7);
        // 300000 microseconds: a request that gets no answer fails after 0.3 s, which leaves room
        // for several tries within the 3 s waits.
        modbus_set_response_timeout(ctx, 0, 300000);
    }
    // Declared before pty so that it is destroyed after it: the terminal pair ends while its
    // directory still exists.
    testkit::TempRoot root;
    std::unique_ptr<mbtest::PtyPair> pty;
    modbus_t *ctx = nullptr;
};

TEST_F(SlaveRtu, ReadsWritesAddressAndTimeOut) {
    qorAddTag("sfi", 11, 1.0, 4);
    qorAddTag("ao", 4, 0.0, 3);
    start();
    uint16_t r[2] = {};
    ASSERT_TRUE(testkit::waitFor([&] { return modbus_read_input_registers(ctx, 4, 2, r) == 2; }, 3s));
    EXPECT_EQ(r[0], 0x3F80);
    EXPECT_EQ(r[1], 0x0000);
    EXPECT_EQ(readTag(17, 0), 1.0);
    ASSERT_EQ(modbus_write_register(ctx, 3, 1234), 1);
    EXPECT_EQ(readTag(4, 3), 1234.0);

    // The slave is set to address 7, so a request for 8 stays unanswered and the read ends by
    // libmodbus's own time-out.
    modbus_set_slave(ctx, 8);
    EXPECT_EQ(modbus_read_input_registers(ctx, 4, 2, r), -1);
    testclock::seconds += 6;
    EXPECT_TRUE(testkit::waitFor([] { return readTag(17, 0) == 0.0; }, 2s));
    modbus_set_slave(ctx, 7);
    // Over the serial line no new connection is needed: the next request for address 7 is enough
    // to bring the state back to 1.
    EXPECT_TRUE(testkit::waitFor([&] { return modbus_read_input_registers(ctx, 4, 1, r) == 1; }, 3s));
    EXPECT_EQ(readTag(17, 0), 1.0);
}

}  // namespace
