// The WQT worker: parameters, role tags and the one-second tick with its states.
#pragma once

// The log directory is a path, not a fixed field of a peer's record: room for any real one.
constexpr int kWqtLogPathSize = 256;

struct WqtParams {
    char MasterIPAddress[20];
    int RTUID;
    int SendWQTPeriod;
    int SendbyChanges;
    char LogPath[kWqtLogPathSize];
    int TCPPort;
    int OfflineSec;
    int MaxLogFileNum;
};

WqtParams &wqtParams();
// One tick of the worker (the thread sleeps a second between ticks). Exposed for tests.
void wqtTick();
// Resets the worker to its start state (tests).
void wqtStartWorkerState();
int wqtState();
