// Small owners for Mini-XML trees and the C files they are read from.
#pragma once

#include <cstdio>
#include <mxml.h>

namespace velmora {

class XmlTree {
public:
    explicit XmlTree(mxml_node_t *tree = nullptr) : tree_(tree) {}
    ~XmlTree() { reset(); }
    XmlTree(const XmlTree &) = delete;
    XmlTree &operator=(const XmlTree &) = delete;
    XmlTree(XmlTree &&o) noexcept : tree_(o.tree_) { o.tree_ = nullptr; }
    mxml_node_t *get() const { return tree_; }
    explicit operator bool() const { return tree_ != nullptr; }
    void reset(mxml_node_t *t = nullptr) {
        if (tree_)
            mxmlDelete(tree_);
        tree_ = t;
    }
    mxml_node_t *release() {
        mxml_node_t *t = tree_;
        tree_ = nullptr;
        return t;
    }

private:
    mxml_node_t *tree_;
};

class CFile {
public:
    CFile(const char *path, const char *mode) : fp_(std::fopen(path, mode)) {}
    ~CFile() {
        if (fp_)
            std::fclose(fp_);
    }
    CFile(const CFile &) = delete;
    CFile &operator=(const CFile &) = delete;
    FILE *get() const { return fp_; }
    explicit operator bool() const { return fp_ != nullptr; }

private:
    FILE *fp_;
};

// Loads a whole XML file below a holder element, so every top-level node (declaration, root,
// stray text) belongs to one tree and is freed with it. An empty tree when the file cannot be
// opened or parsed.
inline XmlTree loadXmlFile(const char *path, bool *opened = nullptr) {
    CFile f(path, "r");
    if (opened)
        *opened = static_cast<bool>(f);
    if (!f)
        return XmlTree();
    XmlTree holder(mxmlNewElement(MXML_NO_PARENT, "velmora-document"));
    if (!holder || !mxmlLoadFile(holder.get(), f.get(), MXML_OPAQUE_CALLBACK))
        return XmlTree();
    return holder;
}

// The same for a text held in memory.
inline XmlTree loadXmlString(const char *text) {
    XmlTree holder(mxmlNewElement(MXML_NO_PARENT, "velmora-document"));
    if (!holder || !text || !mxmlLoadString(holder.get(), text, MXML_OPAQUE_CALLBACK))
        return XmlTree();
    return holder;
}

// The attribute's text, or the empty text when the element lacks it.
inline const char *attrOrEmpty(mxml_node_t *node, const char *name) {
    const char *v = node ? mxmlElementGetAttr(node, name) : nullptr;
    return v ? v : "";
}

}  // namespace velmora
