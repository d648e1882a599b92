// IEC 60870-5-101/104 application service data units: type identifications, causes of
// transmission, the configurable COT/CA/IOA field sizes, information element encodings and
// CP56Time2a. Shared by the IEC slave and the IEC masters; holds no state of its own.
#pragma once

#include <cstdint>
#include <ctime>

namespace iec870 {

// Largest ASDU that fits an APDU (253 octets of APDU minus 4 of APCI); also the limit we keep
// to on 101 links so one ASDU size fits both.
constexpr int kMaxAsdu = 249;

enum TypeId : uint8_t {
    M_SP_NA_1 = 1, M_SP_TA_1 = 2, M_DP_NA_1 = 3, M_DP_TA_1 = 4, M_ST_NA_1 = 5, M_ST_TA_1 = 6,
    M_BO_NA_1 = 7, M_BO_TA_1 = 8, M_ME_NA_1 = 9, M_ME_TA_1 = 10, M_ME_NB_1 = 11, M_ME_TB_1 = 12,
    M_ME_NC_1 = 13, M_ME_TC_1 = 14, M_IT_NA_1 = 15, M_IT_TA_1 = 16, M_EP_TA_1 = 17, M_EP_TB_1 = 18,
    M_EP_TC_1 = 19, M_PS_NA_1 = 20, M_ME_ND_1 = 21, M_SP_TB_1 = 30, M_DP_TB_1 = 31, M_ST_TB_1 = 32,
    M_BO_TB_1 = 33, M_ME_TD_1 = 34, M_ME_TE_1 = 35, M_ME_TF_1 = 36, M_IT_TB_1 = 37, M_EP_TD_1 = 38,
    M_EP_TE_1 = 39, M_EP_TF_1 = 40, C_SC_NA_1 = 45, C_DC_NA_1 = 46, C_RC_NA_1 = 47, C_SE_NA_1 = 48,
    C_SE_NB_1 = 49, C_SE_NC_1 = 50, C_BO_NA_1 = 51, C_SC_TA_1 = 58, C_DC_TA_1 = 59, C_RC_TA_1 = 60,
    C_SE_TA_1 = 61, C_SE_TB_1 = 62, C_SE_TC_1 = 63, C_BO_TA_1 = 64, M_EI_NA_1 = 70, C_IC_NA_1 = 100,
    C_CI_NA_1 = 101, C_RD_NA_1 = 102, C_CS_NA_1 = 103, C_TS_NA_1 = 104, C_RP_NA_1 = 105,
    C_CD_NA_1 = 106, C_TS_TA_1 = 107, P_ME_NA_1 = 110, P_ME_NB_1 = 111, P_ME_NC_1 = 112,
    P_AC_NA_1 = 113,
};

enum Cause : uint8_t {
    COT_PERIODIC = 1, COT_BACKGROUND = 2, COT_SPONTANEOUS = 3, COT_INITIALIZED = 4, COT_REQUEST = 5,
    COT_ACTIVATION = 6, COT_ACT_CON = 7, COT_DEACTIVATION = 8, COT_DEACT_CON = 9, COT_ACT_TERM = 10,
    COT_RETURN_REMOTE = 11, COT_RETURN_LOCAL = 12, COT_INTERROGATED = 20, COT_COUNTER_GENERAL = 37,
    COT_UNKNOWN_TYPE = 44, COT_UNKNOWN_CAUSE = 45, COT_UNKNOWN_CA = 46, COT_UNKNOWN_IOA = 47,
};
constexpr uint8_t kCotNegative = 0x40;
constexpr uint8_t kCotTest = 0x80;

// Field sizes of one link: COT 1 or 2 octets (the second is the originator address), common
// address 1 or 2, IOA 1 to 3. IEC 104 always uses 2, 2, 3.
struct FieldSizes {
    int cot = 2;
    int ca = 2;
    int ioa = 3;
};
constexpr FieldSizes kSizes104{2, 2, 3};
bool validSizes(const FieldSizes &s);

// Octets of one information object's elements (without its IOA), or -1 for a type this codec
// does not know (file transfer and reserved codes).
int elementSize(uint8_t ti);

struct AsduHeader {
    uint8_t ti = 0;
    bool sq = false;
    int count = 0;
    uint8_t cause = 0;  // bits 0-5
    bool negative = false;
    bool test = false;
    uint8_t originator = 0;
    uint16_t ca = 0;
    int headerLen = 0;  // offset of the first IOA
};

// Parses the data unit identifier and checks that the length matches the number of objects of
// the type exactly. Returns 0, or -1 for anything that does not fit.
int parseAsdu(const uint8_t *asdu, int len, const FieldSizes &sizes, AsduHeader *out);

// Offset of object i (its IOA, or for SQ=1 objects after the first, its elements) and its IOA.
struct ObjectRef {
    uint32_t ioa = 0;
    int elements = 0;  // offset of the elements of the object
};
ObjectRef objectAt(const uint8_t *asdu, const AsduHeader &h, const FieldSizes &sizes, int index);

uint32_t readIoa(const uint8_t *p, int size);
uint16_t readU16(const uint8_t *p);
int16_t readI16(const uint8_t *p);
uint32_t readU32(const uint8_t *p);
float readFloat(const uint8_t *p);

// Builds one ASDU with SQ = 0 into a caller's buffer of kMaxAsdu octets; every put checks the
// room left, and a writer that overflowed reports a length of -1.
struct AsduWriter {
    uint8_t *buf = nullptr;
    int cap = 0;
    int len = 0;
    bool overflow = false;
    FieldSizes sizes;
};
void asduBegin(AsduWriter &w, uint8_t *buf, int cap, const FieldSizes &sizes, uint8_t ti, uint8_t cause,
               bool negative, uint8_t originator, uint16_t ca);
// Starts object n+1: writes its IOA and counts it in the qualifier.
void asduObject(AsduWriter &w, uint32_t ioa);
void asduPutU8(AsduWriter &w, uint8_t v);
void asduPutU16(AsduWriter &w, uint16_t v);
void asduPutU32(AsduWriter &w, uint32_t v);
void asduPutFloat(AsduWriter &w, float v);
void asduPutBytes(AsduWriter &w, const uint8_t *p, int n);
int asduLength(const AsduWriter &w);
int asduCount(const AsduWriter &w);
// True when one more object of elemSize octets still fits in limit octets.
bool asduRoom(const AsduWriter &w, int elemSize, int limit = kMaxAsdu);

// CP56Time2a: seven octets, milliseconds within the minute first.
struct Cp56 {
    uint16_t ms = 0;  // 0..59999
    uint8_t minute = 0;
    bool invalid = false;
    uint8_t hour = 0;
    bool summer = false;
    uint8_t day = 1;
    uint8_t dow = 0;
    uint8_t month = 1;
    uint8_t year = 0;  // 0..99, years since 2000
};
void cp56Encode(const Cp56 &t, uint8_t out[7]);
Cp56 cp56Decode(const uint8_t in[7]);
// True when every field is within its range (the day is not checked against the month).
bool cp56Valid(const Cp56 &t);
// Local time of the given seconds (and milliseconds) as CP56Time2a, flag bits 0.
Cp56 cp56FromTime(time_t seconds, int millis);

}  // namespace iec870
