// State tables (entries, a full table, ids that do not fit), ChkTripClose4, and the staged
// library: its exports, its own tables and its silent debug functions.
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "catalogue.h"
#include "catalogue_tests.h"
#include "exportcheck.h"
#include "testclock.h"

namespace {

using blockhost::Step;

class ProcTables : public ::testing::Test {
protected:
    blockhost::Host host{""};
    const blockhost::Block &block(const char *name) { return blockhost::find(procBlocks(), name); }
    void steps(const char *name, const std::string &id, const std::vector<Step> &s) {
        blockhost::runSteps(host, block(name), id, s);
    }
};

TEST_F(ProcTables, EntriesAreMadeAtTheFirstCallAndShared) {
    const int before = CTUStateCount;
    steps("CTU", "shared", {{0, {1, 0, 10}, {0, 1}}, {0, {0, 0, 10}, {0, 1}}});
    steps("CTU", "shared", {{0, {1, 0, 10}, {0, 2}}});
    EXPECT_EQ(CTUStateCount, before + 1);
    EXPECT_STREQ(CTUStateTable[before].StaticTagID, "shared");
    EXPECT_EQ(CTUStateTable[before].cv, 2);
    EXPECT_EQ(CTUStateTable[before].cuOld, 1);
}

// A full table never writes past its end: a new instance gets no entry and outputs 0, while
// the instances that have entries keep working.
TEST_F(ProcTables, FullTableRefusesNewInstances) {
    const std::string first = "i" + std::to_string(CTUStateCount);
    for (int k = CTUStateCount; k < kStateTableCapacity; ++k)
        steps("CTU", "i" + std::to_string(k), {{0, {1, 0, 10}, {0, 1}}});
    EXPECT_EQ(CTUStateCount, kStateTableCapacity);
    steps("CTU", "extra", {{0, {1, 0, 10}, {0, 0}}, {0, {0, 0, 10}, {0, 0}}, {0, {1, 0, 10}, {0, 0}}});
    EXPECT_EQ(CTUStateCount, kStateTableCapacity);
    steps("CTU", first, {{0, {0, 0, 10}, {0, 1}}, {0, {1, 0, 10}, {0, 2}}});
    for (int k = PIDStateCount; k < kStateTableCapacity; ++k)
        steps("PID", "p" + std::to_string(k), {{0, {1, 0, 1, 1, 0, 0, 0, -10, 10}, {1, 1}}});
    steps("PID", "extra", {{0, {1, 0, 1, 1, 0, 0, 0, -10, 10}, {0, 0}}});
}

TEST_F(ProcTables, IdsLongerThanAnEntryKeepNoState) {
    const std::string id31(31, 'x'), id32(32, 'x');
    steps("RS", id31, {{0, {1, 0}, {1}}, {0, {0, 0}, {1}}});
    steps("RS", id32, {{0, {1, 0}, {0}}, {0, {0, 0}, {0}}});
    EXPECT_STREQ(RSStateTable[RSStateCount - 1].StaticTagID, id31.c_str());
}

TEST_F(ProcTables, InterlockAcceptsOneCommandAtATime) {
    auto pins = [](std::initializer_list<std::pair<int, double>> set) {
        std::vector<double> v(9, 0.0);
        for (auto p : set)
            v[p.first] = p.second;
        return v;
    };
    // Idle repeats the chain input; two requests at once, or one with in0 set, are refused.
    steps("ChkTripClose4", "a", {{0, pins({{0, 3}}), pins({{0, 3}})}, {0, pins({{1, 1}, {2, 1}}), pins({})},
                                 {0, pins({{0, 1}, {1, 1}}), pins({{0, 1}})}, {0, pins({{1, 2}}), pins({})},
                                 // Accept device 1's first command; it then follows in1 and ignores the rest.
                                 {0, pins({{1, 1}}), pins({{0, 1}, {1, 1}})},
                                 {0, pins({{1, 2}, {4, 1}, {0, 5}}), pins({{0, 1}, {1, 2}})},
                                 {0, pins({{1, 0}, {4, 1}}), pins({})}, {0, pins({{4, 1}}), pins({{0, 2}, {4, 1}})},
                                 {0, pins({{4, 0}}), pins({})}});
    // Device 2's first command active, device 3 waits until it ends, then is accepted.
    steps("ChkTripClose4", "b", {{0, pins({{3, 1}}), pins({{0, 1}, {3, 1}})},
                                 {0, pins({{3, 1}, {5, 1}}), pins({{0, 1}, {3, 1}})},
                                 {0, pins({{5, 1}}), pins({})}, {0, pins({{5, 1}}), pins({{0, 1}, {5, 1}})}});
    steps("ChkTripClose4", "c", {{0, pins({{4, 1}}), pins({{0, 2}, {4, 1}})}});
    const ChkTripClose4State &c = ChkTripClose4StateTable[ChkTripClose4StateCount - 1];
    EXPECT_EQ(c.state, 2);
    EXPECT_EQ(c.secondDevice, 2);
    EXPECT_EQ(c.outSecond[1], 1);
    EXPECT_EQ(c.out0, 2);
    // A full table passes no command and keeps the chain going.
    for (int k = ChkTripClose4StateCount; k < kInterlockTableCapacity; ++k)
        steps("ChkTripClose4", "f" + std::to_string(k), {{0, pins({}), pins({})}});
    steps("ChkTripClose4", "over", {{0, pins({{1, 1}}), pins({})}, {0, pins({{0, 4}}), pins({{0, 4}})}});
}

BLOCKHOST_CATALOGUE_TESTS(ProcCatalogue, procBlocks)

// The entries of the instance "foreign" filled, after their id, with one byte pattern (doubles
// become NaN or huge, ints -1, 0x7F7F7F7F, 0x80808080 or 0x01010101), then every block called
// again; under the sanitizers a fault fails the run.
template <typename Entry, int N>
void fillForeignEntry(Entry (&table)[N], int count, unsigned char fill) {
    for (int k = 0; k < count && k < N; ++k)
        if (std::strcmp(table[k].StaticTagID, "foreign") == 0)
            std::memset(reinterpret_cast<unsigned char *>(&table[k]) + kStaticTagIdSize, fill,
                        sizeof(Entry) - kStaticTagIdSize);
}

TEST(ProcCatalogue, BlocksTakeForeignEntries) {
    blockhost::Host host("");
    for (const blockhost::Block &b : procBlocks())
        host.call(b, "foreign", std::vector<double>(kFBCallInputs, 0.0));
    for (const unsigned char fill : {0xFF, 0x7F, 0x80, 0x01}) {
#define FILL_TABLE(Block, capacity) fillForeignEntry(Block##StateTable, Block##StateCount, fill);
        VELMORA_STATE_TABLES(FILL_TABLE)
        for (const double v : {1.0, 0.0, 1e300, -1.0})
            for (const blockhost::Block &b : procBlocks()) {
                testclock::advanceMs(1000);
                host.call(b, "foreign", std::vector<double>(kFBCallInputs, v));
            }
    }
}

TEST(ProcExports, StagedLibraryExportsBlocksTablesDebugAndClock) {
    std::vector<std::string> others = {"GetDebugTime", "dnpdebug", "qorgetTime", "qorgetTimeSec"};
    for (const blockhost::Block &b : procBlocks()) {
        others.push_back(std::string(b.name) + "StateTable");
        others.push_back(std::string(b.name) + "StateCount");
    }
    void *lib = blockhost::expectCatalogueExports(procBlocks(), others, VELMORA_BLOCK_EXPORTS, VELMORA_BLOCK_LIBRARY);
    ASSERT_NE(lib, nullptr);

    // The library's own table, not the test's.
    auto *count = static_cast<int *>(dlsym(lib, "CTUStateCount"));
    auto *table = static_cast<CTUState *>(dlsym(lib, "CTUStateTable"));
    auto ctu = reinterpret_cast<FBFunction>(dlsym(lib, "CTU"));
    ASSERT_TRUE(count && table && ctu);
    EXPECT_EQ(*count, 0);
    blockhost::Host host("");
    host.call(ctu, "lib", {1, 0, 3}, 2);
    EXPECT_EQ(*count, 1);
    EXPECT_STREQ(table[0].StaticTagID, "lib");
    EXPECT_EQ(table[0].cv, 1);

    auto debugTime = reinterpret_cast<int64_t (*)()>(dlsym(lib, "GetDebugTime"));
    EXPECT_LE(std::llabs(debugTime() - static_cast<int64_t>(std::time(nullptr))), 2);
    auto debug = reinterpret_cast<void (*)(const char *, int)>(dlsym(lib, "dnpdebug"));
    testing::internal::CaptureStdout();
    debug("TmpLuaError", -1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
