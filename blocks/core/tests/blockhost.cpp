// Test host for blocks: call arrays as the kernel fills them, step tables and state-file bytes.
#include "blockhost.h"

#include <cstring>
#include <limits>
#include <gtest/gtest.h>

#include "testclock.h"
#include "testkit.h"

namespace blockhost {

namespace {
// Preset into output values before a block runs and compared exactly afterwards, so it has to be a
// number no block would produce from the inputs used here.
constexpr double kUntouched = -12345.678;
// Above 0x7F, so it reads as negative where plain char is signed; comparisons with text bytes
// therefore cast to unsigned char first.
constexpr unsigned char kFill = 0xA5;

// Text longer than the record's field is cut to fit and still ends in a zero byte.
void setText(FBValue &rec, const std::string &text) {
    std::snprintf(rec.text, sizeof rec.text, "%s", text.c_str());
}
}  // namespace

// NaN matches only NaN. The exact test comes first because equal infinities have a NaN difference,
// which the tolerance would reject. The tolerance scales with b, the expected value in runSteps:
// 1e-9 up to magnitude 1, and 1e-6 for b = 1000.
bool sameValue(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b || std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

const Block &find(const std::vector<Block> &catalogue, const std::string &name) {
    for (const Block &b : catalogue)
        if (name == b.name)
            return b;
    ADD_FAILURE() << "no block " << name << " in the catalogue";
    // Static because a reference to it is returned; its null function is one that Host::call
    // skips.
    static const Block none{"", nullptr, 0, 0};
    return none;
}

std::vector<double> Host::call(FBFunction fn, const std::string &id, std::initializer_list<double> inputs,
                               int nOut) {
    return call(fn, id, std::vector<double>(inputs), nOut);
}

// Records 0 to 2 decide the state file: block CTUD with id "T1" keeps its state in
// CTUD_logic_T1.dat under ramDisk_. Calls that repeat an id thus continue one instance, and a new
// id starts a fresh one. nOut must not exceed kFBCallOutputs.
std::vector<double> Host::call(FBFunction fn, const std::string &id, const std::vector<double> &inputs,
                               int nOut) {
    std::array<FBValue, kFBCallRecords> in;
    std::array<FBValue, kFBCallOutputs> out;
    // Inputs the caller leaves out therefore read as 0, and records not set below hold empty text.
    std::memset(in.data(), 0, sizeof(FBValue) * in.size());
    std::memset(out.data(), 0, sizeof(FBValue) * out.size());
    setText(in[0], ramDisk_);
    setText(in[1], id);
    setText(in[2], "logic");
    setText(in[4], "/mnt/sd");
    EXPECT_LE(inputs.size(), static_cast<size_t>(kFBCallInputs));
    // The bound is repeated because a failed EXPECT_LE does not stop the function.
    for (size_t k = 0; k < inputs.size() && k < static_cast<size_t>(kFBCallInputs); ++k)
        in[kFBContextRecords + k].value = inputs[k];
    if (fn)
        fn(in.data(), out.data(), nullptr);
    std::vector<double> result;
    for (int j = 0; j < nOut; ++j)
        result.push_back(out[j].value);
    return result;
}

// The clock moves before each call, so a step's expected outputs already include its advanceMs.
// State carries over from step to step through the shared id.
void runSteps(Host &host, const Block &b, const std::string &id, const std::vector<Step> &steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &s = steps[i];
        testclock::advanceMs(s.advanceMs);
        const std::vector<double> got = host.call(b, id, s.inputs);
        // ASSERT, since the loop below indexes got by expected's size. A step may list fewer
        // outputs than the block has; the rest go unchecked.
        ASSERT_LE(s.expected.size(), got.size());
        for (size_t j = 0; j < s.expected.size(); ++j)
            EXPECT_PRED2(sameValue, got[j], s.expected[j])
                << b.name << " step " << i << " output " << j;
    }
}

std::string stateRecords(const std::vector<std::pair<std::string, std::string>> &records) {
    std::string bytes;
    for (const auto &r : records) {
        // Zeroed so that the bytes after each text are fixed. Keys are cut at 31 characters and
        // values at 63, leaving room for the terminator.
        char rec[96] = {};
        std::snprintf(rec, 32, "%s", r.first.c_str());
        std::snprintf(rec + 32, 64, "%s", r.second.c_str());
        bytes.append(rec, sizeof rec);
    }
    return bytes;
}

std::vector<std::pair<std::string, std::string>> readRecords(const std::string &bytes) {
    std::vector<std::pair<std::string, std::string>> records;
    // An incomplete tail is dropped: 200 bytes give two records.
    for (size_t at = 0; at + 96 <= bytes.size(); at += 96)
        records.emplace_back(std::string(bytes.c_str() + at), std::string(bytes.c_str() + at + 32));
    return records;
}

void expectTouchesOnlyItsOutputs(const Block &b) {
    std::array<FBValue, kFBCallRecords> in;
    std::array<FBValue, kFBCallOutputs> out;
    std::memset(in.data(), 0, sizeof(FBValue) * in.size());
    std::memset(out.data(), kFill, sizeof(FBValue) * out.size());
    // Must follow the memset, which would otherwise overwrite the marker.
    for (FBValue &o : out)
        o.value = kUntouched;
    // A state-keeping block refuses a directory text that is empty: nothing is written to disk.
    setText(in[1], "untouched");
    setText(in[2], "logic");
    for (int k = 0; k < kFBCallInputs; ++k)
        in[kFBContextRecords + k].value = 1.0;
    b.fn(in.data(), out.data(), nullptr);
    for (int j = 0; j < kFBCallOutputs; ++j) {
        const FBValue &o = out[j];
        for (unsigned char c : o.reserved)
            ASSERT_EQ(c, kFill) << b.name << " wrote the reserved bytes of output " << j;
        for (char c : o.text)
            ASSERT_EQ(static_cast<unsigned char>(c), kFill) << b.name << " wrote the text of output " << j;
        // With b.outputs = 2, outputs 0 and 1 must have lost the marker and all later ones must
        // still hold it.
        if (j < b.outputs)
            EXPECT_NE(o.value, kUntouched) << b.name << " left output " << j << " unwritten";
        else
            EXPECT_EQ(o.value, kUntouched) << b.name << " wrote output " << j;
    }
}

// Results are not compared; the calls only have to return. The values include numbers just outside
// the signed 32-bit range and 2^32, just past the unsigned one. One id is used throughout, so
// state left by one extreme feeds the next call.
void callWithExtremeInputs(Host &host, const std::vector<Block> &catalogue) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300, 4294967296.0,
                             -2147483649.0, 2147483648.0, -0.0, 1.0, 0.0, 1.0};
    // In milliseconds: one step runs backwards, and 4294967296 is a full turn of a 32-bit counter,
    // which then appears not to have moved.
    const long long clockSteps[] = {1000, -5000000, 4294967296LL, 999};
    int step = 0;
    for (const double v : values) {
        for (const Block &b : catalogue) {
            testclock::advanceMs(clockSteps[step++ % 4]);
            host.call(b, "extreme", std::vector<double>(kFBCallInputs, v));
        }
    }
}

// Each file holds all the keys with the same text, so a block finds its own keys among many
// foreign ones, with values at the integer limits, out of range or not numeric.
void callWithForeignState(Host &host, const std::vector<Block> &catalogue) {
    static const char *const keys[] = {"SOld",   "R1Old",  "Q1",          "S1Old", "ROld",  "TrgOld",   "TmpQ",
                                       "RstOld", "CUOld",  "TmpOutCount", "LDOld", "CDOld", "TmpCV",    "TmpQU",
                                       "TmpQD",  "TmpTime", "ETime",      "State", "InOld", "JOld",     "KOld",
                                       "TmpState", "TmpOldMin"};
    static const char *const texts[] = {"2147483647", "-2147483648", "4294967295", "-1", "99", "nan", "1e308", "x"};
    for (const char *text : texts) {
        std::vector<std::pair<std::string, std::string>> records;
        for (const char *k : keys)
            records.emplace_back(k, text);
        for (const Block &b : catalogue) {
            for (const double v : {1.0, 0.0, 1e300, -1.0}) {
                // Written again before each call, because the block may have replaced the file
                // with its own state during the previous one.
                testkit::writeFile(host.stateFile(b.name, "foreign"), stateRecords(records));
                testclock::advanceMs(1000);
                host.call(b, "foreign", std::vector<double>(kFBCallInputs, v));
            }
        }
    }
}

}  // namespace blockhost
