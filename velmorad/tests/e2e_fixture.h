// Base of the kernel's end-to-end tests: the staged velmorad under a temporary root with the
// file-driven test monitor, started, and watched through its output and the call logs that the
// test libraries write.
#pragma once

#include "testkit.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// How often part stands in text.
inline int occurrences(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

class StagedRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        exe = root.installRuntime();
        home = root / "home/qorLX";
        useMonitor("fake_lmp");
    }
    // Installs a variant of the test monitor as lmp/libqorLMP.so.
    void useMonitor(const std::string &variant) {
        testkit::copyFile(testkit::testBinDir() + "/" + variant + "/libqorLMP.so", home + "/lmp/libqorLMP.so");
    }
    // Installs a file of the test block libraries below fblib.
    void testBlocks(const std::string &file) {
        testkit::copyFile(testkit::testBinDir() + "/test_blocks/" + file, home + "/fblib/" + file);
    }
    // Starts the runtime and waits for its scan loop; with stdoutOnly its standard error is
    // discarded, so the output holds only what it printed on standard output.
    void start(const std::vector<std::string> &env = {}, bool stdoutOnly = false) {
        std::vector<std::string> e{"VELMORA_ROOT=" + root.path()};
        e.insert(e.end(), env.begin(), env.end());
        std::vector<std::string> argv{exe};
        if (stdoutOnly)
            argv = {"/bin/sh", "-c", "exec \"$0\" 2>/dev/null", exe};
        proc = std::make_unique<testkit::Process>(argv, e, root / ("out" + std::to_string(++starts) + ".txt"));
        ASSERT_TRUE(proc->waitForOutput("Running main loop...", 10s)) << proc->output();
    }
    // The lines of a file below the root (a call log); none when it is missing.
    std::vector<std::string> fileLines(const std::string &relative) const {
        std::istringstream in(root.read(relative));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    // How often the file holds exactly line.
    int lineCount(const std::string &relative, const std::string &line) const {
        int n = 0;
        for (const std::string &l : fileLines(relative))
            n += l == line;
        return n;
    }
    // Waits until the file holds exactly line at least times times.
    bool waitForLine(const std::string &relative, const std::string &line, int times = 1) const {
        return testkit::waitFor([&] { return lineCount(relative, line) >= times; }, 5s);
    }

    testkit::TempRoot root;
    std::string exe, home;
    std::unique_ptr<testkit::Process> proc;
    int starts = 0;
};

}  // namespace e2e
