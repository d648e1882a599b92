// A stand-in driver library of the DNP3Slave kind for the driver test host's own tests: it
// reports two parameters, numbers its tags from 0, counts reads of counter tags (type 4), keeps
// written values, and prints what it was given and where it was loaded from.
#include "velmora/export.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

// Keeps a small tag table in memory behind the driver entry points and prints what a test needs to
// follow in the host's output. The handle that qorAddTag returns is the table index that
// qorWriteTag and qorReadTag take. All state is global to the loaded library and stays as it is
// after qorDown.
constexpr int kMaxTags = 16;
constexpr std::array<const char *, 2> kParams{"Gain", "Label"};

struct FakeTag {
    int type, address, eventClass;
    double value;
};

std::array<FakeTag, kMaxTags> tags;
int tagCount = 0;
std::string gain = "1", label;

}  // namespace

VELMORA_EXPORT int qorGetNumofParams(void) { return static_cast<int>(kParams.size()); }

VELMORA_EXPORT int qorGetParamName(int index, char *name) {
    if (index < 0 || index >= static_cast<int>(kParams.size()))
        return -1;
    // The caller's buffer must hold the name and its terminator, 6 bytes for Label.
    std::strcpy(name, kParams[static_cast<size_t>(index)]);
    return 0;
}

VELMORA_EXPORT int qorSetParamValueByName(const char *name, const char *value) {
    if (std::strcmp(name, "Gain") == 0)
        gain = value;
    else if (std::strcmp(name, "Label") == 0)
        label = value;
    else
        std::printf("\nfake: unexpected parameter %s\n", name);
    return 0;
}

VELMORA_EXPORT int qorInit(void) {
    Dl_info info{};
    // dladdr on a function of this library yields the file it was loaded from, which tells an
    // instance copy from the built original.
    dladdr(reinterpret_cast<void *>(&qorInit), &info);
    std::printf("\nfake: init from %s gain=%s label=%s tags=%d\n", info.dli_fname ? info.dli_fname : "?",
                gain.c_str(), label.c_str(), tagCount);
    return 0;
}

VELMORA_EXPORT int qorDown(void) {
    std::printf("\nfake: down\n");
    return 0;
}

VELMORA_EXPORT int qorAddTag(int typeCode, int address, int eventClass, double init) {
    // The table takes 16 tags with handles 0 to 15; a further one gets -1 and changes nothing.
    if (tagCount >= kMaxTags)
        return -1;
    tags[static_cast<size_t>(tagCount)] = {typeCode, address, eventClass, init};
    return tagCount++;
}

VELMORA_EXPORT int qorWriteTag(int handle, double value, int flag) {
    if (handle < 0 || handle >= tagCount)
        return -1;
    FakeTag &t = tags[static_cast<size_t>(handle)];
    // Writing back an unchanged value stays silent, so the output shows only real changes.
    if (t.value != value)
        std::printf("\nfake: write %d %g %d\n", handle, value, flag);
    t.value = value;
    return 0;
}

VELMORA_EXPORT int qorReadTag(int handle, double *value) {
    if (handle < 0 || handle >= tagCount)
        return -1;
    FakeTag &t = tags[static_cast<size_t>(handle)];
    // The count goes up before the value is handed out, so a counter added with 0 reads 1 first.
    if (t.type == 4)
        t.value += 1.0;
    *value = t.value;
    return 0;
}

#ifndef FAKE_DRV_INCOMPLETE
// Building with FAKE_DRV_INCOMPLETE leaves this entry out, for the test of a library that lacks
// one.
VELMORA_EXPORT int qorGetNumOfTag(void) { return tagCount; }
#endif
