// I/O manager: starts the drivers of logic.cfg and moves their tag values every scan.
#pragma once

#include "drv_types.h"

extern DrvInstance DrvList[kMaxDrivers];
extern int _DrvNum;

void qor_set_start_path(const char *path);
int qorIOInit(const char *cfgPath, const char *target);
void qorReadInputs();
void qorWriteOutputs();
