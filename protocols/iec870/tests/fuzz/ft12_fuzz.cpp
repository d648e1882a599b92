// Fuzz target: a received 101 byte stream through the FT1.2 receiver with each link address
// size, every variable frame's user data through the ASDU parser.
#include "iec870_asdu.h"
#include "iec870_ft12.h"

#include <cstddef>
#include <cstdint>

using namespace iec870;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    volatile unsigned sink = 0;
    for (int laz = 0; laz <= 2; ++laz) {
        Ft12Receiver rx;
        ft12Reset(rx, laz);
        for (size_t i = 0; i < size; ++i) {
            Ft12Frame f;
            if (ft12Push(rx, data[i], &f) != Ft12Result::Frame || !f.variable)
                continue;
            AsduHeader h;
            if (parseAsdu(f.data, f.dataLen, FieldSizes{2, 2, 3}, &h) == 0)
                sink = sink + objectAt(f.data, h, FieldSizes{2, 2, 3}, h.count - 1).ioa;
            if (parseAsdu(f.data, f.dataLen, FieldSizes{1, 1, 2}, &h) == 0)
                sink = sink + objectAt(f.data, h, FieldSizes{1, 1, 2}, h.count - 1).ioa;
        }
    }
    (void)sink;
    return 0;
}
