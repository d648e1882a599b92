// qorWqt: the WQTClient driver library. Plug-in functions, role tags, and the worker thread that
// reports to the server once per period or on change, stores frames while the server is away,
// and sends the stored frames once it answers again.
#include "wqt_client.h"

#include "qortime.h"
#include "velmora/convert.h"
#include "velmora/export.h"
#include "wqt_frame.h"
#include "qorsocket.h"
#include "clockset.h"
#include "wqt_store.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kNumParams = 8;
constexpr const char *kParamNames[kNumParams] = {"MasterIPAddress", "RTUID", "SendWQTPeriod", "SendbyChanges",
                                                 "LogPath", "TCPPort", "OfflineSec", "MaxLogFileNum"};
constexpr int kMaxConnectFailures = 3;
constexpr int kRetryWaitSeconds = 10;
constexpr int kMaxSilentReads = 10;
constexpr int kConnectWaitMs = 20000;

WqtParams g_params = {"", 0, 60, 0, "", 18000, 180, 1000};

// Positions of the SYS tags with a role; -1 while absent.
int g_sendByChangeTag = -1;  // SYS id 0
int g_onlineTag = -1;        // SYS id 1
int g_saveByChangeTag = -1;  // SYS id 2
int g_fileCountTag = -1;     // SYS id 3

std::atomic<int> g_lastSendDT{0};
int g_lastMinute = -1;
int g_periodMin = 0;
std::atomic<int> g_enable{1};
std::atomic<int> g_run{1};

enum State : int { Idle = 0, Connect = 1, Send = 2, Close = 3, ReadAnswer = 4, SendStored = 11,
                   ReadStoredAnswer = 12, NextStored = 13, RetryWait = 30 };

struct Worker {
    int state = Idle;
    int retry = 0;
    int noAnswer = 0;
    int sock = -1;
    unsigned char frame[kWqtFrameBufferSize] = {};
    int frameLen = 0;
    std::string storedInTransit;
    int lastValid = 0;
    int failedAt = 0;
    int prevSend = 0;
    int prevSave = 0;
};
Worker g_w;

int nowSec() { return qorgetTimeSec(); }

// The minute grid reads the same wall clock as the other timers.
int localMinute() {
    const time_t t = nowSec();
    struct tm lt;
    localtime_r(&t, &lt);
    return lt.tm_min;
}

double tagValue(int pos) {
    double v = 0.0;
    wqtGetValue(pos, &v);
    return v;
}

void setTag(int pos, double v) {
    if (pos >= 0)
        wqtSetValueOnly(pos, v);
}

std::string logDir() { return wqtLogDir(g_params.LogPath); }

// Counts the stored frames into the file-count tag; the count, -1 when the directory is missing.
int takeFileCount() {
    const int count = wqtCountStored(logDir());
    if (count >= 0)
        setTag(g_fileCountTag, count);
    return count;
}

// State 13 takes the count after a stored frame was removed. A new report that starts in its
// tick runs state 1 in its place, and nothing later counts an empty directory: the count is
// taken first, or the tag keeps the number of before the removal.
void takeCountOfNextStored() {
    if (g_w.state == NextStored)
        takeFileCount();
}

// The tag counts the new file too: it reads the number of stored frames after every change of
// the log directory, not the number of before this one.
void storeFrame() {
    const int before = wqtStoreFrame(logDir(), g_w.frame, g_w.frameLen, g_params.MaxLogFileNum);
    if (before >= 0)
        setTag(g_fileCountTag, before + 1);
}

void closeSocket() {
    if (g_w.sock >= 0)
        TCPClientClose(g_w.sock);
    g_w.sock = -1;
}

void buildReport() { g_w.frameLen = WQNMakeFrame(g_w.frame); }

// A trigger fires on a change from 0 to exactly 1.0; prev keeps the value as an int.
bool triggerFired(int tag, int *prev) {
    const double v = tagValue(tag);
    const bool fired = v == 1.0 && *prev == 0;
    *prev = velmora::saturate<int>(v);
    return fired;
}

void stepConnect() {
    closeSocket();
    TCPClientInit(&g_w.sock);
    if (TCPClientConnectStatus(g_w.sock, g_params.MasterIPAddress, g_params.TCPPort, kConnectWaitMs) == 0) {
        std::printf("\n WQT Clinet Connected at State = 1");
        g_w.retry = 0;
        g_w.noAnswer = 0;
        g_w.state = Send;
        return;
    }
    std::printf("\n Error at connection State = 1 ,TmpWQTRetry = %d", g_w.retry);
    closeSocket();
    if (++g_w.retry >= kMaxConnectFailures) {
        std::printf("\n Save WQT frame in Flash");
        storeFrame();
        g_w.retry = 0;
        g_w.state = Close;
        return;
    }
    g_w.failedAt = nowSec();
    g_w.state = RetryWait;
}

void stepSend() {
    std::printf("\n  sending WQT Frame TmpWQTFrameSize=%d", g_w.frameLen);
    if (TCPWriteReportShort(g_w.sock, g_w.frame, g_w.frameLen) == g_w.frameLen) {
        g_w.retry = 0;
        g_w.state = ReadAnswer;
    } else {
        storeFrame();
        g_w.state = Close;
    }
}

void validAnswer() {
    g_w.lastValid = nowSec();
    setTag(g_onlineTag, 1.0);
    g_w.noAnswer = 0;
}

void stepReadAnswer(bool stored) {
    unsigned char rx[kWqtServerFrameMax];
    const int n = TCPNonBlockReadClosedAsEmptyQuiet(g_w.sock, rx, sizeof rx);
    std::printf(stored ? "\n Read Answer at State 12 TmpWQTFrameReadSize = %d" : "\n Read Answer TmpWQTFrameReadSize = %d", n);
    if (n < 0) {
        g_w.state = Close;
        return;
    }
    if (n > 0) {
        if (WQNAnalyseFrame(rx, n) != 0)
            return;
        if (stored) {
            std::printf("\n ====>BF Answer Frame is correct  ");
            validAnswer();
            std::printf("\n DeleteBFFile =%s", g_w.storedInTransit.c_str());
            std::remove(g_w.storedInTransit.c_str());
            g_w.state = NextStored;
            return;
        }
        validAnswer();
        g_w.retry = 0;
        const int count = wqtCountStored(logDir());
        if (count > 0) {
            setTag(g_fileCountTag, count);
            g_w.state = SendStored;
        } else {
            g_w.state = Close;
        }
        return;
    }
    if (++g_w.noAnswer > kMaxSilentReads) {
        if (!stored)
            storeFrame();
        g_w.noAnswer = 0;
        g_w.state = Close;
    }
}

void stepSendStored() {
    const std::string dir = logDir();
    const int n = wqtReadOldestStored(dir, g_w.frame, sizeof g_w.frame, &g_w.storedInTransit);
    if (n <= 0) {  // nothing of ours left to send
        g_w.state = Close;
        return;
    }
    g_w.frameLen = n;
    std::printf("\n TmpCurrentBFFileName for BF = %s", g_w.storedInTransit.c_str());
    const bool sent = TCPWriteReportShort(g_w.sock, g_w.frame, n) == n;
    if (sent) {
        std::printf("\n BF File is sent to Server ");
        g_w.retry = 0;
    } else {
        std::printf("\n Error at sending BF File  Server ");
    }
    takeFileCount();
    g_w.state = sent ? ReadStoredAnswer : Close;
}

void stepNextStored() {
    // Also 0 once the last stored frame is gone, or the tag would keep the count of before.
    if (takeFileCount() > 0) {
        g_w.state = SendStored;
        return;
    }
    closeSocket();
    g_lastSendDT = nowSec();
    g_w.state = Idle;
}

void runState() {
    switch (g_w.state) {
    case Connect: stepConnect(); break;
    case RetryWait:
        if (nowSec() - g_w.failedAt > kRetryWaitSeconds)
            g_w.state = Connect;
        break;
    case Send: stepSend(); break;
    case ReadAnswer: stepReadAnswer(false); break;
    case Close:
        closeSocket();
        g_lastSendDT = nowSec();
        g_w.state = Idle;
        break;
    case SendStored: stepSendStored(); break;
    case ReadStoredAnswer: stepReadAnswer(true); break;
    case NextStored: stepNextStored(); break;
    default: break;
    }
}

// Is a report due in this tick? Prints the reason with the frame size built for it.
bool reportDue(int now) {
    const int next = WQNReadNextScanTime();
    const int period = g_params.SendWQTPeriod;
    if (next == period && period >= 60) {
        const int minute = localMinute();
        if (minute == g_lastMinute)
            return false;
        g_lastMinute = minute;
        return g_periodMin > 0 && minute % g_periodMin == 0;
    }
    return now - g_lastSendDT >= next && g_w.retry == 0;
}

// A clock set back (by a server or another driver) would stall every "now - then" timer until
// the clock caught up again: such a timer restarts from now.
void restartTimersSetBack(int now) {
    if (now < g_w.lastValid)
        g_w.lastValid = now;
    if (now < g_lastSendDT)
        g_lastSendDT = now;
    if (now < g_w.failedAt)
        g_w.failedAt = now;
}

void *workerMain(void *) {
    takeFileCount();
    while (g_run) {
        sleep(1);
        if (g_enable == 1)
            wqtTick();
    }
    closeSocket();
    return nullptr;
}

}  // namespace

// Sets only the system clock, as the server asks; the fields are checked by the helper.
static int setClockFromServer(int year, int month, int day, int hour, int minute, int second) {
    const velmora::ClockTime t{year, month, day, hour, minute, second};
    char cmd[80];
    if (velmora::formatDateCommand(t, cmd, sizeof cmd) == 0)
        std::printf("\n %s", cmd);
    return velmora::setSystemClock(t, velmora::HwClock::None);
}

WqtParams &wqtParams() { return g_params; }
int wqtState() { return g_w.state; }

void wqtStartWorkerState() {
    closeSocket();
    g_w = Worker();
    g_w.lastValid = nowSec();
    g_lastSendDT = nowSec();
    g_lastMinute = localMinute();
    g_periodMin = g_params.SendWQTPeriod >= 60 ? g_params.SendWQTPeriod / 60 : 0;
}

void wqtTick() {
    const int now = nowSec();
    restartTimersSetBack(now);
    if (g_onlineTag >= 0 && now - g_w.lastValid >= g_params.OfflineSec)
        setTag(g_onlineTag, 0.0);

    if (g_saveByChangeTag >= 0 && triggerFired(g_saveByChangeTag, &g_w.prevSave)) {
        buildReport();
        storeFrame();
        std::printf("\n Save WQT Frame by event , TmpWQTFrameSize = %d", g_w.frameLen);
    }

    if (reportDue(now)) {
        // The report in the buffer has not reached the server yet (waiting to connect again, or
        // connected but not sent): keep it in a file rather than let the new one replace it.
        if (g_w.state == RetryWait || g_w.state == Send) {
            std::printf("\n Save WQT frame in Flash");
            storeFrame();
        }
        g_lastSendDT = now;
        buildReport();
        const int next = WQNReadNextScanTime();
        if (next == g_params.SendWQTPeriod && g_params.SendWQTPeriod >= 60)
            std::printf("\n Time for sending WQT Message at Exact Min TmpWQTFrameSize = %d", g_w.frameLen);
        else if (next == g_params.SendWQTPeriod)
            std::printf("\n Time for sending WQT Message at less than Min TmpWQTFrameSize = %d", g_w.frameLen);
        else
            std::printf("\n Time for sending WQT Message by force TmpWQTFrameSize = %d", g_w.frameLen);
        if (g_params.SendbyChanges == 1 && g_sendByChangeTag >= 0)
            g_w.prevSend = velmora::saturate<int>(tagValue(g_sendByChangeTag));
        takeCountOfNextStored();
        closeSocket();
        g_w.state = Connect;
        runState();
        return;
    }

    if (g_params.SendbyChanges == 1 && g_sendByChangeTag >= 0 && triggerFired(g_sendByChangeTag, &g_w.prevSend)) {
        if (g_w.state == Idle || g_w.state == Close || g_w.state == NextStored) {
            takeCountOfNextStored();
            closeSocket();
            g_lastSendDT = now;
            buildReport();
            g_w.state = Connect;
        } else if (g_w.state == SendStored) {
            buildReport();
            g_w.state = Send;
            g_w.retry = 0;
            g_w.noAnswer = 0;
        }
    }
    runState();
}

VELMORA_EXPORT int qorGetNumofParams(void) { return kNumParams; }

VELMORA_EXPORT int qorGetParamName(int i, char *buf) {
    if (i < 0 || i >= kNumParams || !buf)
        return -1;
    std::strcpy(buf, kParamNames[i]);
    return 0;
}

VELMORA_EXPORT int qorSetParamValueByName(const char *name, const char *value) {
    if (!name || !value)
        return -1;
    std::printf("\n SAP param %s =%s", name, value);
    auto text = [&](char *dst, size_t size) { std::snprintf(dst, size, "%s", value); };
    if (std::strcmp(name, "MasterIPAddress") == 0) text(g_params.MasterIPAddress, sizeof g_params.MasterIPAddress);
    else if (std::strcmp(name, "RTUID") == 0) g_params.RTUID = std::atoi(value);
    else if (std::strcmp(name, "SendWQTPeriod") == 0) g_params.SendWQTPeriod = std::atoi(value);
    else if (std::strcmp(name, "SendbyChanges") == 0) g_params.SendbyChanges = std::atoi(value);
    else if (std::strcmp(name, "LogPath") == 0) text(g_params.LogPath, sizeof g_params.LogPath);
    else if (std::strcmp(name, "TCPPort") == 0) g_params.TCPPort = std::atoi(value);
    else if (std::strcmp(name, "OfflineSec") == 0) g_params.OfflineSec = std::atoi(value);
    else if (std::strcmp(name, "MaxLogFileNum") == 0) g_params.MaxLogFileNum = std::atoi(value);
    return 0;
}

VELMORA_EXPORT int qorInit(void) {
    std::printf("\n WQT Client qorInit");
    wqtSetClockSetter(setClockFromServer);
    WQNSetRTUID(g_params.RTUID);
    WQNSetDefaultScanTime(g_params.SendWQTPeriod);
    wqtStartWorkerState();
    pthread_t t;
    if (pthread_create(&t, nullptr, workerMain, nullptr) != 0)
        return -1;
    pthread_detach(t);
    std::printf("\n WQT qorInit OK+");
    return 0;
}

VELMORA_EXPORT int qorDown(void) {
    g_run = 0;
    return 0;
}

VELMORA_EXPORT int qorAddTag(const char *typeText, int id, double) {
    const WqtType type = wqtTypeFromText(typeText);
    const int pos = wqtAddTag(type, id);
    if (pos < 0 || type != WqtType::SYS)
        return pos;
    switch (id) {
    case 0: g_sendByChangeTag = pos; std::printf("\n WQT find ChangeTagID =%d", pos); break;
    case 1: g_onlineTag = pos; std::printf("\n WQT find _CommOnlineTagh =%d", pos); break;
    case 2: g_saveByChangeTag = pos; std::printf("\n WQT find _SaveByChangesTagh =%d", pos); break;
    case 3: g_fileCountTag = pos; std::printf("\n WQT find _NumOfLogFilesTagh =%d", pos); break;
    default: break;
    }
    return pos;
}

VELMORA_EXPORT int qorWriteTag(int pos, double value, int flag) { return wqtSetValue(pos, value, flag) ? 0 : -1; }
VELMORA_EXPORT int qorReadTag(int pos, double *value) { return wqtGetValue(pos, value) ? 0 : -1; }
VELMORA_EXPORT int qorGetNumOfTag(void) { return wqtTagCount(); }
VELMORA_EXPORT void qorSetWQTEnable(int enable) { g_enable = enable; }
