// The staged runtime with an IEC slave in 101 mode on one pty pair and an IEC 101 master on
// another (below the temporary root as dev/ttyS0 and dev/ttyS1, joined by a relay), linked by
// MOVE blocks: a constant written into the slave's tag is polled by the master into its tag and
// reaches a block output. The runtime runs four times faster under libfaketime, since the link
// waits two spells of more than 5 s before it starts. The test monitor records block values.
#include <gtest/gtest.h>

#include <string>

#include "iecm_e2e.h"
#include "ptypair.h"
#include "testkit.h"

using namespace std::chrono_literals;

namespace {

TEST(Iec101Runtime, TheSlavesValueReachesTheMastersTagAndABlockOverASerialLine) {
    testkit::TempRoot root;
    const std::string exe = root.installRuntime();
    iecme2e::installClockStandIns(root);
    testkit::PtyPair slaveLine, masterLine;
    ASSERT_TRUE(slaveLine.ok() && masterLine.ok());
    ASSERT_TRUE(slaveLine.linkAs(root / "dev/ttyS0"));
    ASSERT_TRUE(masterLine.linkAs(root / "dev/ttyS1"));
    iecme2e::Relay relay(iecme2e::PtyFds{masterLine.master(), slaveLine.master()}, iecme2e::ft12Length(1));
    const std::string sizes = " LAZ=\"1\" COTZ=\"2\" CAOAZ=\"2\" IOZ=\"3\"";
    root.write("home/qorLX/logic.cfg",
               "<Config><Node TargetH=\"UNO-1110LX\" LogicScanTime=\"20\"/>"
               "<DrvList><Drv name=\"IECS\" type=\"IEC8705Slave\"/><Drv name=\"IECM\" type=\"IEC8705Master\"/></DrvList>"
               "<IECS><options Instance=\"1\" PhysicalLayer=\"RS232\" COMPort=\"1\" BaudRate=\"9600\" SlaveAddress=\"3\"" +
                   sizes + " MODE=\"u\" PhysicalLayerScanTime=\"10\"/>"
                           "<Tags><Tag Name=\"Level\" Type=\"ai\" Address=\"200\" Init=\"0\" Class=\"1\"/></Tags></IECS>"
                           "<IECM><options Instance=\"1\" PhysicalLayer=\"RS232\" COMPort=\"2\" BaudRate=\"9600\" BalanceMode=\"0\"/>"
                           "<Devices><Device RTUAddress=\"3\"" +
                   sizes +
                   " LinkAddress=\"3\" Class1Period=\"100\" Class2Period=\"100\" DisconnectTime=\"3\">"
                   "<Tags><Tag Name=\"Online\" Type=\"sys\" Address=\"1\"/><Tag Name=\"Level\" Type=\"ai\" Address=\"200\"/>"
                   "</Tags></Device></Devices></IECM></Config>");
    root.write("home/qorLX/logic.c11",
               "<Logic>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"m1\" InNum=\"1\" In0=\"CNT:i#456\""
               " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"DRV:IECS:Level\"/>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"m2\" InNum=\"1\" In0=\"DRV:IECM:Level\""
               " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"LNK:level\"/>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"m3\" InNum=\"1\" In0=\"DRV:IECM:Online\""
               " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"LNK:online\"/>"
               "</Logic>");
    root.write("home/qorLX/lmp/connected", "");
    std::vector<std::string> env = iecme2e::fasterClock(4);
    env.push_back("VELMORA_ROOT=" + root.path());
    testkit::Process runtime({exe}, env, root / "out.txt");

    auto seen = [&](const std::string &line) { return iecme2e::monitorSaw(root, line); };
    EXPECT_TRUE(testkit::waitFor([&] { return seen("lmpUpdateFB 1 in 456 out 456"); }, 15s))
        << "the slave's value in the master's tag and a block output\n" << runtime.output();
    // The monitor may not have logged the next block of the same scan yet; on a loaded machine the
    // link may also have dropped after the poll (DisconnectTime) and be coming up again.
    EXPECT_TRUE(testkit::waitFor([&] { return seen("lmpUpdateFB 2 in 1 out 1"); }, 15s))
        << "the master's online tag\n" << runtime.output();
    runtime.kill(SIGKILL);
    // Polled over the line: an answer of the slave carries the value (M_ME_NA_1 or, as an event,
    // M_ME_TD_1; IOA 200; 456).
    bool onTheLine = false;
    for (const iecme2e::Frame &f : relay.frames())
        if (!f.fromMaster && f.bytes.size() > 16 && f.bytes[0] == 0x68 && (f.bytes[6] == 9 || f.bytes[6] == 34) &&
            f.bytes[12] == 200 && f.bytes[15] == 0xC8 && f.bytes[16] == 0x01)
            onTheLine = true;
    EXPECT_TRUE(onTheLine);
}

}  // namespace
