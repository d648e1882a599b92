// GetDNPTimeMs with the sense of its flag in each role: the master passes "use UTC", the
// outstation "use local time".
#include "dnp3_role.h"
#include "qorTime.h"

int64_t GetDNPTimeMs(int flag, int diff) {
    const bool local = dnp3::kOutstation ? flag == 1 : flag == 0;
    return dnp3::TimeMsNow(local, diff);
}
