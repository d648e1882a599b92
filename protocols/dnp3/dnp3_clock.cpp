// The seconds clock of the DNP3 link timers, alone in its object so a test can replace it.
#include "qorTime.h"

#include <sys/time.h>

int GetDNPTime() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return static_cast<int>(tv.tv_sec);
}
