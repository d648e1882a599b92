// Fuzz target of the Modbus slave's request handling. The first byte picks the envelope
// (bit 0: TCP); the rest is one request as read from the line or the connection.
#include "qorModbusSAPI.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static uint8_t answer[ms::kAnswerBuffer];
    if (size < 1 || size > ms::kRequestBuffer + 1)
        return 0;
    const int n = static_cast<int>(size - 1);
    if (data[0] & 1)
        ms::GenarateModbusTCPAnswer(data + 1, n, answer);
    else
        ms::GenarateModbusRTUAnswer(data + 1, n, answer);
    return 0;
}
