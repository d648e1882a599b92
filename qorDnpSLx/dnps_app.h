// State shared by the units of the outstation's application layer: the request being handled,
// the response being built, the internal indications and the settings.
#pragma once

#include <cstdint>

#include "dnps_rings.h"
#include "qorApplication.h"

namespace dnps {

constexpr int kRequestBytes = kRequestSlotBytes;  // the largest fragment the transport delivers
constexpr int kGeneratedBytes = 32000;            // objects of one response, beyond any frame size
constexpr int kMaxResponseObjects = 1996;         // a response above this is not sent
constexpr int kMaxQueryEntries = 128;

// IIN2 bits.
constexpr uint8_t kIin2NoFunction = 0x01;
constexpr uint8_t kIin2ObjectUnknown = 0x02;
constexpr uint8_t kIin2ParameterError = 0x04;
constexpr uint8_t kIin2EventOverflow = 0x08;

extern AppSettings _AppSettings;
extern uint8_t Application_InternalBuffer[kRequestBytes + 1];
extern int _Application_InternalBufferSize;
extern uint8_t Generated_APP_Buffer[kGeneratedBytes];
extern int Generated_APP_Buffer_Size;
extern int _EventBufferAvaiable;
extern uint8_t _IIN1;
extern uint8_t _IIN2;
extern int _UnsolicateResponseIsEnable;
extern bool _NoAnswer;  // the handled request is not answered (function codes 0, 6, 8, 10)

// Appends bytes to the response being built; false (nothing appended) when they do not fit.
bool AppAppend(const uint8_t *bytes, int n);
void AppAppend16(int v);
// The class-availability octet: 0x02, 0x04, 0x08 for unread events of class 1, 2, 3.
uint8_t GetIIN1();

// One query entry made from a request's object headers.
struct QueryObjectEntry {
    int32_t group;
    int32_t variation;
    int32_t start;
    int32_t stop;
    int32_t qualifier;
};
extern QueryObjectEntry ReadQueryObjectsList[kMaxQueryEntries];
extern int ReadQueryObjectsListSize;
// Parses the request's object headers; false when a header was cut short or its qualifier is
// unknown (the entries before it stay).
bool QueryObjectTypes();

// Handles the request in Application_InternalBuffer; builds the objects and sets IIN1/IIN2.
void ParseDNPAPP();
void Handel_FC_READ();
void Handel_FC_WRITE();
void Handel_ASSIGN_CLASS();
void Handel_FC_Select();
void Handel_FC_Operate();
void Handel_FC_DirectOperate(bool answer);
void Handel_Freeze(int functionCode);

// Builders (append to Generated_APP_Buffer).
void Make_App_For_Class0();
void Make_App_For_StaticTags(int group, int variation);
void Make_App_For_Events(int cls);
// One unsolicited step: builds the next kind's events; true when there are any.
bool AppMakeUnsolicateData();

// Value conversions of response objects: saturating, then the low bits.
int32_t ToInt32(double v);
uint32_t ToUInt32(double v);

}  // namespace dnps
