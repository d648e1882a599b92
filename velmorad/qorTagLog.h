// Tag-value log: the values of the tags marked Log="1" of a driver instance, kept in
// "/home/qorLX/drvlib/<dir>i<n>/logdata.xml" across restarts and restored as initial values.
#pragma once

#include "drv_types.h"

#include <string>

constexpr int kTagLogPeriodSec = 60;  // a changed log is saved at most once a minute

struct TagLogState {
    int dirty;      // a logged tag changed since the last save
    int lastCheck;  // seconds (qorgetTimeSec) of the last save check
};

// "/home/qorLX/drvlib/<dir>i<n>/<file>" below the root.
std::string taglogPath(const char *dir, int n, const char *file);

// The value logged for tag name, or fallback when the file, the node or a number is missing.
double taglogRestore(const char *dir, int n, const char *name, double fallback);

// Writes every logged tag of drv to logdata2.xml, flushes it to disk and renames it over
// logdata.xml. 0 on success; on failure -1, a printed line, and logdata.xml as it was.
int taglogSave(const char *dir, int n, const DrvInstance &drv);

// Starts the log state at now: clean, last check now.
void taglogStart(TagLogState &s, int now);

// 1 when more than a minute passed since the last check (which then restarts the period at now);
// a clock set back restarts the period from now.
int taglogDue(TagLogState &s, int now);

// The once-a-minute check: when more than a minute passed since the last check, saves a dirty
// log (the flag is cleared only when the save succeeded) and restarts the period. A clock set
// back restarts the period from now. Returns 1 when it saved.
int taglogCheck(TagLogState &s, int now, const char *dir, int n, const DrvInstance &drv);

// The named save and restore functions of the logging kinds.
int dnps_SaveLogDataV2(int n, const DrvInstance *drv);
int blv_SaveLogDataV2(int n, const DrvInstance *drv);
int iecs_SaveLogDataV2(int n, const DrvInstance *drv);
int ms_SaveLogDataV2(int n, const DrvInstance *drv);
int wqt_SaveLogDataV2(int n, const DrvInstance *drv);
int nwf_SaveLogDataV2(int n, const DrvInstance *drv);
int opcua_SaveLogDataV2(int n, const DrvInstance *drv);
double dnpsGetValueFromFlash(const char *name, int n, double fallback);
double blvGetValueFromFlash(const char *name, int n, double fallback);
double iecsGetValueFromFlash(const char *name, int n, double fallback);
double msGetValueFromFlash(const char *name, int n, double fallback);
double wqtGetValueFromFlash(const char *name, int n, double fallback);
double nwfGetValueFromFlash(const char *name, int n, double fallback);
double opcuaGetValueFromFlash(const char *name, int n, double fallback);
