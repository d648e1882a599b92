// Binding of the logic-monitor library.
#include "lmp_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// Loads the logic-monitor library and keeps the one monitor the kernel calls. lmp_module_open
// returns a record with every function bound, or nullptr; kernelLmpSet then stores it in g_lmp,
// which the other kernelLmp functions use. g_lmp does not own the record and lmp_module_close does
// not reset it, so it must be cleared or replaced before any further kernelLmp call.
LmpModule *g_lmp = nullptr;

template <typename Fn>
bool bind(void *handle, const char *name, Fn *slot) {
    void *sym = dlsym(handle, name);
    *slot = reinterpret_cast<Fn>(sym);
    return sym != nullptr;
}

}  // namespace

LmpModule *lmp_module_open(const char *path) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "dlopen_error_%s\n", dlerror());
        return nullptr;
    }
    LmpModule m{};
    // The chain stops at the first missing name; the null pointers then left in m never leave this
    // function.
    const bool ok = bind(handle, "lmpInit", &m.lmpInit) && bind(handle, "lmpIsItConnected", &m.lmpIsItConnected) &&
                    bind(handle, "lmpAddFB", &m.lmpAddFB) && bind(handle, "lmpUpdateFB", &m.lmpUpdateFB) &&
                    bind(handle, "lmpGetLocks", &m.lmpGetLocks) &&
                    bind(handle, "lmpGetMasterCmd", &m.lmpGetMasterCmd) &&
                    bind(handle, "lmpSetStartupPath", &m.lmpSetStartupPath) &&
                    bind(handle, "lmpUpdateLogicScanTime", &m.lmpUpdateLogicScanTime) &&
                    bind(handle, "lmpResetMasterCmd", &m.lmpResetMasterCmd) &&
                    bind(handle, "lmpReinit", &m.lmpReinit);
    if (!ok) {
        dlclose(handle);
        return nullptr;
    }
    auto *rec = static_cast<LmpModule *>(std::malloc(sizeof(LmpModule)));
    if (!rec) {
        dlclose(handle);
        return nullptr;
    }
    *rec = m;
    // Set after the copy from m, whose null handle and path would otherwise overwrite them.
    rec->handle = handle;
    rec->path = strdup(path);
    return rec;
}

void lmp_module_close(LmpModule *m) {
    if (!m)
        return;
    dlclose(m->handle);
    std::free(m->path);
    std::free(m);
}

void kernelLmpSet(LmpModule *m) { g_lmp = m; }
LmpModule *kernelLmp() { return g_lmp; }
// Only an answer of exactly 1 counts as connected, so after a result of 1 kernelLmp() is not null.
int kernelLmpConnected() { return g_lmp && g_lmp->lmpIsItConnected() == 1 ? 1 : 0; }
int kernelLmpAddFB(const char *id, int inNum, int outNum) { return g_lmp ? g_lmp->lmpAddFB(id, inNum, outNum) : 0; }
void kernelLmpReinit() {
    if (g_lmp)
        g_lmp->lmpReinit();
}
