// Logical blocks: the shared gates, the exactly-one flip-flops with their state files, packing
// and the input maps, and the staged library's exports.
#include <dlfcn.h>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "blockhost.h"
#include "catalogue_tests.h"
#include "exportcheck.h"
#include "testkit.h"

// One X(name, inputs, outputs) entry per block. The list is expanded twice, to declare the
// functions and to fill the catalogue, so a block added here reaches both.
#define LOGICAL_BLOCKS(X)                                                                        \
    X(NOT, 1, 1) X(OR2, 2, 1) X(OR3, 3, 1) X(OR4, 4, 1) X(OR5, 5, 1) X(OR6, 6, 1) X(OR7, 7, 1)    \
    X(OR8, 8, 1) X(AND2, 2, 1) X(AND3, 3, 1) X(AND4, 4, 1) X(AND5, 5, 1) X(AND6, 6, 1)           \
    X(AND7, 7, 1) X(AND8, 8, 1) X(XOR2, 2, 1) X(XOR3, 3, 1) X(XOR4, 4, 1) X(XOR5, 5, 1)          \
    X(XOR6, 6, 1) X(XOR7, 7, 1) X(XOR8, 8, 1) X(ShiftL, 2, 1) X(ShiftR, 2, 1) X(MAP, 1, 1)       \
    X(MAP_RE, 2, 1) X(SELECTOR2, 3, 1) X(Latch, 1, 1) X(RS_FF, 2, 1) X(SR_FF, 2, 1)              \
    X(JK_FF, 2, 1) X(Pack8, 8, 1) X(Pack16, 16, 1) X(UnPack8, 1, 8) X(UnPack16, 1, 16)           \
    X(MAP8, 8, 8) X(DIMap8, 8, 16) X(RIODIMap, 1, 16)

LOGICAL_BLOCKS(BLOCKHOST_DECLARE)

namespace {

using blockhost::Host;
using blockhost::Step;

// As an input, NaN counts as nonzero in the gates and in packing, but unpacks as integer 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The table is built on the first call and then shared, so the returned references stay valid
// until the program ends.
const std::vector<blockhost::Block> &logicalBlocks() {
    static const std::vector<blockhost::Block> catalogue = {LOGICAL_BLOCKS(BLOCKHOST_ENTRY)};
    return catalogue;
}

class LogicalBlocks : public ::testing::Test {
protected:
    // root must stay declared before host, because members are initialised in declaration order
    // and host takes root's path.
    testkit::TempRoot root;
    Host host{root.path()};
    const blockhost::Block &block(const char *name) { return blockhost::find(logicalBlocks(), name); }
    // Calls with the same block and id continue from the same state file; a new id starts from no
    // state.
    void steps(const char *name, const std::string &id, const std::vector<Step> &s) {
        blockhost::runSteps(host, block(name), id, s);
    }
    // The instance id is fixed at "1", which suits blocks that keep no state between calls.
    std::vector<double> call(const char *name, const std::vector<double> &in) { return host.call(block(name), "1", in); }
};

TEST_F(LogicalBlocks, GatesAndRenamedBlocksFollowStdBlocks) {
    struct Case {
        const char *block;
        std::vector<double> in;
        double out;
    };
    // XOR works on integers: 1 ^ 2 ^ 4 is 7, and 1.5 truncates to 1, so 1.5 ^ 1 is 0. A shift of
    // -8 right by 40 leaves only the sign, -1.
    for (const Case &c : std::vector<Case>{{"OR2", {0, kNaN}, 1}, {"AND2", {0.5, -3}, 1}, {"AND8", {1, 1, 1, 1, 1, 1, 1, 0}, 0},
                                           {"NOT", {0}, 1}, {"XOR3", {1, 2, 4}, 7}, {"XOR2", {1.5, 1}, 0},
                                           {"ShiftL", {1, 31}, -2147483648.0}, {"ShiftL", {1, -1}, 0},
                                           {"ShiftR", {-8, 40}, -1}, {"ShiftR", {-8, 1}, -4}, {"MAP", {-2.5}, -2.5},
                                           {"SELECTOR2", {1, 10, 20}, 20}, {"SELECTOR2", {1.5, 10, 20}, 10},
                                           {"SELECTOR2", {0, 10, 20}, 10}})
        EXPECT_PRED2(blockhost::sameValue, call(c.block, c.in)[0], c.out) << c.block;
}

TEST_F(LogicalBlocks, MapReSamplesOnTheRisingEdgeThroughSixDecimals) {
    // The call that samples returns the full 0.1234567; later calls read it back from the file as
    // 0.123457.
    steps("MAP_RE", "a", {{0, {1, 0.1234567}, {0.1234567}}, {0, {1, 5}, {0.123457}}, {0, {0, 5}, {0.123457}},
                          {0, {1, 7}, {7}}, {0, {1, 8}, {7}}});
    // An enable of 2 is no edge but is stored as 2, so the following 1 is none either; a call with
    // 0 must come first.
    steps("MAP_RE", "b", {{0, {2, 3}, {0}}, {0, {1, 3}, {0}}, {0, {0, 3}, {0}}, {0, {1, 3}, {3}}});
    steps("MAP_RE", "c", {{0, {1.7, 3}, {0}}});  // exactly one: 1.7 is not true
    // Held values too large for six decimals in the field survive in exponent form.
    steps("MAP_RE", "big", {{0, {1, -1e60}, {-1e60}}, {0, {1, 0}, {-1e60}}});
    EXPECT_EQ(blockhost::readRecords(testkit::readFile(host.stateFile("MAP_RE", "a"))),
              (std::vector<std::pair<std::string, std::string>>{{"TrgOld", "1"}, {"TmpQ", "7.000000"}}));
}

TEST_F(LogicalBlocks, LatchTogglesOnEachEdge) {
    steps("Latch", "a", {{0, {1}, {1}}, {0, {0}, {1}}, {0, {1}, {0}}, {0, {1}, {0}}, {0, {0}, {0}}, {0, {1}, {1}}});
    steps("Latch", "b", {{0, {0}, {0}}, {0, {1.7}, {0}}, {0, {2}, {0}}});
    // InOld is 0 here so that the next input of 1 counts as an edge and the toggle is really tried
    // on 5.
    root.write("Latch_logic_c.dat", blockhost::stateRecords({{"InOld", "0"}, {"TmpQ", "5"}}));
    steps("Latch", "c", {{0, {1}, {5}}});  // a stored value other than 0 and 1 stays
}

TEST_F(LogicalBlocks, FlipFlops) {
    // Both inputs rising together: RS_FF 0, SR_FF 1, JK_FF toggles.
    steps("RS_FF", "both", {{0, {1, 1}, {0}}});
    steps("SR_FF", "both", {{0, {1, 1}, {1}}});
    // The call with both inputs at 0 re-arms the edges; without it the second pair of ones would
    // change nothing.
    steps("JK_FF", "both", {{0, {1, 1}, {1}}, {0, {0, 0}, {1}}, {0, {1, 1}, {0}}});
    // RS_FF: in0 R, in1 S. SR_FF: in0 S, in1 R.
    steps("RS_FF", "a", {{0, {0, 1}, {1}}, {0, {0, 1}, {1}}, {0, {1, 1}, {0}}, {0, {0, 0}, {0}}, {0, {0, 1}, {1}}});
    steps("SR_FF", "a", {{0, {1, 0}, {1}}, {0, {1, 1}, {0}}, {0, {0, 0}, {0}}, {0, {1, 0}, {1}}});
    // In the third step K is still 1 from the step before, so only J has an edge and the output is
    // set rather than toggled.
    steps("JK_FF", "a", {{0, {1, 0}, {1}}, {0, {0, 1}, {0}}, {0, {1, 1}, {1}}, {0, {0, 0}, {1}}, {0, {0, 1}, {0}}});
    steps("RS_FF", "first", {{0, {1.5, 1}, {1}}});  // R not exactly one: S sets
    // The records keep the key order R, S although in0 is S: the last inputs {1, 0} are stored as
    // ROld 0 and SOld 1.
    EXPECT_EQ(blockhost::readRecords(testkit::readFile(host.stateFile("SR_FF", "a"))),
              (std::vector<std::pair<std::string, std::string>>{{"ROld", "0"}, {"SOld", "1"}, {"TmpQ", "1"}}));
}

TEST_F(LogicalBlocks, PackingAndUnpacking) {
    // Input i has weight 2^i, so inputs 0, 2 and 7 give 1 + 4 + 128 = 133.
    EXPECT_EQ(call("Pack8", {1, 0, 1, 0, 0, 0, 0, 1})[0], 133.0);
    EXPECT_EQ(call("Pack8", {kNaN, -1, 0, 0, 0, 0, 0, 0})[0], 3.0);
    EXPECT_EQ(call("Pack16", std::vector<double>(16, 0.5))[0], 65535.0);
    EXPECT_EQ(call("UnPack8", {-1}), std::vector<double>(8, 1.0));
    // 5.9 truncates to 5, binary 101, lowest bit first.
    EXPECT_EQ(call("UnPack8", {5.9}), (std::vector<double>{1, 0, 1, 0, 0, 0, 0, 0}));
    std::vector<double> bits16(16, 0.0);
    bits16[15] = 1.0;
    bits16[0] = 1.0;
    EXPECT_EQ(call("UnPack16", {32769}), bits16);
    EXPECT_EQ(call("UnPack16", {kNaN}), std::vector<double>(16, 0.0));
    const std::vector<double> values = {1.5, -2, 0, kNaN, 4, 5, 6, 7};
    // Values are compared one by one with sameValue, since vector equality would fail on the NaN.
    const std::vector<double> mapped = call("MAP8", values);
    for (int i = 0; i < 8; ++i)
        EXPECT_PRED2(blockhost::sameValue, mapped[i], values[i]);
}

TEST_F(LogicalBlocks, DigitalInputMaps) {
    // 129 is 0x81, so state 1 and quality 32; 256 has a low byte of 0. Out-of-range values do not
    // wrap: -5 reads like 0 and 1e12 like 0xFF.
    const std::vector<double> di = call("DIMap8", {129, 256, -5, 128, 1, 0, 511, 1e12});
    EXPECT_EQ(di, (std::vector<double>{1, 32, 0, 1, 0, 1, 0, 32, 1, 1, 0, 1, 1, 32, 1, 32}));
    // 6 is binary 0110: point 0 has state 0 with its flag set, point 1 state 1 without it.
    const std::vector<double> rio = call("RIODIMap", {6});
    EXPECT_EQ(std::vector<double>(rio.begin(), rio.begin() + 4), (std::vector<double>{0, 32, 1, 1}));
    for (size_t j = 4; j < 16; ++j)
        EXPECT_EQ(rio[j], j % 2 ? 1.0 : 0.0);
    EXPECT_EQ(call("RIODIMap", {-1}), (std::vector<double>{1, 32, 1, 32, 1, 32, 1, 32, 1, 32, 1, 32, 1, 32, 1, 32}));
}

BLOCKHOST_CATALOGUE_TESTS(LogicalCatalogue, logicalBlocks)
BLOCKHOST_STATE_FILE_TESTS(LogicalCatalogue, logicalBlocks)

TEST(LogicalExports, StagedLibraryExportsTheCatalogue) {
    void *lib = blockhost::expectCatalogueExports(logicalBlocks(), {}, VELMORA_BLOCK_EXPORTS, VELMORA_BLOCK_LIBRARY);
    // Stop here on a null handle, because on Linux dlsym would then search the symbols of the
    // whole process instead of the staged library.
    ASSERT_NE(lib, nullptr);
    testkit::TempRoot root;
    Host host(root.path());
    auto latch = reinterpret_cast<FBFunction>(dlsym(lib, "Latch"));
    // A bare function pointer carries no output count, so it is passed as the last argument. With
    // no stored state, the input 1 is an edge and the latch goes to 1.
    EXPECT_EQ(host.call(latch, "9", {1}, 1)[0], 1.0);
    EXPECT_TRUE(testkit::exists(root / "Latch_logic_9.dat"));
}

}  // namespace
