// A stand-in logic monitor for tests: the ten monitor functions, steered by files in the
// library's own directory and logging every call that changes state to calls.log there.
//   connected   present: the engineering tool counts as connected
//   command     its number is the pending master command; lmpResetMasterCmd removes it
//   locks       lines "<block index> <input> <value>": that input is locked to the value
#include "fake_files.h"
#include "velmora/export.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int g_count = 0;
int g_inSize[4096];
int g_outSize[4096];

}  // namespace

VELMORA_EXPORT int lmpInit(int port) {
    logLine("lmpInit " + std::to_string(port));
    return 0;
}

VELMORA_EXPORT int lmpIsItConnected() {
    std::ifstream f(dirFile("connected"));
    return f.good() ? 1 : 0;
}

VELMORA_EXPORT int lmpAddFB(const char *id, int in, int out) {
    const int idx = g_count < 4096 ? g_count++ : 4095;
    g_inSize[idx] = in;
    g_outSize[idx] = out;
    logLine("lmpAddFB " + std::string(id) + " " + std::to_string(in) + " " + std::to_string(out) + " -> " +
            std::to_string(idx));
    return idx;
}

VELMORA_EXPORT void lmpUpdateFB(int idx, const double *in, const double *out) {
    std::ostringstream s;
    s << "lmpUpdateFB " << idx << " in";
    for (int i = 0; i < g_inSize[idx]; ++i)
        s << " " << in[i];
    s << " out";
    for (int i = 0; i < g_outSize[idx]; ++i)
        s << " " << out[i];
    logLine(s.str());
}

VELMORA_EXPORT void lmpGetLocks(int idx, int *locks, double *values) {
    for (int i = 0; i < g_inSize[idx] && i < 32; ++i) {
        locks[i] = 0;
        values[i] = 0.0;
    }
    std::ifstream f(dirFile("locks"));
    int b, input;
    double v;
    while (f >> b >> input >> v)
        if (b == idx && input >= 0 && input < g_inSize[idx] && input < 32) {
            locks[input] = 1;
            values[input] = v;
        }
}

VELMORA_EXPORT int lmpGetMasterCmd() {
    std::ifstream f(dirFile("command"));
    int cmd = 0;
    if (f >> cmd)
        logLine("lmpGetMasterCmd -> " + std::to_string(cmd));
    return cmd;
}

VELMORA_EXPORT void lmpSetStartupPath(const char *path) { logLine(std::string("lmpSetStartupPath ") + path); }

VELMORA_EXPORT void lmpUpdateLogicScanTime(int ms) {
    if (ms < 0)
        logLine("lmpUpdateLogicScanTime negative " + std::to_string(ms));
    else
        logLine("lmpUpdateLogicScanTime");
}

VELMORA_EXPORT void lmpResetMasterCmd() {
    std::remove(dirFile("command").c_str());
    logLine("lmpResetMasterCmd");
}

VELMORA_EXPORT void lmpReinit() {
    g_count = 0;
    logLine("lmpReinit");
}
