// Checks a staged block library: it opens as the kernel opens it, and every listed name
// resolves in it (the list file is the library's committed exports.txt).
#pragma once

#include <string>
#include <vector>

#include "blockhost.h"

namespace blockhost {

std::vector<std::string> readExportList(const std::string &path);
// Opens the library with RTLD_NOW | RTLD_LOCAL and looks up every name; returns the handle.
void *expectLibraryExports(const std::string &library, const std::vector<std::string> &names);
// The committed list (in any order) names exactly the catalogue's blocks and `others`, and every
// listed name resolves in the staged library; returns its handle.
void *expectCatalogueExports(const std::vector<Block> &catalogue, std::vector<std::string> others,
                             const std::string &list, const std::string &library);

}  // namespace blockhost
