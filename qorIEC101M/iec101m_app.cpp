// The IEC 101 master's ASDU side: monitored values with the configured field sizes into the tag
// table, the once-a-second scheduler (clock synchronisation, interrogations) while the link is
// up, and the encoders of the ASDUs it sends.
#include <array>
#include <cstdio>
#include <ctime>

#include "iec101m.h"
#include "iecm_plugin.h"
#include "iec870_asdu.h"
#include "qortime.h"

namespace iec101m {

namespace {

// Carries data between the link's rings and the tag table, and decides when the master sends a
// request. Received ASDUs are checked and decoded into the TagsApp2Process ring, from which
// UpdateTags later fills the tags. In the other direction, MasterLayer101 starts at most one
// request per run, and queue builds it and places it in App2DLL for the link. Both directions
// share the device record, where giActive and ciActive keep the periodic interrogations apart.
constexpr int kSchedulerPeriodMs = 1000;
int32_t schedulerLastRun = 0;

iecm::AsduLayout layoutOf(const IECMasterDevice &d) { return iecm::AsduLayout{d._COTSize, d._ASDUAddSize, d.ioaSize}; }

// A count of 0 tells MasterLayer101 that the start-up request has not been made yet, so the count
// must never wrap to 0: after 32000 comes 1.
void bump(std::atomic<int> &count) {
    int c = count + 1;
    if (c > kCountLimit)
        c = 1;
    count = c;
}

// Every encoder here builds in the one asduBuf of the device, so a frame has to be in the ring
// before the next is built. A build result of 0 or less queues nothing. The station address is cut
// to 16 bits, the same way as in the check on receipt: 70000 becomes 4464.
void queue(IECMasterDevice &d, uint8_t ti, const uint8_t *element, int len) {
    const int n = iecm::buildAsdu(d.asduBuf, sizeof d.asduBuf, layoutOf(d), 0, static_cast<uint16_t>(d.RTUAddress & 0xFFFF),
                                  ti, 0, element, len);
    if (n > 0)
        d.App2DLL.insert(d.asduBuf, n);
}

// Decoder callback: ctx is the device that ApplicationService104_RunFSM passes in, and false means
// the ring did not take the value.
bool toTagRing(void *ctx, const iecm::IECTagStruct2 &e) {
    return static_cast<IECMasterDevice *>(ctx)->TagsApp2Process.insert(e) >= 0;
}

// Diagnostic lines for command confirmations, by TI and cause.
struct CommandTrace {
    uint8_t ti;
    const char *actCon;
    const char *deactCon;
    const char *actTerm;
};
constexpr std::array<CommandTrace, 4> kCommandTraces{{
    {iec870::C_SC_NA_1, "\n Got Signle command activation CON", "\n Got Signle command deactivation CON",
     "\n Got Signle command activation Temrmination"},
    {iec870::C_DC_NA_1, "\n Got Double command activation CON", "\n Got Double command deactivation CON",
     "\n Got Double command activation Temrmination"},
    {iec870::C_SE_NA_1, "\n Got setpoint normalized value command activation CON",
     "\n Got setpoint normalized value command deactivation CON",
     "\n Got setpoint normalized value command activation Temrmination"},
    {iec870::C_SE_NC_1, "\n Got setpoint short float value command activation CON",
     "\n Got setpoint short float value command deactivation CON",
     "\n Got setpoint short float value command activation Temrmination"},
}};

void traceCommand(const iecm::RxHeader &h) {
    for (const CommandTrace &t : kCommandTraces) {
        if (t.ti != h.ti)
            continue;
        // The low six bits hold the cause; the two above are the negative and test bits. 0x47, a
        // negative activation confirmation, therefore prints the same line as 0x07.
        const int cause = h.cause & 0x3F;
        const char *line = cause == iec870::COT_ACT_CON      ? t.actCon
                           : cause == iec870::COT_DEACT_CON  ? t.deactCon
                           : cause == iec870::COT_ACT_TERM   ? t.actTerm
                                                             : nullptr;
        if (line)
            std::printf("%s", line);
    }
}

}  // namespace

// Counts the first scheduler period from now, so MasterLayer101 sends nothing until a full period
// has passed.
void resetScheduler() { schedulerLastRun = qorgetTime(); }

void ApplicationService104_SendGI(int device) {
    IECMasterDevice &d = _Devices[device];
    // The cause constant doubles as the qualifier: in the standard both are 20, which as a
    // qualifier asks for a station interrogation.
    const uint8_t qoi = iec870::COT_INTERROGATED;
    queue(d, iec870::C_IC_NA_1, &qoi, 1);
    bump(d.giCount);
}

void ApplicationService104_SendCI(int device) {
    IECMasterDevice &d = _Devices[device];
    // Request 5 is the general counter request; the upper two bits are 0, so counters are read
    // without freeze or reset.
    const uint8_t qcc = 5;
    queue(d, iec870::C_CI_NA_1, &qcc, 1);
    bump(d.ciCount);
}

void ApplicationService104_SendClockSynch(int device) {
    IECMasterDevice &d = _Devices[device];
    uint8_t t[7];
    iecm::clockElement(static_cast<time_t>(qorgetTimeSec()), t);
    queue(d, iec870::C_CS_NA_1, t, 7);
    bump(d.clockSyncCount);
}

void ApplicationService104_RunFSM(int device, const uint8_t *asdu, int len) {
    IECMasterDevice &d = _Devices[device];
    if (diagMode == 1) {
        std::printf("\n Application Frame ");
        for (int i = 0; i < len; ++i)
            std::printf("%d-", asdu[i]);
        std::printf("\n ");
    }
    const iecm::AsduLayout layout = layoutOf(d);
    iecm::RxHeader h;
    if (iecm::readHeader(asdu, len, layout, &h) != 0)
        return;
    if (diagMode == 1)
        std::printf("\n TmpRTUAddress = %d ,_Devices[pDeviceIndex]._ASDUAddSize = %d ,_Devices[pDeviceIndex]._COTSize=%d",
                    h.ca, d._ASDUAddSize, d._COTSize);
    // Both sides are compared as 16 bits. A frame for another station is dropped before decoding,
    // so it can change neither tags nor interrogation flags.
    if (h.ca != static_cast<uint16_t>(d.RTUAddress & 0xFFFF)) {
        std::printf("\n RTU address Wrong %d , %d", h.ca, d.RTUAddress);
        return;
    }
    // The decoder gets pointers to the device's own flags, which MasterLayer101 reads before it
    // starts a periodic interrogation.
    iecm::InterrogationFlags flags{&d.giActive, &d.ciActive};
    iecm::decodeObjects(asdu, len, h, layout, iecm::CodeSet::Kernel101, toTagRing, &d, flags);
    if (diagMode == 1)
        traceCommand(h);
}

void ApplicationLayer101() {
    iecm::takeFrame(_Devices[0].DLL2App,
                    [](const uint8_t *asdu, int len) { ApplicationService104_RunFSM(0, asdu, len); });
}

int GetTagHandle(int device, int type, int ioa) {
    if (device < 0 || device >= kMaxDevices)
        return -1;
    return iecm::findTag(_Devices[device], type, ioa);
}

void UpdateTags() {
    IECMasterDevice &d = _Devices[0];
    iecm::IECTagStruct2 e;
    while (d.TagsApp2Process.read(&e) >= 0) {
        const int h = GetTagHandle(0, e.type, e.ioa);
        if (diagMode == 1)
            std::printf("\n TmpTagH = %d ,%d ,%d", h, e.type, e.ioa);
        // Values for unknown points are dropped and do not touch the system tags either.
        if (h < 0)
            continue;
        writeSystemTag(d, 1, 1.0);
        writeSystemTag(d, 0, 1.0);
        d.tags[h].value = e.value;
        d.tags[h].quality = e.quality;
    }
}

void MasterLayer101() {
    IECMasterDevice &d = _Devices[0];
    const int32_t nowMs = qorgetTime();
    const int32_t sinceRun = velmora::elapsedMs(nowMs, schedulerLastRun);
    // A negative difference means the clock went back. Restarting from the new time avoids waiting
    // for the old one to be reached again.
    if (sinceRun < 0)
        schedulerLastRun = nowMs;
    // While the link is down the last run time is normally left alone, so the scheduler can act at
    // once when the link returns.
    if (sinceRun < kSchedulerPeriodMs || !d.linkUp)
        return;
    schedulerLastRun = nowMs;
    // Start-up order: clock synchronisation first, then a general interrogation, each in a run of
    // its own. Queued commands and periodic requests wait until both counts are above 0.
    if (d.clockSyncCount == 0) {
        ApplicationService104_SendClockSynch(0);
        return;
    }
    if (d.giCount == 0) {
        ApplicationService104_SendGI(0);
        return;
    }
    iecm::CommandStruct cmd;
    if (d.CommandBuff.read(&cmd) >= 0) {
        // Nothing in this library queues commands; requests are served, anything else dropped.
        if (cmd.ti == iec870::C_IC_NA_1)
            ApplicationService104_SendGI(0);
        else if (cmd.ti == iec870::C_CI_NA_1)
            ApplicationService104_SendCI(0);
        else if (cmd.ti == iec870::C_CS_NA_1)
            ApplicationService104_SendClockSynch(0);
        return;
    }
    const int now = qorgetTimeSec();
    // The turn changes even when nothing was sent, so a disabled or blocked GI does not hold up
    // the CI. Each gets every second run that comes this far.
    if (d.giciTurn == 0) {
        // A period of 0 or less turns the request off. The comparison is strict: with a period of
        // 60, an elapsed time of 60 is not enough but 61 is. A GI also waits while a counter
        // interrogation is active, and the CI branch mirrors this.
        if (d.GIPeriod > 0 && iecm::elapsedSince(now, &d.lastGI) > d.GIPeriod && d.ciActive == 0) {
            ApplicationService104_SendGI(0);
            d.lastGI = now;
        }
        d.giciTurn = 1;
    } else {
        if (d.CIPeriod > 0 && iecm::elapsedSince(now, &d.lastCI) > d.CIPeriod && d.giActive == 0) {
            ApplicationService104_SendCI(0);
            d.lastCI = now;
        }
        d.giciTurn = 0;
    }
}

}  // namespace iec101m
