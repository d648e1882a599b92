// Test helpers shared by all test suites: a temporary root directory, child processes with
// captured output, free loopback ports, small file helpers and polling with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace testkit {

// The runnable tree the build staged (velmorad, lmp/, fblib/, drvlib/).
std::string stageDir();
// The build tree of the test-only helpers (fake monitor library and the like).
std::string testBinDir();

std::string readFile(const std::string &path);
bool writeFile(const std::string &path, const std::string &content);
bool exists(const std::string &path);
void makeDirs(const std::string &path);
void copyFile(const std::string &from, const std::string &to);  // keeps the mode bits

// Polls pred every 10 ms until it holds or the timeout passes.
bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds timeout);

// The spread of a benchmark's samples (all 0 for none).
struct Spread {
    double median = 0, mean = 0, p99 = 0, max = 0;
};
Spread spreadOf(std::vector<double> samples);

// A fresh directory below $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }
    // Writes rel (creating its directories) below the root.
    void write(const std::string &rel, const std::string &content) const;
    std::string read(const std::string &rel) const;
    // Copies the staged runtime into <root>/home/qorLX, where the device keeps it, and returns
    // the path of the copied velmorad. Unless realMonitor, the logic monitor is the file-driven
    // test monitor, so runtimes of parallel tests do not compete for the monitor's fixed port.
    std::string installRuntime(bool realMonitor = false) const;

private:
    std::string path_;
};

// A child process with stdout and stderr in one file, killed on destruction if still running.
class Process {
public:
    Process(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
            const std::string &outputFile);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    pid_t pid() const { return pid_; }
    std::string output() const;
    bool waitForOutput(const std::string &text, std::chrono::milliseconds timeout) const;
    // Waits for the exit; returns the exit status, or -1 on timeout or a signal death.
    int waitExit(std::chrono::milliseconds timeout);
    bool running();
    void kill(int sig);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string outputFile_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();

// The libfaketime library to preload for a faster clock (FAKETIME="+0 x<speed>"), or the empty
// text. Preloaded directly: the faketime wrapper leaves a semaphore per process id behind, and a
// later process that gets the same id then hangs at start.
std::string faketimeLibrary();
// Environment entries that make a child's clock and sleeps run speed times faster (none for a
// speed of 1); a sanitizer runtime is told that the preloaded library comes first.
std::vector<std::string> fasterClockEnv(int speed);

}  // namespace testkit
