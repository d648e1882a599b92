// The Modbus slave library loaded as the kernel loads it (a copy in its instance directory,
// dlopen, names bound from the plug-in header) and read and written by mbpoll over TCP.
#include "modbus_testkit.h"
#include "testkit.h"
#include "velmora/drv_plugin.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class SlaveMbpoll : public ::testing::Test {
protected:
    void SetUp() override {
        handle = mbtest::loadInstance(root, MS_LIBRARY, "drvlib/msi1", "libqorModbusSLX.so");
        ASSERT_NE(handle, nullptr) << dlerror();
        setParam = mbtest::bind<qorSetParamValueByName_fn>(handle, "qorSetParamValueByName");
        addTag = mbtest::bind<ms_qorAddTag_fn>(handle, "qorAddTag");
        readTag = mbtest::bind<ms_qorReadTag_fn>(handle, "qorReadTag");
        writeTag = mbtest::bind<ms_qorWriteTag_fn>(handle, "qorWriteTag");
        init = mbtest::bind<qorInit_fn>(handle, "qorInit");
        down = mbtest::bind<qorDown_fn>(handle, "qorDown");
        ASSERT_TRUE(setParam && addTag && readTag && writeTag && init && down);
        port = testkit::freeTcpPort();
        setParam("PhysicalLayer", "TCP");
        setParam("TCPPort", std::to_string(port).c_str());
        setParam("PhysicalLayerScanTime", "5");
    }
    void TearDown() override {
        if (down)
            down();
    }
    // Runs mbpoll once with the given options; its output. The slave listens anew after each
    // connection, so a master that comes in between is refused and tries again.
    std::string mbpoll(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"/usr/bin/mbpoll", "-m", "tcp", "-p", std::to_string(port), "-0", "-1", "-o", "1"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        const bool ok = testkit::waitFor(
            [&] {
                testkit::Process p(argv, {}, root / ("mbpoll" + std::to_string(++runs) + ".log"));
                const int rc = p.waitExit(10s);
                out = p.output();
                return rc == 0;
            },
            5s);
        EXPECT_TRUE(ok) << testkit::readFile(root / ("mbpoll" + std::to_string(runs) + ".log"));
        return out;
    }
    double read(int type, int address) {
        double v = -12345;
        readTag(type, address, &v);
        return v;
    }
    testkit::TempRoot root;
    void *handle = nullptr;
    qorSetParamValueByName_fn setParam = nullptr;
    ms_qorAddTag_fn addTag = nullptr;
    ms_qorReadTag_fn readTag = nullptr;
    ms_qorWriteTag_fn writeTag = nullptr;
    qorInit_fn init = nullptr;
    qorDown_fn down = nullptr;
    int port = 0;
    int runs = 0;
};

TEST_F(SlaveMbpoll, ReadsEveryFormAndWritesHoldingRegistersAndCoils) {
    EXPECT_EQ(addTag("level", 3, 1234, 0), 0);
    EXPECT_EQ(addTag("flow", 5, 1.5, 10), 1);
    EXPECT_EQ(addTag("temp", 11, -2.25, 20), 2);
    EXPECT_EQ(addTag("count", 7, -70000, 30), 3);
    EXPECT_EQ(addTag("alarm", 1, 1, 4), 4);
    EXPECT_EQ(addTag("setpoint", 4, 0, 5), 5);
    EXPECT_EQ(addTag("pump", 2, 0, 6), 6);
    ASSERT_EQ(init(), 0);

    EXPECT_NE(mbpoll({"-t", "3", "-r", "0", "127.0.0.1"}).find("[0]: \t1234"), std::string::npos);
    EXPECT_NE(mbpoll({"-t", "3:float", "-r", "10", "127.0.0.1"}).find("[10]: \t1.5"), std::string::npos);
    EXPECT_NE(mbpoll({"-t", "3:float", "-B", "-r", "20", "127.0.0.1"}).find("[20]: \t-2.25"), std::string::npos);
    EXPECT_NE(mbpoll({"-t", "3:int", "-r", "30", "127.0.0.1"}).find("[30]: \t-70000"), std::string::npos);
    EXPECT_NE(mbpoll({"-t", "1", "-r", "4", "127.0.0.1"}).find("[4]: \t1"), std::string::npos);

    mbpoll({"-t", "4", "-r", "5", "127.0.0.1", "64759"});  // 0xFCF7
    EXPECT_EQ(read(4, 5), -777.0);
    mbpoll({"-t", "0", "-r", "6", "127.0.0.1", "1"});
    EXPECT_EQ(read(2, 6), 1.0);
    // A value the logic changes is what the next poll reads.
    writeTag(3, 0, 99);
    EXPECT_NE(mbpoll({"-t", "3", "-r", "0", "127.0.0.1"}).find("[0]: \t99"), std::string::npos);
}

}  // namespace
