// The Modbus master library loaded as the kernel loads it (a copy per instance, dlopen, names
// bound from the plug-in header), polling libmodbus slaves over TCP on 127.0.0.1 and over RTU
// on a pseudo-terminal pair.
#include "libmodbus_peer.h"
#include "modbus_testkit.h"
#include "testkit.h"
#include "velmora/drv_plugin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

using namespace std::chrono_literals;

namespace {

// The master keeps its blocks, slaves and buffers in globals, so each test works on a library copy
// of its own through these function pointers.
struct MasterLib {
    void *handle = nullptr;
    qorSetParamValueByName_fn setParam = nullptr;
    mm_qorAddBlock_fn addBlock = nullptr;
    mm_qorAddTag_fn addTag = nullptr;
    qorInit_fn init = nullptr;
    qorDown_fn down = nullptr;
    qorReadTag_fn readTag = nullptr;
    qorWriteTag_fn writeTag = nullptr;

    // Loads the library from its own instance directory, so every load has its own globals.
    bool load(const testkit::TempRoot &root, const std::string &instance) {
        handle = mbtest::loadInstance(root, MM_LIBRARY, "drvlib/mmi" + instance, "libqorModbusMLx.so");
        if (!handle)
            return false;
        setParam = bind<qorSetParamValueByName_fn>("qorSetParamValueByName");
        addBlock = bind<mm_qorAddBlock_fn>("qorAddBlock");
        addTag = bind<mm_qorAddTag_fn>("qorAddTag");
        init = bind<qorInit_fn>("qorInit");
        down = bind<qorDown_fn>("qorDown");
        readTag = bind<qorReadTag_fn>("qorReadTag");
        writeTag = bind<qorWriteTag_fn>("qorWriteTag");
        // A single missing name makes the load fail, so the tests can call all the pointers
        // without checking them.
        return setParam && addBlock && addTag && init && down && readTag && writeTag;
    }
    template <typename F>
    F bind(const char *name) {
        return mbtest::bind<F>(handle, name);
    }
    ~MasterLib() {
        // Stays null when the load failed early, and then there is no master to stop.
        if (down)
            down();
    }
    double read(int h) {
        // A start value no test expects, so a read that stores nothing cannot pass for a real
        // value.
        double v = -12345;
        readTag(h, &v);
        return v;
    }
    // Compares exactly, which works because the expected values, such as 1.5 or -4.25, have exact
    // binary forms.
    bool waitValue(int h, double want, std::chrono::milliseconds t = 4s) {
        return testkit::waitFor([&] { return read(h) == want; }, t);
    }
    // A block and its tags at consecutive points; returns the first tag's handle.
    int block(const char *name, int kind, int start, int count, int slave = 1, const char *ip = "127.0.0.1") {
        if (addBlock(name, kind, slave, ip, start, count, 20) < 0)
            return -1;
        // Kinds 7 to 18 use two registers per value, so their tags lie 2 apart: 2 values from 30
        // have the addresses 30 and 32.
        const int step = (kind >= 7 && kind <= 18) ? 2 : 1;
        int first = -1;
        for (int i = 0; i < count; ++i) {
            const int h = addTag(name, (std::string(name) + ".v" + std::to_string(i)).c_str(), 0.0, start + step * i);
            if (i == 0)
                first = h;
        }
        // Tests reach the later points as first + 1 and so on, which relies on handles being given
        // out in sequence. An empty block returns -1.
        return first;
    }
};

struct Status {
    int online, send, rec;
};

// Adds the status block of a slave with its three tags at points 0 to 2. Tests that gate the
// polling add the Poll tag at point 3 themselves.
Status sysBlock(MasterLib &m, int slave = 1) {
    m.addBlock("sys", 100, slave, "127.0.0.1", 0, 3, 20);
    return {m.addTag("sys", "sys.online", 0.0, 0), m.addTag("sys", "sys.SendNum", 0.0, 1),
            m.addTag("sys", "sys.RecNum", 0.0, 2)};
}

// Splits the float's bit pattern into two registers: 1.5 is 0x3FC00000, stored as 0x0000, 0x3FC0
// with the low word first and the other way round without.
void setFloat(uint16_t *regs, float f, bool lowFirst) {
    uint32_t p;
    std::memcpy(&p, &f, 4);
    regs[0] = static_cast<uint16_t>(lowFirst ? p & 0xFFFF : p >> 16);
    regs[1] = static_cast<uint16_t>(lowFirst ? p >> 16 : p & 0xFFFF);
}

// How the raw slave spoils its answers.
enum class Spoil {
    None,
    Envelope,  // a wrong transaction identifier (TCP) or a wrong CRC (RTU)
    Address,   // another unit identifier (TCP) or slave address (RTU)
    Function,  // function code 3 in the answer to an FC4 read
};

// A slave of raw bytes that answers every FC4 read of one register with 0x0042, and can spoil
// its answers.
class RawSlave {
public:
    ~RawSlave() {
        // The thread looks at run_ after each poll timeout, and it is joined before the
        // descriptors it uses are closed.
        run_ = false;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        if (listen_ >= 0)
            close(listen_);
    }
    bool startTcp(int port) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 1) != 0)
            return false;
        thread_ = std::thread([this] {
            // Accepts a single connection and then serves only that one. A master that drops it
            // and connects again gets no answers from this slave.
            while (run_ && fd_ < 0) {
                pollfd p{listen_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0)
                    fd_ = accept(listen_, nullptr, nullptr);
            }
            serve(true);
        });
        return true;
    }
    bool startRtu(const std::string &device) {
        fd_ = open(device.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0)
            return false;
        termios t{};
        tcgetattr(fd_, &t);
        // Raw mode passes each byte through unchanged. In the default mode the terminal would echo
        // input, change some control characters and hold bytes back until a line end.
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
        thread_ = std::thread([this] { serve(false); });
        return true;
    }
    // Starts as Envelope, so a test that does not set it gets answers the master has to refuse
    // from the first request on.
    std::atomic<Spoil> spoil{Spoil::Envelope};
    std::atomic<bool> flood{false};  // sends bytes without pause between the answers (TCP)
    std::atomic<int> requests{0};
    std::vector<uint8_t> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    void serve(bool tcp) {
        uint8_t in[300];
        const std::vector<uint8_t> noise(4096, 0xEE);
        while (run_) {
            if (flood) {
                if (write(fd_, noise.data(), noise.size()) < 0)
                    return;
                usleep(200);  // still far faster than the master drains; spares the machine's cores
            }
            pollfd p{fd_, POLLIN, 0};
            // While flooding it does not wait for a request, so the noise goes on without a gap.
            if (poll(&p, 1, flood ? 0 : 20) <= 0)
                continue;
            const ssize_t n = read(fd_, in, sizeof in);
            if (n <= 0)
                return;
            {
                // Recorded before the length is looked at, so wake-up bytes, which get no answer,
                // appear in received() too.
                std::lock_guard<std::mutex> lock(mutex_);
                received_.insert(received_.end(), in, in + n);
            }
            // The shortest request served here is an RTU read of 8 bytes. A wake-up sequence of 3
            // bytes is not counted or answered.
            if (n < 8)
                continue;
            ++requests;
            std::vector<uint8_t> out;
            const Spoil how = spoil;
            const uint8_t fc = how == Spoil::Function ? 3 : 4;
            if (tcp && n >= 12) {
                // The answer repeats the request's transaction identifier, or that number plus one
                // when the envelope is to be wrong.
                const int tid = (in[0] << 8 | in[1]) + (how == Spoil::Envelope ? 1 : 0);
                const uint8_t unit = static_cast<uint8_t>(in[6] + (how == Spoil::Address ? 1 : 0));
                // The length 5 covers unit, function code, byte count and two data bytes.
                out = {static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid), 0, 0, 0, 5, unit, fc, 2, 0x00, 0x42};
            } else if (!tcp && n >= 8) {
                out = {static_cast<uint8_t>(in[0] + (how == Spoil::Address ? 1 : 0)), fc, 2, 0x00, 0x42};
                // The Modbus CRC over the address to the last data byte. It is computed after
                // address and function are spoiled, so those frames still have a valid CRC and
                // reach the master's later checks.
                uint16_t crc = 0xFFFF;
                for (uint8_t b : out) {
                    crc ^= b;
                    for (int i = 0; i < 8; ++i)
                        crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
                }
                // Flips one bit of the CRC's high byte; the rest of the frame stays right, so only
                // the CRC check can refuse it.
                if (how == Spoil::Envelope)
                    crc ^= 0x0100;
                // The CRC goes out low byte first, unlike the register values, which have their
                // high byte first.
                out.push_back(static_cast<uint8_t>(crc & 0xFF));
                out.push_back(static_cast<uint8_t>(crc >> 8));
            }
            if (!out.empty() && write(fd_, out.data(), out.size()) < 0)
                return;
        }
    }
    int listen_ = -1;
    int fd_ = -1;
    std::mutex mutex_;
    std::vector<uint8_t> received_;
    std::atomic<bool> run_{true};
    std::thread thread_;
};

// The master against the raw slave; on a serial line the master opens root/<tty> (VELMORA_ROOT
// is the temporary root until the test ends) and the raw slave the other end of the pty pair.
class MasterChecks : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    void startRtu(const std::string &tty) {
        pty = std::make_unique<mbtest::PtyPair>(root, tty, "peer");
        ASSERT_TRUE(pty->ready());
        ASSERT_TRUE(raw.startRtu(root / "peer"));
        ASSERT_TRUE(lib.load(root, "1"));
        // Has to be set before the test calls init(), because the master then opens its port below
        // this root.
        setenv("VELMORA_ROOT", root.path().c_str(), 1);
    }
    void startTcp() {
        const int port = testkit::freeTcpPort();
        ASSERT_TRUE(raw.startTcp(port));
        ASSERT_TRUE(lib.load(root, "1"));
        lib.setParam("PhysicalLayer", "TCP");
        lib.setParam("TCPPort", std::to_string(port).c_str());
    }
    // A whole answer of another slave address, then of another function code: each counts as
    // received (RecNum grows, online 1.0) and stores nothing; then the right answer is stored.
    void foreignAnswersCountAsReceived(const Status &st, int ai) {
        for (const Spoil how : {Spoil::Address, Spoil::Function}) {
            SCOPED_TRACE(how == Spoil::Address ? "another slave address" : "another function code");
            // Clearing the tag first makes the wait for 1.0 prove a new answer; the value left
            // from the round before would pass at once.
            lib.writeTag(st.online, 0.0);
            raw.spoil = how;
            const double rec = lib.read(st.rec);
            EXPECT_TRUE(lib.waitValue(st.online, 1.0));
            // One answer may still come from before the switch, so three more are awaited to be
            // sure that answers of the new sort were counted.
            EXPECT_TRUE(testkit::waitFor([&] { return lib.read(st.rec) >= rec + 3; }, 4s)) << lib.read(st.rec);
            // The tag still has its start value, so neither sort of foreign answer was decoded
            // into it.
            EXPECT_EQ(lib.read(ai), 0.0);
        }
        raw.spoil = Spoil::None;
        EXPECT_TRUE(lib.waitValue(ai, 0x42));
        EXPECT_TRUE(lib.waitValue(st.online, 1.0));
    }
    testkit::TempRoot root;
    std::unique_ptr<mbtest::PtyPair> pty;
    RawSlave raw;
    // Declared last and therefore destroyed first: the master is shut down while its slave and the
    // terminal pair still exist.
    MasterLib lib;
};

TEST_F(MasterChecks, TcpAnswerOfAnotherUnitOrFunctionIsReceivedButNotStored) {
    // Set before the master starts, so not even the first answer is a good one that would store
    // 0x42 and spoil the check for 0.0.
    raw.spoil = Spoil::Address;
    ASSERT_NO_FATAL_FAILURE(startTcp());
    const Status st = sysBlock(lib);
    const int ai = lib.block("ai", 4, 0, 1);
    ASSERT_EQ(lib.init(), 0);
    foreignAnswersCountAsReceived(st, ai);
}

TEST_F(MasterChecks, RtuAnswerOfAnotherSlaveOrFunctionIsReceivedButNotStored) {
    raw.spoil = Spoil::Address;
    ASSERT_NO_FATAL_FAILURE(startRtu("dev/ttyS2"));
    lib.setParam("PhysicalLayer", "RS232");
    // The port number counts from 1 and the device name from 0: 3 opens ttyS2.
    lib.setParam("COMPort", "3");
    const Status st = sysBlock(lib, 1);
    const int ai = lib.block("ai", 4, 0, 1);
    ASSERT_EQ(lib.init(), 0);
    foreignAnswersCountAsReceived(st, ai);
}

TEST_F(MasterChecks, AnswerOfAnotherTransactionIsNotTaken) {
    ASSERT_NO_FATAL_FAILURE(startTcp());
    const Status st = sysBlock(lib);
    const int ai = lib.block("ai", 4, 0, 1);
    ASSERT_EQ(lib.init(), 0);
    // Five requests are enough to show that answers are refused, and few enough to keep the
    // connection: the master drops it at the 11th failure in a row, and this slave accepts no
    // second one.
    ASSERT_TRUE(testkit::waitFor([&] { return raw.requests >= 5; }, 4s));
    EXPECT_EQ(lib.read(ai), 0.0);
    EXPECT_EQ(lib.read(st.online), 0.0);
    EXPECT_EQ(lib.read(st.rec), 0.0);
    raw.spoil = Spoil::None;
    EXPECT_TRUE(lib.waitValue(ai, 0x42));
    EXPECT_TRUE(lib.waitValue(st.online, 1.0));
}

// Bytes that never stop arriving must not hold the master before its next request.
TEST_F(MasterChecks, PeerThatNeverStopsSendingDoesNotHoldTheMaster) {
    raw.flood = true;
    ASSERT_NO_FATAL_FAILURE(startTcp());
    sysBlock(lib);
    lib.block("ai", 4, 0, 1);
    ASSERT_EQ(lib.init(), 0);
    // The second request is the proof, because the noise from the time after the first has to be
    // drained before it can go out.
    EXPECT_TRUE(testkit::waitFor([&] { return raw.requests >= 2; }, 15s)) << raw.requests;
}

TEST_F(MasterChecks, AnswerWithABadCrcIsNotTaken) {
    ASSERT_NO_FATAL_FAILURE(startRtu("dev/ttyS0"));
    lib.setParam("PhysicalLayer", "RS232");
    lib.setParam("COMPort", "1");
    const Status st = sysBlock(lib, 1);
    const int ai = lib.block("ai", 4, 0, 1);
    ASSERT_EQ(lib.init(), 0);
    ASSERT_TRUE(testkit::waitFor([&] { return raw.requests >= 5; }, 4s));
    // Five answers with the right slave, function and length have come by now, so only the CRC
    // keeps the value out of the tag.
    EXPECT_EQ(lib.read(ai), 0.0);
    EXPECT_EQ(lib.read(st.rec), 0.0);
    raw.spoil = Spoil::None;
    EXPECT_TRUE(lib.waitValue(ai, 0x42));
    EXPECT_TRUE(lib.waitValue(st.online, 1.0));
}

TEST_F(MasterChecks, PollRequestWakesTheSlaveBeforeTheFirstRequest) {
    raw.spoil = Spoil::None;
    ASSERT_NO_FATAL_FAILURE(startRtu("dev/ttyS1"));
    lib.setParam("COMPort", "2");
    lib.setParam("ContPoll", "0");
    lib.setParam("WakeUpString", "255,0,255");
    const Status st = sysBlock(lib, 1);
    const int poll = lib.addTag("sys", "sys.Poll", 0.0, 3);
    const int ai = lib.block("ai", 4, 0, 1);
    // Preset to 1 so that the wait for 0 below shows the master clearing the tag and not just its
    // start value.
    lib.writeTag(st.online, 1.0);
    ASSERT_EQ(lib.init(), 0);
    EXPECT_TRUE(lib.waitValue(st.online, 0.0));  // held at 0 while the logic does not ask
    std::this_thread::sleep_for(300ms);
    // With Poll at 0 neither a request nor a wake-up may have reached the line.
    EXPECT_TRUE(raw.received().empty());
    lib.writeTag(poll, 1.0);
    EXPECT_TRUE(lib.waitValue(ai, 0x42));
    const std::vector<uint8_t> got = raw.received();
    // The 3 wake-up bytes come four times, which makes 12, followed by the request without its
    // CRC: slave 1, function 4, address 0, quantity 1.
    const std::vector<uint8_t> want = {0xFF, 0, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0, 0xFF, 1, 4, 0, 0, 0, 1};
    // Has to be an assertion that ends the test, since the next line would otherwise step past the
    // end of a shorter vector.
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + static_cast<long>(want.size())), want);
}

class MasterTcp : public ::testing::Test {
protected:
    void SetUp() override {
        port = testkit::freeTcpPort();
        ASSERT_TRUE(slave.startTcp(port));
        ASSERT_TRUE(lib.load(root, "1"));
        lib.setParam("PhysicalLayer", "TCP");
        lib.setParam("TCPPort", std::to_string(port).c_str());
    }
    testkit::TempRoot root;
    peer::Slave slave;
    // Comes after slave, so it is destroyed first and the master stops before the slave it polls.
    MasterLib lib;
    int port = 0;
};

TEST_F(MasterTcp, EveryReadKindArrivesInItsTags) {
    // The map is filled before the master starts, so the first answers already carry the expected
    // values.
    slave.with([](modbus_mapping_t *m) {
        m->tab_bits[0] = 1;
        m->tab_bits[2] = 1;
        m->tab_input_bits[6] = 1;
        m->tab_registers[0] = 0xFFFF;
        m->tab_registers[1] = 7;
        m->tab_input_registers[0] = 65000;
        setFloat(&m->tab_input_registers[10], 1.5f, true);
        m->tab_input_registers[20] = 0xFFFF;  // SLI -2, high word first
        m->tab_input_registers[21] = 0xFFFE;
        setFloat(&m->tab_registers[30], -4.25f, false);
        // With the low word first the value is 1 + 2 * 65536 = 131073. In the other order it would
        // be 65538, so a mixed-up word order shows.
        m->tab_input_registers[40] = 1;  // LI 131073, low word first
        m->tab_input_registers[41] = 2;
    });
    const Status st = sysBlock(lib);
    const int coils = lib.block("coils", 1, 0, 3);
    // Covers the addresses 5 and 6; only input 6 is set, so the second tag has to become 1 and the
    // first stay 0.
    const int inputs = lib.block("inputs", 2, 5, 2);
    const int hold = lib.block("hold", 3, 0, 2);
    const int inreg = lib.block("inreg", 4, 0, 1);
    const int fi = lib.block("fi", 7, 10, 1);
    const int sli = lib.block("sli", 10, 20, 1);
    const int sfos = lib.block("sfos", 17, 30, 1);
    const int li = lib.block("li", 8, 40, 1);
    ASSERT_EQ(lib.init(), 0);

    EXPECT_TRUE(lib.waitValue(st.online, 1.0));
    EXPECT_TRUE(lib.waitValue(coils, 1.0));
    EXPECT_EQ(lib.read(coils + 1), 0.0);
    EXPECT_EQ(lib.read(coils + 2), 1.0);
    // Waits for the second point, since the first is expected to be 0 and would match before any
    // answer came.
    EXPECT_TRUE(lib.waitValue(inputs + 1, 1.0));
    EXPECT_EQ(lib.read(inputs), 0.0);
    // 0xFFFF has to arrive as 65535 and not as -1: single registers are read as unsigned.
    EXPECT_TRUE(lib.waitValue(hold, 65535.0));
    EXPECT_EQ(lib.read(hold + 1), 7.0);
    EXPECT_TRUE(lib.waitValue(inreg, 65000.0));
    EXPECT_TRUE(lib.waitValue(fi, 1.5));
    EXPECT_TRUE(lib.waitValue(sli, -2.0));
    EXPECT_TRUE(lib.waitValue(sfos, -4.25));
    EXPECT_TRUE(lib.waitValue(li, 131073.0));
    EXPECT_TRUE(testkit::waitFor([&] { return lib.read(st.rec) >= 3.0; }, 3s));
    EXPECT_GE(lib.read(st.send), lib.read(st.rec));
}

TEST_F(MasterTcp, OutputsAreWrittenOnceAndAgainOnChange) {
    const int ao = lib.block("ao", 6, 100, 2);
    const int fo = lib.block("fo", 11, 110, 1);
    const int dout = lib.block("do", 5, 50, 3);
    // The four values cover a negative number (0xFFFF), a fraction that is cut off (300), a float
    // with the low word first (0x0000, 0x3F80) and a single set bit.
    lib.writeTag(ao, -1.0);
    lib.writeTag(ao + 1, 300.7);
    lib.writeTag(fo, 1.0);
    lib.writeTag(dout + 2, 1.0);
    ASSERT_EQ(lib.init(), 0);
    EXPECT_TRUE(testkit::waitFor([&] { return slave.holding(100) == 0xFFFF && slave.holding(101) == 300; }, 4s));
    // Register 110 is 0 from the start, so it is 0x3F80 in register 111 that shows the write.
    EXPECT_TRUE(testkit::waitFor([&] { return slave.holding(110) == 0x0000 && slave.holding(111) == 0x3F80; }, 4s));
    EXPECT_TRUE(testkit::waitFor([&] { return slave.coil(52) == 1; }, 4s));
    EXPECT_EQ(slave.coil(50), 0);

    // Unchanged outputs are not sent again: a register changed at the slave stays changed.
    slave.with([](modbus_mapping_t *m) { m->tab_registers[100] = 5; });
    // A pass that sends nothing sleeps about 20 ms, so 300 ms hold several passes in which a
    // repeated write would overwrite the 5.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(slave.holding(100), 5);
    lib.writeTag(ao, 9.0);
    EXPECT_TRUE(testkit::waitFor([&] { return slave.holding(100) == 9; }, 4s));
}

// Write blocks whose tags are all 0 at start send nothing when the connection is made: the
// slave's coils and registers keep their values until the logic changes a tag.
TEST_F(MasterTcp, WriteBlocksOfZerosLeaveTheSlaveAloneUntilTheyChange) {
    // Values other than 0, so that a write of the tags' zeros would be seen.
    slave.with([](modbus_mapping_t *m) {
        m->tab_bits[50] = 1;
        m->tab_bits[51] = 1;
        m->tab_registers[100] = 1234;
        m->tab_registers[101] = 4321;
        m->tab_input_registers[0] = 5;
    });
    const Status st = sysBlock(lib);
    const int dout = lib.block("do", 5, 50, 2);
    const int ao = lib.block("ao", 6, 100, 2);
    const int ai = lib.block("ai", 4, 0, 1);
    ASSERT_EQ(lib.init(), 0);
    ASSERT_TRUE(lib.waitValue(ai, 5.0));
    // The read block proves that the master is polling; without it, untouched registers could also
    // mean that it never ran.
    ASSERT_TRUE(testkit::waitFor([&] { return lib.read(st.rec) >= 10.0; }, 6s)) << "ten answers: many passes";
    EXPECT_EQ(slave.coil(50), 1);
    EXPECT_EQ(slave.coil(51), 1);
    EXPECT_EQ(slave.holding(100), 1234);
    EXPECT_EQ(slave.holding(101), 4321);

    lib.writeTag(dout + 1, 1.0);
    lib.writeTag(ao, 7.0);
    // A change to one tag sends its whole block. Coil 50 turns 0 because coil 51 was changed, and
    // register 101 turns 0 along with the 7 in register 100.
    EXPECT_TRUE(testkit::waitFor([&] { return slave.coil(50) == 0 && slave.holding(100) == 7; }, 4s));
    EXPECT_EQ(slave.coil(51), 1);
    EXPECT_EQ(slave.holding(101), 0);
}

TEST_F(MasterTcp, SlaveFaultsDropTheOnlineFlagAndTheMasterComesBack) {
    const Status st = sysBlock(lib);
    const int ai = lib.block("ai", 4, 0, 1);
    slave.with([](modbus_mapping_t *m) { m->tab_input_registers[0] = 11; });
    ASSERT_EQ(lib.init(), 0);
    ASSERT_TRUE(lib.waitValue(ai, 11.0));
    ASSERT_TRUE(lib.waitValue(st.online, 1.0));

    // Exception answers count as failures and store nothing.
    slave.setFault(peer::Fault::Exception);
    // Changed only after the fault is on. In the other order a good answer could still deliver 12,
    // and the check that the tag keeps 11 would fail.
    slave.with([](modbus_mapping_t *m) { m->tab_input_registers[0] = 12; });
    // The tag drops at the 11th failure in a row, not at the first, so this takes a number of
    // requests.
    EXPECT_TRUE(lib.waitValue(st.online, 0.0, 5s));
    EXPECT_EQ(lib.read(ai), 11.0);
    slave.setFault(peer::Fault::None);
    EXPECT_TRUE(lib.waitValue(ai, 12.0, 5s));
    EXPECT_TRUE(lib.waitValue(st.online, 1.0));

    // The slave goes away and comes back on the same port: the master reconnects.
    slave.stop();
    // The closed connection shows up as failed sends or missing answers, and either count ends in
    // dropConnection, which clears the tag.
    EXPECT_TRUE(lib.waitValue(st.online, 0.0, 6s));
    ASSERT_TRUE(slave.startTcp(port));
    // A value not used before, so the tag can only get it through the new connection.
    slave.with([](modbus_mapping_t *m) { m->tab_input_registers[0] = 13; });
    // The longer limit leaves room for failed connection attempts and for the one-second pause
    // after a successful one.
    EXPECT_TRUE(lib.waitValue(ai, 13.0, 8s));
    EXPECT_TRUE(lib.waitValue(st.online, 1.0));
}

TEST_F(MasterTcp, PollTagGatesTheSlave) {
    lib.setParam("ContPoll", "0");
    const Status st = sysBlock(lib);
    const int poll = lib.addTag("sys", "sys.Poll", 0.0, 3);
    const int ai = lib.block("ai", 4, 0, 1);
    slave.with([](modbus_mapping_t *m) { m->tab_input_registers[0] = 21; });
    ASSERT_EQ(lib.init(), 0);
    std::this_thread::sleep_for(1500ms);  // past the connect pause
    // The master pauses one second after connecting. A check inside that pause would find no
    // requests even if the Poll tag had no effect.
    EXPECT_EQ(slave.requests(), 0);
    EXPECT_EQ(lib.read(ai), 0.0);
    EXPECT_EQ(lib.read(st.online), 0.0);
    lib.writeTag(poll, 1.0);
    EXPECT_TRUE(lib.waitValue(ai, 21.0));
    EXPECT_TRUE(lib.waitValue(st.online, 1.0));
}

// RTU over a pseudo-terminal pair: socat joins two ptys, the master opens one as "/dev/ttyS4"
// below the temporary root, the libmodbus slave the other.
class MasterRtu : public ::testing::Test {
protected:
    void SetUp() override {
        pty = std::make_unique<mbtest::PtyPair>(root, "dev/ttyS4", "peer");
        ASSERT_TRUE(pty->ready());
        // The slave answers only to address 3, so the blocks for it have to name 3 and not the
        // helper's default of 1.
        ASSERT_TRUE(slave.startRtu(root / "peer", 3));
        setenv("VELMORA_ROOT", root.path().c_str(), 1);
        ASSERT_TRUE(lib.load(root, "1"));
        lib.setParam("PhysicalLayer", "RS485");
        // Number 5 stands for ttyS4, the name the terminal pair was given above.
        lib.setParam("COMPort", "5");
        lib.setParam("BaudRate", "9600");
    }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    testkit::TempRoot root;
    std::unique_ptr<mbtest::PtyPair> pty;
    peer::Slave slave;
    MasterLib lib;
};

TEST_F(MasterRtu, ReadsAndWritesOverTheSerialLine) {
    const Status st = sysBlock(lib, 3);
    const int ai = lib.block("ai", 4, 2, 2, 3);
    const int sfi = lib.block("sfi", 9, 10, 1, 3);
    const int ao = lib.block("ao", 6, 40, 1, 3);
    // Each of its requests fails, so the master has to resend once, move on and still serve slave
    // 3 on the same line.
    const int other = lib.block("other", 4, 0, 1, 9);  // nobody answers slave 9
    slave.with([](modbus_mapping_t *m) {
        m->tab_input_registers[2] = 100;
        m->tab_input_registers[3] = 200;
        setFloat(&m->tab_input_registers[10], 2.5f, false);
    });
    lib.writeTag(ao, -300.0);
    ASSERT_EQ(lib.init(), 0);
    EXPECT_TRUE(lib.waitValue(ai, 100.0));
    EXPECT_EQ(lib.read(ai + 1), 200.0);
    EXPECT_TRUE(lib.waitValue(sfi, 2.5));
    EXPECT_TRUE(lib.waitValue(st.online, 1.0));
    // -300 as 16 bits is 65536 - 300 = 65236, which is 0xFED4.
    EXPECT_TRUE(testkit::waitFor([&] { return slave.holding(40) == 0xFED4; }, 4s));
    EXPECT_EQ(lib.read(other), 0.0);
}

}  // namespace
