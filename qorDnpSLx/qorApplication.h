// DNP3 outstation role: the application layer as the outstation's worker sees it: the settings
// handed over at start, the step run once per pass while a master is connected, and the command
// timing run every pass.
#pragma once

namespace dnps {

struct AppSettings {
    int frameSize = 2000;        // object bytes per response
    int sboTimeoutMs = 10000;
    int confirmTimeoutMs = 10000;
    int diagMode = 0;
    int aiInUnsolicited = 1;
    int useLocalTime = 1;
    int sendUnsolicitedAtStartup = 0;
    int unsolicitedSendRetries = 0;
    // DI, DI event, AI, AI event, FI, FI event, DPI, DPI event, CNT, CNT event, CNTF, CNTEF
    int variations[12] = {2, 2, 4, 4, 5, 7, 2, 2, 1, 1, 1, 1};
};

void AppSetup(const AppSettings &settings);
// One step: at most one request from Transport2App, responses into App2Transport.
void ApplicationLayer2013();
// Select time-outs and pulse trains; runs at the end of every step and in passes without master.
void AppCheckCommands();
int AppGetState2013();
void AppResetForTest();  // the state at load  // 1 idle, 2 waiting for a solicited confirm, 3 for an unsolicited one

}  // namespace dnps
