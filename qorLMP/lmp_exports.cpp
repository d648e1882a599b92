// The ten functions the kernel binds by name; all run in the kernel's thread "MainLogic".
#include "lmp_mirror.h"
#include "lmp_service.h"
#include "velmora/export.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kStartupPathSize = 256;
char _StartupPath[kStartupPathSize];  // kept for the tool's side; nothing reads it

}  // namespace

// The allow-list of client addresses comes from VELMORA_LMP_ALLOW (unset: any client).
VELMORA_EXPORT int lmpInit(int port) {
    lmp::setAllowList(std::getenv("VELMORA_LMP_ALLOW"));
    lmp::startService(port);
    return 0;
}

VELMORA_EXPORT int lmpIsItConnected() { return lmp::isConnected(); }

VELMORA_EXPORT int lmpAddFB(const char *staticTagId, int inNum, int outNum) {
    return lmp::mirrorAdd(staticTagId, inNum, outNum);
}

VELMORA_EXPORT void lmpUpdateFB(int index, const double *inputs, const double *outputs) {
    lmp::mirrorUpdate(index, inputs, outputs);
}

VELMORA_EXPORT void lmpGetLocks(int index, int *locks, double *values) { lmp::mirrorGetLocks(index, locks, values); }

VELMORA_EXPORT int lmpGetMasterCmd() { return lmp::masterCommand(); }

VELMORA_EXPORT void lmpResetMasterCmd() { lmp::setMasterCommand(MasterCmd::None); }

VELMORA_EXPORT void lmpSetStartupPath(const char *path) {
    if (!path)
        return;
    std::strncpy(_StartupPath, path, sizeof _StartupPath - 1);
    _StartupPath[sizeof _StartupPath - 1] = '\0';
}

VELMORA_EXPORT void lmpUpdateLogicScanTime(int ms) { lmp::setScanTime(ms); }

VELMORA_EXPORT void lmpReinit() { lmp::mirrorReinit(); }

// The kernel calls through the shared prototypes; any drift is a compile error here.
#include "velmora/lmp_api_check.h"
