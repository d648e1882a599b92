// logic.c11: reading the block network into LogicFB records and (re)loading the running logic.
#include "qorVM.h"

#include "lmp_module.h"
#include "velmora/xmltree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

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

// The counts of a node as fillBlock keeps them; cut is set when one is above capacity.
LogicShape shapeOf(mxml_node_t *node, bool *cut) {
    LogicShape s{};
    s.inNum = clampCount(intAttr(node, "InNum"), cut);
    s.outNum = clampCount(intAttr(node, "OutNum"), cut);
    char name[48];
    for (int k = 0; k < s.outNum; ++k) {
        std::snprintf(name, sizeof name, "POutNum%d", k);
        s.links[k] = clampCount(intAttr(node, name), cut);
    }
    return s;
}

void fillBlock(LogicFB &fb, mxml_node_t *node) {
    const bool groupFits = copyAttr(fb.FBGroup, sizeof fb.FBGroup, node, "FBGroup");
    const bool nameFits = copyAttr(fb.FBName, sizeof fb.FBName, node, "FBName");
    // A cut group or block name could name other code: such a block finds none.
    if (!groupFits || !nameFits)
        fb.FBGroup[0] = '\0';
    copyAttr(fb.StaticTagID, sizeof fb.StaticTagID, node, "StaticTagID");
    bool cut = false;
    const LogicShape s = shapeOf(node, &cut);
    fb.InNum = s.inNum;
    fb.OutNum = s.outNum;
    char name[48];
    for (int j = 0; j < fb.InNum; ++j) {
        std::snprintf(name, sizeof name, "In%d", j);
        copyAttr(fb.InLink[j], kLinkTextSize, node, name);
    }
    for (int k = 0; k < fb.OutNum; ++k) {
        fb.POutNum[k] = s.links[k];
        for (int l = 0; l < fb.POutNum[k]; ++l) {
            std::snprintf(name, sizeof name, "Out%d_%d", k, l);
            copyAttr(fb.OutLink[k][l], kLinkTextSize, node, name);
        }
    }
    if (cut)
        std::printf("\n Block %s declares more than %d inputs, outputs or links of an output; the surplus is left out",
                    fb.StaticTagID, kFBMaxIO);
}

// Slot 0 of an output is written even without links (the monitor mirrors it from there).
int slotsOf(int links) { return std::max(1, links); }

constexpr LogicShape fullShape() {
    LogicShape s{kFBMaxIO, kFBMaxIO, {}};
    for (int &l : s.links)
        l = kFBMaxIO;
    return s;
}

// Bytes of one block's fields (doubles and pointers first, so every row stays aligned) and of its
// link texts, which only the load reads.
struct Room {
    size_t fields;
    size_t texts;
};

// Output slots of all outputs of a block of this shape.
size_t allSlotsOf(const LogicShape &s) {
    size_t slots = 0;
    for (int k = 0; k < s.outNum; ++k)
        slots += static_cast<size_t>(slotsOf(s.links[k]));
    return slots;
}

constexpr size_t kCacheLine = 64;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Each block's scan fields start on a cache line, so what one step walks of them (carve puts it
// first) lies on as few lines as its size allows. POutNum takes an even number of ints, which
// keeps the pointer rows after it aligned.
Room roomOf(const LogicShape &s) {
    const size_t slots = allSlotsOf(s);
    const size_t in = static_cast<size_t>(s.inNum), out = static_cast<size_t>(s.outNum);
    const size_t fields = (in + slots) * (sizeof(double) + sizeof(LinkMove)) + out * 5 * sizeof(void *) +
                          roundUp(out, 2) * sizeof(int) + (in + slots) * 3 * sizeof(int);
    return {roundUp(fields, kCacheLine), (in + slots) * kLinkTextSize};
}

// Hands out consecutive rows of one area.
struct Carver {
    unsigned char *at;
    template <typename T>
    T *take(size_t n) {
        T *row = reinterpret_cast<T *>(at);
        at += n * sizeof(T);
        return row;
    }
};

// The rows a scan step walks come first: input values, output slots, the moves and POutNum; the
// rows only the load uses follow.
void carve(LogicFB &fb, const LogicShape &s, Carver &fields, Carver &texts) {
    const size_t in = static_cast<size_t>(s.inNum), out = static_cast<size_t>(s.outNum);
    unsigned char *const start = fields.at;
    fb.InValue = fields.take<double>(in);
    double *slot = fields.take<double>(allSlotsOf(s));
    fb.OutValue = fields.take<double *>(out);
    for (size_t k = 0; k < out; ++k) {
        fb.OutValue[k] = slot;
        slot += slotsOf(s.links[k]);
    }
    fb.InMoves = fields.take<LinkMove>(in);
    fb.OutMoves = fields.take<LinkMove>(allSlotsOf(s));
    fb.POutNum = fields.take<int>(roundUp(out, 2));
    fb.OutKind = fields.take<int *>(out);
    fb.OutIndex = fields.take<int *>(out);
    fb.OutDriver = fields.take<int *>(out);
    fb.OutLink = fields.take<char (*)[kLinkTextSize]>(out);
    fb.InIndex = fields.take<int>(in);
    fb.InDriver = fields.take<int>(in);
    fb.InKind = fields.take<int>(in);
    for (size_t k = 0; k < out; ++k) {
        const size_t slots = static_cast<size_t>(slotsOf(s.links[k]));
        fb.OutKind[k] = fields.take<int>(slots);
        fb.OutIndex[k] = fields.take<int>(slots);
        fb.OutDriver[k] = fields.take<int>(slots);
        fb.OutLink[k] = texts.take<char[kLinkTextSize]>(slots);
    }
    fb.InLink = texts.take<char[kLinkTextSize]>(in);
    fields.at = start + roomOf(s).fields;
}

}  // namespace

// One zero-filled area: the records, each block's fields, the link texts. calloc leaves the pages
// of a large area untouched until written; the records need their cache-line alignment, so the
// area starts at the first line after the pointer that free takes back.
LogicFB *AllocLogic(int count, const LogicShape *shapes) {
    static constexpr LogicShape kFull = fullShape();
    const size_t n = static_cast<size_t>(std::max(count, 0));
    size_t fields = 0, texts = 0;
    for (size_t i = 0; i < n; ++i) {
        const Room r = roomOf(shapes ? shapes[i] : kFull);
        fields += r.fields;
        texts += r.texts;
    }
    const size_t records = (n + 1) * sizeof(LogicFB);
    void *block = std::calloc(1, sizeof(void *) + alignof(LogicFB) + records + fields + texts);
    if (!block)
        return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(block) + sizeof(void *);
    auto *area = reinterpret_cast<unsigned char *>(roundUp(first, alignof(LogicFB)));
    reinterpret_cast<void **>(area)[-1] = block;
    auto *list = reinterpret_cast<LogicFB *>(area);
    Carver f{area + records}, t{area + records + fields};
    for (size_t i = 0; i < n; ++i)
        carve(list[i], shapes ? shapes[i] : kFull, f, t);
    return list;
}

void VMSetLogicPath(const char *path) { g_logicPath = path; }

LogicFB *ReadLogic(const char *path, int *count) {
    bool opened = false;
    velmora::XmlTree tree = velmora::loadXmlFile(path, &opened);
    if (!opened)
        return nullptr;
    mxml_node_t *top = tree.get();
    std::vector<LogicShape> shapes;
    for (mxml_node_t *e = top ? mxmlFindElement(top, top, "LogicTagNode", nullptr, nullptr, MXML_DESCEND) : nullptr; e;
         e = mxmlFindElement(e, top, "LogicTagNode", nullptr, nullptr, MXML_DESCEND)) {
        bool cut = false;
        shapes.push_back(shapeOf(e, &cut));
    }
    const int n = static_cast<int>(shapes.size());
    LogicFB *list = AllocLogic(n, shapes.data());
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

void FreeLogic(LogicFB *list) {
    if (list)
        std::free(reinterpret_cast<void **>(list)[-1]);
}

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
