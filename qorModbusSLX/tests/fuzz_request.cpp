// Fuzz target of the Modbus slave's request handling. The first byte picks the envelope
// (bit 0: TCP, taken through the reassembly by MBAP length); the rest is what was read from the
// line or the connection.
#include "qorModbusSAPI.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static uint8_t request[ms::kRequestBuffer];
    static uint8_t answer[ms::kAnswerBuffer];
    if (size < 1 || size > ms::kRequestBuffer + 1)
        return 0;
    const int n = static_cast<int>(size - 1);
    std::memcpy(request, data + 1, static_cast<size_t>(n));
    if (data[0] & 1)
        ms::answerTcpRequests(request, n, answer, [](const uint8_t *, int) {});
    else
        ms::GenarateModbusRTUAnswer(request, n, answer);
    return 0;
}
