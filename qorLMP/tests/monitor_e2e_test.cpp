// The staged velmorad with the real monitor on its fixed port 20001 (these tests run alone): the
// tool reads the blocks of logic.c11, locks and releases inputs, and updates, deletes and resets
// the logic through the service.
#include "lmp_client.h"
#include "testkit.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kPort = 20001;

// A chain of COPY blocks: E0 takes the constant 1.5, each further block the output of the one
// before it through a link variable.
std::string logic(int blocks) {
    std::string text = "<?xml version=\"1.0\"?>\n<Logic>\n";
    for (int i = 0; i < blocks; ++i) {
        const std::string in = i == 0 ? "CNT:f#1.5" : "LNK:e" + std::to_string(i - 1);
        text += "  <LogicTagNode FBGroup=\"LmpTest\" FBName=\"COPY\" StaticTagID=\"E" + std::to_string(i) +
                "\" InNum=\"1\" OutNum=\"1\" In0=\"" + in + "\" POutNum0=\"1\" Out0_0=\"LNK:e" +
                std::to_string(i) + "\"/>\n";
    }
    return text + "</Logic>\n";
}

// True when the process holds the listening socket of port 20001 (another runtime on this
// machine could hold it instead).
bool listensOnPort(pid_t pid) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    std::vector<std::string> inodes;
    while (std::getline(tcp, line)) {
        std::istringstream s(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
        s >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == "4E21")
            inodes.push_back("socket:[" + inode + "]");
    }
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fdDir.c_str());
    bool found = false;
    while (dirent *e = d ? readdir(d) : nullptr) {
        char target[128] = "";
        const ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0)
            for (const auto &i : inodes)
                found = found || i == std::string(target, static_cast<size_t>(n));
    }
    if (d)
        closedir(d);
    return found;
}

class MonitorE2E : public ::testing::Test {
protected:
    void SetUp() override {
        exe = root.installRuntime(true);
        testkit::copyFile(testkit::testBinDir() + "/lmp_blocks/libLmpTest.so", root / "home/qorLX/fblib/libLmpTest.so");
        root.write("home/qorLX/logic.c11", logic(3));
        proc = std::make_unique<testkit::Process>(std::vector<std::string>{exe},
                                                  std::vector<std::string>{"VELMORA_ROOT=" + root.path()},
                                                  root / "out.txt");
        ASSERT_TRUE(proc->waitForOutput("Running main loop...", 10s)) << proc->output();
        ASSERT_TRUE(testkit::waitFor([&] { return listensOnPort(proc->pid()); }, 20s))
            << "port 20001 is held by another process\n" << proc->output();
        client = std::make_unique<lmptest::Client>(kPort);
        ASSERT_TRUE(client->ok());
        ASSERT_TRUE(proc->waitForOutput("qorLMP client 127.0.0.1 connected", 3s)) << proc->output();
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        const lmptest::Parsed page = client->ask(lmptest::command("GetAllFB"));
        for (mxml_node_t *fb : page.blocks())
            out.push_back(velmora::attrOrEmpty(fb, "ID"));
        return out;
    }
    // The attribute of block id in the next GetAllFB page (three blocks: one page).
    std::string value(const std::string &id, const std::string &attr) {
        const lmptest::Parsed page = client->ask(lmptest::command("GetAllFB"));
        return velmora::attrOrEmpty(page.block(id), attr.c_str());
    }
    bool becomes(const std::string &id, const std::string &attr, const std::string &expect) {
        return testkit::waitFor([&] { return value(id, attr) == expect; }, 3s);
    }
    std::string lock(const std::string &id, double v) {
        return client
            ->ask(lmptest::command("LockTag", "FBID=\"" + id + "\" InputIndex=\"0\" InputValue=\"" + std::to_string(v) + "\""))
            .attr("Cmd");
    }
    std::string release(const std::string &id) {
        return client->ask(lmptest::command("ReleaseTag", "FBID=\"" + id + "\" InputIndex=\"0\"")).attr("Cmd");
    }

    testkit::TempRoot root;
    std::string exe;
    std::unique_ptr<testkit::Process> proc;
    std::unique_ptr<lmptest::Client> client;
};

TEST_F(MonitorE2E, BlocksLocksAndWarmUpdate) {
    EXPECT_EQ(ids(), (std::vector<std::string>{"E0", "E1", "E2"}));
    EXPECT_FALSE(client->ask(lmptest::command("GetAllFB")).attr("LST").empty());
    ASSERT_TRUE(becomes("E2", "Out0", "1.500000"));

    // The block runs with the forced value: it reaches the blocks downstream.
    EXPECT_EQ(lock("E0", 7.5), "LockTag");
    EXPECT_EQ(value("E0", "Lock0"), "1");
    EXPECT_TRUE(becomes("E2", "Out0", "7.500000"));
    EXPECT_EQ(value("E1", "In0"), "7.500000");

    // Released, a constant input keeps its forced value and a linked one follows its link again.
    EXPECT_EQ(release("E0"), "ReleaseTag");
    EXPECT_EQ(value("E0", "Lock0"), "0");
    EXPECT_EQ(lock("E1", -3), "LockTag");
    EXPECT_TRUE(becomes("E2", "In0", "-3.000000"));
    EXPECT_EQ(release("E1"), "ReleaseTag");
    EXPECT_TRUE(becomes("E2", "In0", "7.500000"));
    EXPECT_EQ(value("E0", "In0"), "7.500000");

    // A forced value on a free input changes nothing.
    client->ask(lmptest::command("ForceTag", "FBID=\"E1\" InputIndex=\"0\" InputValue=\"99\""));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(value("E2", "Out0"), "7.500000");

    root.write("home/qorLX/logic.c11", logic(12));
    EXPECT_EQ(client->ask(lmptest::command("WarmLogicUpdate")).attr("Cmd"), "WarmLogicUpdate");
    ASSERT_TRUE(testkit::waitFor([&] { return ids().size() == 10; }, 3s));
    EXPECT_EQ(ids().size(), 2u);  // the second page of twelve blocks
    EXPECT_TRUE(proc->running());
}

TEST_F(MonitorE2E, ColdUpdateDeleteAndReset) {
    root.write("mnt/ramdisk/state.bin", "x");
    EXPECT_EQ(client->ask(lmptest::command("ColdLogicUpdate")).attr("Cmd"), "ColdLogicUpdate");
    EXPECT_TRUE(testkit::waitFor([&] { return !testkit::exists(root / "mnt/ramdisk/state.bin"); }, 3s));

    root.write("home/qorLX/logic.cfg", "<Cfg><Node/></Cfg>");
    ASSERT_TRUE(client->send(lmptest::command("DelLogicCfg")));
    EXPECT_TRUE(testkit::waitFor(
        [&] { return !testkit::exists(root / "home/qorLX/logic.c11") && !testkit::exists(root / "home/qorLX/logic.cfg"); },
        3s));
    EXPECT_EQ(ids().size(), 3u);  // the running logic goes on

    ASSERT_TRUE(client->send(lmptest::command("ResetRTU")));
    EXPECT_EQ(proc->waitExit(5s), 0) << proc->output();
    EXPECT_NE(proc->output().find("qorLMP ResetRTU from 127.0.0.1"), std::string::npos);
}

TEST_F(MonitorE2E, GarbageKeepsTheRuntimeServing) {
    for (const std::string &t : {std::string("garbage"), std::string(20000, '<'), lmptest::command("getallfb")}) {
        ASSERT_TRUE(client->send(t));
        EXPECT_TRUE(client->reply(500ms).empty());
    }
    EXPECT_EQ(ids().size(), 3u);
    EXPECT_TRUE(proc->running());
}

}  // namespace
