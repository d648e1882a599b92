// The staged runtime with both Modbus drivers: its master polls a libmodbus slave, its slave
// serves a libmodbus master, and two MOVE blocks carry a polled input to the slave's table and a
// value the master wrote into the slave out to the polled device.
#include "libmodbus_peer.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

TEST(ModbusRuntime, ValuesCrossFromTheMasterToTheSlaveAndBack) {
    testkit::TempRoot root;
    const std::string exe = root.installRuntime();
    const int devicePort = testkit::freeTcpPort();
    const int slavePort = testkit::freeTcpPort();
    peer::Slave device;
    ASSERT_TRUE(device.startTcp(devicePort));
    device.with([](modbus_mapping_t *m) { m->tab_input_registers[0] = 777; });

    root.write("home/qorLX/logic.cfg",
               "<Config><Node TargetH=\"UNO-1110LX\" LogicScanTime=\"20\"/>"
               "<DrvList><Drv name=\"MBM\" type=\"ModbusMaster\"/><Drv name=\"MBS\" type=\"ModbusSlave\"/></DrvList>"
               "<MBM><options Instance=\"1\" PhysicalLayer=\"TCP\" TCPPort=\"" + std::to_string(devicePort) + "\"/>"
               "<Blocks><Block Name=\"in\" Type=\"AI\" SlaveID=\"1\" IP=\"127.0.0.1\" StartAdd=\"0\" Count=\"1\" Wait=\"20\"/>"
               "<Block Name=\"out\" Type=\"AO\" SlaveID=\"1\" IP=\"127.0.0.1\" StartAdd=\"10\" Count=\"1\" Wait=\"20\"/>"
               "</Blocks><Tags><Tag Name=\"Level\" BlockName=\"in\" Address=\"0\"/>"
               "<Tag Name=\"Setpoint\" BlockName=\"out\" Address=\"10\"/></Tags></MBM>"
               "<MBS><options Instance=\"1\" PhysicalLayer=\"TCP\" TCPPort=\"" + std::to_string(slavePort) + "\""
               " PhysicalLayerScanTime=\"10\" SlaveAddress=\"1\"/>"
               "<Tags><Tag Name=\"Level\" Type=\"ai\" Address=\"0\" Init=\"0\"/>"
               "<Tag Name=\"Setpoint\" Type=\"ao\" Address=\"5\" Init=\"0\"/></Tags></MBS></Config>");
    root.write("home/qorLX/logic.c11",
               "<Logic>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"m1\" InNum=\"1\" In0=\"DRV:MBM:in.Level\""
               " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"DRV:MBS:Level\"/>"
               "<LogicTagNode FBGroup=\"StdBlocks\" FBName=\"MOVE\" StaticTagID=\"m2\" InNum=\"1\" In0=\"DRV:MBS:Setpoint\""
               " OutNum=\"1\" POutNum0=\"1\" Out0_0=\"DRV:MBM:out.Setpoint\"/>"
               "</Logic>");
    testkit::Process runtime({exe}, {"VELMORA_ROOT=" + root.path()}, root / "out.txt");

    modbus_t *client = modbus_new_tcp("127.0.0.1", slavePort);
    ASSERT_NE(client, nullptr);
    modbus_set_slave(client, 1);
    uint16_t level = 0;
    EXPECT_TRUE(testkit::waitFor(
        [&] {
            if (modbus_connect(client) != 0)
                return false;
            const bool got = modbus_read_input_registers(client, 0, 1, &level) == 1 && level == 777;
            modbus_close(client);
            return got;
        },
        10s))
        << runtime.output();
    EXPECT_EQ(level, 777);

    // The slave listens anew after each connection: a master that comes back at once may be
    // refused or reset, and tries again.
    EXPECT_TRUE(testkit::waitFor(
        [&] {
            if (modbus_connect(client) != 0)
                return false;
            const bool done = modbus_write_register(client, 5, 4321) == 1;
            modbus_close(client);
            return done;
        },
        10s));
    modbus_free(client);
    EXPECT_TRUE(testkit::waitFor([&] { return device.holding(10) == 4321; }, 10s))
        << runtime.output();
}

}  // namespace
