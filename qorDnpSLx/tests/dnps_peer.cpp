// Test host process and raw test master for the DNP3 outstation end-to-end tests.
#include "dnps_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "dnp3_frame.h"
#include "testkit.h"

namespace dnpstest {

namespace {

// mkdtemp fills in the X characters in place, so tmpl has to be a writable array. If no directory
// can be made, the result is /tmp itself.
std::string makeTempDir() {
    char tmpl[] = "/tmp/dnps_e2e_XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

}  // namespace

// Forks a child whose standard input is a pipe held in in_ and whose output goes to host.out,
// which the other methods read back. It returns once "host init" appears or after 20 s, so a
// failed start shows up in the test's own checks.
Host::Host(const std::vector<std::string> &params, const std::vector<std::string> &tags,
           const std::vector<std::string> &prefix) {
    dir_ = makeTempDir();
    outFile_ = dir_ + "/host.out";
    // Stand-ins for date and hwclock come first in the host's PATH: no test sets the clock.
    mkdir((dir_ + "/bin").c_str(), 0755);
    for (const char *tool : {"date", "hwclock"}) {
        const std::string path = dir_ + "/bin/" + tool;
        testkit::writeFile(path, "#!/bin/sh\necho \"" + std::string(tool) + " $*\" >> '" + dir_ + "/clock.log'\n");
        chmod(path.c_str(), 0755);
    }
    // A {"faketime", "-f", spec} prefix runs the host with libfaketime preloaded directly
    // (testkit::faketimeLibrary says why not through the wrapper).
    std::string fakeTime;
    std::vector<std::string> args = prefix;
    if (args.size() == 3 && args[0] == "faketime" && args[1] == "-f") {
        fakeTime = args[2];
        args.clear();
    }
    // The order is what the host's main() expects: program, library, parameters, "--", tags. A
    // prefix that was not taken as faketime stays in front and becomes the program to run.
    args.push_back(DNPS_HOST);
    args.push_back(DNPS_LIBRARY);
    args.insert(args.end(), params.begin(), params.end());
    args.push_back("--");
    args.insert(args.end(), tags.begin(), tags.end());
    signal(SIGPIPE, SIG_IGN);  // a host that died must fail the test, not end it
    int fds[2];
    // After a failed pipe, pid_ and in_ are still -1, so command() writes nothing and the
    // destructor has no process to stop.
    if (pipe(fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[0], 0);
        // Standard output and standard error share this one open file and so one write position;
        // two separate opens would overwrite each other's text.
        const int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // If the child kept its copy of the write end, its standard input would never reach end of
        // file when the parent closes in_.
        close(fds[1]);
        // faketime preloads itself ahead of the sanitizer runtime of a sanitizer build.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        const char *path = getenv("PATH");
        setenv("PATH", (dir_ + "/bin:" + (path ? path : "")).c_str(), 1);
        if (!fakeTime.empty()) {
            setenv("LD_PRELOAD", testkit::faketimeLibrary().c_str(), 1);
            setenv("FAKETIME", fakeTime.c_str(), 1);
        }
        setenv("VELMORA_ROOT", dir_.c_str(), 1);  // system paths and the clock tools below it
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached when execvp fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, which exit() would run and flush a second time.
        _exit(127);
    }
    // With the parent's read end closed, writing to a dead host fails with EPIPE instead of
    // filling a pipe nobody reads.
    close(fds[0]);
    in_ = fds[1];
    // Generous: a host under faketime on a loaded machine can take seconds to come up.
    waitForOutput("host init", std::chrono::seconds(20));
}

// Asks the host to quit and polls for its exit 300 times at 10 ms, about 3 s, then kills it. The
// last waitpid blocks so that no zombie is left.
Host::~Host() {
    if (pid_ > 0) {
        command("q");
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (in_ >= 0)
        close(in_);
    // rmdir removes empty directories, so the files go first, then bin, then dir_.
    for (const char *f : {"/host.out", "/clock.log", "/bin/date", "/bin/hwclock"})
        unlink((dir_ + f).c_str());
    rmdir((dir_ + "/bin").c_str());
    rmdir(dir_.c_str());
}

// The newline ends the line for the host's fgets. A failed write is ignored here; a dead host
// shows as missing output.
void Host::command(const std::string &line) {
    const std::string l = line + "\n";
    if (in_ >= 0 && write(in_, l.data(), l.size()) < 0)
        return;
}

// Noting the output size before sending keeps an older answer for the same handle from matching.
// The key ends in a space, so handle 1 does not match handle 10. Without an answer in 3 s the
// result is -1.
double Host::readTag(int handle) {
    const std::string key = "\n host value " + std::to_string(handle) + " ";
    const size_t before = output().size();
    command("r " + std::to_string(handle));
    double v = -1;
    testkit::waitFor(
        [&] {
            const std::string out = output();
            const size_t at = out.find(key, before);
            // Waits for the newline after the value, since the file may be read while the number
            // is half written.
            if (at == std::string::npos || out.find('\n', at + key.size()) == std::string::npos)
                return false;
            v = atof(out.c_str() + at + key.size());
            return true;
        },
        std::chrono::seconds(3));
    return v;
}

std::string Host::clockCalls() const { return testkit::readFile(dir_ + "/clock.log"); }

std::string Host::output() const { return testkit::readFile(outFile_); }

bool Host::waitForOutput(const std::string &text, std::chrono::milliseconds timeout) const {
    // The whole output is searched on each try, so text printed before the call counts too.
    return testkit::waitFor([&] { return output().find(text) != std::string::npos; }, timeout);
}

int Host::countOutput(const std::string &text) const {
    const std::string out = output();
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        ++n;
    return n;
}

// The host may not be listening yet, so refused connections are retried every 20 ms, each on a new
// socket because a failed connect leaves the old one in an unspecified state. At the timeout the
// Peer returned has ok() false.
Peer Peer::tcp(int port, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return Peer(fd);
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Peer(-1);
}

Peer::~Peer() { close(); }

void Peer::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // The -1 makes a second call harmless, such as the destructor's after a test closed the
    // connection itself.
    fd_ = -1;
}

void Peer::send(const Bytes &bytes) {
    if (fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) < 0)
        return;
}

// Returns fewer than count frames on a timeout or a closed connection. Bytes beyond the last frame
// taken stay in pending_ for the next call.
std::vector<Bytes> Peer::frames(size_t count, std::chrono::milliseconds timeout) {
    std::vector<Bytes> out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
        // Whole frames in what arrived so far.
        while (pending_.size() >= 10) {
            // Without the start bytes 05 64 at the front, one byte is dropped at a time until they
            // line up again.
            if (pending_[0] != 0x05 || pending_[1] != 0x64) {
                pending_.erase(pending_.begin());
                continue;
            }
            // The header takes 10 bytes with its CRC. Five data bytes give LEN 10 and a body of 7
            // with the CRC, so the frame is 17 bytes long.
            const size_t len = 10 + dnp3::BodyLength(pending_[2]);
            if (pending_.size() < len)
                break;
            out.emplace_back(pending_.begin(), pending_.begin() + len);
            pending_.erase(pending_.begin(), pending_.begin() + len);
        }
        if (out.size() >= count)
            break;
        // Taken from the fixed end time on each round, so a frame arriving in pieces cannot
        // stretch the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fd_ < 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        uint8_t buf[2048];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0)
            break;
        pending_.insert(pending_.end(), buf, buf + n);
    }
    return out;
}

// Discards what it reads without adding it to pending_, so frames arriving meanwhile are lost to
// frames(). A read error such as a reset counts as closed, as end of file does.
bool Peer::closedWithin(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            uint8_t buf[512];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        }
    }
    return false;
}

// Tests build expected answers with it as well, by swapping the two addresses.
Bytes masterFrame(uint8_t ctrl, uint16_t dest, uint16_t src, const Bytes &data) {
    return dnp3test::linkFrame(ctrl, dest, src, data);
}

}  // namespace dnpstest
