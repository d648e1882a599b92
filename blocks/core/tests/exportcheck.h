// Checks a staged block library: it opens as the kernel opens it, and every listed name
// resolves in it (the list file is the library's committed exports.txt).
#pragma once

#include <string>
#include <vector>

namespace blockhost {

std::vector<std::string> readExportList(const std::string &path);
// Opens the library with RTLD_NOW | RTLD_LOCAL and looks up every name; returns the handle.
void *expectLibraryExports(const std::string &library, const std::vector<std::string> &names);

}  // namespace blockhost
