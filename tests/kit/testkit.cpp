// Test helpers: temporary roots, child processes, ports and files.
#include "testkit.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Gives the test suites files, throwaway directories, child processes, clock settings and ports,
// mostly as thin layers over POSIX calls and std::filesystem. A test lets a TempRoot make its
// directory, fills it with write or installRuntime, starts a Process whose output goes to a file,
// and then polls that file or the child's state. waitFor is the one polling loop, and both
// waitForOutput and waitExit go through it. Process keeps the pid, the exit status and a reaped
// flag together, so a pid is neither waited for nor signalled once its exit was collected.
extern char **environ;

namespace fs = std::filesystem;

namespace testkit {

std::string stageDir() { return VELMORA_STAGE_DIR; }
std::string testBinDir() { return VELMORA_TEST_BIN_DIR; }

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string &path) {
    std::error_code ec;
    fs::create_directories(path, ec);
}

void copyFile(const std::string &from, const std::string &to) {
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The predicate is tested before the clock, so a timeout of 0 still gives one try, and a
        // condition that came true during the last sleep is still seen.
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Spread spreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    for (double x : v)
        s.mean += x;
    s.mean /= static_cast<double>(v.size());
    // Both ranks are plain indexes into the sorted samples, without interpolation. For 1, 2, 3, 4
    // the median is v[2] = 3 and p99 is v[min(3, 396 / 100)] = v[3] = 4; for 200 samples p99 is
    // v[198], the second largest.
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}

TempRoot::TempRoot() {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-test-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable, terminated buffer. If it fails,
    // path_ stays empty and the destructor removes nothing.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
        path_ = buf.data();
}

TempRoot::~TempRoot() {
    // VELMORA_KEEP_TMP counts as soon as it is set, even to an empty value.
    if (path_.empty() || std::getenv("VELMORA_KEEP_TMP"))
        return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempRoot::write(const std::string &rel, const std::string &content) const {
    const std::string full = *this / rel;
    makeDirs(fs::path(full).parent_path().string());
    writeFile(full, content);
}

std::string TempRoot::read(const std::string &rel) const { return readFile(*this / rel); }

std::string TempRoot::installRuntime(bool realMonitor) const {
    const std::string home = *this / "home/qorLX";
    makeDirs(home);
    std::error_code ec;
    fs::copy(stageDir(), home, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    // This must follow the copy of the staged tree, which would otherwise put the staged monitor
    // back over the test one.
    if (!realMonitor)
        copyFile(testBinDir() + "/fake_lmp/libqorLMP.so", home + "/lmp/libqorLMP.so");
    makeDirs(*this / "mnt/ramdisk");
    makeDirs(*this / "mnt/sd");
    return home + "/velmorad";
}

Process::Process(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
                 const std::string &outputFile)
    : outputFile_(outputFile) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        // Names are compared up to and including the '=', so PATH=/x replaces PATH but leaves
        // PATHS alone. Each extra entry must have the form NAME=value. Dropping the inherited
        // entry keeps the child from finding the old value first.
        for (const auto &x : extraEnv)
            if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0)
                replaced = true;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // These arrays only point into argv and env, which must stay unchanged until execve. They are
    // built before the fork so that the child has nothing left to allocate.
    std::vector<char *> cargv, cenv;
    for (const auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto &e : env)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        const int fd = open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            // Both descriptors share one file offset, so stdout and stderr follow each other in
            // the file instead of overwriting each other.
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        // execve does not search PATH, so argv[0] must be the path of the program.
        execve(cargv[0], cargv.data(), cenv.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test process. A
        // program that could not be started thus shows up as exit status 127 in waitExit.
        _exit(127);
    }
}

Process::~Process() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this wait ends soon; it also keeps the child from staying
        // behind as a zombie.
        waitpid(pid_, &status_, 0);
    }
}

std::string Process::output() const { return readFile(outputFile_); }

bool Process::waitForOutput(const std::string &text, std::chrono::milliseconds timeout) const {
    return waitFor([&] { return output().find(text) != std::string::npos; }, timeout);
}

bool Process::running() {
    if (reaped_ || pid_ <= 0)
        return false;
    // With WNOHANG the result is 0 while the child still runs. Once it is the pid, the status has
    // been collected and the system may give the number to another process, hence the flag.
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_)
        reaped_ = true;
    return !reaped_;
}

int Process::waitExit(std::chrono::milliseconds timeout) {
    if (!waitFor([&] { return !running(); }, timeout))
        return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void Process::kill(int sig) {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, sig);
}

std::string faketimeLibrary() {
    glob_t g{};
    std::string lib;
    if (glob("/usr/lib/*/faketime/libfaketimeMT.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        lib = g.gl_pathv[0];
    // globfree releases the path strings, so the match is copied into lib first.
    globfree(&g);
    return lib;
}

std::vector<std::string> fasterClockEnv(int speed) {
    if (speed <= 1)
        return {};
    // Options already set for the sanitizer are kept in front: detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0.
    const char *asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + faketimeLibrary(), "FAKETIME=+0 x" + std::to_string(speed),
            std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}

int freeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads the choice back into addr.
    addr.sin_port = 0;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace testkit
