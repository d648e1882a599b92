// Helpers of the Modbus tests: frames with their RTU CRC, a pseudo-terminal pair joined by socat
// below a temporary root, and a driver library copied into its instance directory and opened as
// the kernel opens it.
#pragma once

#include "MCRC16.h"
#include "testkit.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mbtest {

using Bytes = std::vector<uint8_t>;

// f followed by its RTU CRC.
inline Bytes withCrc(Bytes f) {
    const int crc = CRC16(f.data(), 0, static_cast<int>(f.size()));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    return f;
}

// Two pseudo-terminals joined by socat, reached through the links root/first and root/second
// (their directories are made first); ready() once both links exist.
class PtyPair {
public:
    PtyPair(const testkit::TempRoot &root, const std::string &first, const std::string &second) {
        for (const std::string &link : {first, second}) {
            const size_t slash = link.rfind('/');
            if (slash != std::string::npos)
                testkit::makeDirs(root / link.substr(0, slash));
        }
        socat_ = std::make_unique<testkit::Process>(
            std::vector<std::string>{"/usr/bin/socat", "pty,raw,echo=0,link=" + (root / first),
                                     "pty,raw,echo=0,link=" + (root / second)},
            std::vector<std::string>{}, root / "socat.log");
        ready_ = testkit::waitFor([&] { return testkit::exists(root / first) && testkit::exists(root / second); },
                                  std::chrono::seconds(5));
    }
    bool ready() const { return ready_; }

private:
    std::unique_ptr<testkit::Process> socat_;
    bool ready_ = false;
};

// Copies library to root/dir/file, where the kernel finds a driver instance's own copy (so each
// load has its own globals), and opens it with RTLD_NOW | RTLD_LOCAL: the handle, or nullptr.
inline void *loadInstance(const testkit::TempRoot &root, const std::string &library, const std::string &dir,
                          const std::string &file) {
    const std::string path = root / (dir + "/" + file);
    testkit::makeDirs(root / dir);
    testkit::copyFile(library, path);
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename F>
F bind(void *handle, const char *name) {
    return reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace mbtest
