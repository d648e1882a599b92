// Fuzz target for the DNP3 link receive machine and the transport reassembly of one role. The
// first byte picks the path: even, the rest is a received byte stream cut into chunks; odd, the
// rest is a list of transport segments, each behind a length byte.
#include <cstddef>
#include <cstdint>

#include "layer_harness.h"
#include "qorDataLink.h"
#include "qorTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        SetSourceAdd(10);
        SetDesAdd(1);
        return true;
    }();
    (void)once;
    harness::resetLayers();
    harness::pumpTransport = true;
    if (size < 1)
        return 0;
    const bool segments = data[0] & 1;
    size_t pos = 1;
    while (pos < size) {
        size_t n = segments ? data[pos++] : 1 + (data[pos - 1] % 97) * 13;
        if (n > size - pos)
            n = size - pos;
        if (segments) {
            Transport_InsertData(data + pos, static_cast<int>(n));
            Transport_RunFSM();
        } else {
            DLL_InsertData(data + pos, static_cast<int>(n));
            DLL_RecRunFSM();
        }
        pos += n;
    }
    // Whatever arrived goes out again through the send side.
    for (const auto &f : harness::toApp) {
        Transport_InsertDataSend(f.data(), static_cast<int>(f.size()));
        for (int i = 0; i < 20; ++i)
            Transport_RunSendFSM();
    }
    for (const auto &s : harness::toLink)
        DataLinkService(s.data(), static_cast<int>(s.size()));
    harness::clear();
    return 0;
}
