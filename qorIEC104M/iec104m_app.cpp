// The IEC 104 master's ASDU side: monitored values from the outstation into the tag table,
// the scheduler that sends clock synchronisation, interrogations and the logic's commands, and
// the encoders of those ASDUs.
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "iec104m.h"
#include "iecm_plugin.h"
#include "iec870_asdu.h"
#include "qortime.h"

namespace iec104m {

namespace {

int bumpCount(std::atomic<int> &count) {
    int c = count + 1;
    if (c > kCountLimit)
        c = 1;
    count = c;
    return c;
}

void queueAsdu(IECMasterDevice &d, const uint8_t *asdu, int len) {
    if (len > 0)
        d.App2DLL.insert(asdu, len);
}

int build(IECMasterDevice &d, uint8_t ti, uint32_t ioa, const uint8_t *element, int elementLen) {
    return iecm::buildAsdu(d.asduBuf, sizeof d.asduBuf, iecm::kLayout104, static_cast<uint8_t>(d.MasterAddress & 0xFF),
                           static_cast<uint16_t>(d.RTUAddress & 0xFFFF), ti, ioa, element, elementLen);
}

bool toTagRing(void *ctx, const iecm::IECTagStruct2 &e) {
    return static_cast<IECMasterDevice *>(ctx)->TagsApp2Process.insert(e) >= 0;
}

// Commands by type identification; the IOA is the tag's, sent as low octet, next octet and 0.
uint32_t commandIoa(IECMasterDevice &d, const iecm::CommandStruct &cmd) {
    if (cmd.tagIndex < 0 || cmd.tagIndex >= d.tagCount)
        return 0;
    return static_cast<uint32_t>(d.tags[cmd.tagIndex].ioa) & 0xFFFF;
}

void sendSingle(int device, const iecm::CommandStruct &cmd) {
    IECMasterDevice &d = _Devices[device];
    std::printf("\n ApplicationService104_SendCMD_Single ");
    const uint8_t sco = iecm::singleCommand(cmd.value, cmd.qualifier);
    queueAsdu(d, d.asduBuf, build(d, iec870::C_SC_NA_1, commandIoa(d, cmd), &sco, 1));
}

void sendDouble(int device, const iecm::CommandStruct &cmd) {
    IECMasterDevice &d = _Devices[device];
    std::printf("\n ApplicationService104_SendCMD_Double ");
    const uint8_t dco = iecm::doubleCommand(cmd.value, cmd.qualifier);
    queueAsdu(d, d.asduBuf, build(d, iec870::C_DC_NA_1, commandIoa(d, cmd), &dco, 1));
}

void sendNormalised(int device, const iecm::CommandStruct &cmd) {
    IECMasterDevice &d = _Devices[device];
    std::printf("\n ApplicationService104_SendCMD_SetPointNormalized ");
    uint8_t e[3];
    iecm::normalisedSetPoint(cmd.value, cmd.qualifier, e);
    queueAsdu(d, d.asduBuf, build(d, iec870::C_SE_NA_1, commandIoa(d, cmd), e, 3));
}

void sendFloat(int device, const iecm::CommandStruct &cmd) {
    IECMasterDevice &d = _Devices[device];
    std::printf("\n ApplicationService104_SendCMD_ShortFloat ");
    uint8_t e[5];
    iecm::floatSetPoint(cmd.value, cmd.qualifier, e);
    queueAsdu(d, d.asduBuf, build(d, iec870::C_SE_NC_1, commandIoa(d, cmd), e, 5));
}

void sendGIEntry(int device, const iecm::CommandStruct &) { ApplicationService104_SendGI(device); }
void sendCIEntry(int device, const iecm::CommandStruct &cmd) { ApplicationService104_SendCI(device, cmd.qualifier); }
void sendClockEntry(int device, const iecm::CommandStruct &) { ApplicationService104_SendClockSynch(device); }

struct CommandHandler {
    int ti;
    void (*send)(int device, const iecm::CommandStruct &cmd);
};
constexpr std::array<CommandHandler, 7> kCommandHandlers{{
    {iec870::C_SC_NA_1, sendSingle},
    {iec870::C_DC_NA_1, sendDouble},
    {iec870::C_SE_NA_1, sendNormalised},
    {iec870::C_SE_NC_1, sendFloat},
    {iec870::C_IC_NA_1, sendGIEntry},
    {iec870::C_CI_NA_1, sendCIEntry},
    {iec870::C_CS_NA_1, sendClockEntry},
}};

}  // namespace

void ApplicationService104_SendGI(int device) {
    IECMasterDevice &d = _Devices[device];
    std::printf("\n ApplicationService104_SendGI ");
    const uint8_t qoi = iec870::COT_INTERROGATED;
    queueAsdu(d, d.asduBuf, build(d, iec870::C_IC_NA_1, 0, &qoi, 1));
    bumpCount(d.giCount);
}

void ApplicationService104_SendCI(int device, int qcc) {
    IECMasterDevice &d = _Devices[device];
    std::printf("\n ApplicationService104_SendCI ");
    const auto q = static_cast<uint8_t>(qcc);
    queueAsdu(d, d.asduBuf, build(d, iec870::C_CI_NA_1, 0, &q, 1));
    bumpCount(d.ciCount);
}

void ApplicationService104_SendClockSynch(int device) {
    IECMasterDevice &d = _Devices[device];
    std::printf("\n ApplicationService104_SendClockSynch ");
    uint8_t t[7];
    iecm::clockElement(static_cast<time_t>(qorgetTimeSec()), t);
    queueAsdu(d, d.asduBuf, build(d, iec870::C_CS_NA_1, 0, t, 7));
    bumpCount(d.clockSyncCount);
}

void sendCommand(int device, const iecm::CommandStruct &cmd) {
    for (const CommandHandler &h : kCommandHandlers)
        if (h.ti == cmd.ti) {
            h.send(device, cmd);
            return;
        }
}

void ApplicationService104_RunFSM(int device, const uint8_t *asdu, int len) {
    IECMasterDevice &d = _Devices[device];
    iecm::RxHeader h;
    if (iecm::readHeader(asdu, len, iecm::kLayout104, &h) != 0)
        return;
    // Standard outstations send originator 0 whatever the master's address is.
    if (h.originator != 0 && h.originator != static_cast<uint8_t>(d.MasterAddress & 0xFF)) {
        std::printf("\n originator address Wrong Frame = %d , Config = %d \n ", h.originator, d.MasterAddress);
        return;
    }
    if (h.ca != static_cast<uint16_t>(d.RTUAddress & 0xFFFF)) {
        std::printf("\n RTU address Wrong");
        return;
    }
    iecm::InterrogationFlags flags{&d.giActive, &d.ciActive};
    iecm::decodeObjects(asdu, len, h, iecm::kLayout104, iecm::CodeSet::Internal104, toTagRing, &d, flags);
}

void ApplicationLayer104(int device) {
    iecm::takeFrame(_Devices[device].DLL2App,
                    [device](const uint8_t *asdu, int len) { ApplicationService104_RunFSM(device, asdu, len); });
}

int GetTagHandle(int device, int type, int ioa) {
    if (device < 0 || device >= kMaxDevices)
        return -1;
    return iecm::findTag(_Devices[device], type, ioa);
}

void UpdateTags() {
    for (int dev = 0; dev < _DeviceNum && dev < kMaxDevices; ++dev) {
        IECMasterDevice &d = _Devices[dev];
        iecm::IECTagStruct2 e;
        while (d.TagsApp2Process.read(&e) >= 0) {
            const int h = GetTagHandle(dev, e.type, e.ioa);
            if (h < 0)
                continue;
            IECMasterTag &t = d.tags[h];
            if (!e.hasTime) {
                t.value = e.value;
                t.quality = e.quality;
                t.time = qorgetTimeSec();
                continue;
            }
            if (e.value == t.value.load())
                continue;
            const int32_t seconds = iecm::cp56ToLocalSeconds(e.time);
            t.value = e.value;
            t.quality = e.quality;
            t.time = seconds;
            // The history keeps 255 unread changes; the newest is refused beyond that.
            const int w = t.historyWrite.load(std::memory_order_relaxed);
            const int next = (w + 1) % kHistory;
            if (next != t.historyRead.load(std::memory_order_acquire)) {
                t.history[w] = HistoryEntry{e.value, e.quality, seconds};
                t.historyWrite.store(next, std::memory_order_release);
            }
        }
    }
}

void ProcessLayer104(int device) {
    IECMasterDevice &d = _Devices[device];
    if (d.stopped || !d.online)
        return;
    if (d.clockSyncCount == 0) {
        ApplicationService104_SendClockSynch(device);
        return;
    }
    if (d.giCount == 0) {
        ApplicationService104_SendGI(device);
        return;
    }
    iecm::CommandStruct cmd;
    if (d.CommandBuff.read(&cmd) >= 0) {
        sendCommand(device, cmd);
        return;
    }
    const int now = qorgetTimeSec();
    if (d.giciTurn == 0) {
        int32_t last = d.lastGI;
        if (d.GIPeriod > 0 && iecm::elapsedSince(now, &last) > d.GIPeriod && d.ciActive == 0) {
            ApplicationService104_SendGI(device);
            last = now;
        }
        d.lastGI = last;
        d.giciTurn = 1;
    } else {
        int32_t last = d.lastCI;
        if (d.CIPeriod > 0 && iecm::elapsedSince(now, &last) > d.CIPeriod && d.giActive == 0) {
            ApplicationService104_SendCI(device, 5);
            last = now;
        }
        d.lastCI = last;
        d.giciTurn = 0;
    }
}

}  // namespace iec104m
