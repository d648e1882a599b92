// The DNP3 outstation's plug-in functions: parameters, the point table and command list, and
// the write path that turns the kernel's writes into events of the point's class.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmora/convert.h"
#include "dnp3_params.h"
#include "dnps_points.h"
#include "velmora/export.h"
#include "qorEventBuffer.h"
#include "qorTime.h"

namespace dnps {

// Keeps the outstation's point table and turns each changed value into an event. Tags are added
// first, and LinkStatusTags then pairs status companions with points among the tags already there.
// Both write functions go through writeTag, which updates the row and hands a change to fileEvent,
// and that files it under the point's class. Functions that read or change a row take qorMutex, so
// the caller must not already hold it. Parameters follow a separate path: a name is looked up in a
// table whose setter stores the converted text in Params.
DnpTagStruct _TagObjList[kMaxTags];
int _DnpTagIndex = 0;
DnpTagStructCmd _TagObjListCmd[kMaxCommandTags];
int _DnpTagIndexCmd = 0;
int _MasterOnlineIndex = -1;
DnpsParams Params;
int _UTCLocalDiff = 0;
// A std::mutex must not be locked twice by one thread, so the helpers that run under it, writeTag
// and fileEvent, take no lock themselves.
std::mutex qorMutex;
std::mutex qorMutexInternal;

namespace {

constexpr int kMaxFrameSize = 1900;  // object bytes of one response

using dnp3::Param;

// Builds one table row whose setter stores the number unchanged; parameters that need a limit, a
// conversion or a text buffer have their own lambda.
#define DNPS_INT_PARAM(NAME, FIELD) {NAME, [](const char *v) { Params.FIELD = dnp3::ParamInt(v); }}

const Param Paramaters[] = {
    {"PhysicalLayer",
     [](const char *v) {
         // Any other text matches no branch and leaves the earlier setting in place.
         if (strcmp(v, "RS232") == 0)
             Params.physicalLayer = 1;
         else if (strcmp(v, "TCP") == 0)
             Params.physicalLayer = 2;
         else if (strcmp(v, "MODEM") == 0)
             Params.physicalLayer = 3;
     }},
    {"COMPort", [](const char *v) { Params.comPort = dnp3::ParamInt(v) - 1; }},
    DNPS_INT_PARAM("BaudRate", baudRate),
    {"MasterIPAddress", [](const char *v) { dnp3::ParamText(Params.masterIPAddress, v); }},
    {"TCPIPMode", [](const char *v) { dnp3::ParamText(Params.tcpIpMode, v); }},
    DNPS_INT_PARAM("SlaveAddress", slaveAddress),
    DNPS_INT_PARAM("TCPIPPort", tcpIpPort),
    DNPS_INT_PARAM("MasterAddress", masterAddress),
    {"LocalIPAddress", [](const char *) {}},
    DNPS_INT_PARAM("PhysicalLayerScanTime", physicalLayerScanTime),
    {"AppFrameSize",
     [](const char *v) {
         // Values above the limit are cut down to it, so 2048 becomes 1900 while 1200 stays 1200.
         const int n = dnp3::ParamInt(v);
         Params.appFrameSize = n > kMaxFrameSize ? kMaxFrameSize : n;
     }},
    {"SBOTimeOut",
     [](const char *v) { Params.sboTimeoutMs = velmora::saturate<int>(dnp3::ParamInt(v) * 1000.0); }},
    DNPS_INT_PARAM("NoCommTimeout", noCommTimeout),
    DNPS_INT_PARAM("SendUnsolicitedAtStartup", sendUnsolicitedAtStartup),
    DNPS_INT_PARAM("UnsolicitedSendRetries", unsolicitedSendRetries),
    DNPS_INT_PARAM("ConfirmationTimeout", confirmationTimeout),
    DNPS_INT_PARAM("UseLocalTime", useLocalTime),
    DNPS_INT_PARAM("DiagMode", diagMode),
    DNPS_INT_PARAM("AIInUnsolicited", aiInUnsolicited),
    DNPS_INT_PARAM("DIVariation", diVariation),
    DNPS_INT_PARAM("DIEventVariation", diEventVariation),
    DNPS_INT_PARAM("AIVariation", aiVariation),
    DNPS_INT_PARAM("AIEventVariation", aiEventVariation),
    DNPS_INT_PARAM("FIVariation", fiVariation),
    DNPS_INT_PARAM("FIEventVariation", fiEventVariation),
    DNPS_INT_PARAM("DPIVariation", dpiVariation),
    DNPS_INT_PARAM("DPIEventVariation", dpiEventVariation),
    DNPS_INT_PARAM("CNTVariation", cntVariation),
    DNPS_INT_PARAM("CNTEventVariation", cntEventVariation),
    DNPS_INT_PARAM("CNTFVariation", cntfVariation),
    DNPS_INT_PARAM("CNTEFVariation", cntefVariation),
    {"COMPortName", [](const char *v) { dnp3::ParamText(Params.comPortName, v); }},
    DNPS_INT_PARAM("ClockValidPeriod", clockValidPeriod),
    DNPS_INT_PARAM("DLLAckConfirmation", dllAckConfirmation),
    DNPS_INT_PARAM("CloseTripOperation", closeTripOperation),
    DNPS_INT_PARAM("DLLAckConfirmationTimeout", dllAckConfirmationTimeout),
};
#undef DNPS_INT_PARAM

constexpr int kNumParams = static_cast<int>(sizeof Paramaters / sizeof Paramaters[0]);
// Adding or removing a row stops the build until this number is changed as well.
static_assert(kNumParams == 36, "the outstation lists 36 parameters");

// The point kind of a status companion's type, 0 for any other type.
int pointTypeOfCompanion(int type) {
    struct Entry {
        int companion, point;
    };
    static constexpr Entry kMap[] = {{kTypeStatusDI, kTypeDI},  {kTypeStatusDO, kTypeDO},   {kTypeStatusCNT, kTypeCNT},
                                     {kTypeStatusAI, kTypeAI},  {kTypeStatusDPI, kTypeDPI}, {kTypeStatusFI, kTypeFI}};
    for (const Entry &e : kMap)
        if (e.companion == type)
            return e.point;
    // 0 can serve as "no companion" because the point type codes start at 1.
    return 0;
}

bool isCommandType(int type) {
    return type == kTypeBinaryCommand || type == kTypeAnalogCommand || type == kTypeFloatCommand;
}

// Files nothing for a type without an event kind or a class outside 1 to 3, so a class 0 point
// changes without an event. The class is read at each change, so a newly assigned class applies
// from the next change on.
void fileEvent(const DnpTagStruct &p, double value, int64_t time, int flags) {
    const int kind = EventKindOfType(p.type);
    if (kind < 0 || p.cls < 1 || p.cls > 3)
        return;
    // The result is not needed here: when the ring is full, EventInsert refuses the event and sets
    // the overflow flag itself.
    EventInsert(static_cast<EventKind>(kind), p.cls, DnpEventStruct{p.address, value, time, flags, p.cls});
}

// The write path; the caller holds qorMutex.
void writeTag(int handle, double value, int64_t time) {
    DnpTagStruct &t = _TagObjList[handle];
    // Taken before the overwrite: a repeated value still renews time and flags but must not file
    // another event.
    const double old = t.value;
    t.value = value;
    // A linked companion is no point of its own: its value becomes the point's flags. The event
    // therefore belongs to the point and carries the point's present value with the new flags. If
    // a point and its companion both change, two events result, one for each write.
    if (t.isStatus == 1 && t.pointLink >= 0 && t.pointLink < _DnpTagIndex) {
        DnpTagStruct &p = _TagObjList[t.pointLink];
        p.time = time;
        p.flags = velmora::saturate<int32_t>(value);
        if (value != old)
            fileEvent(p, p.value, p.time, p.flags);
        return;
    }
    // Flags come from the companion's last value when one is linked. Without a companion the point
    // reports 1, the DNP3 online bit alone.
    t.flags = (t.statusLink >= 0 && t.statusLink < _DnpTagIndex)
                  ? velmora::saturate<int32_t>(_TagObjList[t.statusLink].value)
                  : 1;
    t.time = time;
    if (value != old) {
        fileEvent(t, value, time, t.flags);
        if (t.type == kTypeDO && t.cls == 1)
            printf("\n DO Changed V = %f , S = %d \n ", value, t.flags);
    }
}

}  // namespace

void LinkStatusTags() {
    std::lock_guard<std::mutex> lock(qorMutex);
    for (int i = 0; i < _DnpTagIndex; ++i) {
        DnpTagStruct &c = _TagObjList[i];
        c.statusLink = kNoLink;
        c.isStatus = 0;
        const int pointType = pointTypeOfCompanion(c.type);
        // Types that are no companion are skipped here. A companion whose point is not found keeps
        // isStatus 0, and writeTag then treats it as an ordinary tag.
        if (pointType == 0)
            continue;
        for (int j = 0; j < _DnpTagIndex; ++j) {
            DnpTagStruct &p = _TagObjList[j];
            if (p.type == pointType && p.address == c.address) {
                c.isStatus = 1;
                c.pointLink = j;
                p.statusLink = i;
                p.flags = 0;
                // The first point with the right type and address wins; later duplicates get no
                // companion from this row.
                break;
            }
        }
    }
}

// Changes the value alone: unlike writeTag it files no event and leaves time and flags as they
// were. A handle outside the table is ignored.
void SetTagValue(int handle, double value) {
    std::lock_guard<std::mutex> lock(qorMutex);
    if (handle >= 0 && handle < _DnpTagIndex)
        _TagObjList[handle].value = value;
}

}  // namespace dnps

using namespace dnps;

VELMORA_EXPORT int qorGetNumofParams(void) { return kNumParams; }

VELMORA_EXPORT int qorGetParamName(int index, char *name) {
    return dnp3::ParamName(Paramaters, kNumParams, index, name);
}

VELMORA_EXPORT int qorSetParamValueByName(const char *name, const char *value) {
    if (!name || !value)
        return -1;
    const Param *p = dnp3::FindParam(Paramaters, kNumParams, name);
    if (!p)
        return -1;
    // The setter reports nothing back, so 0 means only that the name is known, not that the text
    // was recognised.
    p->set(value);
    return 0;
}

VELMORA_EXPORT int qorAddTag(int typeCode, int address, int eventClass, double init) {
    std::lock_guard<std::mutex> lock(qorMutex);
    // A full table refuses the tag before anything has been changed.
    if (_DnpTagIndex >= kMaxTags)
        return -1;
    // The handle is the row's position, counting from 0 in the order of the calls; read and write
    // functions index the table with it directly.
    const int handle = _DnpTagIndex;
    // The initial value goes straight into the row, so it files no event. Both links start empty
    // until LinkStatusTags runs.
    _TagObjList[handle] = DnpTagStruct{address, typeCode, eventClass, init, 0, 1, 0.0, 0, kNoLink, kNoLink, 0};
    // The system tag with address 0 is remembered by handle; if several are added, the last one
    // counts.
    if (typeCode == kTypeSystem && address == 0)
        _MasterOnlineIndex = handle;
    // A command tag gets a row in the point table, which gives it its handle, and also an entry in
    // the command list.
    if (isCommandType(typeCode) && _DnpTagIndexCmd < kMaxCommandTags) {
        _TagObjListCmd[_DnpTagIndexCmd] = DnpTagStructCmd{};
        _TagObjListCmd[_DnpTagIndexCmd].address = address;
        _TagObjListCmd[_DnpTagIndexCmd].type = typeCode;
        ++_DnpTagIndexCmd;
    }
    ++_DnpTagIndex;
    return handle;
}

VELMORA_EXPORT int qorInit(void) { return StartDriver(); }

VELMORA_EXPORT int qorDown(void) {
    StopDriver();
    return 0;
}

VELMORA_EXPORT int qorGetNumOfTag(void) { return _DnpTagIndex; }

VELMORA_EXPORT int qorReadTag(int handle, double *value) {
    if (!value)
        return -1;
    std::lock_guard<std::mutex> lock(qorMutex);
    // A bad handle still sets the output to 0.0, so a caller that ignores the result does not read
    // an uninitialised value.
    if (handle < 0 || handle >= _DnpTagIndex) {
        *value = 0.0;
        return -1;
    }
    *value = _TagObjList[handle].value;
    return 0;
}

VELMORA_EXPORT int qorWriteTag(int handle, double value, int) {
    std::lock_guard<std::mutex> lock(qorMutex);
    if (handle < 0 || handle >= _DnpTagIndex)
        return -1;
    // The time is taken at the moment of the write, in local time or UTC according to
    // UseLocalTime; the function's third argument is ignored.
    writeTag(handle, value, ::GetDNPTimeMs(Params.useLocalTime, _UTCLocalDiff));
    return 0;
}

VELMORA_EXPORT int qorWriteTagWithTime(int handle, double value, int seconds, unsigned short milliseconds) {
    std::lock_guard<std::mutex> lock(qorMutex);
    if (handle < 0 || handle >= _DnpTagIndex)
        return -1;
    // Widened before the multiplication, since seconds times 1000 does not fit an int: 1609459200
    // s and 1 ms give 1609459200001. The caller's time is stored without any local time shift.
    writeTag(handle, value, static_cast<int64_t>(seconds) * 1000 + milliseconds);
    return 0;
}

// The address is ignored, because qorAddTag finds the online tag by its type and address 0.
VELMORA_EXPORT int qorSetSYSOnlineAddress(int) { return 0; }
