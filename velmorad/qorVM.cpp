// logic.c11: reading the block network into LogicFB records and (re)loading the running logic.
#include "qorVM.h"

#include "lmp_module.h"
#include "velmora/xmltree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

LogicFB *FBList = nullptr;
int NumberOfFB = 0;

namespace {

std::string g_logicPath;

// A count of logic.c11 within 0..kFBMaxIO; *cut notes a count above it.
int clampCount(int n, bool *cut) {
    if (n < 0)
        return 0;
    if (n > kFBMaxIO) {
        *cut = true;
        return kFBMaxIO;
    }
    return n;
}

// Copies an attribute into its field; false (with a printed line) when it had to be cut.
bool copyAttr(char *dst, size_t size, mxml_node_t *node, const char *attr) {
    if (std::snprintf(dst, size, "%s", velmora::attrOrEmpty(node, attr)) < static_cast<int>(size))
        return true;
    std::printf("\n Block %s: %s is cut to %zu characters", velmora::attrOrEmpty(node, "StaticTagID"), attr,
                size - 1);
    return false;
}

int intAttr(mxml_node_t *node, const char *attr) { return std::atoi(velmora::attrOrEmpty(node, attr)); }

void fillBlock(LogicFB &fb, mxml_node_t *node) {
    const bool groupFits = copyAttr(fb.FBGroup, sizeof fb.FBGroup, node, "FBGroup");
    const bool nameFits = copyAttr(fb.FBName, sizeof fb.FBName, node, "FBName");
    // A cut group or block name could name other code: such a block finds none.
    if (!groupFits || !nameFits)
        fb.FBGroup[0] = '\0';
    copyAttr(fb.StaticTagID, sizeof fb.StaticTagID, node, "StaticTagID");
    bool cut = false;
    fb.InNum = clampCount(intAttr(node, "InNum"), &cut);
    fb.OutNum = clampCount(intAttr(node, "OutNum"), &cut);
    char name[48];
    for (int j = 0; j < fb.InNum; ++j) {
        std::snprintf(name, sizeof name, "In%d", j);
        copyAttr(fb.InLink[j], kLinkTextSize, node, name);
    }
    for (int k = 0; k < fb.OutNum; ++k) {
        std::snprintf(name, sizeof name, "POutNum%d", k);
        fb.POutNum[k] = clampCount(intAttr(node, name), &cut);
        for (int l = 0; l < fb.POutNum[k]; ++l) {
            std::snprintf(name, sizeof name, "Out%d_%d", k, l);
            copyAttr(fb.OutLink[k][l], kLinkTextSize, node, name);
        }
    }
    if (cut)
        std::printf("\n Block %s declares more than %d inputs, outputs or links of an output; the surplus is left out",
                    fb.StaticTagID, kFBMaxIO);
}

}  // namespace

void VMSetLogicPath(const char *path) { g_logicPath = path; }

LogicFB *ReadLogic(const char *path, int *count) {
    bool opened = false;
    velmora::XmlTree tree = velmora::loadXmlFile(path, &opened);
    if (!opened)
        return nullptr;
    int n = 0;
    mxml_node_t *top = tree.get();
    for (mxml_node_t *e = top ? mxmlFindElement(top, top, "LogicTagNode", nullptr, nullptr, MXML_DESCEND) : nullptr; e;
         e = mxmlFindElement(e, top, "LogicTagNode", nullptr, nullptr, MXML_DESCEND))
        ++n;
    // One record more than needed, so an empty logic still yields a list to free.
    auto *list = static_cast<LogicFB *>(std::calloc(static_cast<size_t>(n) + 1, sizeof(LogicFB)));
    if (!list) {
        std::printf("\n Memory Error  at allocating Logic ");
        return nullptr;
    }
    int i = 0;
    for (mxml_node_t *e = top ? mxmlFindElement(top, top, "LogicTagNode", nullptr, nullptr, MXML_DESCEND) : nullptr;
         e && i < n; e = mxmlFindElement(e, top, "LogicTagNode", nullptr, nullptr, MXML_DESCEND))
        fillBlock(list[i++], e);
    *count = n;
    return list;
}

void FreeLogic(LogicFB *list) { std::free(list); }

int LoadLogic() {
    kernelLmpReinit();
    int count = 0;
    LogicFB *list = ReadLogic(g_logicPath.c_str(), &count);
    if (!list) {
        FBList = nullptr;
        return 0;
    }
    FBList = list;
    for (int i = 0; i < count; ++i)
        // The monitor mirrors at most kLmpMirrorSize inputs and outputs of a block.
        list[i].MonitorIndex = kernelLmpAddFB(list[i].StaticTagID, std::min(list[i].InNum, kLmpMirrorSize),
                                              std::min(list[i].OutNum, kLmpMirrorSize));
    VMInit(list, count);
    qorMakeLinkLogic_TagsInputs(list, count);
    qorMakeLinkLogic_TagsOutputs(list, count);
    return count;
}
