// A logic monitor for the benchmarks that no engineering tool ever connects to: the ten monitor
// functions with nothing behind them. The scan then does what it does on a device with no tool
// connected, without the monitor's fixed port (which parallel test runs use) and without the
// file checks of the tests' file-driven monitor, which would cost a file open per block.
#include "velmora/export.h"
#include "velmora/lmp_api.h"

namespace {
int g_blocks = 0;
}

VELMORA_EXPORT int lmpInit(int) { return 0; }
VELMORA_EXPORT int lmpIsItConnected() { return 0; }
VELMORA_EXPORT int lmpAddFB(const char *, int, int) { return g_blocks++; }
VELMORA_EXPORT void lmpUpdateFB(int, const double *, const double *) {}
VELMORA_EXPORT void lmpGetLocks(int, int *, double *) {}
VELMORA_EXPORT int lmpGetMasterCmd() { return static_cast<int>(MasterCmd::None); }
VELMORA_EXPORT void lmpSetStartupPath(const char *) {}
VELMORA_EXPORT void lmpUpdateLogicScanTime(int) {}
VELMORA_EXPORT void lmpResetMasterCmd() {}
VELMORA_EXPORT void lmpReinit() { g_blocks = 0; }

#include "velmora/lmp_api_check.h"
