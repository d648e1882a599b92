// Opening staged block libraries and resolving their exports, as the kernel does.
#include "exportcheck.h"

#include <algorithm>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>

namespace blockhost {

// Lines are taken whole: a trailing space or carriage return stays part of the name. An unreadable
// file records a failure and gives an empty list.
std::vector<std::string> readExportList(const std::string &path) {
    std::ifstream f(path);
    EXPECT_TRUE(f.good()) << path;
    std::vector<std::string> names;
    std::string line;
    while (std::getline(f, line))
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    return names;
}

void *expectLibraryExports(const std::string &library, const std::vector<std::string> &names) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. The handle is
    // not closed here, so it stays open for the caller.
    void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    if (!lib)
        return nullptr;
    for (const std::string &n : names)
        EXPECT_NE(dlsym(lib, n.c_str()), nullptr) << library << " does not export " << n;
    return lib;
}

void *expectCatalogueExports(const std::vector<Block> &catalogue, std::vector<std::string> others,
                             const std::string &list, const std::string &library) {
    std::vector<std::string> names = readExportList(list);
    for (const Block &b : catalogue)
        others.push_back(b.name);
    // Sorting both sides makes order irrelevant but keeps duplicates, so a name listed twice fails
    // the comparison. A mismatch does not stop the lookup below.
    std::sort(names.begin(), names.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(names, others);
    return expectLibraryExports(library, names);
}

}  // namespace blockhost
