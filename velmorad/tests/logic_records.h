// Test helper: block records built in code, allocated zero-filled by the kernel with room for
// every capacity.
#pragma once

#include "qorVM.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

// Builds block records in code instead of reading them from a file. Blocks owns the list for its
// lifetime; the set functions fill in names and link texts, and resolve() comes after them because
// it works on those texts.
struct Blocks {
    explicit Blocks(int n) : count(n), list(AllocLogic(n, nullptr)) {}
    ~Blocks() { FreeLogic(list); }
    // A copy would free the same list twice.
    Blocks(const Blocks &) = delete;
    Blocks &operator=(const Blocks &) = delete;
    LogicFB &operator[](int i) { return list[i]; }
    void resolve() {
        qorMakeLinkLogic_TagsInputs(list, count);
        qorMakeLinkLogic_TagsOutputs(list, count);
    }
    int count;
    LogicFB *list;
};

inline void setBlock(LogicFB &fb, const char *group, const char *name, const char *id) {
    std::snprintf(fb.FBGroup, sizeof fb.FBGroup, "%s", group);
    std::snprintf(fb.FBName, sizeof fb.FBName, "%s", name);
    std::snprintf(fb.StaticTagID, sizeof fb.StaticTagID, "%s", id);
}

inline void setInputs(LogicFB &fb, std::initializer_list<const char *> links) {
    // Counting restarts, so a second call replaces the earlier inputs.
    fb.InNum = 0;
    for (const char *l : links)
        std::snprintf(fb.InLink[fb.InNum++], kLinkTextSize, "%s", l);
}

inline void setOutputLinks(LogicFB &fb, int k, std::initializer_list<const char *> links) {
    // OutNum only grows: k = 2 on an empty record gives 3 outputs.
    fb.OutNum = std::max(fb.OutNum, k + 1);
    fb.POutNum[k] = 0;
    for (const char *l : links)
        std::snprintf(fb.OutLink[k][fb.POutNum[k]++], kLinkTextSize, "%s", l);
}
