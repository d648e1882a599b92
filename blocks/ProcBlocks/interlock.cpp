// ChkTripClose4: lets one command at a time through to four devices with two commands each.
// Instances chained through out0 -> in0 accept one command along the whole chain.
#include <array>

#include "statetables.h"

using namespace velmora::blocks;

namespace {

constexpr int kDevices = 4;
constexpr int kCommandInputs = 2 * kDevices;  // in1 .. in8

enum : int32_t { kIdle = 0, kFirstActive = 1, kSecondActive = 2 };

using Pins = std::array<int32_t, kCommandInputs + 1>;  // index 0 the chain input, m the command

// The single request present while idle: in m exactly 1 and every other input 0; or 0.
int acceptedRequest(const Pins &v) {
    for (int m = 1; m <= kCommandInputs; ++m) {
        if (v[m] != 1)
            continue;
        bool alone = true;
        for (int i = 0; i <= kCommandInputs; ++i)
            alone = alone && (i == m || v[i] == 0);
        if (alone)
            return m;
    }
    return 0;
}

// The command input of the active command: 2k - 1 for a first command, 2k for a second.
int activeInput(const ChkTripClose4State &s) {
    const int k = s.state == kFirstActive ? s.firstDevice : s.secondDevice;
    if (k < 1 || k > kDevices)
        return 0;
    return s.state == kFirstActive ? 2 * k - 1 : 2 * k;
}

void store(ChkTripClose4State &s, const Pins &outs) {
    s.out0 = outs[0];
    for (int k = 0; k < kDevices; ++k) {
        s.outFirst[k] = outs[2 * k + 1];
        s.outSecond[k] = outs[2 * k + 2];
    }
}

}  // namespace

VELMORA_BLOCK(ChkTripClose4) {
    Pins v{};
    for (int i = 0; i <= kCommandInputs; ++i)
        v[i] = toInt(input(in, i));
    Pins outs{};
    bool created;
    ChkTripClose4State *s = stateEntry(ChkTripClose4StateTable, ChkTripClose4StateCount, in, created);
    if (!s) {
        outs[0] = v[0];  // no entry: pass no command, keep the chain going
    } else if (s->state == kFirstActive || s->state == kSecondActive) {
        const int m = activeInput(*s);
        if (m == 0 || v[m] == 0) {
            s->state = kIdle;
            s->firstDevice = 0;
            s->secondDevice = 0;
        } else {
            outs[0] = s->state;
            outs[m] = v[m];
        }
    } else {
        const int m = acceptedRequest(v);
        if (m == 0) {
            outs[0] = v[0];
        } else if (m % 2 == 1) {
            s->state = kFirstActive;
            s->firstDevice = (m + 1) / 2;
            outs[0] = 1;
            outs[m] = 1;
        } else {
            s->state = kSecondActive;
            s->secondDevice = m / 2;
            outs[0] = 2;
            outs[m] = 1;
        }
    }
    for (int j = 0; j <= kCommandInputs; ++j)
        output(out, j, outs[j]);
    if (s)
        store(*s, outs);
}
