// I/O manager: starts the drivers of logic.cfg once and moves their tag values every scan.
#pragma once

#include "drv_types.h"

extern DrvInstance DrvList[kMaxDrivers];
extern int _DrvNum;
extern int _LocalIOIndex;

void qor_set_start_path(const char *path);
// Starts every driver of logic.cfg (cfgPath is not used: logic.cfg is read at its fixed path).
// 1 when logic.cfg cannot be opened or lists no driver, else 0.
int qorIOInit(const char *cfgPath, const char *target);
void qorReadInputs();
void qorWriteOutputs();
