// The IEC slave library as the kernel loads it, for end-to-end tests: a copy of the staged file
// in its own instance directory (each copy has its own globals), bound by the plug-in names.
#pragma once

#include "testkit.h"
#include "velmora/drv_plugin.h"

#include <dlfcn.h>
#include <string>

namespace iecstest {

struct Slave {
    void *h = nullptr;
    qorSetParamValueByName_fn set = nullptr;
    iecs_qorAddTag_fn add = nullptr;
    qorWriteTag3_fn write = nullptr;
    qorReadTag_fn read = nullptr;
    qorInit_fn init = nullptr;
    qorDown_fn down = nullptr;
    double value(int i) {
        double v = -99;
        read(i, &v);
        return v;
    }
};

// Copies the staged library to <root>/<dir> and binds it; h is null when it cannot be opened.
inline Slave loadCopy(const testkit::TempRoot &root, const std::string &dir) {
    Slave s;
    const std::string path = root / (dir + "/libqorIEC8705Slave.so");
    testkit::makeDirs(root / dir);
    testkit::copyFile(testkit::stageDir() + "/drvlib/iecsi1/libqorIEC8705Slave.so", path);
    s.h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s.h)
        return s;
    s.set = reinterpret_cast<qorSetParamValueByName_fn>(dlsym(s.h, "qorSetParamValueByName"));
    s.add = reinterpret_cast<iecs_qorAddTag_fn>(dlsym(s.h, "qorAddTag"));
    s.write = reinterpret_cast<qorWriteTag3_fn>(dlsym(s.h, "qorWriteTag"));
    s.read = reinterpret_cast<qorReadTag_fn>(dlsym(s.h, "qorReadTag"));
    s.init = reinterpret_cast<qorInit_fn>(dlsym(s.h, "qorInit"));
    s.down = reinterpret_cast<qorDown_fn>(dlsym(s.h, "qorDown"));
    return s;
}

}  // namespace iecstest
