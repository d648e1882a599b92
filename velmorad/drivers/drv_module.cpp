// The binding frame shared by every driver kind: loading and binding a library by its kind's
// bind list, the module lists, parameter passing, and the read and write forms of the scan.
#include "drv_module.h"

#include "rootpath.h"
#include "qortime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

// The format must hold as many %s as loadArg passes texts: two for PathAndDlError, one otherwise.
// The compiler cannot check this, since the format is data of the kind.
void printLoadError(const DrvOpenLines &l, const char *path, const char *error) {
    if (!l.loadError)
        return;
    FILE *out = l.loadErrorToStderr ? stderr : stdout;
    switch (l.loadArg) {
    case LoadErrorText::DlError:
        std::fprintf(out, l.loadError, error);
        break;
    case LoadErrorText::Path:
        std::fprintf(out, l.loadError, path);
        break;
    case LoadErrorText::PathAndDlError:
        std::fprintf(out, l.loadError, path, error);
        break;
    }
}

// dlerror also clears the error it returns, so a second call for the same failure yields the empty
// text. It returns null when no error is pending, which must not reach a %s.
const char *loaderError() {
    const char *e = dlerror();
    return e ? e : "";
}

}  // namespace

// Runs before the path is built, since the text becomes part of a directory name. An empty
// instance passes and leaves just the prefix and "i".
bool drvInstanceIsPlain(const char *kindType, const char *instance) {
    if (!instance[0] || velmora::isSafePathName(instance))
        return true;
    std::printf("\n %s driver Instance \"%s\" is not a plain name; the driver is not started", kindType, instance);
    return false;
}

// RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a scan. RTLD_LOCAL
// keeps the libraries' equal names, such as qorInit, from resolving into one another.
DrvModule *drv_module_open(const DrvKind &k, const char *path) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        printLoadError(k.lines, path, loaderError());
        return nullptr;
    }
    if (k.lines.loadedLine)
        std::printf("%s", k.lines.loadedLine);
    // Zeroed so that entries the kind does not bind stay null, which is what has() tests.
    DrvModule m{};
    for (int i = 0; i < k.bindCount; ++i) {
        const DrvBindName &b = k.binds[i];
        // Drops any older error, so the text printed below belongs to this lookup.
        dlerror();
        void *sym = dlsym(handle, b.name);
        if (!sym && !b.optional) {
            if (b.missingLine)
                std::printf(b.missingLine, loaderError());
            else
                printLoadError(k.lines, path, loaderError());
            dlclose(handle);
            return nullptr;
        }
        // None is -1 and would index in front of the table.
        if (b.entry != DrvEntry::None)
            m.entries[static_cast<int>(b.entry)] = sym;
    }
    // The record goes to the heap because the list and the steps keep its address. Both
    // allocations are tested together; free accepts the one that is null.
    auto *rec = static_cast<DrvModule *>(std::malloc(sizeof(DrvModule)));
    char *pathCopy = strdup(path);
    if (!rec || !pathCopy) {
        std::free(rec);
        std::free(pathCopy);
        dlclose(handle);
        return nullptr;
    }
    *rec = m;
    rec->handle = handle;
    rec->path = pathCopy;
    if (k.lines.openedLine)
        std::printf(k.lines.openedLine, path);
    return rec;
}

// A slot is used up only by a successful open, so slots stay dense: with two libraries open the
// next gets slot 2, and a failed open leaves that number for the one after it.
int drv_opendll_path(const DrvKind &k, const char *instance, const char *path) {
    if (k.lines.pathLine)
        std::printf(k.lines.pathLine, path);
    DrvModuleList &list = *k.list;
    // Tested before loading, so a library that has no slot is never loaded.
    if (list.count >= k.capacity) {
        std::printf("\n More %s drivers than the %d the runtime runs; %s is left out", k.type, k.capacity, path);
        return -1;
    }
    DrvModule *m = drv_module_open(k, path);
    if (k.lines.returnedLine)
        std::printf("%s", k.lines.returnedLine);
    if (!m) {
        if (k.lines.openError)
            std::printf("%s", k.lines.openError);
        return -1;
    }
    const int slot = list.count++;
    list.modules[slot] = m;
    // "3" gives 3 and an empty text gives 0. The log check passes this number on.
    if (k.storeInstance)
        m->instance = std::atoi(instance);
    return slot;
}

int drv_opendll(const DrvKind &k, const char *instance, const char *startPath) {
    if (!drvInstanceIsPlain(k.type, instance))
        return -1;
    // For example, start path "/opt/run", dir "dnpm", instance "2" and lib "qorDnpM.so" give
    // "/opt/run/drvlib/dnpmi2/libqorDnpM.so".
    const std::string path =
        std::string(startPath) + "/drvlib/" + k.dir + "i" + instance + "/lib" + k.lib;
    if (k.lines.startupLine)
        std::printf(k.lines.startupLine, startPath, path.c_str());
    return drv_opendll_path(k, instance, path.c_str());
}

// A failed open returns -1, so the steps that look their module up here do nothing for a driver
// that did not load.
DrvModule *drv_module(const DrvKind &k, int slot) {
    if (slot < 0 || slot >= k.list->count || slot >= kMaxModulesPerKind)
        return nullptr;
    return k.list->modules[slot];
}

DrvModule *drv_started(const DrvKind &k, const DrvInstance *drv) { return drv ? drv_module(k, drv->slot) : nullptr; }

// The module of slot when it bound entry e (a kind's bind list may lack it), else nullptr.
static DrvModule *moduleWith(const DrvKind &k, int slot, DrvEntry e) {
    DrvModule *m = drv_module(k, slot);
    return m && m->has(e) ? m : nullptr;
}

int drv_get_param_num(const DrvKind &k, int slot) {
    DrvModule *m = moduleWith(k, slot, DrvEntry::GetNumofParams);
    return m ? m->fn<qorGetNumofParams_fn>(DrvEntry::GetNumofParams)() : 0;
}

// The library is not told the buffer size, so name must hold kDrvParamNameSize bytes. It is empty
// when there is no module or entry, and the last byte is always set to zero.
void drv_get_param_name(const DrvKind &k, int slot, int j, char *name) {
    name[0] = '\0';
    if (DrvModule *m = moduleWith(k, slot, DrvEntry::GetParamName))
        m->fn<qorGetParamName_fn>(DrvEntry::GetParamName)(j, name);
    name[kDrvParamNameSize - 1] = '\0';
}

void drv_setoption(const DrvKind &k, int slot, const char *name, const char *value) {
    if (DrvModule *m = moduleWith(k, slot, DrvEntry::SetParamValueByName))
        m->fn<qorSetParamValueByName_fn>(DrvEntry::SetParamValueByName)(name, value);
}

void drv_init_driver(const DrvKind &k, int slot) {
    if (DrvModule *m = moduleWith(k, slot, DrvEntry::Init))
        m->fn<qorInit_fn>(DrvEntry::Init)();
}

// Init is called without a test, so a kind using this must list qorInit as required.
DrvModule *drv_init_logging_driver(const DrvKind &k, int slot) {
    DrvModule *m = drv_module(k, slot);
    if (!m)
        return nullptr;
    m->fn<qorInit_fn>(DrvEntry::Init)();
    taglogStart(m->log, qorgetTimeSec());
    return m;
}

// Position i across these tables describes one tag, so they must be filled together. TagNum goes
// up last, and a full table is left unchanged.
bool drv_store_tag(DrvInstance *drv, const char *name, int handle, double value, int outputFlag, int typeCode,
                   int address, int logFlag) {
    const int i = drv->TagNum;
    if (i < 0 || i >= kMaxTagsPerDriver)
        return false;
    std::snprintf(drv->tagNames[i], kTagNameSize, "%s", name);
    drv->handles[i] = handle;
    drv->values[i] = value;
    drv->outputFlags[i] = outputFlag;
    drv->typeCodes[i] = typeCode;
    drv->addresses[i] = address;
    drv->logFlags[i] = logFlag;
    drv->TagNum = i + 1;
    return true;
}

// Keeps the loops inside the tables whatever TagNum holds: -1 gives 0, and a number above
// kMaxTagsPerDriver gives kMaxTagsPerDriver.
int drv_tag_count(const DrvInstance *drv) {
    return drv->TagNum < 0 ? 0 : (drv->TagNum > kMaxTagsPerDriver ? kMaxTagsPerDriver : drv->TagNum);
}

void drv_read_direct(const DrvKind &k, DrvInstance *drv) {
    DrvModule *m = drv_started(k, drv);
    if (!m)
        return;
    auto readTag = m->fn<qorReadTag_fn>(DrvEntry::ReadTag);
    const int n = drv_tag_count(drv);
    // A negative handle marks a tag without a usable library handle; it keeps its position but is
    // skipped.
    for (int i = 0; i < n; ++i)
        if (drv->handles[i] >= 0)
            readTag(drv->handles[i], &drv->values[i]);
}

void drv_read_changed(const DrvKind &k, DrvInstance *drv, bool presetCurrent) {
    DrvModule *m = drv_started(k, drv);
    if (!m)
        return;
    auto readTag = m->fn<qorReadTag_fn>(DrvEntry::ReadTag);
    const int n = drv_tag_count(drv);
    for (int i = 0; i < n; ++i) {
        if (drv->handles[i] < 0)
            continue;
        // The preset decides what a read that leaves v untouched means: with the current value
        // nothing changes, with 0.0 the stored value becomes 0.0.
        double v = presetCurrent ? drv->values[i] : 0.0;
        readTag(drv->handles[i], &v);
        if (v != drv->values[i]) {
            drv->values[i] = v;
            // Only marks the log; drv_log_check does the rest, so it belongs after the read.
            if (k.logDir && drv->logFlags[i] == 1)
                m->log.dirty = 1;
        }
    }
}

void drv_log_check(const DrvKind &k, DrvInstance *drv) {
    DrvModule *m = drv_started(k, drv);
    if (m && k.logDir)
        taglogCheck(m->log, qorgetTimeSec(), k.logDir, m->instance, *drv);
}

void drv_write_outputs(const DrvKind &k, DrvInstance *drv, DrvWriteForm form) {
    DrvModule *m = drv_started(k, drv);
    if (!m)
        return;
    auto readTag = m->fn<qorReadTag_fn>(DrvEntry::ReadTag);
    const int n = drv_tag_count(drv);
    for (int i = 0; i < n; ++i) {
        const int h = drv->handles[i];
        if (drv->outputFlags[i] != 1 || h < 0)
            continue;
        // A value changed on the kernel side is already in the table, so the read step cannot see
        // it as a change. Comparing with the library's value before the write does: 4.0 there and
        // 5.0 here marks the log. After the write the difference would be lost.
        if (k.logDir && drv->logFlags[i] == 1) {
            double lib = 0.0;
            readTag(h, &lib);
            if (lib != drv->values[i])
                m->log.dirty = 1;
        }
        // The entry is stored untyped, so the form must match the library's qorWriteTag: Plain
        // passes two arguments, the others a third, 1 for Flag1 and 0 for Flag0.
        if (form == DrvWriteForm::Plain)
            m->fn<qorWriteTag_fn>(DrvEntry::WriteTag)(h, drv->values[i]);
        else
            m->fn<qorWriteTag3_fn>(DrvEntry::WriteTag)(h, drv->values[i], form == DrvWriteForm::Flag1 ? 1 : 0);
    }
}
