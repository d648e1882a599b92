// Application pieces shared by the IEC 104 and IEC 101 masters: reading the data unit
// identifier with a link's field sizes, decoding the monitored objects of an ASDU into received
// values, building the ASDUs the masters send, the clock element, time tags as local seconds,
// and the decimal texts of parameters.
#pragma once

#include <cstdint>
#include <ctime>

#include "iecm_rings.h"

namespace iecm {

// Field sizes of one master's ASDUs. 104: 2, 2, 3. 101: from the device parameters; a COT
// size other than 1 takes two octets, a common address size other than 1 or 2 and an IOA size
// other than 1 to 3 take no octet (and read as 0).
struct AsduLayout {
    int cot = 2;
    int ca = 2;
    int ioa = 3;
};
constexpr AsduLayout kLayout104{2, 2, 3};

struct RxHeader {
    uint8_t ti = 0;
    uint8_t vsq = 0;
    uint8_t cause = 0;       // the whole octet, test and negative bits included
    uint8_t originator = 0;  // 0 with a one-octet COT
    uint16_t ca = 0;
    int headerLen = 0;       // offset of the first object
};

// Reads the data unit identifier; -1 when the ASDU is shorter than it.
int readHeader(const uint8_t *asdu, int len, const AsduLayout &layout, RxHeader *out);

// Which type codes the decoded values carry.
enum class CodeSet { Internal104, Kernel101 };

// Receives one decoded value; returns false when it could not take it (the rest of the ASDU
// is then left unread).
using ValueSink = bool (*)(void *ctx, const IECTagStruct2 &entry);

// Interrogation state that the confirmations and terminations of C_IC and C_CI move.
struct InterrogationFlags {
    int16_t *giActive = nullptr;
    int16_t *ciActive = nullptr;
};

// Decodes the objects of a monitored type (as far as the ASDU reaches) into sink, and moves
// the interrogation flags on C_IC_NA_1 / C_CI_NA_1. Returns the number of values passed on.
int decodeObjects(const uint8_t *asdu, int len, const RxHeader &h, const AsduLayout &layout, CodeSet codes,
                  ValueSink sink, void *ctx, const InterrogationFlags &flags);

// Builds TI, VSQ 01H, cause 06H, originator (two-octet COT only), common address, the IOA and
// the element into out. Returns the length, or -1 when cap is too small.
int buildAsdu(uint8_t *out, int cap, const AsduLayout &layout, uint8_t originator, uint16_t ca, uint8_t ti,
              uint32_t ioa, const uint8_t *element, int elementLen);

// CP56Time2a of the local time: milliseconds = second of the minute x 1000, minutes, hours, day
// of month, month, year - 2000; day of week, invalid and summer-time bits 0.
void clockElement(time_t now, uint8_t out[7]);

// A time tag as seconds since 1970 of local time (milliseconds dropped, flag bits ignored).
int32_t cp56ToLocalSeconds(const uint8_t t[7]);

// Command elements.
uint8_t commandBase(int qualifier);  // the qualifier when it is a valid QU/SE pair, else 0CH
uint8_t singleCommand(double value, int qualifier);
uint8_t doubleCommand(double value, int qualifier);
void normalisedSetPoint(double value, int qualifier, uint8_t out[3]);
void floatSetPoint(double value, int qualifier, uint8_t out[5]);

// A decimal text as C reads it: leading blanks, an optional sign, digits up to the first other
// character; no digits give 0; values beyond int saturate.
int parseDecimal(const char *text);

// Seconds from then to now; when the clock went back, then restarts at now and 0 is returned.
int elapsedSince(int now, int32_t *then);

}  // namespace iecm
