// The one place that sets the system clock: range checks, then date and hwclock run by name with
// argument vectors (posix_spawnp), each waited for with a bound so a hung tool cannot stall the
// driver's worker for ever.
#include "clockset.h"

#include "rootpath.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace velmora {

namespace {

constexpr int kCommandTimeoutMs = 10000;  // hwclock waits for a second edge; this is far above
constexpr int kPollStepMs = 5;

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int year, int month) {
    constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// Runs argv[0]; true when it exited with status 0 within the bound. On a device (no
// VELMORA_ROOT) the tool is found in PATH. Below a local root it is only ever <root>/bin/<tool>:
// a runtime or test under a temporary root never sets the machine's clock, whatever PATH says.
bool run(char *const argv[]) {
    pid_t pid;
    const char *root = std::getenv("VELMORA_ROOT");
    int err;
    if (root && *root) {
        const std::string tool = systemPath("/bin/") + argv[0];
        err = posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ);
    } else {
        err = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
    }
    if (err != 0) {
        std::printf("\n %s could not be started: errno %d", argv[0], err);
        return false;
    }
    int status = 0;
    for (int waited = 0;; waited += kPollStepMs) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR) {
            std::printf("\n %s: its end could not be read", argv[0]);
            return false;
        }
        if (waited >= kCommandTimeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::printf("\n %s did not finish and was stopped", argv[0]);
            return false;
        }
        const timespec step{0, kPollStepMs * 1000000L};
        nanosleep(&step, nullptr);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    std::printf("\n %s failed (status %d)", argv[0], WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return false;
}

}  // namespace

bool clockTimeValid(const ClockTime &t) {
    if (t.year < 1970 || t.year > 2099 || t.month < 1 || t.month > 12)
        return false;
    if (t.day < 1 || t.day > daysIn(t.year, t.month))
        return false;
    return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

int formatDateCommand(const ClockTime &t, char *out, size_t size) {
    if (!out || size == 0)
        return -1;
    const int n = std::snprintf(out, size, "date -s '%d-%d-%d %d:%d:%d'", t.year, t.month, t.day, t.hour,
                                t.minute, t.second);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int setSystemClock(const ClockTime &t, HwClock hw) {
    if (!clockTimeValid(t))
        return kClockBadField;
    char when[48];
    std::snprintf(when, sizeof when, "%d-%d-%d %d:%d:%d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    char date[] = "date", dashS[] = "-s";
    char *const dateArgv[] = {date, dashS, when, nullptr};
    if (!run(dateArgv))
        return kClockDateFailed;
    if (hw == HwClock::None)
        return kClockSet;
    char hwclock[] = "hwclock", systohc[] = "--systohc", debug[] = "-D", noadj[] = "--noadjfile";
    char utc[] = "--utc", local[] = "--localtime";
    char *const hwArgv[] = {hwclock, systohc, debug, noadj, hw == HwClock::Utc ? utc : local, nullptr};
    return run(hwArgv) ? kClockSet : kClockHwclockFailed;
}

}  // namespace velmora
