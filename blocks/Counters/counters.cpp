// Counters: UpCounter and DownCounter, counting from a settable initial value to a limit, with
// their state in state files (integer-one truth test).
#include "statefile.h"

using namespace velmora::blocks;

namespace {

enum CounterKey { kRstOld, kTrgOld, kTmpQ, kTmpOutCount };
constexpr StateKey kCounterKeys[] = {{"RstOld", KeyKind::Int}, {"TrgOld", KeyKind::Int}, {"TmpQ", KeyKind::Int},
                                     {"TmpOutCount", KeyKind::Int}};

// step is +1 or -1. Q reports a count edge that found the counter at (or past) its limit.
void counter(const FBValue *in, FBValue *out, const char *block, int step) {
    StateFile sf;
    loadState(sf, in, block, kCounterKeys);
    const double count = input(in, 0), reset = input(in, 1);
    const int32_t limit = toInt(input(in, 2)), init = toInt(input(in, 3));
    int32_t cv = sf.found ? sf.i(kTmpOutCount) : init;
    int32_t q = sf.i(kTmpQ);
    if (risingEdge(sf.i(kTrgOld), isIntOne(count))) {
        const int64_t next = static_cast<int64_t>(cv) + step;  // no overflow at the int limits
        const bool past = step > 0 ? next > limit : next < limit;
        cv = past ? limit : static_cast<int32_t>(next);
        q = past ? 1 : 0;
    }
    if (risingEdge(sf.i(kRstOld), isIntOne(reset))) {
        cv = init;
        q = 0;
    }
    output(out, 0, q);
    output(out, 1, cv);
    sf.i(kRstOld) = toInt(reset);
    sf.i(kTrgOld) = toInt(count);
    sf.i(kTmpQ) = q;
    sf.i(kTmpOutCount) = cv;
    saveState(sf);
}

}  // namespace

VELMORA_BLOCK(UpCounter) { counter(in, out, "UpCounter", +1); }
VELMORA_BLOCK(DownCounter) { counter(in, out, "DownCounter", -1); }
