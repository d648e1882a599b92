// The driver test host: loads a stand-in library from its instance directory, passes only the
// parameters the library reports, registers tags in order, reads and writes them per scan, and
// takes commands from a script and from standard input.
#include "testkit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs the drvhost program as a child process against the fake driver library and judges it by its
// exit status and printed text. Each test writes a host script into its own temporary root, starts
// the host on it and searches the captured output, where lines with @ come from the host and lines
// with fake: from the library. The script names that root as its directory, so the instance copy
// of the library lands there as well.
const std::string kHost = testkit::testBinDir() + "/drvhost";

// The tags stand in the order A, C, B, so handles 0, 1, 2 prove that the script's order counts and
// not the names. The two spaces in Label show that a value is passed on unchanged, and Unknown is
// a name the library does not report. extra is appended after the tags.
std::string script(const testkit::TempRoot &root, const std::string &library, const std::string &extra) {
    return "kind DNP3Slave   # the stand-in has this kind's signatures\n"
           "library " + library + "\n"
           "instance 3\n"
           "dir " + root.path() + "\n"
           "period 10\n"
           "param Gain 2\n"
           "param Label hello  world\n"
           "param Unknown 1\n"
           "tag A 5 10 1 1.5 out\n"
           "tag C 4 20 0 0\n"
           "tag B 1 30 0 0\n" + extra;
}

TEST(DrvHost, LoadsTheInstanceCopyAndRunsScans) {
    testkit::TempRoot root;
    root.write("host.txt", script(root, FAKE_DRV, "scans 4\nat 2 set B 7\nat 3 set A 9\n"));
    testkit::Process p({kHost, root / "host.txt"}, {}, root / "out.txt");
    ASSERT_EQ(p.waitExit(10s), 0) << p.output();
    const std::string out = p.output();
    const std::string copy = root / "drvlib/dnpsi3/libqorDnpSLx.so";
    EXPECT_NE(out.find("\n@ loaded " + copy + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fake: init from " + copy + " gain=2 label=hello  world tags=3"), std::string::npos) << out;
    EXPECT_NE(out.find("@ param Unknown is not a parameter of the library (not passed)"), std::string::npos);
    EXPECT_EQ(out.find("unexpected parameter"), std::string::npos);
    // C has type 4, which the library raises by one on each read, so it runs from 1 to 4 in four
    // scans. A write line gives handle, value and flag: setting B, handle 2, to 7 yields fake:
    // write 2 7 1.
    for (const char *line : {"@ tag A handle 0", "@ tag C handle 1", "@ tag B handle 2", "@ started (qorInit 0)",
                             "@ A = 1.5", "@ B = 0", "@ C = 1", "@ C = 4", "@ set B = 7", "fake: write 2 7 1",
                             "@ B = 7", "fake: write 0 9 1", "@ A = 9", "@ end"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("@ C = 5"), std::string::npos) << "four scans";
    // C has handle 1. The library prints a write only when the value changes, so this text would
    // appear if C were written with another value.
    EXPECT_EQ(out.find("fake: write 1"), std::string::npos) << "C is not written";
    EXPECT_LT(out.find("@ A = 1.5"), out.find("fake: write 0 9 1")) << "A is written back as read until set";
}

TEST(DrvHost, TakesCommandsOnStandardInput) {
    testkit::TempRoot root;
    root.write("host.txt", script(root, FAKE_DRV, ""));
    const std::string fifo = root / "in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int w = open(fifo.c_str(), O_RDWR);  // never blocks, and the host sees no end of input
    ASSERT_GE(w, 0);
    // Process ties the child's standard input to /dev/null, so a shell puts the fifo there
    // instead. exec lets the host take over the shell's pid, so waitExit and the final kill reach
    // the host itself.
    testkit::Process p({"/bin/sh", "-c", "exec '" + kHost + "' '" + (root / "host.txt") + "' < '" + fifo + "'"}, {},
                       root / "out.txt");
    // Each command is sent only after the effect of the one before shows in the output, which
    // fixes the order without sleeps.
    ASSERT_TRUE(p.waitForOutput("@ started", 10s)) << p.output();
    ASSERT_EQ(write(w, "set B 4\n", 8), 8);
    EXPECT_TRUE(p.waitForOutput("fake: write 2 4 1", 5s)) << p.output();
    // Two commands go out in one write. Commands are taken in order, so the answer to bogus means
    // down was handled before it and the next check need not wait.
    ASSERT_EQ(write(w, "down\nbogus\n", 11), 11);
    EXPECT_TRUE(p.waitForOutput("@ unknown command: bogus", 5s)) << p.output();
    EXPECT_NE(p.output().find("fake: down"), std::string::npos);
    ASSERT_EQ(write(w, "quit\n", 5), 5);
    EXPECT_EQ(p.waitExit(5s), 0) << p.output();
    close(w);
}

TEST(DrvHost, RefusesIncompleteLibrariesAndBadScripts) {
    testkit::TempRoot root;
    root.write("host.txt", script(root, FAKE_DRV_INCOMPLETE, "scans 1\n"));
    testkit::Process p({kHost, root / "host.txt"}, {}, root / "out.txt");
    EXPECT_EQ(p.waitExit(10s), 1);
    EXPECT_NE(p.output().find("lacks qorGetNumOfTag"), std::string::npos) << p.output();
    // No init line means the library was refused before it was started.
    EXPECT_EQ(p.output().find("fake: init"), std::string::npos);

    struct {
        const char *text;
        const char *message;
    } bad[] = {
        {"library x\n", "the first line must be kind"},
        {"kind Nothing\n", "unknown kind"},
        {"kind DNP3Slave\ntag A 5 10\n", "bad tag for this kind"},
        {"kind DNP3Slave\ninstance ..\nlibrary " FAKE_DRV "\nscans 1\n", "instance .. is not a single name"},
    };
    // waitExit also gives -1 for a timeout or a signal death, so the message check is what ties
    // the failure to the bad script. q ends with each round, before bad.txt is written again.
    for (const auto &b : bad) {
        root.write("bad.txt", b.text);
        testkit::Process q({kHost, root / "bad.txt"}, {}, root / "bad.out");
        EXPECT_NE(q.waitExit(10s), 0) << b.text;
        EXPECT_NE(q.output().find(b.message), std::string::npos) << b.text << q.output();
    }
}

}  // namespace
