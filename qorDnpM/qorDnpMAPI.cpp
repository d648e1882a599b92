// Plug-in side of the DNP3 master: the parameters with their defaults, the tag store with its
// companion and system tags, every exported function, qorInit, and the tag update that moves
// parsed points and control results into the tags.
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "velmora/convert.h"
#include "dnpm.h"
#include "dnpm_api.h"
#include "dnp3_params.h"
#include "qorDataLink.h"
#include "qorTransport.h"
#include "qorTime.h"
#include "qortime.h"
#include "rootpath.h"
#include "serialports.h"
#include "velmora/drv_plugin.h"
#include "velmora/export.h"

namespace dnpm {

// qorSetParamValueByName fills this. qorInit passes many of the values on to the other layers, so
// those have to be set before it runs.
Params P;
DnpMasterTag Tags[kMaxTags];
int TagCount = 0;
// Handle of the tag registered for each system command number, or -1 for none.
int SysTag[kSysSlots];
// Index of the last CROB control call. applyResult copies a group 12 status to the system tag only
// for this index; -1 is none.
std::atomic<int> CrobDnpIndex{-1};
std::atomic<int> G41DnpIndex{-1};
// Recursive because qorWriteTag holds it while the queue functions it calls lock it again.
std::recursive_mutex Lock;

namespace {

// Static storage starts as zero, and 0 is a valid handle. The constructor puts -1 in place before
// tags can be added.
struct SysTagInit {
    SysTagInit() {
        for (int &h : SysTag)
            h = -1;
    }
} sysTagInit;

using dnp3::Param;

// A changed period counts from now and not from the last run of the old one.
void restartTimer(int slot) { Timers[slot] = qorgetTimeSec(); }


// The parameters the library lists, in order, then those it accepts without listing them.
constexpr int kHiddenParams = 5;
// The order is the index qorGetParamName works with, and the last kHiddenParams entries are found
// by name only. A new listed parameter therefore goes before them, with kParamCount raised.
const std::array<Param, kParamCount + kHiddenParams> kParams = {{
    {"PhysicalLayer", [](const char *t) {
         // Other texts leave the choice as it was.
         if (std::strcmp(t, "RS232") == 0)
             P.serial = true;
         else if (std::strcmp(t, "TCP") == 0)
             P.serial = false;
     }},
    {"SerialPort", [](const char *t) { P.serialPort = dnp3::ParamInt(t) - 1; }},
    {"BaudRate", [](const char *t) { P.baudRate = dnp3::ParamInt(t); }},
    {"TCPPort", [](const char *t) { P.tcpPort = ActiveTCPPort = dnp3::ParamInt(t); }},
    {"MasterID", [](const char *t) { P.masterId = dnp3::ParamInt(t); }},
    {"LinkStatus", [](const char *t) { P.linkStatus = dnp3::ParamInt(t); }},
    {"RBEPeriod", [](const char *t) { P.rbePeriod = dnp3::ParamInt(t), restartTimer(kTimerRBE); }},
    {"IPPeriod", [](const char *t) { P.ipPeriod = dnp3::ParamInt(t), restartTimer(kTimerIP); }},
    {"TSPeriod", [](const char *t) { P.tsPeriod = dnp3::ParamInt(t), restartTimer(kTimerTS); }},
    {"EnableUnsolicited", [](const char *t) { P.enableUnsolicited = dnp3::ParamInt(t); }},
    {"RTUID", [](const char *t) { P.rtuId = dnp3::ParamInt(t); }},
    {"RTUIP", [](const char *t) { dnp3::ParamText(P.rtuIp, t), dnp3::ParamText(ActiveRTUIP, t); }},
    {"TimeOut", [](const char *t) { P.timeOut = dnp3::ParamInt(t); }},
    {"DefualtCommand", [](const char *t) { P.defaultCommand = dnp3::ParamInt(t); }},
    {"FCNTPeriod", [](const char *t) { P.fcntPeriod = dnp3::ParamInt(t); }},
    {"Class0Period", [](const char *t) { P.classPeriod[0] = dnp3::ParamInt(t), restartTimer(kTimerClass0); }},
    {"UseUTC", [](const char *t) { P.useUtc = dnp3::ParamInt(t); }},
    {"EnableLogging", [](const char *t) { P.enableLogging = dnp3::ParamInt(t); }},
    {"SQLDatabase", [](const char *t) { dnp3::ParamText(P.sqlDatabase, t); }},
    {"G12OnTime", [](const char *t) { P.g12OnTime = dnp3::ParamInt(t); }},
    {"G12OffTime", [](const char *t) { P.g12OffTime = dnp3::ParamInt(t); }},
    {"G12Count", [](const char *t) { P.g12Count = dnp3::ParamInt(t); }},
    {"Class1Period", [](const char *t) { P.classPeriod[1] = dnp3::ParamInt(t), restartTimer(kTimerClass0 + 1); }},
    {"Class2Period", [](const char *t) { P.classPeriod[2] = dnp3::ParamInt(t), restartTimer(kTimerClass0 + 2); }},
    {"Class3Period", [](const char *t) { P.classPeriod[3] = dnp3::ParamInt(t), restartTimer(kTimerClass0 + 3); }},
    {"EnableChannelRedundancy", [](const char *t) { P.enableRedundancy = dnp3::ParamInt(t); }},
    {"TryCountR", [](const char *t) { P.tryCountR = dnp3::ParamInt(t); }},
    {"PhysicalLayerR", [](const char *t) { dnp3::ParamText(P.physicalLayerR, t); }},
    {"SerialPortR", [](const char *t) { P.serialPortR = dnp3::ParamInt(t); }},
    {"BaudRateR", [](const char *t) { P.baudRateR = dnp3::ParamInt(t); }},
    {"TCPPortR", [](const char *t) { P.tcpPortR = dnp3::ParamInt(t); }},
    {"RTUIPR", [](const char *t) { dnp3::ParamText(P.rtuIpR, t); }},
    {"MasterIDR", [](const char *) {}},
    {"LANInterfaceName", [](const char *t) {
         // The name goes both into the parameters and into the interface in use. An empty name
         // switches the interface check off.
         dnp3::ParamText(P.lanIf, t), dnp3::ParamText(ActiveLANInterfaceName, t);
         if (!*t)
             CheckingLANInterfaceEnable = 0;
     }},
    {"LANInterfaceNameR", [](const char *t) {
         // The second channel's name is only stored, but leaving it empty switches the interface
         // check off as well.
         dnp3::ParamText(P.lanIfR, t);
         if (!*t)
             CheckingLANInterfaceEnable = 0;
     }},
    {"RTUName", [](const char *t) { dnp3::ParamText(P.rtuName, t); }},
    {"PhysicalLayerScanTime", [](const char *t) { P.physicalLayerScanTime = dnp3::ParamInt(t); }},
    {"AppFrameSize", [](const char *t) { P.appFrameSize = dnp3::ParamInt(t); }},
    {"ConfirmTimeOut", [](const char *t) { P.confirmTimeOut = dnp3::ParamInt(t); }},
    {"SBOTimeout", [](const char *t) { P.sboTimeout = dnp3::ParamInt(t); }},
    {"DNPLog", [](const char *t) { P.dnpLog = dnp3::ParamInt(t); }},
}};

// A type listed here needs its main type in mainTypeOf, or linkCompanions finds no partner for it.
bool isStatusCompanion(int t) { return t == 11 || t == 14 || t == 15 || t == 17 || t == 18; }
// These hold the parameter for a command tag: the control code of a binary command or the
// variation of an analog one.
bool isParamCompanion(int t) { return t == 30 || t == 31 || t == 32; }
// These show the result of a command: applyResult writes group 12 to type 38 and group 41 to types
// 39 and 40.
bool isCmdStatusCompanion(int t) { return t == 38 || t == 39 || t == 40; }
bool isTimeCompanion(int t) { return t == 21 || t == 23 || t == 24 || t == 26 || t == 28; }
bool isCommand(int t) { return t == kBinaryCommand || t == kAnalogCommand || t == kFloatCommand; }

// Main type of a status or time companion.
int mainTypeOf(int t) {
    switch (t) {
    case 11: case 21: return kBinaryInput;
    case 14: case 24: return kCounter;
    case 15: case 23: return kAnalogInput;
    case 17: case 26: return kFloatInput;
    case 18: case 28: return kDoubleBit;
    default: return 0;
    }
}

// Searches in handle order, so of several matching tags the one added first is returned.
int findTag(int index, bool (*typeOk)(int)) {
    for (int i = 0; i < TagCount; ++i)
        if (Tags[i].dnpIndex == index && typeOk(Tags[i].type))
            return i;
    return -1;
}

int findTagOfType(int index, int type) {
    for (int i = 0; i < TagCount; ++i)
        if (Tags[i].dnpIndex == index && Tags[i].type == type)
            return i;
    return -1;
}

// Pairs companions with main tags by DNP index. Status, time and command status companions are
// recorded in the main tag, whereas a parameter companion records its command. cmdLink thus points
// from a command to its status tag, and from a parameter to its command.
void linkCompanions() {
    for (int c = 0; c < TagCount; ++c) {
        const int t = Tags[c].type;
        int m = -1;
        // The search is part of the condition, so a companion without a main tag falls through the
        // remaining tests and stays unlinked.
        if (isStatusCompanion(t) && (m = findTagOfType(Tags[c].dnpIndex, mainTypeOf(t))) >= 0) {
            Tags[m].flagA = 1;
            Tags[m].statusComp = c;
        } else if (isParamCompanion(t) && (m = findTag(Tags[c].dnpIndex, isCommand)) >= 0) {
            Tags[m].flagA = 1;
            Tags[c].cmdLink = m;
        } else if (isCmdStatusCompanion(t) && (m = findTag(Tags[c].dnpIndex, isCommand)) >= 0) {
            Tags[m].cmdStatusFlag = 1;
            Tags[m].cmdLink = c;
        } else if (isTimeCompanion(t) && (m = findTagOfType(Tags[c].dnpIndex, mainTypeOf(t))) >= 0) {
            Tags[m].timeFlag = 1;
            Tags[m].timeComp = c;
        }
    }
}

// Writes the value directly, past qorWriteTag, which ignores writes to these status tags. Without
// a registered tag nothing happens.
void setSysValue(int command, double value) {
    const int h = SysTag[command];
    if (h >= 0)
        Tags[h].value = value;
}

// System commands 1..18 triggered by a 0 -> 1 write.
using SysCommand = void (*)();
constexpr int kSysCommands = 19;
// The position is the DNP index of the system tag: 5 to 8 read classes 0 to 3, 11 and 12 choose
// direct operate or select-before-operate, and 15 to 17 do nothing. The requests go through
// APP_SendCommand, so one that is still waiting is not queued twice.
const std::array<SysCommand, kSysCommands> kSysCommand = {{
    nullptr,
    nullptr,  // 1: connection status, written by the worker
    [] { APP_SendCommand(kTimeSync, 0, P.useUtc, 0); },
    [] { APP_SendCommand(kIntegrity, 0, 0, 0); },
    [] { APP_SendCommand(kEventPoll, 0, 0, 0); },
    [] { APP_SendCommand(kReadClass, 0, 0, 0); },
    [] { APP_SendCommand(kReadClass, 0, 1, 0); },
    [] { APP_SendCommand(kReadClass, 0, 2, 0); },
    [] { APP_SendCommand(kReadClass, 0, 3, 0); },
    [] { APP_SendCommand(kEnableUnsol, 0, 0, 0); },
    [] { APP_SendCommand(kDisableUnsol, 0, 0, 0); },
    [] { P.defaultCommand = 1; },
    [] { P.defaultCommand = 2; },
    [] { P.enableLogging = 1; },
    [] { P.enableLogging = 0; },
    nullptr, nullptr, nullptr,
    [] { APP_SendCommand(kFreeze, 0, 0, 0); },
}};

// These tags show results that come from the driver, so a write by the kernel is accepted and has
// no effect.
bool ignoresKernelValue(const DnpMasterTag &t) {
    return t.type == kSystem && (t.dnpIndex == kSysConnection || t.dnpIndex == kSysCrobStatus || t.dnpIndex == kSysAobStatus);
}

// The command of a write to a command tag, 0 when nothing is sent.
int commandKind(const DnpMasterTag &t, double value, uint32_t *param) {
    // 1 operates directly and 2 selects first; with another setting, writes to command tags send
    // nothing.
    const int mode = P.defaultCommand;
    if (mode != 1 && mode != 2)
        return 0;
    const bool direct = mode == 1;
    *param = 0;
    // flagA on a command tag means that a parameter companion was linked, so the kinds that use
    // cmdParam are chosen.
    if (t.flagA == 1) {
        *param = t.cmdParam;
        switch (t.type) {
        case kBinaryCommand:
            // With a companion, a binary command acts as a trigger: 0 to 1 sends the stored
            // control code, and going back to 0 only rearms it. The test needs the tag's old
            // value, so the caller stores the new one afterwards.
            if (!(t.value == 0 && value == 1))
                return 0;
            printf("\n send APIDnpFC_WriteDOBS %d,%f,%d\n", t.dnpIndex, value, static_cast<int>(t.cmdParam));
            return direct ? kDobsDirect : kDobsSelect;
        case kAnalogCommand: return direct ? kAobsDirect : kAobsSelect;
        default: return direct ? kFobsDirect : kFobsSelect;
        }
    }
    // Without a companion param stays 0, and the analog builders then use their default variation:
    // 1 for integers, 3 for floats.
    switch (t.type) {
    case kBinaryCommand:
        printf("\n SendDOBDO  %d , %f\n", t.dnpIndex, value);
        return direct ? kDobDirect : kDobSelect;
    case kAnalogCommand: return direct ? kAobDirect : kAobSelect;
    default: return direct ? kFobDirect : kFobSelect;
    }
}

int crobControl(int kind, int dnpIndex, int code, int count, int onMs, int offMs) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    P.g12OnTime = onMs, P.g12OffTime = offMs, P.g12Count = count;
    // The times and the count are set before the command is queued, because the builder reads them
    // only when it makes the request.
    SetG12Param(onMs, offMs, count);
    if (APP_SendCommandProcessTags(kind, dnpIndex, code, 0) < 0)
        return -1;
    // -1 marks the result as pending. Lock is held from the queuing to the end, so UpdateTags
    // cannot apply the result before the index it belongs to is known.
    setSysValue(kSysCrobStatus, -1);
    CrobDnpIndex = dnpIndex;
    return 0;
}

// The milliseconds are split into whole seconds and the rest: 12500 gives 12 and 500. P.useUtc of
// 0 gives local time, as for the time synchronisation.
void nowSplit(uint32_t *seconds, uint16_t *ms) {
    const int64_t t = dnp3::TimeMsNow(P.useUtc == 0, UtcLocalDiff);
    *seconds = static_cast<uint32_t>(t / 1000);
    *ms = static_cast<uint16_t>(t % 1000);
}

void applyPoint(const APP_DNP_Queue_Struct &pt) {
    // Static and event groups of one kind map to the same type, so a poll and an event update the
    // same tag. Points with no type or no tag are dropped.
    const int type = Map2DNPType(pt.group, pt.variation);
    if (type == 0)
        return;
    const int h = findTagOfType(pt.index, type);
    if (h < 0)
        return;
    RTUState = 100;
    DnpMasterTag &t = Tags[h];
    const bool changed = t.value != pt.value;
    const bool timed = pt.seconds != 0;
    // A time-stamped report of the value the tag already has brings nothing new, so the tag keeps
    // its earlier time.
    if (!changed && timed)
        return;
    int hasTime = 0;
    // The outstation's time is used for a real change. An unchanged value without a time only
    // refreshes the stamp and the companions, and no event is recorded.
    if (changed && timed) {
        t.seconds = pt.seconds, t.ms = pt.ms;
        hasTime = 1;
    } else {
        nowSplit(&t.seconds, &t.ms);
    }
    // The test against h keeps a tag that is linked to itself from overwriting its own value with
    // the flags.
    if (t.flagA == 1 && validHandle(t.statusComp) && t.statusComp != h)
        Tags[t.statusComp].value = pt.flags;
    if (t.timeFlag == 1 && validHandle(t.timeComp) && t.timeComp != h)
        Tags[t.timeComp].value = t.seconds;
    if (changed) {
        // The next write position must not meet the read position, since equal positions mean that
        // there are no events; one slot therefore stays empty.
        const int next = (t.evWrite + 1) % kEventSlots;
        if (next != t.evRead) {  // full: the newest change is not recorded
            t.events[t.evWrite] = TagEvent{pt.value, pt.flags, hasTime, static_cast<int32_t>(t.seconds),
                                           static_cast<int16_t>(t.ms)};
            t.evWrite = next;
        }
    }
    t.value = pt.value;
}

void applyResult(int group, int index, int status) {
    if (group == 12) {
        const int h = findTagOfType(index, 38);
        if (h >= 0)
            Tags[h].value = status;
        // The system tag follows only the last CROB control call, so results of command tags at
        // other indexes do not disturb it.
        if (index == CrobDnpIndex)
            setSysValue(kSysCrobStatus, status);
    } else if (group == 41) {
        int h = -1;
        // Integer and float commands share group 41, so either companion type may take the status;
        // the first one found gets it.
        for (int i = 0; i < TagCount && h < 0; ++i)
            if (Tags[i].dnpIndex == index && (Tags[i].type == 39 || Tags[i].type == 40))
                h = i;
        if (h >= 0)
            Tags[h].value = status;
        if (index == G41DnpIndex)
            setSysValue(kSysAobStatus, status);
    }
}

}  // namespace

bool validHandle(int handle) { return handle >= 0 && handle < TagCount; }

// Takes the timer by reference because a clock set back restarts it: with the timer at 100 and the
// clock at 40, the timer becomes 40 and 0 is returned. Otherwise the wait would grow by the size
// of the step.
int elapsedSince(int &timer) {
    const int now = qorgetTimeSec();
    int d = now - timer;
    if (d < 0) {
        timer = now;
        d = 0;
    }
    return d;
}

// Returns the tag type for a DNP3 object, or 0 for a group that is not handled. For analog groups
// the variation separates float from integer, and the numbers differ by group: 5 and 6 in group
// 30, but 7 and 8 in group 31.
int Map2DNPType(int group, int variation) {
    switch (group) {
    case 1: case 2: return kBinaryInput;
    case 3: case 4: return kDoubleBit;
    case 10: case 11: return kBinaryOutputStatus;
    case 20: case 22: return kCounter;
    case 21: case 23: return kFrozenCounter;
    case 30: return (variation == 5 || variation == 6) ? kFloatInput : kAnalogInput;
    case 31: return (variation == 7 || variation == 8) ? kFloatInput : kAnalogInput;
    case 32: case 33: return (variation >= 5 && variation <= 8) ? kFloatInput : kAnalogInput;
    case 40: return (variation == 3 || variation == 4) ? kFloatOutputStatus : kAnalogOutputStatus;
    case 42: return (variation >= 5 && variation <= 8) ? kFloatOutputStatus : kAnalogOutputStatus;
    default: return 0;
    }
}

// Empties both rings under one lock, so the kernel sees the tags before or after the whole update.
// When a SELECT and its OPERATE both left a result, the later one remains.
void UpdateTags() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    APP_DNP_Queue_Struct pt{};
    while (APP_API_Q_ReadFromQ(&pt) == 0)
        applyPoint(pt);
    int group = 0, index = 0, status = 0;
    while (APP_DOBF_Q_ReadFromQ(&group, &index, &status) == 0)
        applyResult(group, index, status);
}

void ResetForTest() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    // Destroying and rebuilding the object in place brings back the defaults of its members while
    // its address stays the same.
    P.~Params();
    new (&P) Params();
    // Clearing the bytes also empties the event rings, whose read and write positions become
    // equal.
    std::memset(static_cast<void *>(Tags), 0, sizeof Tags);
    TagCount = 0;
    for (int &h : SysTag)
        h = -1;
    CrobDnpIndex = -1;
    G41DnpIndex = -1;
    ResetApplicationForTest();
    ResetParserForTest();
    ResetWorkerForTest();
    ResetRingsForTest();
    dnp3::LinkResetForTest();
    dnp3::TransportResetForTest();
}

}  // namespace dnpm

using namespace dnpm;

// The kernel calls these through the plug-in typedefs; the signatures must be the same.
static_assert(std::is_same_v<decltype(&qorGetNumofParams), qorGetNumofParams_fn>);
static_assert(std::is_same_v<decltype(&qorGetParamName), qorGetParamName_fn>);
static_assert(std::is_same_v<decltype(&qorSetParamValueByName), qorSetParamValueByName_fn>);
static_assert(std::is_same_v<decltype(&qorInit), qorInit_fn>);
static_assert(std::is_same_v<decltype(&qorDown), qorDown_fn>);
static_assert(std::is_same_v<decltype(&qorAddTag), dnpm_qorAddTag_fn>);
static_assert(std::is_same_v<decltype(&qorWriteTag), qorWriteTag_fn>);
static_assert(std::is_same_v<decltype(&qorReadTag), qorReadTag_fn>);
static_assert(std::is_same_v<decltype(&qorGetNumOfTag), qorGetNumOfTag_fn>);
static_assert(std::is_same_v<decltype(&qorChangeRTUMode), dnpm_qorChangeRTUMode_fn>);

// Counts the listed parameters only; the hidden ones can still be set by name.
VELMORA_EXPORT int qorGetNumofParams(void) { return kParamCount; }

VELMORA_EXPORT int qorGetParamName(int index, char *name) {
    return dnp3::ParamName(kParams.data(), kParamCount, index, name);
}

VELMORA_EXPORT int qorSetParamValueByName(const char *name, const char *value) {
    if (!name)
        return -1;
    // The search covers the whole table, hidden entries included, and a name it does not find
    // gives -1.
    const Param *p = dnp3::FindParam(kParams.data(), kParams.size(), name);
    if (!p)
        return -1;
    // A null value is handed on as empty text, so the setters need no null test of their own.
    p->set(value ? value : "");
    return 0;
}

// Handles are given out in order from 0 and no tag is removed, so a handle stays valid. A full
// table gives -1. Companions are paired later in qorInit, so the order in which tags are added
// does not matter before that.
VELMORA_EXPORT int qorAddTag(const char *name, int type, int dnpIndex, double init) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (TagCount >= kMaxTags)
        return -1;
    const int h = TagCount;
    DnpMasterTag &t = Tags[h];
    std::snprintf(t.name, sizeof t.name, "%s", name ? name : "");
    t.type = type;
    t.dnpIndex = dnpIndex;
    t.value = init;
    // The bounds keep the index within the known system numbers. If two tags use the same number,
    // the later one takes its place.
    if (type == kSystem && ((dnpIndex >= 1 && dnpIndex <= 18) || dnpIndex == kSysCrobStatus || dnpIndex == kSysAobStatus))
        SysTag[dnpIndex] = h;
    if (isStatusCompanion(type) || isParamCompanion(type) || type == 35)
        t.flagA = 1;
    if (isTimeCompanion(type) || type == 34)
        t.timeFlag = 1;
    if (isCmdStatusCompanion(type))
        t.cmdStatusFlag = 1;
    ++TagCount;
    return h;
}

// The parameters and tags must be set before this call. It passes them to the layers, links the
// companions and starts the worker last, so that the worker finds the set-up complete. Returns 0
// on success and 1 on failure.
VELMORA_EXPORT int qorInit(void) {
    printf("\n DNPM qorInit ");
    char trace[64];
    // The trace file has the RTU number in its name, so masters with different numbers write to
    // different files.
    std::snprintf(trace, sizeof trace, "/mnt/ramdisk/RTUDNPLog_%d.txt", P.rtuId);
    dnp3::ParamText(TracePath, velmora::systemPath(trace).c_str());
    const int now = qorgetTimeSec();
    // The periods count from the start of the driver and not from the zero the timers begin with.
    for (int slot : {kTimerIP, kTimerTS, kTimerFCNT, kTimerRBE, kTimerClass0})
        Timers[slot] = now;
    AppSetTimeOut(P.timeOut);
    bool serialFailed = false;
    if (P.serial) {
        namespace sp = velmora::serialports;
        if (sp::SerialOpen(P.serialPort) < 0) {
            printf("\n Error in Opening Serial Port");
            // The failure is only noted here. The remaining set-up still runs, and then 1 is
            // returned without starting the worker.
            serialFailed = true;
        } else {
            sp::SerialSetSpeed(P.serialPort, P.baudRate);
            sp::SerialSetParam(P.serialPort, 0, 8, 1);
            sp::SerialFlowControl(P.serialPort, 0);
            printf("\n dnps Serial Port is opened . ");
        }
    }
    SetSourceAdd(static_cast<uint16_t>(P.masterId));
    SetDesAdd(static_cast<uint16_t>(P.rtuId));
    SetDLLLinkStatusPeriod(P.linkStatus);
    SetDLLPeerName(P.rtuName);
    SetSBOTimeout(P.sboTimeout);
    AppInit();
    SetG12Param(P.g12OnTime, P.g12OffTime, P.g12Count);
    {
        std::lock_guard<std::recursive_mutex> g(Lock);
        linkCompanions();
    }
    if (serialFailed) {
        printf("\n Error at DNP3 Master Init  Function");
        return 1;
    }
    if (!startWorker())
        return 1;
    printf("\n Qorvant DNP3 Master Stack for Win32/WinCE/Linux is started  V3 RC20. Date = 28 oct  2019");
    return 0;
}

// Only clears the run flag and returns at once; it does not wait for the worker to end.
VELMORA_EXPORT int qorDown(void) {
    MainThreadRun = 0;
    return 0;
}

VELMORA_EXPORT int qorWriteTag(int handle, double value) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (!validHandle(handle))
        return -1;
    DnpMasterTag &t = Tags[handle];
    // Writing the value a tag already has sends nothing. To repeat a trigger, the kernel has to
    // write 0 and then 1.
    if (t.value == value || ignoresKernelValue(t))
        return 0;
    if (isCommand(t.type)) {
        uint32_t param = 0;
        const int kind = commandKind(t, value, &param);
        // The status companion is set to -1, meaning pending, only if the command was really
        // queued; the result replaces it later.
        if (kind != 0 && APP_SendCommandProcessTags(kind, t.dnpIndex, value, param) == 0 && t.cmdStatusFlag == 1 &&
            validHandle(t.cmdLink))
            Tags[t.cmdLink].value = -1;
    } else if (isParamCompanion(t.type)) {
        if (validHandle(t.cmdLink) && t.cmdLink != handle) {
            // Nothing is sent here. The parameter waits in the command tag and is used by the next
            // write to that tag.
            Tags[t.cmdLink].cmdParam = velmora::saturate<uint32_t>(value);
            printf("\n DNPM Write DOBS | AOBS %d ,%f \n", static_cast<int>(Tags[t.cmdLink].cmdParam), value);
        }
    } else if (t.type == kSystem && t.value == 0 && value == 1 && t.dnpIndex > 0 && t.dnpIndex < kSysCommands &&
               SysTag[t.dnpIndex] == handle && kSysCommand[static_cast<size_t>(t.dnpIndex)]) {
        // Reached only on a step from 0 to 1, and only for the tag registered for this number, so
        // a second tag with the same number triggers nothing.
        kSysCommand[static_cast<size_t>(t.dnpIndex)]();
    }
    // Stored last, because the trigger tests above compare the old value with the new one.
    t.value = value;
    return 0;
}

VELMORA_EXPORT int qorReadTag(int handle, double *value) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (!validHandle(handle) || !value)
        return -1;
    *value = Tags[handle].value;
    return 0;
}

// Gives the current value with its time and leaves the recorded events in place.
VELMORA_EXPORT int qorReadTag2(int handle, double *value, int *seconds, short *ms) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (!validHandle(handle) || !value || !seconds || !ms)
        return -1;
    *value = Tags[handle].value;
    *seconds = static_cast<int>(Tags[handle].seconds);
    *ms = static_cast<short>(Tags[handle].ms);
    return 0;
}

// Takes the oldest recorded change off the tag's ring and returns 0; 1 means that there is none or
// that an argument is invalid. Calling until 1 comes back yields the changes in order, while
// qorReadTag shows just the latest value.
VELMORA_EXPORT int qorReadTagwithTime(int handle, double *value, int *seconds, short *ms, int *flags, int *hasTime) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (!validHandle(handle) || !value || !seconds || !ms || !flags || !hasTime)
        return 1;  // nothing taken
    DnpMasterTag &t = Tags[handle];
    if (t.evRead == t.evWrite)
        return 1;
    const TagEvent &e = t.events[t.evRead];
    *value = e.value, *seconds = e.seconds, *ms = e.ms, *flags = e.flags, *hasTime = e.hasTime;
    t.evRead = (t.evRead + 1) % kEventSlots;
    return 0;
}

VELMORA_EXPORT int qorGetNumOfTag(void) { return 0; }
VELMORA_EXPORT int qorGetRTUStatus(void) { return RTUState; }
// The UTC setting travels as the command's value, where bTimeSync reads it. An equal request still
// waiting in the ring also gives 0.
VELMORA_EXPORT int qorSendTS(void) { return APP_SendCommand(kTimeSync, 0, P.useUtc, 0); }
VELMORA_EXPORT int qorSendIP(void) { return APP_SendCommand(kIntegrity, 0, 0, 0); }
VELMORA_EXPORT int qorSendRBE(void) { return APP_SendCommand(kEventPoll, 0, 0, 0); }
VELMORA_EXPORT int qorSendFreezeCNT(void) { return APP_SendCommand(kFreeze, 0, 0, 0); }
VELMORA_EXPORT int qorEnableUnsolicitedComm(void) { return APP_SendCommand(kEnableUnsol, 0, 0, 0); }
VELMORA_EXPORT int qorDisableUnsolicitedComm(void) { return APP_SendCommand(kDisableUnsol, 0, 0, 0); }

// The range is checked here as well as in the builder, so the caller learns of a bad class at once
// instead of having a command queued that sends nothing.
VELMORA_EXPORT int qorReadClass(int n) {
    if (n < 0 || n > 3)
        return -1;
    return APP_SendCommand(kReadClass, 0, n, 0);
}

// Sends the SELECT alone. A matching echo is reported in the system status tag, and no OPERATE
// follows until qorCROBOperate asks for one.
VELMORA_EXPORT int qorCROBSelect(int dnpIndex, int code, int count, int onMs, int offMs) {
    return crobControl(kCrobSelect, dnpIndex, code, count, onMs, offMs);
}
VELMORA_EXPORT int qorCROBOperate(int dnpIndex, int code, int count, int onMs, int offMs) {
    return crobControl(kCrobOperate, dnpIndex, code, count, onMs, offMs);
}
VELMORA_EXPORT int qorCROBDirOperate(int dnpIndex, int code, int count, int onMs, int offMs) {
    return crobControl(kCrobDirect, dnpIndex, code, count, onMs, offMs);
}

VELMORA_EXPORT int qorGetActiveChannel(void) { return ActiveChannel; }

// Only records the wish and returns the mode it was given, so the return value does not show
// whether a change took place.
VELMORA_EXPORT int qorChangeRTUMode(int mode) {
    RequestedStatus = mode;
    return mode;
}

VELMORA_EXPORT int qorgetRTUIIN1(void) { return IIN1; }
VELMORA_EXPORT int qorgetRTUIIN2(void) { return IIN2; }

// kind is the variation of group 41: 1 and 2 are 32- and 16-bit integers, 3 is a float and 4 a
// double. The command is a direct operate whatever the default command is, and another kind gives
// -1.
VELMORA_EXPORT int qorG41_Write(int dnpIndex, int kind, double value) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    int r = -1;
    switch (kind) {
    case 1: r = APP_SendCommandProcessTags(kAobDirect, dnpIndex, velmora::saturate<int32_t>(value), 1); break;
    case 2: r = APP_SendCommandProcessTags(kAobDirect, dnpIndex, velmora::saturate<int16_t>(value), 2); break;
    case 3: {
        // Rounded to a 32-bit float (beyond its range an infinity, as the FPU gives it).
        const double f = std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()
                             ? (value > 0 ? HUGE_VAL : -HUGE_VAL)
                             : static_cast<double>(static_cast<float>(value));
        r = APP_SendCommandProcessTags(kFobDirect, dnpIndex, f, 3);
        break;
    }
    case 4: r = APP_SendCommandProcessTags(kFobDirect, dnpIndex, value, 4); break;
    default: return -1;
    }
    if (r < 0)
        return -1;
    // Set only after the command was queued, and still under Lock, so the pending mark cannot
    // overwrite the result.
    setSysValue(kSysAobStatus, -1);
    G41DnpIndex = dnpIndex;
    return 0;
}

VELMORA_EXPORT int qorCROB_Add2List(void) { return 0; }
VELMORA_EXPORT int qorCROB_ClearList(void) { return 0; }
VELMORA_EXPORT int qorCROB_DirOperateList(void) { return 0; }

// Companion links are kept as handles and are not worked out again here, so they stay as qorInit
// made them. Incoming points are matched by the new index from now on.
VELMORA_EXPORT int qorChangeTagDnpAddress(int handle, int dnpIndex) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (!validHandle(handle))
        return -1;
    Tags[handle].dnpIndex = dnpIndex;
    return 0;
}

VELMORA_EXPORT int qorGetTagsUpdatingTimeout(void) {
    // The integrity period is multiplied by 60 to compare it with the class 0 period. With 10 and
    // 300 the larger is 600, and twice that, 1200, is returned. The doubling is done in floating
    // point and then brought into the int range.
    const long ip = static_cast<long>(P.ipPeriod) * 60, c0 = P.classPeriod[0];
    return velmora::saturate<int>(2.0 * static_cast<double>(ip > c0 ? ip : c0));
}

VELMORA_EXPORT int qorGetIPPeriod(void) { return P.ipPeriod; }
VELMORA_EXPORT int qorGetClass0Period(void) { return P.classPeriod[0]; }

VELMORA_EXPORT int qorGetG12Status(void) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    // -1 stands both for a result that is still pending and for a system tag that was not added.
    const int h = SysTag[kSysCrobStatus];
    return h >= 0 ? velmora::saturate<int>(Tags[h].value) : -1;
}

VELMORA_EXPORT int qorGetG41Status(void) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    const int h = SysTag[kSysAobStatus];
    return h >= 0 ? velmora::saturate<int>(Tags[h].value) : -1;
}

VELMORA_EXPORT int qorSetSYSOnlineAddress(int, int) { return 0; }

// Not part of the binding; keeps its C++ name.
__attribute__((visibility("default"))) int qorReadTagState(int handle, int *out) {
    // Returns the command parameter of the tag, not its value. For an invalid handle the output is
    // left as it was and the result is still 0, so the caller should set it beforehand.
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (validHandle(handle) && out)
        *out = static_cast<int>(Tags[handle].cmdParam);
    return 0;
}
