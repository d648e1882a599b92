// A test-only block library for the end-to-end tests: COPY passes its input 0 to its output 0,
// so the value a block ran with shows up downstream.
#include "velmora/export.h"
#include "velmora/fbvalue.h"

VELMORA_EXPORT void COPY(FBValue *inputs, FBValue *outputs, FBGroupEntry *) {
    outputs[0].value = inputs[kFBContextRecords].value;
}
