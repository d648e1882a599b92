// Fixture of the driver end-to-end tests: the staged velmorad under a temporary root with the
// recording test driver libraries installed below drvlib, and their call logs.
#pragma once

#include "e2e_fixture.h"
#include "testkit.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace drvtest {

class DrvRuntime : public e2e::StagedRuntime {
protected:
    void SetUp() override {
        e2e::StagedRuntime::SetUp();
        std::filesystem::remove_all(home + "/drvlib");  // only the test libraries below
        testkit::makeDirs(home + "/drvlib");
        testBlocks("libTestBlocks.so");
        root.write("home/qorLX/logic.c11", "<Logic/>");
    }
    // Installs the test library of family as drvlib/<dir>/lib<name>.so.
    void lib(const std::string &family, const std::string &dir, const std::string &name) {
        testkit::makeDirs(home + "/drvlib/" + dir);
        testkit::copyFile(testkit::testBinDir() + "/fake_drv_" + family + "/libfake_drv.so",
                          home + "/drvlib/" + dir + "/lib" + name + ".so");
    }
    void file(const std::string &dir, const std::string &name, const std::string &text) {
        root.write("home/qorLX/drvlib/" + dir + "/" + name, text);
    }
    void cfg(const std::string &drivers, const std::string &sections, const std::string &scan = "10",
             const std::string &target = "QOR-R810") {
        root.write("home/qorLX/logic.cfg", "<Cfg><Node TargetH=\"" + target + "\" LogicScanTime=\"" + scan + "\"/>" +
                                               drivers + sections + "</Cfg>");
    }
    static std::string callLog(const std::string &dir) { return "home/qorLX/drvlib/" + dir + "/calls.log"; }
    std::vector<std::string> calls(const std::string &dir) const { return fileLines(callLog(dir)); }
    int count(const std::string &dir, const std::string &line) const { return lineCount(callLog(dir), line); }
    bool waitForCall(const std::string &dir, const std::string &line, int times = 1) const {
        return waitForLine(callLog(dir), line, times);
    }
    // True when want appears in the call log in this order (other calls may come between).
    static bool inOrder(const std::vector<std::string> &log, const std::vector<std::string> &want, std::string *why) {
        size_t at = 0;
        for (const auto &w : want) {
            while (at < log.size() && log[at] != w)
                ++at;
            if (at == log.size()) {
                *why = "missing or out of order: " + w;
                return false;
            }
            ++at;
        }
        return true;
    }
    std::string joined(const std::string &dir) const {
        std::string s;
        for (const auto &l : calls(dir))
            s += l + "\n";
        return s;
    }
    // Expects the calls of sequence in this order in dir's log, and none of never.
    void expectCalls(const std::string &dir, const std::vector<std::string> &sequence,
                     const std::vector<std::string> &never) const {
        std::string why;
        EXPECT_TRUE(inOrder(calls(dir), sequence, &why)) << dir << ": " << why << "\n" << joined(dir);
        for (const auto &n : never)
            EXPECT_EQ(count(dir, n), 0) << dir << ": " << n;
    }
};

}  // namespace drvtest
