// The logic monitor as the kernel binds it: ten functions of lmp/libqorLMP.so.
#pragma once

#include "velmora/lmp_api.h"

struct LmpModule {
    void *handle;
    char *path;
    lmpInit_fn lmpInit;
    lmpIsItConnected_fn lmpIsItConnected;
    lmpAddFB_fn lmpAddFB;
    lmpUpdateFB_fn lmpUpdateFB;
    lmpGetLocks_fn lmpGetLocks;
    lmpGetMasterCmd_fn lmpGetMasterCmd;
    lmpSetStartupPath_fn lmpSetStartupPath;
    lmpUpdateLogicScanTime_fn lmpUpdateLogicScanTime;
    lmpResetMasterCmd_fn lmpResetMasterCmd;
    lmpReinit_fn lmpReinit;
};

// Loads and binds the library; nullptr when it cannot be loaded (the loader's message goes to
// stderr) or lacks one of the ten functions (closed again, nothing printed).
LmpModule *lmp_module_open(const char *path);
void lmp_module_close(LmpModule *m);

// The kernel's calls into the bound monitor. Without a monitor the tool counts as never
// connected and the calls do nothing.
void kernelLmpSet(LmpModule *m);
int kernelLmpConnected();
int kernelLmpAddFB(const char *id, int inNum, int outNum);
void kernelLmpReinit();
LmpModule *kernelLmp();
