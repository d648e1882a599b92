// Parsing of the engineering tool's commands, their actions on the mirror and the XML replies.
#include "lmp_command.h"

#include "lmp_mirror.h"
#include "velmora/xmltree.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lmp {

namespace {

constexpr int kNumberText = 400;  // "%f" of the largest double is 316 characters

using velmora::XmlTree;

// The pointers are borrowed from the parsed command tree, so a handler may use them only until it
// returns. Each is null when the request lacks that attribute.
struct Request {
    const char *fbid;
    const char *inputIndex;
    const char *inputValue;
};

// The reply document: the XML declaration and one Command element with its Cmd.
struct Reply {
    XmlTree doc{mxmlNewXML("1.0")};
    // Points into doc, which owns the node. It stays null if the document or the element can't be
    // created, so callers test this one pointer before building on the reply.
    mxml_node_t *command = nullptr;
    explicit Reply(const char *cmd) {
        if (!doc)
            return;
        command = mxmlNewElement(doc.get(), "Command");
        if (command)
            mxmlElementSetAttr(command, "Cmd", cmd);
    }
};

// Leaves out untouched on failure. As lmpAnalysCommand clears it first, the caller then sees an
// empty reply.
void saveReply(const Reply &r, std::string &out) {
    if (!r.command)
        return;
    char *text = mxmlSaveAllocString(r.doc.get(), MXML_NO_CALLBACK);
    if (!text)
        return;
    out.assign(text);
    std::free(text);
}

// The input number, or -1 when the text holds no number: atoi would read "x" as input 0 and
// overflow on long digit strings.
int parseInput(const char *text) {
    if (!text)
        return -1;
    char *end = nullptr;
    // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    // Text after the digits is accepted: "3x" gives 3.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return -1;
    return static_cast<int>(v);
}

// "%f" keeps six decimals, so 2.5 is sent as "2.500000" and 0.0000001 as "0.000000".
void setNumber(mxml_node_t *node, const char *name, double v) {
    char text[kNumberText];
    std::snprintf(text, sizeof text, "%f", v);
    mxmlElementSetAttr(node, name, text);
}

void setInt(mxml_node_t *node, const char *name, int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", v);
    mxmlElementSetAttr(node, name, text);
}

void addBlock(mxml_node_t *fbs, const lmpFBObj &fb) {
    mxml_node_t *node = mxmlNewElement(fbs, "FB");
    if (!node)
        return;
    // Large enough for any non-negative int index: "Lock2147483647" takes 14 characters plus the
    // terminator.
    char name[16];
    mxmlElementSetAttr(node, "ID", fb.id);
    setInt(node, "InSize", fb.InSize);
    for (int i = 0; i < fb.InSize; ++i) {
        std::snprintf(name, sizeof name, "In%d", i);
        // A locked input shows its forced value, not the one last mirrored. With inputs[0] = 2.5,
        // forced[0] = 7 and lock[0] = 1, the reply carries In0="7.000000" and Lock0="1".
        setNumber(node, name, fb.lock[i] == 1 ? fb.forced[i] : fb.inputs[i]);
        std::snprintf(name, sizeof name, "Lock%d", i);
        mxmlElementSetAttr(node, name, fb.lock[i] == 1 ? "1" : "0");
    }
    setInt(node, "OutSize", fb.OutSize);
    for (int i = 0; i < fb.OutSize; ++i) {
        std::snprintf(name, sizeof name, "Out%d", i);
        setNumber(node, name, fb.outputs[i]);
    }
}

void replyGetAllFB(const char *cmd, const Request &, std::string &out) {
    Page page;
    // Copies the blocks under the mirror's mutex, so the XML is built without holding up the
    // kernel's thread. It also advances the page cursor: when the list exceeds kPageBlocks,
    // successive GetAllFB commands walk through it and then start over.
    takePage(&page);
    Reply r(cmd);
    if (!r.command)
        return;
    setInt(r.command, "LST", page.scanTime);
    mxml_node_t *fbs = mxmlNewElement(r.command, "FBS");
    for (int i = 0; fbs && i < page.count; ++i)
        addBlock(fbs, page.blocks[i]);
    saveReply(r, out);
}

void replyCmdOnly(const char *cmd, std::string &out) { saveReply(Reply(cmd), out); }

// Echoes the tag attributes as received, in the order FBID, InputIndex, InputValue; an
// attribute the request lacks is left out.
void replyTag(const char *cmd, const Request &req, std::string &out) {
    Reply r(cmd);
    if (!r.command)
        return;
    if (req.fbid)
        mxmlElementSetAttr(r.command, "FBID", req.fbid);
    if (req.inputIndex)
        mxmlElementSetAttr(r.command, "InputIndex", req.inputIndex);
    if (req.inputValue)
        mxmlElementSetAttr(r.command, "InputValue", req.inputValue);
    saveReply(r, out);
}

// Only records the request; the kernel picks it up through lmpGetMasterCmd. There is a single
// pending slot, so a later master command replaces one not yet read.
void doWarm(const char *cmd, const Request &, std::string &out) {
    setMasterCommand(MasterCmd::WarmLogicUpdate);
    replyCmdOnly(cmd, out);
}

void doCold(const char *cmd, const Request &, std::string &out) {
    setMasterCommand(MasterCmd::ColdLogicUpdate);
    replyCmdOnly(cmd, out);
}

void doReset(const char *, const Request &, std::string &) { setMasterCommand(MasterCmd::ResetRTU); }

void doDelete(const char *, const Request &, std::string &) { setMasterCommand(MasterCmd::DelLogicCfg); }

// A missing InputIndex becomes -1, which lockTag refuses. Its result isn't passed on, so the
// echoed attributes don't tell the tool whether the lock took effect; GetAllFB does.
void doLock(const char *cmd, const Request &req, std::string &out) {
    if (req.fbid && req.inputValue)
        lockTag(req.fbid, parseInput(req.inputIndex), std::atof(req.inputValue));
    replyTag(cmd, req, out);
}

// Changes the value of an input that is already locked; forceTag refuses an unlocked one, and the
// reply is the same echo either way.
void doForce(const char *cmd, const Request &req, std::string &out) {
    if (req.fbid && req.inputValue)
        forceTag(req.fbid, parseInput(req.inputIndex), std::atof(req.inputValue));
    replyTag(cmd, req, out);
}

void doRelease(const char *cmd, const Request &req, std::string &out) {
    if (req.fbid)
        releaseTag(req.fbid, parseInput(req.inputIndex));
    replyTag(cmd, req, out);
}

// Unlike a single release, this also resets the forced values to the last mirrored inputs.
void doReleaseAll(const char *cmd, const Request &, std::string &out) {
    releaseAll();
    replyCmdOnly(cmd, out);
}

struct Handler {
    const char *cmd;
    void (*act)(const char *cmd, const Request &req, std::string &out);
    bool changesState;  // printed with the client's address
};

// The size must match the number of rows: with fewer rows the remaining entries would hold a null
// cmd, which the strcmp in lmpAnalysCommand can't take.
const std::array<Handler, 9> kHandlers = {{
    {"GetAllFB", replyGetAllFB, false},
    {"WarmLogicUpdate", doWarm, true},
    {"ResetRTU", doReset, true},
    {"ColdLogicUpdate", doCold, true},
    {"DelLogicCfg", doDelete, true},
    {"LockTag", doLock, true},
    {"ForceTag", doForce, true},
    {"ReleaseTag", doRelease, true},
    {"ReleaseTagAll", doReleaseAll, true},
}};

}  // namespace

void lmpAnalysCommand(const char *command, std::string &reply, const char *client) {
    reply.clear();
    XmlTree tree = velmora::loadXmlString(command);
    if (!tree)
        return;
    // Finds the first Command element at any depth; further ones in the same text are ignored.
    mxml_node_t *node = mxmlFindElement(tree.get(), tree.get(), "Command", nullptr, nullptr, MXML_DESCEND);
    const char *cmd = node ? mxmlElementGetAttr(node, "Cmd") : nullptr;
    if (!cmd)
        return;
    const Request req{mxmlElementGetAttr(node, "FBID"), mxmlElementGetAttr(node, "InputIndex"),
                      mxmlElementGetAttr(node, "InputValue")};
    for (const Handler &h : kHandlers) {
        // Names must match exactly, including case.
        if (std::strcmp(cmd, h.cmd) != 0)
            continue;
        if (h.changesState && client)
            std::printf("\n qorLMP %s from %s\n", h.cmd, client);
        h.act(h.cmd, req, reply);
        return;
    }
}

}  // namespace lmp
