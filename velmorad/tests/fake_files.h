// Files of a recording test library in its own directory: the path of a file beside the loaded
// library file (each instance directory holds its own copy), and the call log calls.log there.
#pragma once

#include <dlfcn.h>
#include <fstream>
#include <string>

namespace {

std::string dirFile(const char *name) {
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&dirFile), &info);
    std::string self = info.dli_fname ? info.dli_fname : "";
    return self.substr(0, self.rfind('/') + 1) + name;
}

void logLine(const std::string &line) {
    std::ofstream out(dirFile("calls.log"), std::ios::app);
    out << line << "\n";
}

}  // namespace
