// Our Modbus master polling our Modbus slave, each library run by drvhost as the kernel runs it:
// over TCP on 127.0.0.1 and over RTU on a pseudo-terminal pair. Inputs of the slave's logic
// reach the master's tags; the master's outputs reach the slave's logic.
#include "modbus_testkit.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Runs one scenario once for each physical layer: a slave and a master process start from
// generated scripts, exchange values, and are judged by the text they print. Each Line supplies
// the layer's parameters for both sides, and its name also selects the pseudo-terminal setup. The
// tags and the expected output are the same for both layers.
struct Line {
    const char *name;
    const char *slaveParams;   // physical layer of the slave
    const char *masterParams;  // physical layer of the master
};

class ModbusPair : public ::testing::TestWithParam<Line> {};

// Searching resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would find a match forever.
std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

TEST_P(ModbusPair, ValuesTravelBothWays) {
    testkit::TempRoot root;
    testkit::makeDirs(root / "dev");
    // Declared before the processes, so it is destroyed after them and the terminal pair outlasts
    // both.
    std::unique_ptr<mbtest::PtyPair> pty;
    const std::string port = std::to_string(testkit::freeTcpPort());
    if (std::string(GetParam().name) == "Rtu") {
        // COMPort is stored as an index one lower: the slave's COMPort 2 becomes 1 and matches
        // ttyS1, and the master's 3 goes with ttyS2.
        pty = std::make_unique<mbtest::PtyPair>(root, "dev/ttyS1", "dev/ttyS2");
        ASSERT_TRUE(pty->ready());
    }
    // A tag line gives name, type code, initial value and address. Flow and Big are 32-bit types,
    // so they fill registers 10 and 11, and 30 and 31.
    root.write("slave.txt",
               "kind ModbusSlave\nlibrary " MS_LIBRARY "\ndir " + root.path() + "/home/qorLX\nperiod 20\n" +
                   replaceAll(GetParam().slaveParams, "PORT", port) +
                   "param PhysicalLayerScanTime 5\nparam SlaveAddress 4\n"
                   "tag Level 3 1234 0 out\ntag Flow 11 -2.5 10 out\ntag Alarm 1 1 3 out\n"
                   "tag Setpoint 4 0 20\ntag Pump 2 0 7\ntag Big 10 0 30\ntag Online 17 0 0\n");
    root.write("master.txt",
               "kind ModbusMaster\nlibrary " MM_LIBRARY "\ndir " + root.path() + "/home/qorLX\nperiod 20\n" +
                   replaceAll(GetParam().masterParams, "PORT", port) +
                   "block sys 100 4 127.0.0.1 0 3 30\nblock ai 4 4 127.0.0.1 0 1 30\n"
                   "block sfi 9 4 127.0.0.1 10 1 30\nblock di 2 4 127.0.0.1 3 1 30\n"
                   "block ao 6 4 127.0.0.1 20 1 30 out\nblock do 5 4 127.0.0.1 7 1 30 out\n"
                   "block lo 12 4 127.0.0.1 30 1 30 out\n"
                   "tag online sys 0\ntag Level ai 0\ntag Flow sfi 10\ntag Alarm di 3\n"
                   "tag Setpoint ao 20\ntag Pump do 7\ntag Big lo 30\n"
                   "at 3 set ao.Setpoint 321\nat 3 set do.Pump 1\nat 3 set lo.Big 100000\n");
    const std::vector<std::string> env = {"VELMORA_ROOT=" + root.path()};
    testkit::Process slave({testkit::testBinDir() + "/drvhost", root / "slave.txt"}, env, root / "slave.out");
    testkit::Process master({testkit::testBinDir() + "/drvhost", root / "master.txt"}, env, root / "master.out");
    // The longest wait, as it also covers the start of both processes and their first exchange.
    EXPECT_TRUE(master.waitForOutput("@ ai.Level = 1234", 10s)) << master.output();
    EXPECT_TRUE(master.waitForOutput("@ sfi.Flow = -2.5", 5s)) << master.output();
    EXPECT_TRUE(master.waitForOutput("@ di.Alarm = 1", 5s)) << master.output();
    EXPECT_TRUE(master.waitForOutput("@ sys.online = 1", 5s)) << master.output();
    EXPECT_TRUE(slave.waitForOutput("@ Setpoint = 321", 5s)) << slave.output();
    EXPECT_TRUE(slave.waitForOutput("@ Pump = 1", 5s)) << slave.output();
    // 100000 does not fit 16 bits, so this checks the word order too: with its halves 1 and 34464
    // swapped it would read 2258632705.
    EXPECT_TRUE(slave.waitForOutput("@ Big = 100000", 5s)) << slave.output();
    // Type 17 at address 0 reads the flag that the slave's thread sets when a master is connected
    // or has been answered.
    EXPECT_TRUE(slave.waitForOutput("@ Online = 1", 5s)) << slave.output();
}

// PORT is a placeholder that the test replaces with the free port; the Rtu strings do not contain
// it.
INSTANTIATE_TEST_SUITE_P(
    Lines, ModbusPair,
    ::testing::Values(Line{"Tcp", "param PhysicalLayer TCP\nparam TCPPort PORT\n",
                           "param PhysicalLayer TCP\nparam TCPPort PORT\n"},
                      Line{"Rtu", "param PhysicalLayer RS485\nparam COMPort 2\nparam BaudRate 19200\n",
                           "param PhysicalLayer RS485\nparam COMPort 3\nparam BaudRate 19200\n"}),
    [](const ::testing::TestParamInfo<Line> &i) { return std::string(i.param.name); });

}  // namespace
