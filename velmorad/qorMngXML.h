// Readers of logic.cfg: node settings, the driver list and a driver's options. Every query opens
// the file afresh, so an edit shows in the next one.
#pragma once

#include "drv_types.h"

#include <cstddef>
#include <string>

constexpr size_t kTargetHSize = 32;
constexpr size_t kLan2IPSize = 20;
constexpr size_t kOptionTextSize = 256;

// The path every reader opens: "/home/qorLX/logic.cfg" below the root.
std::string qorLogicCfgPath();

void qorGetTargetH(char *buf);  // buf holds kTargetHSize; unchanged when absent
float qorGetLogicScanTime();    // 100 when absent, 0 when the file cannot be opened
void qorGetLan2CIP(char *buf);  // buf holds kLan2IPSize
void qorGetLan2CIPR(char *buf);
void qorGetCIP(char *buf);      // buf holds kOptionTextSize
void qorGetRCIP(char *buf);
void qorGetMIP(char *buf);
int qorGetWDT();

// Fills list with at most kMaxDrivers entries; 0, or 1 when the file cannot be opened.
int qorGetDrvList(DrvInstance *list, int *count);
// value holds kOptionTextSize; 0 when found, 1 otherwise (value unchanged).
int qorGetDrvOptions(const DrvInstance *drv, const char *option, char *value);
int qor_get_Driver_param_num(const DrvInstance *drv, const char *dir);
// name and value hold kOptionTextSize; both empty when i is out of range.
void qor_get_Driver_param_name(const DrvInstance *drv, int i, char *name, char *value);
