// The IEC 60870-5-101/104 slave plug-in: parameters, the point table with its quality tags and
// the master-online tag, the exported driver functions, the protocol thread ("IEC101" or
// "IEC104") with its physical steps and sweeps, and the flush thread of the event files.
#include "iecs_internal.h"

#include "velmora/convert.h"
#include "velmora/export.h"
#include "qorsocket.h"
#include "qortime.h"
#include "serial.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

// Row numbers are the handles that qorAddTag returns, and a quality tag finds its data tag at the
// row just before it, so rows must not be moved or removed while in use.
IECTagStruct IECTagList[kMaxIecTags];
int IECTagListSize = 0;
// Not recursive: code holding it must not call setMasterOnline or another function that locks it,
// or the thread blocks itself.
std::mutex IECTagLock;
// Scan time, T0 and DiagMode are read again while the thread runs, but thread start hands
// addresses, field sizes and AutoCNTSend to APP_Init, which keeps its own copies; changing those
// later does not reach the running application layer.
IecSlaveParams IecParams;

// Passes of the protocol thread between two sweeps of pulses and selections.
constexpr int kPassesPerSweep = 11;
// Octets read from the line or socket per pass.
constexpr int kReadPerPass = 300;

namespace {

// The position here is the index for qorGetParamName. A new parameter needs its name here, a
// branch in qorSetParamValueByName and a new count in the assertion below. MasterPSTNNum1 to
// MasterPSTNNum4 are accepted by the setter without being listed.
constexpr const char *kParamNames[] = {
    "PhysicalLayer", "COMPort",    "BaudRate", "SlaveAddress", "MasterIPAddress", "TCPIPPort",   "MasterAddress",
    "LocalIPAddress", "PhysicalLayerScanTime", "LAZ", "COTZ", "CAOAZ", "IOZ", "MODE", "KParam", "WParam",
    "T0Param",        "T1Param",    "T2Param",  "T3Param",      "NParam",          "AutoCNTSend", "DiagMode",
    "COMPortName",    "UseUTC",     "UseFlash4Buffering", "BufferPath", "BufferFlushMin",
};
constexpr int kParamCount = sizeof kParamNames / sizeof kParamNames[0];
static_assert(kParamCount == 28, "the slave lists 28 parameters");

std::atomic<int> RunFlag{1};
std::atomic<bool> ThreadsStarted{false};
int MasterOnlineIndex = -1;
std::atomic<int> FlushTime{0};

// 104 connection (protocol thread only).
int ListenSock = -1;
int ConnSock = -1;
bool Connected = false;
int LastTraffic = 0;
bool WasStarted = false;

void copyText(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

void dump(const char *head, const uint8_t *b, int n) {
    std::printf("%s", head);
    for (int i = 0; i < n; ++i)
        std::printf("%x-", b[i]);
    std::printf("\n");
}

// Zeroed rows are valid empty ones, since linkedQuality 0 means no quality tag. The master-online
// index is dropped with the rows, or setMasterOnline would later write into whatever point took
// that row.
void clearTable() {
    std::lock_guard<std::mutex> g(IECTagLock);
    std::memset(static_cast<void *>(IECTagList), 0, sizeof IECTagList);
    IECTagListSize = 0;
    MasterOnlineIndex = -1;
}

int eventKindOf(int32_t type, EventKind *k) {
    switch (type) {
    case IEC_DI: *k = EventKind::DI; return 1;
    case IEC_AI: *k = EventKind::AI; return 1;
    case IEC_FI: *k = EventKind::FI; return 1;
    case IEC_DPI: *k = EventKind::DPI; return 1;
    default: return 0;
    }
}

// The caller holds IECTagLock. Value and quality are taken as they are now, so a data tag must be
// fully updated before this call.
void recordEvent(const IECTagStruct &t, int time) {
    EventKind k;
    if (t.eventFlag == 1 && eventKindOf(t.type, &k))
        eventInsert(k, t.IOA, t.value, time, t.quality);
}

// A write to a data tag takes its quality from the linked quality tag; a write to a quality tag is
// passed on to the data tag before it. Either way an event is recorded only if the written value
// differs from the old one. Returns -1 for an unknown index, otherwise 0.
int writeTag(int index, double value, int time) {
    if (index < 0 || index >= kMaxIecTags)
        return -1;
    std::lock_guard<std::mutex> g(IECTagLock);
    if (index >= IECTagListSize)
        return -1;
    IECTagStruct &t = IECTagList[index];
    if (!t.isQualityTag) {
        const double old = t.value;
        t.value = value;
        // 0 can serve as no link because a quality tag at row 0 has no data tag before it, so a
        // real link is 1 or more.
        t.quality = t.linkedQuality > 0 ? velmora::saturate<int>(IECTagList[t.linkedQuality].value) : 0;
        t.valueTime = time;
        if (value != old)
            recordEvent(t, time);
        return 0;
    }
    // bcrStatus multiplies a counter's quality by 128, so it is reduced to 0 or 1 here: 1 gives
    // 128, the top bit of the status octet, and 0 leaves it clear.
    if (t.type == IEC_CNTS && value != 0.0)
        value = 1.0;
    const double old = t.value;
    t.value = value;
    if (index == 0)
        return 0;
    IECTagStruct &data = IECTagList[index - 1];
    // The row before may itself be a quality tag. With data at 5 and quality tags at 6 and 7, row
    // 6 has linkedQuality 0, so a write to 7 stops here and changes only its own value.
    if (data.linkedQuality != index)
        return 0;
    data.valueTime = time;
    data.quality = velmora::saturate<int>(value);
    if (value != old)
        recordEvent(data, time);
    return 0;
}

// ---- event files ----

void loadEventFiles() {
    if (IecParams.useFlash != 1)
        return;
    for (EventKind k : {EventKind::AI, EventKind::DI, EventKind::DPI, EventKind::FI})
        if (eventLoad(k, 1, IecParams.bufferPath) < 0)
            std::printf("\n IEC870-5 slave BufferPath refused: %s", IecParams.bufferPath);
}

void flushEventFiles() {
    for (EventKind k : {EventKind::AI, EventKind::DI, EventKind::DPI, EventKind::FI})
        eventFlush(k, IecParams.useFlash, IecParams.bufferPath);
}

// Wakes once a second, so a cleared run flag is seen within about a second. With BufferFlushMin 5
// the files are written once more than 300 seconds have passed since the last flush.
void *flushThread(void *) {
    while (RunFlag.load()) {
        sleep(1);
        int since = FlushTime.load();
        if (IecParams.useFlash == 1 && elapsedSince(nowSec(), &since) > 60 * IecParams.bufferFlushMin) {
            flushEventFiles();
            FlushTime.store(nowSec());
        } else {
            FlushTime.store(since);
        }
    }
    return nullptr;
}

// ---- 104 connection step ----

void closeConnection(const char *message) {
    // Ends the session from the protocol thread with IECTagLock not held, since setMasterOnline
    // takes it. App_Reset stops a running interrogation, which would otherwise go on towards the
    // next master.
    Connected = false;
    if (ConnSock >= 0)
        TCPServerClose(ConnSock);
    if (ListenSock >= 0)
        TCPServerClose(ListenSock);
    ConnSock = ListenSock = -1;
    DLLReconnect104();
    App_Reset();
    std::printf("%s", message);
    setMasterOnline(0.0);
}

void acceptStep() {
    if (ListenSock < 0) {
        if (TCPServerInitNoLinger(IecParams.tcpPort, &ListenSock) < 0) {
            ListenSock = -1;
            usleep(static_cast<useconds_t>(IecParams.scanTimeMs) * 1000u);
            return;
        }
        listen(ListenSock, 1);
    }
    // Wait a bounded time so a cleared run flag is seen while no master is connected.
    pollfd p{ListenSock, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0)
        return;
    char ip[kIpTextSize] = "";
    int client = -1;
    if (TCPServerWaitConnection(ListenSock, &client, ip) < 0)
        return;
    // An empty MasterIPAddress accepts any peer. Otherwise the texts must match character for
    // character, so the parameter has to be written in the form TCPServerWaitConnection returns.
    if (IecParams.masterIp[0] == 0 || std::strcmp(IecParams.masterIp, ip) == 0) {
        std::printf("\n IEC870-5-104 Connected to %s \n", ip);
        ConnSock = client;
        DLLReconnect104();
        resetLayerRings();
        Connected = true;
        LastTraffic = nowSec();
        return;
    }
    std::printf("\n Not Valid Master is trying to connect . %s \n", ip);
    TCPServerClose(client);
    TCPServerClose(ListenSock);
    ListenSock = -1;
    setMasterOnline(0.0);
}

// Received octets end the pass early, so a frame is written only on a pass with nothing to read,
// and at most one per pass. DatalinkLayer104 handles the input before the next write.
void PhysicalLayer104() {
    if (!Connected) {
        acceptStep();
        return;
    }
    uint8_t buf[kReadPerPass];
    // A peer that closed reads as -1 here, so its end is noticed at once.
    const int n = TCPNonBlockRead(ConnSock, buf, sizeof buf);
    if (n > 0) {
        if (Phy2DLL_Insert2List(buf, n) < 0)
            std::printf("\n IEC870-5 slave Phy2DLL full, %d octets dropped", n);
        LastTraffic = nowSec();
        setMasterOnline(1.0);
        if (IecParams.diagMode == 1)
            dump("\n Read -->", buf, n);
        return;
    }
    if (n < 0) {
        closeConnection("\n IEC870-5-104  connection closed - Location #1 error at reading data");
        return;
    }
    if (DLL2Phy_HasNewData()) {
        uint8_t f[kDLL2PhyFrame];
        int len = 0;
        DLL2Phy_ReadFromList(f, &len);
        // After a partial write the peer can no longer find the frame boundaries in the stream, so
        // the connection is given up.
        if (TCPWrite(ConnSock, f, len) != len) {
            closeConnection("\n IEC870-5-104 Write Frame error . close connection");
            return;
        }
        LastTraffic = nowSec();
        if (IecParams.diagMode == 1) {
            std::printf("\n Write  Num=%d-->", len);
            dump("", f, len);
        }
    }
    if (elapsedSince(nowSec(), &LastTraffic) > IecParams.t0)
        closeConnection("\n IEC870-5-104 connection closed by T0 Timeout");
}

void ApplicationLayer104() {
    if (DLL2App_HasNewData()) {
        uint8_t asdu[kDLL2AppFrame + 1];
        int len = 0, kind = 0;
        DLL2App_ReadFromList(asdu, &len, &kind);
        // The ASDU has already left the ring, so while the driver is blocked requests are dropped
        // instead of piling up.
        if (!DriverIsBlocked())
            App_RunFSM104(asdu, len);
    }
    const bool started = IsDLIsInitialized() != 0;
    if (started && !WasStarted)
        App_SendEndOfInit();
    WasStarted = started;
    if (started && !DriverIsBlocked())
        App_Run_BackGroudTask();
}

// Each pass runs the physical, link and application layers in that order, so received octets can
// be acted on in the pass that read them.
void *thread104(void *) {
    std::printf("\n IEC870-5-104 Driver started ASDUAddress = %d ,MasterAddress=%d", IecParams.slaveAddress,
                IecParams.masterAddress);
    // 104 fixes the field sizes at 2 octets of cause, 2 of common address and 3 of object address,
    // so COTZ, CAOAZ and IOZ are not used here.
    APP_Init(2, 2, IecParams.slaveAddress, 3, IecParams.masterAddress, IecParams.autoCntSend, false);
    DLL_Init104();
    LastTraffic = nowSec();
    std::printf("\n IEC-104 Slave Thread started MainThreadRun=%d", RunFlag.load());
    for (;;) {
        for (int pass = 0; pass < kPassesPerSweep; ++pass) {
            if (!RunFlag.load()) {
                if (Connected)
                    closeConnection("");
                else if (ListenSock >= 0)
                    TCPServerClose(ListenSock);
                ListenSock = -1;
                std::printf("\n IEC104 Slave Thread Stoped");
                return nullptr;
            }
            usleep(static_cast<useconds_t>(IecParams.scanTimeMs) * 1000u);
            PhysicalLayer104();
            if (Connected) {
                DatalinkLayer104();
                // The request is cleared before closing, or it would end the next connection too.
                // The continue skips the application layer, as the session is gone.
                if (GetRequetToCloseConnection()) {
                    ResetRequetToCloseConnection();
                    closeConnection("\n IEC870-5-104 connection closed on request");
                    WasStarted = false;
                    continue;
                }
            } else {
                // Without a connection the remembered state is cleared, so the next session sends
                // its own end of initialisation.
                WasStarted = false;
            }
            ApplicationLayer104();
        }
        App_PulseSweep();
        App_SelectSweep();
    }
}

// ---- 101 ----

void PhysicalLayer101() {
    uint8_t buf[kReadPerPass];
    const int n = SerialNonBlockRead(buf, sizeof buf);
    if (n > 0) {
        if (Phy2DLL_Insert2List(buf, n) < 0)
            std::printf("\n IEC870-5 slave Phy2DLL full, %d octets dropped", n);
        if (IecParams.diagMode == 1) {
            std::printf("\n Read  Num=%d-->", n);
            dump("", buf, n);
        }
        setMasterOnline(1.0);
        LastTraffic = nowSec();
    } else if (elapsedSince(nowSec(), &LastTraffic) > IecParams.t0) {
        setMasterOnline(0.0);
        LastTraffic = nowSec();
    }
    if (DLL2Phy_HasNewData()) {
        uint8_t f[kDLL2PhyFrame];
        int len = 0;
        DLL2Phy_ReadFromList(f, &len);
        SerialWriteFlushInput(f, len);
        if (IecParams.diagMode == 1) {
            std::printf("\n Write   Num====================================%d-->", len);
            dump("", f, len);
        }
    }
}

// kind tells App_RunFSM whether the entry is an ASDU from the master or a prompt from the link
// layer for something to send.
void ApplicationLayer101() {
    if (DLL2App_HasNewData()) {
        uint8_t asdu[kDLL2AppFrame + 1];
        int len = 0, kind = 0;
        DLL2App_ReadFromList(asdu, &len, &kind);
        App_RunFSM(asdu, len, kind);
    }
    // An unbalanced slave may send only when polled, so it gets its steps through App_RunFSM; a
    // balanced one starts them itself.
    if (IecParams.balanced && IsDLIsInitialized101())
        App_Run_BackGroudTask();
}

void *thread101(void *) {
    APP_Init(IecParams.cotz, IecParams.caoaz, IecParams.slaveAddress, IecParams.ioz, IecParams.masterAddress,
             IecParams.autoCntSend, true);
    DLL_Init101();
    LastTraffic = nowSec();
    for (;;) {
        for (int pass = 0; pass < kPassesPerSweep; ++pass) {
            if (!RunFlag.load()) {
                SerialClose();
                return nullptr;
            }
            usleep(static_cast<useconds_t>(IecParams.scanTimeMs) * 1000u);
            PhysicalLayer101();
            DatalinkLayer101();
            ApplicationLayer101();
        }
        App_PulseSweep();
    }
}

bool startThread(void *(*fn)(void *), const char *name) {
    pthread_t t;
    if (pthread_create(&t, nullptr, fn, nullptr) != 0)
        return false;
    // Naming comes before the detach, because a detached thread may already have ended and its
    // handle must then not be used.
    if (name)
        pthread_setname_np(t, name);
    pthread_detach(t);
    return true;
}

int toInt(const char *v) { return v ? std::atoi(v) : 0; }

}  // namespace

int nowSec() { return qorgetTimeSec(); }

// A start time in the future means the clock was set back, so it is moved to now and the interval
// begins again. With since 1000 and now 940 it becomes 940 and the result is 0; at 950 the result
// is 10. Without this the result would stay negative and delay the timeout.
int elapsedSince(int now, int *since) {
    if (now < *since)
        *since = now;
    return now - *since;
}

// Writes the value directly, without time stamp or event, and does nothing when no master-online
// tag was added.
void setMasterOnline(double v) {
    std::lock_guard<std::mutex> g(IECTagLock);
    if (MasterOnlineIndex >= 0 && MasterOnlineIndex < IECTagListSize)
        IECTagList[MasterOnlineIndex].value = v;
}

// elapsedSince handles a step back only. After a step forward of an hour, T0 and the flush
// interval would look expired at once, so both start again from the new time.
void clockWasSet() {
    LastTraffic = nowSec();
    FlushTime.store(nowSec());
    if (IecParams.physicalLayer == 4)
        DLL_ClockWasSet104();
}

// ---------------------------------------------------------------- exported functions

VELMORA_EXPORT int qorGetNumofParams(void) { return kParamCount; }

// The caller's buffer is not measured: it needs 22 characters for the longest name,
// PhysicalLayerScanTime with its terminator.
VELMORA_EXPORT int qorGetParamName(int index, char *name) {
    if (index < 0 || index >= kParamCount || !name)
        return -1;
    std::strcpy(name, kParamNames[index]);
    return 0;
}

// Names match without regard to case, an unknown name is ignored and still returns 0, and a null
// value counts as empty. PhysicalLayer empties the point table, so it has to be set before tags
// are added.
VELMORA_EXPORT int qorSetParamValueByName(const char *name, const char *value) {
    if (!name)
        return -1;
    if (!value)
        value = "";
    IecSlaveParams &p = IecParams;
    auto is = [name](const char *n) { return strcasecmp(name, n) == 0; };
    if (is("PhysicalLayer")) {
        p.physicalLayer = toInt(value);
        // A new empty table, except under a running thread, which keeps its table.
        if (!ThreadsStarted.load())
            clearTable();
        std::printf("\n IEC870-5  slave  Get memory OK %d", static_cast<int>(sizeof IECTagList));
    } else if (is("COMPort")) {
        // The parameter counts ports from 1 and the stored number from 0, so "3" becomes 2.
        p.comPort = toInt(value) - 1;
    } else if (is("BaudRate")) {
        p.baudRate = toInt(value);
    } else if (is("SlaveAddress")) {
        p.slaveAddress = toInt(value);
    } else if (is("MasterIPAddress")) {
        copyText(p.masterIp, sizeof p.masterIp, value);
    } else if (is("TCPIPPort")) {
        p.tcpPort = toInt(value);
    } else if (is("MasterAddress")) {
        p.masterAddress = toInt(value);
    } else if (is("LocalIPAddress")) {
        copyText(p.localIp, sizeof p.localIp, value);
    } else if (is("PhysicalLayerScanTime")) {
        p.scanTimeMs = toInt(value);
    } else if (is("LAZ")) {
        p.laz = toInt(value);
    } else if (is("COTZ")) {
        p.cotz = toInt(value);
    } else if (is("CAOAZ")) {
        p.caoaz = toInt(value);
    } else if (is("IOZ")) {
        p.ioz = toInt(value);
    } else if (is("MODE")) {
        p.balanced = value[0] == 'b' || value[0] == 'B';
    } else if (is("KParam")) {
        p.k = toInt(value);
    } else if (is("WParam")) {
        p.w = toInt(value);
    } else if (is("T0Param")) {
        p.t0 = toInt(value);
    } else if (is("T1Param")) {
        p.t1 = toInt(value);
    } else if (is("T2Param")) {
        p.t2 = toInt(value);
    } else if (is("T3Param")) {
        p.t3 = toInt(value);
    } else if (is("NParam")) {
        p.n = toInt(value);
    } else if (is("AutoCNTSend")) {
        p.autoCntSend = toInt(value);
    } else if (is("DiagMode")) {
        p.diagMode = toInt(value);
    } else if (is("COMPortName")) {
        copyText(p.comPortName, sizeof p.comPortName, value);
    } else if (is("UseUTC")) {
        p.useUtc = toInt(value);
    } else if (is("UseFlash4Buffering")) {
        p.useFlash = toInt(value);
    } else if (is("BufferPath")) {
        copyText(p.bufferPath, sizeof p.bufferPath, value);
    } else if (is("BufferFlushMin")) {
        p.bufferFlushMin = toInt(value);
    } else {
        for (int i = 0; i < 4; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "MasterPSTNNum%d", i + 1);
            if (is(n))
                copyText(p.pstn[i], sizeof p.pstn[i], value);
        }
    }
    return 0;
}

// Order matters: a quality tag must be added directly after its data tag to be linked. The
// returned row is the handle for qorWriteTag and qorReadTag; -1 means the table is full.
VELMORA_EXPORT int qorAddTag(int type, int ioa, double initialValue, int eventFlag) {
    std::lock_guard<std::mutex> g(IECTagLock);
    if (IECTagListSize >= kMaxIecTags)
        return -1;
    const int index = IECTagListSize;
    IECTagStruct &t = IECTagList[index];
    std::memset(static_cast<void *>(&t), 0, sizeof t);
    t.IOA = ioa;
    t.type = type;
    t.value = initialValue;
    t.eventFlag = eventFlag;
    if (type >= IEC_DIS && type <= IEC_DPIS) {
        t.isQualityTag = 1;
        // A quality tag belongs to the data tag just before it; as the first tag it has none.
        if (index > 0 && !IECTagList[index - 1].isQualityTag) {
            IECTagList[index - 1].linkedQuality = index;
            // 0x80 is the invalid bit of the quality octet; it stands until the first write to
            // either tag replaces it.
            IECTagList[index - 1].quality = 0x80;
        }
    } else if (type == IEC_SYS && ioa == 1) {
        MasterOnlineIndex = index;
    }
    IECTagListSize = index + 1;
    return index;
}

// The kernel's write form carries a third argument (1 for this kind); it has no meaning here.
VELMORA_EXPORT int qorWriteTag(int index, double value, int flag) { return writeTag(index, value, nowSec()); }

VELMORA_EXPORT int qorWriteTagWithTime(int index, double value, int time) { return writeTag(index, value, time); }

VELMORA_EXPORT int qorReadTag(int index, double *value) {
    if (index < 0 || index >= kMaxIecTags || !value)
        return -1;
    std::lock_guard<std::mutex> g(IECTagLock);
    if (index >= IECTagListSize)
        return -1;
    *value = IECTagList[index].value;
    return 0;
}

VELMORA_EXPORT int qorGetNumOfTag(void) {
    std::lock_guard<std::mutex> g(IECTagLock);
    return IECTagListSize;
}

// Expects parameters and tags to be in place. It returns 1 only if the serial port cannot be
// opened; a repeated call, or a physicalLayer other than 1 (101) or 4 (104), starts nothing and
// returns 0.
VELMORA_EXPORT int qorInit(void) {
    IecSlaveParams &p = IecParams;
    if (ThreadsStarted.load())
        return 0;
    if (p.physicalLayer != 1 && p.physicalLayer != 4)
        return 0;
    std::printf("\n _UseFlash4Buffering =%d ,_BufferPath=%s ,_BufferFlushMin = %d\n", p.useFlash, p.bufferPath,
                p.bufferFlushMin);
    // Files are loaded before any thread runs, so no flush can remove one before it was read.
    loadEventFiles();
    FlushTime.store(nowSec());
    RunFlag.store(1);
    if (p.physicalLayer == 1) {
        if (SerialOpen(p.comPort, p.comPortName) < 0) {
            std::printf("Error in Opening Serial Port");
            return 1;
        }
        std::printf("\n Serial Port is opened . ");
        SerialSetSpeed(p.baudRate);
        SerialSetParam(2, 8, 1);
        SerialFlowControl(0);
        ThreadsStarted.store(true);
        startThread(thread101, "IEC101");
    } else {
        ThreadsStarted.store(true);
        startThread(thread104, "IEC104");
    }
    if (p.useFlash == 1)
        startThread(flushThread, nullptr);
    if (p.physicalLayer == 4)
        std::printf("\n IEC-104 Slave InitDown Version 1 ");
    return 0;
}

VELMORA_EXPORT int qorDown(void) {
    // Does not wait: the protocol thread stops at its next check of the flag and the flush thread
    // after its current sleep.
    RunFlag.store(0);
    return 0;
}

// Setters the kernel does not bind: each stores its argument and returns it.
VELMORA_EXPORT int qorSetASDUAddSize(int v) { return IecParams.caoaz = v; }
VELMORA_EXPORT int qorSetASDUAddress(int v) { return IecParams.slaveAddress = v; }
VELMORA_EXPORT int qorSetMasterAddress(int v) { return IecParams.masterAddress = v; }
VELMORA_EXPORT int qorSetCOTSize(int v) { return IecParams.cotz = v; }
VELMORA_EXPORT const char *qorSetLocalIPAddress(const char *v) {
    copyText(IecParams.localIp, sizeof IecParams.localIp, v);
    return v;
}
VELMORA_EXPORT const char *qorSetMasterIPAddress(const char *v) {
    copyText(IecParams.masterIp, sizeof IecParams.masterIp, v);
    return v;
}
VELMORA_EXPORT int qorSetTCPPort(int v) { return IecParams.tcpPort = v; }
VELMORA_EXPORT int qorSetT0(int v) { return IecParams.t0 = v; }
VELMORA_EXPORT int qorSetT1(int v) { return IecParams.t1 = v; }
VELMORA_EXPORT int qorSetT2(int v) { return IecParams.t2 = v; }
VELMORA_EXPORT int qorSetT3(int v) { return IecParams.t3 = v; }
VELMORA_EXPORT int qorSetKfactor(int v) { return IecParams.k = v; }
VELMORA_EXPORT int qorSetWfactor(int v) { return IecParams.w = v; }
VELMORA_EXPORT int qorSetNfactor(int v) { return IecParams.n = v; }
VELMORA_EXPORT int qorSetAutoCNTSend(int v) { return IecParams.autoCntSend = v; }
VELMORA_EXPORT int qorSetCOMPort(int v) { return IecParams.comPort = v; }
VELMORA_EXPORT int qorSetBaudRate(int v) { return IecParams.baudRate = v; }
VELMORA_EXPORT int qorSetPhysicallayer(int v) { return IecParams.physicalLayer = v; }
VELMORA_EXPORT int qorSetTransmitionMode(int v) {
    IecParams.balanced = v != 0;
    return v;
}
