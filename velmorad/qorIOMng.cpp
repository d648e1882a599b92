// I/O manager: the driver list of logic.cfg. Driver kinds are bound by their own bindings.
#include "qorIOMng.h"

#include "qorMngXML.h"

#include <cstdio>
#include <string>

DrvInstance DrvList[kMaxDrivers];
int _DrvNum = 0;

namespace {
std::string g_startPath;
}

void qor_set_start_path(const char *path) { g_startPath = path; }

int qorIOInit(const char *, const char *) {
    if (qorGetDrvList(DrvList, &_DrvNum) != 0)
        return -1;
    return 0;
}

void qorReadInputs() {}
void qorWriteOutputs() {}
