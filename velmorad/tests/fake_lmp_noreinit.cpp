// A monitor library that lacks lmpReinit: the kernel must refuse to bind it.
#include "velmora/export.h"

VELMORA_EXPORT int lmpInit(int) { return 0; }
VELMORA_EXPORT int lmpIsItConnected() { return 1; }
VELMORA_EXPORT int lmpAddFB(const char *, int, int) { return 0; }
VELMORA_EXPORT void lmpUpdateFB(int, const double *, const double *) {}
VELMORA_EXPORT void lmpGetLocks(int, int *, double *) {}
VELMORA_EXPORT int lmpGetMasterCmd() { return 0; }
VELMORA_EXPORT void lmpSetStartupPath(const char *) {}
VELMORA_EXPORT void lmpUpdateLogicScanTime(int) {}
VELMORA_EXPORT void lmpResetMasterCmd() {}
