// Test host for blocks: builds the kernel's call arrays (record 0 the RAM-disk directory, record
// 1 the StaticTagID, record 2 "logic") and runs a block, or a table of steps of one block.
#pragma once

#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "velmora/export.h"
#include "velmora/fbvalue.h"

// A block list X(name, inputs, outputs) declares its blocks with BLOCKHOST_DECLARE and becomes
// the entries of a catalogue with BLOCKHOST_ENTRY.
#define BLOCKHOST_DECLARE(name, nin, nout) VELMORA_EXPORT void name(FBValue *, FBValue *, FBGroupEntry *);
#define BLOCKHOST_ENTRY(name, nin, nout) blockhost::Block{#name, name, nin, nout},

namespace blockhost {

struct Block {
    const char *name;
    FBFunction fn;
    int inputs;
    int outputs;
};

// Finds a block of a catalogue by name; fails the test when it is not there.
const Block &find(const std::vector<Block> &catalogue, const std::string &name);

class Host {
public:
    explicit Host(std::string ramDisk) : ramDisk_(std::move(ramDisk)) {}
    // Calls fn with the given inputs as instance id; returns the first nOut output values.
    std::vector<double> call(FBFunction fn, const std::string &id, std::initializer_list<double> inputs,
                             int nOut);
    std::vector<double> call(FBFunction fn, const std::string &id, const std::vector<double> &inputs,
                             int nOut);
    std::vector<double> call(const Block &b, const std::string &id, const std::vector<double> &inputs) {
        return call(b.fn, id, inputs, b.outputs);
    }
    const std::string &ramDisk() const { return ramDisk_; }
    // The file in which a block instance keeps its state.
    std::string stateFile(const std::string &block, const std::string &id) const {
        return ramDisk_ + "/" + block + "_logic_" + id + ".dat";
    }

private:
    std::string ramDisk_;
};

// One step of a block-sequence table: advance the test clock, call, expect outputs.
struct Step {
    long long advanceMs;
    std::vector<double> inputs;
    std::vector<double> expected;  // compared with EXPECT_DOUBLE_EQ; NaN matches NaN
};
void runSteps(Host &host, const Block &b, const std::string &id, const std::vector<Step> &steps);

// A state file as a list of (key, value text) pairs; writes 96-byte records.
std::string stateRecords(const std::vector<std::pair<std::string, std::string>> &records);
std::vector<std::pair<std::string, std::string>> readRecords(const std::string &bytes);

// Checks that a block writes nothing but the values of its first b.outputs records.
void expectTouchesOnlyItsOutputs(const Block &b);

// Calls every block of a catalogue, with one instance id, with each of NaN, the infinities,
// values beyond every integer range and plain 0 and 1 in all its inputs, while the test clock
// steps forward, back and across a wrap of the 32-bit millisecond count. It checks nothing
// itself: under the sanitizers an undefined conversion, shift or index fails the run.
void callWithExtremeInputs(Host &host, const std::vector<Block> &catalogue);

// Gives every block of a catalogue a state file of the instance "foreign" holding, under every
// key name the block libraries use, the extremes of each value kind (and texts that are no
// number), then calls it with plain and extreme inputs. As above, the sanitizers judge.
void callWithForeignState(Host &host, const std::vector<Block> &catalogue);

bool sameValue(double a, double b);

}  // namespace blockhost
