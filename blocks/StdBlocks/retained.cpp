// StdBlocks bistables, edge detectors and counters, each keeping its state in a state file.
#include <iterator>
#include <utility>

#include "rules.h"
#include "statefile.h"

using namespace velmora::blocks;

namespace {

// Each record binds the values of a block's state file, in key order, to the fields its rule
// works on. Keys whose value the rule always recomputes (the outputs of the edge detectors
// and counters) are read as well, which changes nothing.
struct RsFile {
    static constexpr StateKey keys[] = {{"SOld", KeyKind::Int}, {"R1Old", KeyKind::Int}, {"Q1", KeyKind::Int}};
    int32_t &setOld, &resetOld, &q;
};
struct SrFile {
    static constexpr StateKey keys[] = {{"S1Old", KeyKind::Int}, {"ROld", KeyKind::Int}, {"Q1", KeyKind::Int}};
    int32_t &setOld, &resetOld, &q;
};
struct TrigFile {
    static constexpr StateKey keys[] = {{"TrgOld", KeyKind::Int}, {"TmpQ", KeyKind::Int}};
    int32_t &trgOld, &q;
};
struct CtuFile {
    static constexpr StateKey keys[] = {{"RstOld", KeyKind::Int}, {"CUOld", KeyKind::Int}, {"TmpQ", KeyKind::Int},
                                        {"TmpOutCount", KeyKind::Int}};
    int32_t &rstOld, &cuOld, &q, &cv;
};
struct CtdFile {
    static constexpr StateKey keys[] = {{"LDOld", KeyKind::Int}, {"CDOld", KeyKind::Int}, {"TmpQ", KeyKind::Int},
                                        {"TmpCV", KeyKind::Int}};
    int32_t &ldOld, &cdOld, &q, &cv;
};
struct CtudFile {
    static constexpr StateKey keys[] = {{"RstOld", KeyKind::Int}, {"LDOld", KeyKind::Int}, {"CUOld", KeyKind::Int},
                                        {"CDOld", KeyKind::Int}, {"TmpQU", KeyKind::Int}, {"TmpQD", KeyKind::Int},
                                        {"TmpCV", KeyKind::Int}};
    int32_t &rstOld, &ldOld, &cuOld, &cdOld, &qu, &qd, &cv;
};

template <typename Record, size_t... K>
Record bindValues(StateFile &sf, std::index_sequence<K...>) {
    return Record{sf.i(K)...};
}

// The state-file cycle around one rule: read the file, run the rule on its values, rewrite it.
template <typename Record, typename Rule>
void overStateFile(const FBValue *in, const char *block, Rule rule) {
    StateFile sf;
    loadState(sf, in, block, Record::keys);
    Record r = bindValues<Record>(sf, std::make_index_sequence<std::size(Record::keys)>{});
    rule(r);
    saveState(sf);
}

// R_TRIG and F_TRIG: in0 CLK; out0 Q, 1.0 on the edge.
template <bool Rising>
void trigger(TrigFile &s, const FBValue *in, FBValue *out) {
    const double clk = input(in, 0);
    const bool q = Rising ? risingEdge(s.trgOld, isIntOne(clk)) : fallingEdge(s.trgOld, clk);
    output(out, 0, boolValue(q));
    s.trgOld = toInt(clk);
    s.q = q ? 1 : 0;
}

}  // namespace

VELMORA_BLOCK(RS) {
    overStateFile<RsFile>(in, "RS", [&](RsFile &s) { bistableBlock(s, in, out, Wins::Reset); });
}
VELMORA_BLOCK(SR) {
    overStateFile<SrFile>(in, "SR", [&](SrFile &s) { bistableBlock(s, in, out, Wins::Set); });
}
VELMORA_BLOCK(R_TRIG) {
    overStateFile<TrigFile>(in, "R_TRIG", [&](TrigFile &s) { trigger<true>(s, in, out); });
}
VELMORA_BLOCK(F_TRIG) {
    overStateFile<TrigFile>(in, "F_TRIG", [&](TrigFile &s) { trigger<false>(s, in, out); });
}
VELMORA_BLOCK(CTU) {
    overStateFile<CtuFile>(in, "CTU", [&](CtuFile &s) { ctuBlock(s, in, out); });
}
VELMORA_BLOCK(CTD) {
    overStateFile<CtdFile>(in, "CTD", [&](CtdFile &s) { ctdBlock(s, in, out); });
}
VELMORA_BLOCK(CTUD) {
    overStateFile<CtudFile>(in, "CTUD", [&](CtudFile &s) { ctudBlock(s, in, out); });
}
