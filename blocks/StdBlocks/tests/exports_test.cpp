// The staged libStdBlocks.so: every catalogue block and the clock resolve in it, the list of
// exports is exactly the catalogue, and blocks work when called through the loader.
#include <ctime>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "catalogue.h"
#include "exportcheck.h"
#include "testkit.h"

namespace {

TEST(StdExports, StagedLibraryExportsTheCatalogue) {
    void *lib = blockhost::expectCatalogueExports(stdBlocks(), {"qorgetTime", "qorgetTimeSec"}, VELMORA_BLOCK_EXPORTS,
                                                  VELMORA_BLOCK_LIBRARY);
    ASSERT_NE(lib, nullptr);
    using Clock = int64_t (*)();
    auto ms = reinterpret_cast<Clock>(dlsym(lib, "qorgetTime"));
    ASSERT_NE(ms, nullptr);
    const int64_t wall = static_cast<int64_t>(std::time(nullptr)) * 1000;
    EXPECT_LE(std::llabs(ms() - wall), 2000);

    testkit::TempRoot root;
    blockhost::Host host(root.path());
    auto add = reinterpret_cast<FBFunction>(dlsym(lib, "ADD2"));
    auto ctu = reinterpret_cast<FBFunction>(dlsym(lib, "CTU"));
    EXPECT_EQ(host.call(add, "1", {2, 3}, 1)[0], 5.0);
    host.call(ctu, "1", {1, 0, 5}, 2);
    EXPECT_EQ(host.call(ctu, "1", {0, 0, 5}, 2)[1], 1.0);
    EXPECT_TRUE(testkit::exists(root / "CTU_logic_1.dat"));
}

}  // namespace
