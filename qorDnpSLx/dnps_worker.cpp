// Start-up of the DNP3 outstation, its worker thread and the two physical layers (TCP server and
// serial line), the link and transport pumps, and the command step that copies the master's
// commands into tags.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "dnps_points.h"
#include "dnps_rings.h"
#include "qorApplication.h"
#include "qorDataLink.h"
#include "qorEventBuffer.h"
#include "qorTime.h"
#include "qorTransport.h"
#include "qorsocket.h"
#include "serial.h"

namespace dnps {
namespace {

// Runs the outstation on one thread that sleeps, moves data a step through each layer and then
// copies pending commands into tags. A pass takes bytes from the socket or serial port into
// Phy2DLL, runs the link and transport pumps and calls the application layer; answers come back
// through the opposite rings and leave on a later pass. StartDriver has to configure the layers
// before it creates the thread, and StopDriver clears the run flag and joins it. Connection state
// and pump buffers belong to the worker once it runs.
constexpr int kTcpReadBytes = 1024;
constexpr int kSerialReadBytes = 300;
constexpr int kListenRetrySeconds = 1;

std::atomic<int> MainThreadRun{1};
// Set by the first StartDriver and not cleared by StopDriver, so later calls return 0 and create
// no second worker.
std::atomic<bool> _Started{false};
pthread_t _Worker;
bool _WorkerRunning = false;

int _TCPServerfd = -1;
int _TCPClinetfd = -1;
char _TCPClinetIPAddres[kIpTextSize] = "";
int _TCPClinetisConected = 0;
// Time of the last attempt to open the listener, successful or not; acceptMaster spaces its
// retries from it.
int _ListenRetryDT = 0;
int _RS232fd = -1;
int _RS232MasterisConected = 0;
// Time of the last traffic, in GetDNPTime seconds. Over TCP, reads, writes and a new connection
// renew it; on the serial line, received bytes and an expired time-out do.
int TmpPhyscialLayerTimeOutDT = 0;

// Work buffers of the worker thread, static so that they stay off its stack. _PumpSegment serves
// both the link and the transport pump, which works because the two run one after the other.
std::array<unsigned char, kPhy2DLLBytes> _PumpBytes;
std::array<unsigned char, kRequestSlotBytes + 1> _PumpFragment;
std::array<unsigned char, kSegmentSlotBytes + 1> _PumpSegment;
std::array<unsigned char, kFrameSlotBytes + 1> _PhyFrame;

void dump(const unsigned char *b, int n, const char *format) {
    for (int i = 0; i < n; ++i)
        printf(format, b[i]);
}

// Seconds since then on GetDNPTime; a clock set back restarts the timer from now.
int secondsSince(int &then) {
    const int now = GetDNPTime();
    // With then = 100 and a clock set back to 90, then becomes 90 and the result is 0, so the age
    // is never negative.
    if (now < then)
        then = now;
    return now - then;
}

bool keepAliveExpired() {
    const int now = GetDNPTime();
    if (now < DLL_GetKeep_Alive_Timer())
        DLL_ResetKeep_Alive_Time();
    // A noCommTimeout of 0 turns the check off. The comparison is strict: with a limit of 30, an
    // age of 30 seconds still passes and 31 expires.
    return Params.noCommTimeout != 0 && now - DLL_GetKeep_Alive_Timer() > Params.noCommTimeout;
}

void openListener() {
    // Stamped before the attempt, so that a failed one also waits kListenRetrySeconds before the
    // next.
    _ListenRetryDT = GetDNPTime();
    TCPServerInitNoLinger(Params.tcpIpPort, &_TCPServerfd);
    // A socket that cannot listen is closed and set back to -1, the value that makes acceptMaster
    // try again.
    if (_TCPServerfd >= 0 && listen(_TCPServerfd, 1) != 0) {
        close(_TCPServerfd);
        _TCPServerfd = -1;
    }
}

void closeListener() {
    if (_TCPServerfd >= 0)
        TCPServerClose(_TCPServerfd);
    _TCPServerfd = -1;
}

// Bytes half received from the master that is gone never reach the next one.
void resetReceive() {
    // Ring and link receiver are cleared under one lock. The mutex is not recursive, so no caller
    // may hold it already, and that includes callers of dropConnection.
    std::lock_guard<std::mutex> lock(qorMutexInternal);
    Phy2DLL_Clear();
    DLL_ResetReceive();
}

// Ends the session and prepares for the next master: the listener is closed and opened anew, then
// the receive state is cleared. If the reopening fails, _TCPServerfd stays -1 and acceptMaster
// retries.
void dropConnection() {
    _TCPClinetisConected = 0;
    if (_TCPClinetfd >= 0)
        TCPServerClose(_TCPClinetfd);
    _TCPClinetfd = -1;
    closeListener();
    openListener();
    resetReceive();
}

void acceptMaster() {
    if (_TCPServerfd < 0) {
        if (secondsSince(_ListenRetryDT) >= kListenRetrySeconds)
            openListener();
        return;
    }
    // Polled, so the worker's other steps go on while no master is connected.
    pollfd p{_TCPServerfd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return;
    const int r = TCPServerCheckConnection(_TCPServerfd, &_TCPClinetfd, _TCPClinetIPAddres);
    printf("\n TCPServerCheckConnection  iResult = %d \n", r);
    if (r != 1)
        return;
    // An empty masterIPAddress admits any master. Otherwise the two texts must match character for
    // character, so the setting has to be written the way TCPServerCheckConnection writes
    // addresses.
    if (Params.masterIPAddress[0] != '\0' && strcmp(Params.masterIPAddress, _TCPClinetIPAddres) != 0) {
        printf("\n Not Valid Master is trying to connect . ");
        TCPServerClose(_TCPClinetfd);
        _TCPClinetfd = -1;
        closeListener();
        openListener();
        return;
    }
    // This timer and the keep-alive timer below start afresh, or the idle time before the
    // connection would count against it and could close it at once.
    TmpPhyscialLayerTimeOutDT = GetDNPTime();
    printf("\n DNP3  Connected to %s , Time is =%ld ,TmpPhyscialLayerTimeOutDT = %ld", _TCPClinetIPAddres,
           static_cast<long>(GetDNPTime()), static_cast<long>(TmpPhyscialLayerTimeOutDT));
    printf("\n Clinet is  connected %d %s", _TCPClinetfd, _TCPClinetIPAddres);
    DLL_ResetKeep_Alive_Time();
    _TCPClinetisConected = 1;
}

void sendWaitingFrameTCP() {
    if (!DLL2Phy_HasNewData())
        return;
    int n = 0;
    {
        // The lock ends with this block, before the write: on an error dropConnection takes the
        // same mutex through resetReceive and would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(qorMutexInternal);
        DLL2Phy_ReadFromList(_PhyFrame.data(), &n);
    }
    const int written = TCPWrite(_TCPClinetfd, _PhyFrame.data(), n);
    if (written < 0) {
        printf("\n Connection closed  .Write Error  , TmpWriteSize = %d \n", n);
        dropConnection();
        return;
    }
    TmpPhyscialLayerTimeOutDT = GetDNPTime();
    if (Params.diagMode == 100) {
        printf("\n Write --%d--->", n);
        dump(_PhyFrame.data(), n, "%x ");
        printf("\n Write End");
    }
}

// One pass accepts, reads or writes. Received bytes come first, so a waiting frame goes out only
// on a pass whose read returned 0. The session ends on a read or write error, when more than
// noCommTimeout seconds pass without traffic, or when the link's keep-alive timer runs out.
void PhysicalLayerTCP2013() {
    if (!_TCPClinetisConected) {
        acceptMaster();
        return;
    }
    unsigned char buf[kTcpReadBytes];
    const int r = TCPNonBlockRead(_TCPClinetfd, buf, kTcpReadBytes);
    if (r > 0) {
        TmpPhyscialLayerTimeOutDT = GetDNPTime();
        if (Params.diagMode == 100) {
            printf("\n Read , %d  -->", r);
            dump(buf, r, "%x ");
            printf("\n End");
        }
        std::lock_guard<std::mutex> lock(qorMutexInternal);
        Phy2DLL_Insert2List(buf, r);
    } else if (r < 0) {
        printf("\n Connection closed .Read Error .");
        printf("\n ");
        dropConnection();
        return;
    } else {
        sendWaitingFrameTCP();
        // sendWaitingFrameTCP may just have dropped the connection, so the flag is tested again
        // before the timer.
        if (_TCPClinetisConected && Params.noCommTimeout != 0 &&
            secondsSince(TmpPhyscialLayerTimeOutDT) > Params.noCommTimeout) {
            printf("\n Connection closed . Timeout");
            dropConnection();
            return;
        }
    }
    if (_TCPClinetisConected && keepAliveExpired()) {
        printf("\n Connection closed . Keep_Alive_Timer");
        dropConnection();
    }
}

// Serial counterpart of PhysicalLayerTCP2013. There is no connection to accept, so any received
// byte marks the master as connected and a silence longer than noCommTimeout marks it as gone.
// Read, write and time-out exclude each other within a pass.
void PhysicalLayerRS232() {
    unsigned char buf[kSerialReadBytes];
    const int r = SerialNonBlockRead(buf, kSerialReadBytes);
    if (r > 0) {
        TmpPhyscialLayerTimeOutDT = GetDNPTime();
        _RS232MasterisConected = 1;
        if (Params.diagMode == 100) {
            printf("\n DNP3S Read==> TmpReadNumPhysicalLayer=%d \n ", r);
            dump(buf, r, "%x-");
        }
        std::lock_guard<std::mutex> lock(qorMutexInternal);
        Phy2DLL_Insert2List(buf, r);
        return;
    }
    if (DLL2Phy_HasNewData()) {
        int n = 0;
        DLL2Phy_ReadFromList(_PhyFrame.data(), &n);
        const int sent = SerialWrite(_PhyFrame.data(), n);
        if (Params.diagMode == 100) {
            printf("\n TmpWriteSize=%d", n);
            printf("\n TmpSentBytes = %d", sent);
            printf("\n");
            dump(_PhyFrame.data(), n, "%x-");
            printf("\n");
        }
        return;
    }
    if (Params.noCommTimeout != 0 && secondsSince(TmpPhyscialLayerTimeOutDT) > Params.noCommTimeout) {
        printf("\n Connection closed . Timeout1");
        _RS232MasterisConected = 0;
        // Restarting the timer spaces the message and the reset by the time-out while the line
        // stays silent; otherwise both would recur on each idle pass.
        TmpPhyscialLayerTimeOutDT = GetDNPTime();
        resetReceive();
    }
}

// Received bytes have priority: a segment from Transport2DLL goes to DataLinkService only on a
// pass that finds Phy2DLL empty. The bytes are copied out under the lock, which is released before
// the link layer works on them.
void DatalinkLayer() {
    if (Phy2DLL_HasNewData()) {
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(qorMutexInternal);
            Phy2DLL_ReadFromList(_PumpBytes.data(), &n);
        }
        DLL_InsertData(_PumpBytes.data(), n);
        DLL_RecRunFSM();
        return;
    }
    if (Transport2DLL_HasNewData()) {
        int n = 0;
        Transport2DLL_ReadFromList(_PumpSegment.data(), &n);
        if (Params.diagMode == 200) {
            printf("\n TmpTransport2DLLBuffersize = %d \n", n);
            dump(_PumpSegment.data(), n, "%x ");
            printf("\n");
        }
        DataLinkService(_PumpSegment.data(), n);
    }
}

void TransportLayer() {
    if (DLL2Transport_HasNewData()) {
        int n = 0;
        DLL2Transport_ReadFromList(_PumpSegment.data(), &n);
        Transport_InsertData(_PumpSegment.data(), n);
        Transport_RunFSM();
        return;
    }
    // A fragment stays in App2Transport until the send side has a free slot.
    if (App2Transport_HasNewData() && Transport_CanInsertSend()) {
        int n = 0;
        App2Transport_ReadFromList(_PumpFragment.data(), &n);
        if (Params.diagMode == 300) {
            printf("\n TmpTmpApp2TransportASize = %d \n", n);
            dump(_PumpFragment.data(), n, "%x ");
        }
        Transport_InsertDataSend(_PumpFragment.data(), n);
    }
    // Reached on each pass without a received segment, even when no new fragment was taken, so the
    // send side can go on with one it already holds.
    Transport_RunSendFSM();
}

// The first tag of the type with the command's point index takes the commanded value.
void applyCommand(CommandRing ring, int type) {
    int point = 0;
    double value = 0;
    int64_t time = 0;
    // A negative result means there is no command to apply. At most one command is taken per ring
    // and pass.
    if (CommandRead(ring, &point, &value, &time) < 0)
        return;
    int target = -1;
    {
        // qorMutex covers the search alone and is released before SetTagValue. A command whose
        // point matches no tag of the type is dropped.
        std::lock_guard<std::mutex> lock(qorMutex);
        for (int i = 0; i < _DnpTagIndex && target < 0; ++i)
            if (_TagObjList[i].type == type && _TagObjList[i].address == point)
                target = i;
    }
    if (target >= 0)
        SetTagValue(target, value);
}

void setOnlineTag(int connected) {
    if (_MasterOnlineIndex >= 0)
        SetTagValue(_MasterOnlineIndex, connected ? 1.0 : 0.0);
}

void sleepPass() { std::this_thread::sleep_for(std::chrono::milliseconds(Params.physicalLayerScanTime)); }

void Dnp3sTCPProc() {
    printf("\n DNP3 Loop Started ");
    while (MainThreadRun.load()) {
        sleepPass();
        // Written before the physical step, so the tag shows the connection as the previous pass
        // left it.
        setOnlineTag(_TCPClinetisConected);
        PhysicalLayerTCP2013();
        if (_TCPClinetisConected) {
            DatalinkLayer();
            TransportLayer();
            ApplicationLayer2013();
        } else {
            // ApplicationLayer2013 ends with this call itself; here it keeps commands checked
            // while no master is connected and the application state stands still.
            AppCheckCommands();
        }
        applyCommand(CommandRing::DOB, kTypeBinaryCommand);
        applyCommand(CommandRing::FOB, kTypeFloatCommand);
        applyCommand(CommandRing::AOB, kTypeAnalogCommand);
        fflush(stdout);  // messages end without a line break
    }
    if (_TCPClinetfd >= 0)
        TCPServerClose(_TCPClinetfd);
    _TCPClinetfd = -1;
    _TCPClinetisConected = 0;
    closeListener();
}

void Dnp3sRS232Proc() {
    while (MainThreadRun.load()) {
        sleepPass();
        setOnlineTag(_RS232MasterisConected);
        PhysicalLayerRS232();
        // Unlike in the TCP loop, both pumps run whether or not a master counts as connected; only
        // the application step depends on that.
        DatalinkLayer();
        TransportLayer();
        if (_RS232MasterisConected)
            ApplicationLayer2013();
        else
            AppCheckCommands();
        applyCommand(CommandRing::DOB, kTypeBinaryCommand);
        applyCommand(CommandRing::AOB, kTypeAnalogCommand);
        applyCommand(CommandRing::FOB, kTypeFloatCommand);
        fflush(stdout);
    }
    if (_RS232fd >= 0)
        SerialClose();
    _RS232fd = -1;
}

void setLinkAddresses() {
    // The outstation is the source and the master the destination; the casts keep the low 16 bits
    // of each setting.
    SetSourceAdd(static_cast<uint16_t>(Params.slaveAddress));
    SetDesAdd(static_cast<uint16_t>(Params.masterAddress));
}

}  // namespace

int StartDriver() {
    if (_Started.exchange(true))
        return 0;  // one worker per driver instance
    _UTCLocalDiff = GetUTCLocalDiff();
    int result = 0;
    const bool serial = Params.physicalLayer == 1;
    if (serial) {
        _RS232fd = SerialOpenPrintHandle(Params.comPort, Params.comPortName);
        if (_RS232fd < 0) {
            printf("\n Error in Opening Serial Port");
            result = 1;
        } else {
            SerialSetSpeed(Params.baudRate);
            SerialSetParam(0, 8, 1);
            SerialFlowControl(0);
            setLinkAddresses();
            printf("\n dnps Serial Port is opened . ");
        }
    } else {
        // A listener that fails to open leaves the result at 0, because acceptMaster goes on
        // retrying from the worker.
        openListener();
        setLinkAddresses();
        printf("\n TCPServerInit Output = %d ", _TCPServerfd);
        if (Params.masterIPAddress[0] == '\0')
            printf("\n MasterIPAddress is empty: a master from any address is served");
    }
    LinkStatusTags();

    AppSettings app;
    app.frameSize = Params.appFrameSize;
    app.sboTimeoutMs = Params.sboTimeoutMs;
    app.confirmTimeoutMs = Params.confirmationTimeout;
    app.diagMode = Params.diagMode;
    app.aiInUnsolicited = Params.aiInUnsolicited;
    app.useLocalTime = Params.useLocalTime;
    app.sendUnsolicitedAtStartup = Params.sendUnsolicitedAtStartup;
    app.unsolicitedSendRetries = Params.unsolicitedSendRetries;
    // Copied by position, so the order must match the one in which app.variations is read: each
    // variation is followed by the event variation of the same kind.
    const int variations[12] = {Params.diVariation,  Params.diEventVariation,  Params.aiVariation,
                                Params.aiEventVariation, Params.fiVariation,   Params.fiEventVariation,
                                Params.dpiVariation, Params.dpiEventVariation, Params.cntVariation,
                                Params.cntEventVariation, Params.cntfVariation, Params.cntefVariation};
    std::copy(std::begin(variations), std::end(variations), app.variations);
    AppSetup(app);
    DLLInit(Params.diagMode);
    TransportSetDiagMode(Params.diagMode);
    App2Transport_SetDiagMode(Params.diagMode);

    // Set before the thread exists: a StopDriver called ahead of this start has left 0 here, and
    // the loop would end at its first test.
    MainThreadRun.store(1);
    // A plain thread: no std::thread template instances become visible names of the library.
    void *(*body)(void *) = serial ? [](void *) -> void * { Dnp3sRS232Proc(); return nullptr; }
                                   : [](void *) -> void * { Dnp3sTCPProc(); return nullptr; };
    _WorkerRunning = pthread_create(&_Worker, nullptr, body, nullptr) == 0;
    if (!serial)
        printf("\n DNP3 TCP Slave Driver Threads started");
    printf("\n DNP3 Slave Driver is started");
    fflush(stdout);
    return result;
}

// Clears the flag and waits for the worker, which can take one sleep of physicalLayerScanTime plus
// the rest of a pass. A second call finds _WorkerRunning false and joins nothing.
void StopDriver() {
    MainThreadRun.store(0);
    // The worker polls its sockets, so it sees the flag within one pass and closes them itself.
    if (_WorkerRunning)
        pthread_join(_Worker, nullptr);
    _WorkerRunning = false;
}

}  // namespace dnps
