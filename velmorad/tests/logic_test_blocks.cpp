// Test block library (staged as fblib/libTestBlocks.so by the tests): blocks with results that
// show what the kernel passed in.
#include "velmora/export.h"
#include "velmora/fbvalue.h"

#include <cstring>

namespace {
int g_calls = 0;
}

// Output 0: input 0 + input 1.
VELMORA_EXPORT void Add(FBValue *in, FBValue *out, FBGroupEntry *) {
    out[0].value = in[kFBContextRecords].value + in[kFBContextRecords + 1].value;
}

// Output k: input k, for every input the call records hold.
VELMORA_EXPORT void Pass(FBValue *in, FBValue *out, FBGroupEntry *) {
    for (int k = 0; k < kFBCallInputs; ++k)
        out[k].value = in[kFBContextRecords + k].value;
}

// Output 0: the number of calls of this block type so far, across all its instances.
VELMORA_EXPORT void Seq(FBValue *, FBValue *out, FBGroupEntry *) { out[0].value = ++g_calls; }

// Reports the records as the kernel filled them: lengths of the five texts (2: 1 when it is
// "logic"), the sum of every input record's value, the sum of the output records as found and
// whether the entry names this block; then leaves a value in the last output record.
// Writes into every record of both arrays: 1000 in each value, texts of 63 'x' in records 0..4.
VELMORA_EXPORT void Scribble(FBValue *in, FBValue *out, FBGroupEntry *) {
    for (int r = 0; r < kFBCallRecords; ++r) {
        in[r].value = 1000;
        out[r].value = 1000;
    }
    for (int r = 0; r < kFBContextRecords; ++r) {
        std::memset(in[r].reserved, 0xff, sizeof in[r].reserved);
        std::memset(in[r].text, 'x', sizeof in[r].text - 1);
        in[r].text[sizeof in[r].text - 1] = '\0';
    }
}

VELMORA_EXPORT void Probe(FBValue *in, FBValue *out, FBGroupEntry *entry) {
    double inputs = 0, found = 0;
    for (int r = 0; r < kFBCallRecords; ++r) {
        inputs += in[r].value;
        found += out[r].value;
    }
    out[0].value = static_cast<double>(std::strlen(in[0].text));
    out[1].value = static_cast<double>(std::strlen(in[1].text));
    out[2].value = std::strcmp(in[2].text, "logic") == 0 ? 1 : 0;
    out[3].value = static_cast<double>(std::strlen(in[3].text));
    out[4].value = static_cast<double>(std::strlen(in[4].text));
    out[5].value = inputs;
    out[6].value = found;
    out[7].value = entry && std::strcmp(entry->FBName, "Probe") == 0 ? 1 : 0;
    out[kFBCallRecords - 1].value = 1000;
}
