// A logic monitor for the benchmarks that no engineering tool ever connects to: the ten monitor
// functions with nothing behind them. The scan then does what it does on a device with no tool
// connected, without the monitor's fixed port (which parallel test runs use) and without the
// file checks of the tests' file-driven monitor, which would cost a file open per block.
#include "velmora/export.h"
#include "velmora/lmp_api.h"

#include <type_traits>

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

static_assert(std::is_same_v<decltype(&lmpInit), lmpInit_fn>);
static_assert(std::is_same_v<decltype(&lmpIsItConnected), lmpIsItConnected_fn>);
static_assert(std::is_same_v<decltype(&lmpAddFB), lmpAddFB_fn>);
static_assert(std::is_same_v<decltype(&lmpUpdateFB), lmpUpdateFB_fn>);
static_assert(std::is_same_v<decltype(&lmpGetLocks), lmpGetLocks_fn>);
static_assert(std::is_same_v<decltype(&lmpGetMasterCmd), lmpGetMasterCmd_fn>);
static_assert(std::is_same_v<decltype(&lmpSetStartupPath), lmpSetStartupPath_fn>);
static_assert(std::is_same_v<decltype(&lmpUpdateLogicScanTime), lmpUpdateLogicScanTime_fn>);
static_assert(std::is_same_v<decltype(&lmpResetMasterCmd), lmpResetMasterCmd_fn>);
static_assert(std::is_same_v<decltype(&lmpReinit), lmpReinit_fn>);
