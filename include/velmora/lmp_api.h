// The ten functions of the logic-monitor library, as the kernel binds them by name.
#pragma once

constexpr int kLmpMirrorSize = 32;  // inputs and outputs of a block the monitor mirrors
constexpr int kLmpPort = 20001;     // TCP port of the monitor service

enum class MasterCmd : int { None = 0, WarmLogicUpdate = 1, ColdLogicUpdate = 2, ResetRTU = 3, DelLogicCfg = 4 };

extern "C" {
using lmpInit_fn = int (*)(int port);
using lmpIsItConnected_fn = int (*)();
using lmpAddFB_fn = int (*)(const char *staticTagId, int inNum, int outNum);
using lmpUpdateFB_fn = void (*)(int index, const double *inputs, const double *outputs);
using lmpGetLocks_fn = void (*)(int index, int *locks, double *values);
using lmpGetMasterCmd_fn = int (*)();
using lmpSetStartupPath_fn = void (*)(const char *path);
using lmpUpdateLogicScanTime_fn = void (*)(int ms);
using lmpResetMasterCmd_fn = void (*)();
using lmpReinit_fn = void (*)();
}
