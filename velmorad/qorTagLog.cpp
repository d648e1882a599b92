// Tag-value log files: restore by tag name, save through a temporary file that is flushed and
// renamed over the old log, so a power loss leaves either the old or the new file whole.
#include "qorTagLog.h"

#include "rootpath.h"
#include "velmora/xmltree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using velmora::XmlTree;

// Keeps flagged tag values of a driver instance in a small XML file and reads them back one by one
// by tag name. Saving builds the tree in memory, writes it to a second file and renames that into
// place; restoring loads the log for each tag and falls back to the caller's value. A periodic
// check, driven by the dirty flag and last check time in TagLogState, decides when to save;
// taglogStart must set that state first.
std::string taglogPath(const char *dir, int n, const char *file) {
    char rel[256];
    std::snprintf(rel, sizeof rel, "/home/qorLX/drvlib/%si%d/%s", dir, n, file);
    return velmora::systemPath(rel);
}

double taglogRestore(const char *dir, int n, const char *name, double fallback) {
    XmlTree tree = velmora::loadXmlFile(taglogPath(dir, n, "logdata.xml").c_str());
    if (!tree)
        return fallback;
    mxml_node_t *data = mxmlFindElement(tree.get(), tree.get(), "data", nullptr, nullptr, MXML_DESCEND);
    if (!data)
        return fallback;
    mxml_node_t *node = mxmlFindElement(data, data, "node", "name", name, MXML_DESCEND);
    const char *text = node ? mxmlElementGetAttr(node, "value") : nullptr;
    if (!text)
        return fallback;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // end stays at text when no number could be read, so "abc" gives the fallback, while "12.5x"
    // gives 12.5.
    return end == text ? fallback : v;
}

namespace {

XmlTree buildLog(const DrvInstance &drv) {
    XmlTree tree(mxmlNewXML("1.0"));
    if (!tree)
        return tree;
    mxml_node_t *data = mxmlNewElement(tree.get(), "data");
    // The cap keeps the index inside the per-driver tag arrays should TagNum be larger.
    const int count = drv.TagNum < kMaxTagsPerDriver ? drv.TagNum : kMaxTagsPerDriver;
    for (int i = 0; i < count; ++i) {
        if (drv.logFlags[i] != 1)
            continue;
        mxml_node_t *node = mxmlNewElement(data, "node");
        char value[64];
        // Fixed notation with six decimals: 2.5 is stored as 2.500000.
        std::snprintf(value, sizeof value, "%f", drv.values[i]);
        mxmlElementSetAttr(node, "name", drv.tagNames[i]);
        mxmlElementSetAttr(node, "value", value);
    }
    return tree;
}

bool writeLog(const XmlTree &tree, const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = mxmlSaveFile(tree.get(), f, MXML_NO_CALLBACK) == 0;
    // The call stands left of ok so that it runs even after an earlier failure; the file is thus
    // closed on every path, and one failed step makes the result false.
    ok = std::fflush(f) == 0 && ok;
    // fsync covers only what the kernel already has, so the stdio buffer must be flushed before
    // it.
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace

int taglogSave(const char *dir, int n, const DrvInstance &drv) {
    const std::string tmp = taglogPath(dir, n, "logdata2.xml");
    const std::string log = taglogPath(dir, n, "logdata.xml");
    XmlTree tree = buildLog(drv);
    // The chain stops at the first failure, so the rename never puts a partly written file over
    // the log.
    if (tree && writeLog(tree, tmp) && std::rename(tmp.c_str(), log.c_str()) == 0)
        return 0;
    // Printed before the remove, which could change errno.
    std::printf("\n Tag log %s not saved: %s", log.c_str(), std::strerror(errno));
    std::remove(tmp.c_str());
    return -1;
}

void taglogStart(TagLogState &s, int now) {
    s.dirty = 0;
    s.lastCheck = now;
}

int taglogDue(TagLogState &s, int now) {
    // Without this, a clock set back from 1000 to 400 would hold off checks until it passed 1060
    // again; now the next is due at 461.
    if (now < s.lastCheck)
        s.lastCheck = now;
    // Exactly 60 seconds is not yet due: after a check at 1000, 1060 gives 0 and 1061 gives 1.
    if (now - s.lastCheck <= kTagLogPeriodSec)
        return 0;
    s.lastCheck = now;
    return 1;
}

int taglogCheck(TagLogState &s, int now, const char *dir, int n, const DrvInstance &drv) {
    // taglogDue comes first because it restarts the period even for a clean log; a change made
    // just after such a check waits for the next one.
    if (!taglogDue(s, now) || s.dirty != 1)
        return 0;
    // dirty stays 1 here while the period has already restarted, so a failed save is tried again
    // after another period, not on the next call.
    if (taglogSave(dir, n, drv) != 0)
        return 0;
    s.dirty = 0;
    return 1;
}

// Pastes kind into both function names and passes dir as the folder prefix: dnps with n = 2 works
// in "dnpsi2". The save dereferences drv, which must not be null.
#define VELMORA_TAGLOG_NAMES(kind, dir)                                                                    \
    int kind##_SaveLogDataV2(int n, const DrvInstance *drv) { return taglogSave(dir, n, *drv); }          \
    double kind##GetValueFromFlash(const char *name, int n, double fallback) {                            \
        return taglogRestore(dir, n, name, fallback);                                                      \
    }

VELMORA_TAGLOG_NAMES(dnps, "dnps")
VELMORA_TAGLOG_NAMES(blv, "blv")
VELMORA_TAGLOG_NAMES(iecs, "iecs")
VELMORA_TAGLOG_NAMES(ms, "ms")
VELMORA_TAGLOG_NAMES(wqt, "wqt")
VELMORA_TAGLOG_NAMES(nwf, "nwf")
VELMORA_TAGLOG_NAMES(opcua, "opcua")
