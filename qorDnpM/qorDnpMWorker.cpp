// Worker of the DNP3 master: the TCP and serial passes that run every layer, the scheduler with
// the outstation connection state, the TCP connection with its redundant channel and interface
// check, the mode requests of the kernel, and the optional frame trace.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dnpm.h"
#include "qorDataLink.h"
#include "qorTransport.h"
#include "qorsocket.h"
#include "qortime.h"
#include "serialports.h"

namespace dnpm {

// Connection and session share this one number: PhysicalLayerTCP moves it through the values up to
// 11 (socket creation, connecting, waits), and MasterTasks moves it from 20 onwards (start-up
// commands, then periodic polling at 100). A TCP connection that succeeds sets 20, and a lost one
// returns to 0, so the start-up sequence runs again after each reconnect. The serial worker has no
// connection phase and begins at 20.
std::atomic<int> RTUState{0};
std::atomic<int> ActiveChannel{1};
std::atomic<int> RequestedStatus{0};
std::atomic<int> MainThreadRun{1};
char ActiveRTUIP[kIpText] = "";
int ActiveTCPPort = 20000;
char ActiveLANInterfaceName[kIfText] = "";
int CheckingLANInterfaceEnable = 1;
char TracePath[256] = "";
int Timers[8] = {};

namespace {

constexpr int kReadBytes = 300;      // bytes taken from the line per pass
constexpr int kTcpPassMs = 10;
constexpr int kSerialPassMs = 50;
constexpr int kRetrySeconds = 6;     // socket creation and connection retries
constexpr int kWaitSeconds = 11;     // state 9
constexpr int kStartupPollRepeat = 10;
constexpr int kStartupPollTries = 5;

// Zero means the unsolicited-response command still has to be sent on reaching state 100.
// Resetting it makes the next arrival there send the command once more.
int _RTUStateOld = 0;
int _RTUConnected = 0;
int TCPClientID = -1;
int PhysicalLayerTCPDT = 0;
int _TCPErrorCount = 0;
int _ErrorNumSendIPInInit = 0;
// TcpPass runs the layers only while this is 1. The starting value 2 keeps the TCP worker idle
// until modeRequests accepts a request of 1 or 4.
int _RedStatus = 2;
int _RequestedStatusOld = 0;
std::atomic<int> workersRunning{0};  // threads not yet returned (tests wait for them)

int now() { return qorgetTimeSec(); }

// The file is opened and closed for each block, so every entry is on disk when the call returns.
// If it cannot be opened, tracing switches itself off instead of retrying on every block.
void trace(bool read, bool tcp, const uint8_t *bytes, int n) {
    if (P.dnpLog != 1)
        return;
    FILE *f = std::fopen(TracePath, "a");
    if (!f) {
        P.dnpLog = 0;
        return;
    }
    const time_t t = time(nullptr);
    struct tm lt {};
    localtime_r(&t, &lt);
    std::fprintf(f, read ? "\n Read  From RTU:  %d:%d:%d  \n" : "\n Write   To RTU:  %d:%d:%d  \n", lt.tm_hour, lt.tm_min,
                 lt.tm_sec);
    // The bytes 05 64 appear as ",5,64" when read or when written to the serial line, and as "5 64
    // " when written over TCP. Hex digits are not zero-padded.
    for (int i = 0; i < n; ++i)
        std::fprintf(f, (!read && tcp) ? "%x " : ",%x", bytes[i]);
    std::fclose(f);
}

// Can be called repeatedly, because the descriptor becomes -1 after the first close. Clearing
// _RTUConnected at the same time stops the later steps of the same pass from using the closed
// socket.
void closeSocket() {
    if (TCPClientID >= 0)
        TCPClientShutdownClose(TCPClientID);
    TCPClientID = -1;
    _RTUConnected = 0;
}

// The connection is gone: the layers above the link start over.
void connectionLost() {
    closeSocket();
    DLL_ResetReceive();  // a frame half received on the old connection would spoil the first new one
    RTUState = 0;
    TrasportReset();
    ResetApplicationState();
}

void setConnectionTag() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    const int h = SysTag[kSysConnection];
    if (h >= 0)
        Tags[h].value = RTUState;
}

void restartStartup() {
    _RTUStateOld = 0;
    RestInitialIntegrityPollCompleted();
}

// A period below 1 turns the command off. With period 5 and scale 60 it is sent once 300 seconds
// have passed since the slot's timer was set. The product is computed as long so that a large
// period in minutes does not overflow int.
void periodic(int slot, int period, int scale, int kind, double value) {
    if (period >= 1 && elapsedSince(Timers[slot]) >= static_cast<long>(period) * scale) {
        APP_SendCommand(kind, 0, value, 0);
        Timers[slot] = now();
    }
}

void channelChoice() {
    // The comparison is strict: with tryCountR at 3, the channel changes only once the fourth
    // failure has been counted.
    if (!(P.enableRedundancy == 1 && std::strcmp(P.physicalLayerR, "TCP") == 0 && _TCPErrorCount > P.tryCountR))
        return;
    // An active address or port that differs from the primary pair selects the primary channel;
    // otherwise the redundant one is taken. Repeated calls therefore alternate when the two pairs
    // differ.
    if (std::strcmp(ActiveRTUIP, P.rtuIp) != 0 || ActiveTCPPort != P.tcpPort) {
        std::snprintf(ActiveRTUIP, sizeof ActiveRTUIP, "%s", P.rtuIp);
        ActiveChannel = 1;
        ActiveTCPPort = P.tcpPort;
        std::snprintf(ActiveLANInterfaceName, sizeof ActiveLANInterfaceName, "%s", P.lanIf);
    } else {
        std::snprintf(ActiveRTUIP, sizeof ActiveRTUIP, "%s", P.rtuIpR);
        std::snprintf(ActiveLANInterfaceName, sizeof ActiveLANInterfaceName, "%s", P.lanIfR);
        ActiveChannel = 2;
        ActiveTCPPort = P.tcpPortR;
    }
    _RTUStateOld = 0;
    // The newly chosen channel gets its own full number of attempts before the next switch.
    _TCPErrorCount = 0;
}

// A connection that could not be made, or was closed because its interface is not up: the next
// attempt waits the retry time, and enough of them lead to the other channel.
void attemptFailed() {
    closeSocket();
    DLL_ResetReceive();
    RTUState = 11;
    TrasportReset();
    ResetApplicationState();
    ++_TCPErrorCount;
    PhysicalLayerTCPDT = now();
}

// False when the interface check closed the connection.
bool interfaceCheck() {
    // The check applies only with redundancy enabled. It runs on every connected pass, so an
    // interface that goes down in the middle of a session also closes the connection and counts as
    // a failed attempt.
    if (P.enableRedundancy != 1 || CheckingLANInterfaceEnable != 1)
        return true;
    if (CkeckLinuxLanConnection())
        return true;
    printf("\n DNP Master LAN interface \"%s\" is not up: connection to %s , %d closed, _TCPErrorCount = %d , "
           "_TryCountR = %d\n",
           ActiveLANInterfaceName, ActiveRTUIP, ActiveTCPPort, _TCPErrorCount, P.tryCountR);
    attemptFailed();
    return false;
}

// Advances the connection by at most one state per call, then reads from the socket if it is
// connected. A connection made in this call is already read in the same pass.
void PhysicalLayerTCP() {
    bool connectedNow = false;
    switch (RTUState.load()) {
    case 0:
        TrasportReset();
        ResetApplicationState();
        closeSocket();
        if (TCPClientInit(&TCPClientID) < 0) {
            TCPClientID = -1;
            RTUState = 1;
            PhysicalLayerTCPDT = now();
        } else {
            RTUState = 10;
        }
        break;
    case 1:
        if (elapsedSince(PhysicalLayerTCPDT) >= kRetrySeconds) {
            RTUState = 0;
            PhysicalLayerTCPDT = now();
        }
        break;
    case 9:
        if (elapsedSince(PhysicalLayerTCPDT) >= kWaitSeconds) {
            RTUState = 10;
            PhysicalLayerTCPDT = now();
        }
        break;
    case 10:
        channelChoice();
        // State 11 returns here without passing through state 0, and attemptFailed has closed the
        // old socket by then, so a new one must be created at this point.
        if (TCPClientID < 0 && TCPClientInit(&TCPClientID) < 0) {
            TCPClientID = -1;
            RTUState = 1;
            PhysicalLayerTCPDT = now();
            break;
        }
        if (TCPClientConnectReport(TCPClientID, ActiveRTUIP, ActiveTCPPort) != 0) {
            printf("\n DNP Master Couldent Connect to %s , %d  , _TCPErrorCount = %d , _TryCountR = %d\n", ActiveRTUIP,
                   ActiveTCPPort, _TCPErrorCount, P.tryCountR);
            // A socket whose connect failed is not reused: the next attempt gets a fresh one.
            attemptFailed();
        } else {
            RTUState = 20;
            _RTUConnected = 1;
            // The error count is not cleared yet. If it were, a peer that accepts connections
            // while the local interface is down would bring the count back to 1 each time, and the
            // other channel would not be reached.
            connectedNow = true;
        }
        break;
    case 11:
        if (elapsedSince(PhysicalLayerTCPDT) >= kRetrySeconds) {
            RTUState = 10;
            PhysicalLayerTCPDT = now();
        }
        break;
    default:
        break;
    }
    if (_RTUConnected != 1 || !interfaceCheck())
        return;
    if (connectedNow)
        _TCPErrorCount = 0;  // only a connection whose interface is up is a successful attempt
    uint8_t buf[kReadBytes];
    const int n = TCPNonBlockReadQuiet(TCPClientID, buf, kReadBytes);
    if (n > 0) {
        Phy2DLL_Insert(buf, n);
        trace(true, true, buf, n);
    } else if (n < 0) {
        // A read error leads to state 0, so the next pass creates a socket at once, without the
        // retry delay used after a failed connect.
        connectionLost();
    }
}

void PhysicalLayerTCP2() {
    static uint8_t frame[2048];
    int n = 0;
    // The connection is tested before DLL2Phy_Read, so no outgoing frame is taken from the link
    // layer while there is no socket to write it to. The read is given no buffer size, so the
    // array must hold the largest frame it can deliver.
    if (_RTUConnected == 1 && TCPClientID >= 0 && DLL2Phy_Read(frame, &n) >= 0 && n > 0) {
        TCPWrite(TCPClientID, frame, n);
        trace(false, true, frame, n);
    }
}

void PhysicalLayerRS232() {
    uint8_t buf[kReadBytes];
    const int n = velmora::serialports::SerialNonBlockRead(P.serialPort, buf, kReadBytes);
    if (n > 0) {
        Phy2DLL_Insert(buf, n);
        trace(true, false, buf, n);
    }
}

void PhysicalLayerRS232_2() {
    static uint8_t frame[2048];
    int n = 0;
    if (DLL2Phy_Read(frame, &n) >= 0 && n > 0) {
        // Bytes that arrived since this pass's read are taken before the port's queues are
        // discarded, so no frame of the outstation is lost.
        uint8_t buf[kReadBytes];
        int got = 0;
        // Reads until nothing is left or an error occurs: 700 waiting bytes arrive as 300, 300 and
        // 100. They stay with the link layer until linkReceive runs in the next pass.
        while ((got = velmora::serialports::SerialNonBlockRead(P.serialPort, buf, kReadBytes)) > 0) {
            Phy2DLL_Insert(buf, got);
            trace(true, false, buf, got);
        }
        velmora::serialports::FlushPort(P.serialPort);
        velmora::serialports::SerialWrite(P.serialPort, frame, n);
        trace(false, false, frame, n);
    }
}

void linkReceive() {
    DataLinkLayer();
    if (_RTUConnected == 1)
        DLL_RunPrimFSM();
}

void modeRequests() {
    // One copy is used throughout, so a request that changes during handling is noticed in the
    // next pass. Only a change triggers action: repeating a request has no effect until a
    // different value has been seen in between.
    const int req = RequestedStatus;
    if (req == _RequestedStatusOld)
        return;
    switch (req) {
    case 0:
        // The connection must be closed here, because with _RedStatus at 0 TcpPass no longer calls
        // the physical layer.
        connectionLost();
        restartStartup();
        DLLResetDisconnectConnection();
        _RedStatus = 0;
        break;
    case 1:
        _RedStatus = 1;
        break;
    case 4:
        connectionLost();
        RestInitialIntegrityPollCompleted();
        DLLResetDisconnectConnection();
        _RedStatus = 1;
        break;
    default:
        break;
    }
    _RequestedStatusOld = req;
}

void *Dnp3sTCPProc(void *) {
    while (MainThreadRun) {
        usleep(kTcpPassMs * 1000);
        TcpPass();
    }
    --workersRunning;
    return nullptr;
}

void *Dnp3sRS232Proc(void *) {
    StartSerialWorker();
    while (MainThreadRun) {
        usleep(kSerialPassMs * 1000);
        SerialPass();
    }
    --workersRunning;
    return nullptr;
}

void *Dnp3sLoggingProc(void *) {
    --workersRunning;
    return nullptr;
}

bool startThread(void *(*fn)(void *)) {
    pthread_t t;
    // Counted before the thread exists, so a thread that finishes immediately cannot decrement the
    // counter first. The thread is detached, and this counter is what WaitWorkersStopped relies on
    // instead of a join.
    ++workersRunning;
    if (pthread_create(&t, nullptr, fn, nullptr) != 0) {
        --workersRunning;
        return false;
    }
    pthread_detach(t);
    return true;
}

}  // namespace

// Requires both flags: UP means the interface is enabled, RUNNING that it is operational. A null,
// empty or overlong name, or a failing system call, counts as not up. The datagram socket only
// serves as a handle for the ioctl; nothing is sent through it.
int InterfaceUpAndRunning(const char *name) {
    if (!name || !*name || std::strlen(name) >= IFNAMSIZ)
        return 0;
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    struct ifreq ifr {};
    // The length check left room for the terminator, and the structure was zeroed, so the copied
    // name ends in a null byte.
    std::memcpy(ifr.ifr_name, name, std::strlen(name));
    const int r = ioctl(s, SIOCGIFFLAGS, &ifr);
    close(s);
    return (r == 0 && (ifr.ifr_flags & IFF_UP) && (ifr.ifr_flags & IFF_RUNNING)) ? 1 : 0;
}

int CkeckLinuxLanConnection() { return InterfaceUpAndRunning(ActiveLANInterfaceName); }

void MasterTasks() {
    setConnectionTag();
    switch (RTUState.load()) {
    case 20:
        if (IsDLLInitilized() == 1) {
            // A period of 0 still sends one time synchronisation at start-up, although periodic()
            // ignores it later; only -1 suppresses both.
            if (P.tsPeriod != -1)
                APP_SendCommand(kTimeSync, 0, P.useUtc, 0);
            RTUState = 25;
        }
        break;
    case 25:
        APP_SendCommand(kDisableUnsol, 0, 0, 0);
        RTUState = 30;
        break;
    case 30:
        if (IsDLLInitilized() == 1) {
            if (P.ipPeriod == -1) {
                RTUState = 100;
            } else {
                APP_SendCommand(kIntegrity, 0, 0, 0);
                RTUState = 31;
                Timers[kTimerIP] = now();
            }
        }
        break;
    case 31:
        if (elapsedSince(Timers[kTimerIP]) >= kStartupPollRepeat) {
            APP_SendCommand(kIntegrity, 0, 0, 0);
            Timers[kTimerIP] = now();
            // The first poll is sent in state 30 and repeated here every 10 seconds. Counting from
            // zero, the sixth repeat exceeds the limit of 5, about a minute after the first poll.
            if (++_ErrorNumSendIPInInit > kStartupPollTries) {
                _ErrorNumSendIPInInit = 0;
                // A serial line must not enter state 40: closeSocket would clear _RTUConnected,
                // which only StartSerialWorker sets for serial, and the primary link state machine
                // would stop running.
                if (P.serial) {
                    RTUState = 20;
                    restartStartup();
                } else {
                    RTUState = 40;
                }
            }
        }
        break;
    case 40:
        closeSocket();
        TrasportReset();
        ResetApplicationState();
        RTUState = 0;
        restartStartup();
        printf("\n Disconnect from RTU ");
        break;
    case 100:
        if (_RTUStateOld == 0) {
            APP_SendCommand(P.enableUnsolicited == 1 ? kEnableUnsol : kDisableUnsol, 0, 0, 0);
            _RTUStateOld = 100;
        }
        // The integrity, freeze and time periods are in minutes, hence the scale of 60; event and
        // class polls are in seconds.
        periodic(kTimerIP, P.ipPeriod, 60, kIntegrity, 0);
        periodic(kTimerFCNT, P.fcntPeriod, 60, kFreeze, 0);
        periodic(kTimerRBE, P.rbePeriod, 1, kEventPoll, 0);
        periodic(kTimerTS, P.tsPeriod, 60, kTimeSync, P.useUtc);
        for (int c = 0; c < 4; ++c)
            periodic(kTimerClass0 + c, P.classPeriod[c], 1, kReadClass, c);
        break;
    default:
        break;
    }
}

// Received data climbs from the socket to the application, then outgoing data descends to the
// socket. The layers above the link are skipped without a connection. A disconnect request from
// the link layer is handled last, after the pending frame has been written.
void TcpPass() {
    if (_RedStatus == 1) {
        MasterTasks();
        PhysicalLayerTCP();
        linkReceive();
        if (_RTUConnected == 1) {
            TransportLayer();
            ApplicationLayer();
            UpdateTags();
            TransportLayer2();
        }
        DataLinkLayer2();
        PhysicalLayerTCP2();
        if (DLLRequestDisconnectConnection()) {
            closeSocket();
            RTUState = 0;
            restartStartup();
            DLLResetDisconnectConnection();
            TrasportReset();
            ResetApplicationState();
        }
    }
    // Runs even when the layers are idle, since otherwise a stopped worker could never be started.
    // Being last, it changes the mode between passes and not in the middle of one.
    modeRequests();
}

void StartSerialWorker() {
    RTUState = 20;
    _RTUConnected = 1;
}

void SerialPass() {
    MasterTasks();
    PhysicalLayerRS232();
    linkReceive();
    TransportLayer();
    ApplicationLayer();
    TransportLayer2();
    DataLinkLayer2();
    PhysicalLayerRS232_2();
    UpdateTags();
}

bool startWorker() {
    MainThreadRun = 1;
    if (!startThread(P.serial ? Dnp3sRS232Proc : Dnp3sTCPProc))
        return false;
    if (P.enableLogging == 1)
        startThread(Dnp3sLoggingProc);
    return true;
}

// Polls for at least one second in total, 500 sleeps of 2 ms, which covers many passes of either
// worker. False means a thread was still running at the end.
bool WaitWorkersStopped() {
    MainThreadRun = 0;
    for (int i = 0; i < 500 && workersRunning > 0; ++i)
        usleep(2000);
    return workersRunning == 0;
}

void ResetWorkerForTest() {
    // The workers are stopped first because most of the state reset below is not atomic and they
    // use it in every pass.
    WaitWorkersStopped();
    closeSocket();
    RTUState = 0;
    ActiveChannel = 1;
    RequestedStatus = 0;
    MainThreadRun = 1;
    ActiveRTUIP[0] = 0;
    ActiveTCPPort = 20000;
    ActiveLANInterfaceName[0] = 0;
    CheckingLANInterfaceEnable = 1;
    TracePath[0] = 0;
    for (int &t : Timers)
        t = 0;
    _RTUStateOld = 0;
    PhysicalLayerTCPDT = 0;
    _TCPErrorCount = 0;
    _ErrorNumSendIPInInit = 0;
    _RedStatus = 2;
    _RequestedStatusOld = 0;
}

}  // namespace dnpm
