// Fuzz target: a received 104 byte stream through the APDU reassembler, the APCI parser and the
// ASDU parser with every object's elements read, as the IEC slave and master do.
#include "iec870_apci.h"
#include "iec870_asdu.h"

#include <cstddef>
#include <cstdint>

using namespace iec870;

static unsigned walkAsdu(const uint8_t *asdu, int len, const FieldSizes &sizes) {
    AsduHeader h;
    if (parseAsdu(asdu, len, sizes, &h) != 0)
        return 0;
    unsigned acc = 0;
    const int elem = elementSize(h.ti);
    for (int i = 0; i < h.count; ++i) {
        const ObjectRef o = objectAt(asdu, h, sizes, i);
        acc += o.ioa;
        for (int k = 0; k < elem; ++k)
            acc += asdu[o.elements + k];
        if (elem >= 7) {
            Cp56 t = cp56Decode(asdu + o.elements + elem - 7);
            acc += cp56Valid(t) ? 1u : 0u;
        }
    }
    return acc;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ApduStream s;
    volatile unsigned sink = 0;
    for (size_t i = 0; i < size; ++i) {
        const int n = apduStreamPush(s, data[i]);
        if (n == 0)
            continue;
        Apci a;
        if (parseApdu(s.buf, n, &a) == 0 && a.format == ApciFormat::I)
            sink = sink + walkAsdu(a.asdu, a.asduLen, kSizes104);
    }
    // The same bytes as one 101 ASDU with field sizes taken from the first octet.
    if (size > 1) {
        const FieldSizes sizes{1 + (data[0] & 1), 1 + ((data[0] >> 1) & 1), 1 + ((data[0] >> 2) % 3)};
        sink = sink + walkAsdu(data + 1, static_cast<int>(size - 1), sizes);
    }
    (void)sink;
    return 0;
}
