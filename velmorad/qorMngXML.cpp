// Node settings, driver list and driver options of logic.cfg, read with Mini-XML.
#include "qorMngXML.h"

#include "rootpath.h"
#include "velmora/xmltree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using velmora::XmlTree;

// Looks up settings in logic.cfg by element and attribute name and copies the texts found into
// caller buffers or converts them to numbers. Each reader loads its own tree through loadCfg;
// nodeAttr then serves the node settings, driverOptions the options of one driver. No state is
// kept between calls, so the readers need no order, but each call costs a full load of the file.
std::string qorLogicCfgPath() { return velmora::systemPath("/home/qorLX/logic.cfg"); }

namespace {

// With opened, a caller can tell a file that cannot be opened from one that opened but gave no
// tree.
XmlTree loadCfg(bool *opened = nullptr) { return velmora::loadXmlFile(qorLogicCfgPath().c_str(), opened); }

// Cuts src to size - 1 characters and always terminates dst: a TargetH text of 40 characters keeps
// its first 31.
void copyText(char *dst, size_t size, const char *src) {
    std::snprintf(dst, size, "%s", src);
}

// The first Node element in document order that carries attr.
const char *nodeAttr(const XmlTree &tree, const char *attr) {
    if (!tree)
        return nullptr;
    // Searching by attribute lets the settings be spread over several Node elements; a Node
    // without attr is passed over.
    mxml_node_t *n = mxmlFindElement(tree.get(), tree.get(), "Node", attr, nullptr, MXML_DESCEND);
    return n ? mxmlElementGetAttr(n, attr) : nullptr;
}

void readNodeText(const char *attr, char *buf, size_t size) {
    XmlTree tree = loadCfg();
    // Without the attribute buf is not written, so the caller should put its default there first.
    if (const char *v = nodeAttr(tree, attr))
        copyText(buf, size, v);
}

// The first options element below the driver's own section element.
mxml_node_t *driverOptions(const XmlTree &tree, const DrvInstance *drv) {
    // The name is the element name searched for, so an unnamed driver has no section to find.
    if (!tree || !drv || !drv->name[0])
        return nullptr;
    mxml_node_t *section = mxmlFindElement(tree.get(), tree.get(), drv->name, nullptr, nullptr, MXML_DESCEND);
    if (!section)
        return nullptr;
    return mxmlFindElement(section, section, "options", nullptr, nullptr, MXML_DESCEND);
}

}  // namespace

void qorGetTargetH(char *buf) { readNodeText("TargetH", buf, kTargetHSize); }
void qorGetLan2CIP(char *buf) { readNodeText("Lan2CIP", buf, kLan2IPSize); }
void qorGetLan2CIPR(char *buf) { readNodeText("Lan2CIPR", buf, kLan2IPSize); }
void qorGetCIP(char *buf) { readNodeText("CIP", buf, kOptionTextSize); }
void qorGetRCIP(char *buf) { readNodeText("RCIP", buf, kOptionTextSize); }
void qorGetMIP(char *buf) { readNodeText("MIP", buf, kOptionTextSize); }

float qorGetLogicScanTime() {
    bool opened = false;
    XmlTree tree = loadCfg(&opened);
    if (!opened)
        return 0.0f;
    const char *v = nodeAttr(tree, "LogicScanTime");
    // A file that opened but has no usable tree also gives 100; a text that is no number gives 0
    // through atof.
    return v ? static_cast<float>(std::atof(v)) : 100.0f;
}

int qorGetWDT() {
    XmlTree tree = loadCfg();
    const char *v = nodeAttr(tree, "WDT");
    // An absent setting, an unopened file and a text without a number all give 0.
    return v ? std::atoi(v) : 0;
}

int qorGetDrvList(DrvInstance *list, int *count) {
    bool opened = false;
    XmlTree tree = loadCfg(&opened);
    *count = 0;
    if (!opened)
        return 1;
    // Opened but without a tree counts as an empty list, not as an error.
    if (!tree)
        return 0;
    int surplus = 0;
    for (mxml_node_t *n = mxmlFindElement(tree.get(), tree.get(), "Drv", nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, tree.get(), "Drv", nullptr, nullptr, MXML_DESCEND)) {
        // The walk goes on past a full list only to count the rest: with kMaxDrivers + 3 Drv
        // elements, count ends at kMaxDrivers and surplus at 3.
        if (*count >= kMaxDrivers) {
            ++surplus;
            continue;
        }
        DrvInstance &d = list[*count];
        copyText(d.name, sizeof d.name, velmora::attrOrEmpty(n, "name"));
        copyText(d.type, sizeof d.type, velmora::attrOrEmpty(n, "type"));
        ++*count;
    }
    if (surplus > 0)
        std::printf("\n logic.cfg lists %d drivers more than the %d the runtime runs; they are left out",
                    surplus, kMaxDrivers);
    return 0;
}

int qorGetDrvOptions(const DrvInstance *drv, const char *option, char *value) {
    bool opened = false;
    XmlTree tree = loadCfg(&opened);
    if (!opened) {
        std::printf("\n qorGetDrvOptions--> Error at opening file logic.cfg");
        return 1;
    }
    mxml_node_t *opts = driverOptions(tree, drv);
    const char *v = opts ? mxmlElementGetAttr(opts, option) : nullptr;
    if (!v)
        return 1;
    // v points into the tree, so it is copied out before the tree goes out of scope.
    copyText(value, kOptionTextSize, v);
    return 0;
}

int qor_get_Driver_param_num(const DrvInstance *drv, const char *) {
    XmlTree tree = loadCfg();
    mxml_node_t *opts = driverOptions(tree, drv);
    return opts ? mxmlElementGetAttrCount(opts) : 0;
}

void qor_get_Driver_param_name(const DrvInstance *drv, int i, char *name, char *value) {
    // Emptied first, so the early return below leaves both texts empty.
    name[0] = '\0';
    value[0] = '\0';
    XmlTree tree = loadCfg();
    mxml_node_t *opts = driverOptions(tree, drv);
    // The file is loaded anew since the caller asked for the count, so an index valid then may be
    // out of range now.
    if (!opts || i < 0 || i >= mxmlElementGetAttrCount(opts))
        return;
    const char *attrName = nullptr;
    const char *v = mxmlElementGetAttrByIndex(opts, i, &attrName);
    copyText(name, kOptionTextSize, attrName ? attrName : "");
    copyText(value, kOptionTextSize, v ? v : "");
}
