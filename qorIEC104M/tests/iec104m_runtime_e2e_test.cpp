// The staged runtime with an IEC slave on a free port and an IEC 104 master polling it, joined
// by MOVE blocks: a constant written into the slave's tag reaches the master's tag and from there
// a block output, and a constant written into the master's output tag goes out as a command and
// arrives in the slave's tag and a block output. The test monitor records the block values.
#include <gtest/gtest.h>

#include <string>

#include "iecm_e2e.h"
#include "testkit.h"

using namespace std::chrono_literals;

namespace {

TEST(Iec104Runtime, ValuesAndCommandsCrossBetweenSlaveAndMasterThroughBlocks) {
    testkit::TempRoot root;
    const std::string exe = root.installRuntime();
    iecme2e::installClockStandIns(root);
    const std::string port = std::to_string(testkit::freeTcpPort());
    root.write("home/qorLX/logic.cfg",
               "<Config><Node TargetH=\"UNO-1110LX\" LogicScanTime=\"20\"/>"
               "<DrvList><Drv name=\"IECS\" type=\"IEC8705Slave\"/><Drv name=\"IECM\" type=\"IEC8705Master\"/></DrvList>"
               "<IECS><options Instance=\"1\" PhysicalLayer=\"TCP\" TCPIPPort=\"" + port + "\" SlaveAddress=\"7\""
               " PhysicalLayerScanTime=\"10\"/>"
               "<Tags><Tag Name=\"Level\" Type=\"ai\" Address=\"200\" Init=\"0\" Class=\"1\"/>"
               "<Tag Name=\"Setpoint\" Type=\"fo\" Address=\"800\" Init=\"0\"/></Tags></IECS>"
               "<IECM><options Instance=\"1\" PhysicalLayer=\"TCP\" TCPIPPort=\"" + port + "\" MasterAddress=\"1\"/>"
               "<Devices><Device RTUAddress=\"7\" RTUIP=\"127.0.0.1\">"
               "<Tags><Tag Name=\"Online\" Type=\"sys\" Address=\"1\"/><Tag Name=\"Level\" Type=\"ai\" Address=\"200\"/>"
               "<Tag Name=\"Setpoint\" Type=\"fo\" Address=\"800\"/></Tags></Device></Devices></IECM></Config>");
    root.write("home/qorLX/logic.c11",
               "<Logic>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"m1\" InNum=\"1\" In0=\"CNT:i#456\""
               " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"DRV:IECS:Level\"/>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"m2\" InNum=\"1\" In0=\"DRV:IECM:Level\""
               " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"LNK:level\"/>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"m3\" InNum=\"1\" In0=\"CNT:f#3.5\""
               " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"DRV:IECM:Setpoint\"/>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"m4\" InNum=\"1\" In0=\"DRV:IECS:Setpoint\""
               " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"LNK:setpoint\"/>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"m5\" InNum=\"1\" In0=\"DRV:IECM:Online\""
               " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"LNK:online\"/>"
               "</Logic>");
    root.write("home/qorLX/lmp/connected", "");  // the test monitor records every block's values
    testkit::Process runtime({exe}, {"VELMORA_ROOT=" + root.path()}, root / "out.txt");

    auto seen = [&](const std::string &line) { return iecme2e::monitorSaw(root, line); };
    EXPECT_TRUE(testkit::waitFor([&] { return seen("lmpUpdateFB 4 in 1 out 1"); }, 10s)) << "master online\n"
                                                                                       << runtime.output();
    EXPECT_TRUE(testkit::waitFor([&] { return seen("lmpUpdateFB 1 in 456 out 456"); }, 10s))
        << "the slave's value in the master's tag and a block output\n" << runtime.output();
    EXPECT_TRUE(testkit::waitFor([&] { return seen("lmpUpdateFB 3 in 3.5 out 3.5"); }, 10s))
        << "the master's command in the slave's tag and a block output\n" << runtime.output();
    EXPECT_NE(testkit::readFile(root / "clock.log").find("date -s"), std::string::npos)
        << "the master synchronised the slave's clock";
    runtime.kill(SIGKILL);
}

}  // namespace
