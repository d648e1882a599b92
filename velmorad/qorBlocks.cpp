// Block runtime: drive paths handed to every block. Finding and calling block code comes next.
#include "qorVM.h"

#include <cstdio>

namespace {
char g_ramDrive[64];
char g_sramDrive[64];
char g_startPath[1024];
char g_sdDrive[64];
}  // namespace

void VMSetRAMDrivePath(const char *path) { std::snprintf(g_ramDrive, sizeof g_ramDrive, "%s", path); }
void VMSetSRAMDrivePath(const char *path) { std::snprintf(g_sramDrive, sizeof g_sramDrive, "%s", path); }
void VMSetStartPath(const char *path) { std::snprintf(g_startPath, sizeof g_startPath, "%s", path); }
void VMSetSDDrive(const char *path) { std::snprintf(g_sdDrive, sizeof g_sdDrive, "%s", path); }

int VMInit(LogicFB *, int) { return 0; }
int VMRunFB(int, LogicFB *) { return 0; }
