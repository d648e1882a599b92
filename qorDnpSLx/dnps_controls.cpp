// Controls of the outstation (SELECT, OPERATE, DIRECT OPERATE on CROBs and analog output
// blocks), the pulse trains and select time-outs of AppCheckCommands, and the counter freeze.
#include <cstdio>
#include <cstring>

#include "dnps_app.h"
#include "dnps_points.h"
#include "qorEventBuffer.h"
#include "qortime.h"

namespace dnps {
namespace {

// Control status octets written into the echoed objects.
enum Status : uint8_t {
    kSuccess = 0,
    kTimeout = 1,
    kNoSelect = 2,
    kFormatError = 3,
    kNotSupported = 4,
    kTooManyOps = 8,  // the command ring is full
};

// Select only marks a point, Operate acts only on a live mark, and DirectOperate acts without one.
// All three share walkControls and handleObject.
enum class Mode { Select, Operate, DirectOperate };

// Both pointers reach into buffers used by walkControls: data into the request, status into its
// local echo. The object must not outlive that call.
struct ControlObject {
    int group, variation, qualifier, index;
    const uint8_t *data;   // object data after the index
    uint8_t *status;       // status octet in the echo
};

// Object data bytes by group and variation; 0 for objects the controls do not know.
int objectSize(int group, int variation) {
    struct Entry {
        int group, variation, size;
    };
    // Sizes include the trailing status octet. A 12/1 object is code 1, count 1, on-time 4,
    // off-time 4 and status 1, which makes 11.
    static constexpr Entry kSizes[] = {{12, 1, 11}, {41, 1, 5}, {41, 2, 3}, {41, 3, 5}, {41, 4, 9}};
    for (const Entry &e : kSizes)
        if (e.group == group && e.variation == variation)
            return e.size;
    return 0;
}

// Returns a pointer into the shared command table, so the caller must hold qorMutex for as long as
// it uses the result. The type is part of the key because a binary and an analog command may have
// the same address.
DnpTagStructCmd *findTarget(int type, int address) {
    for (int i = 0; i < _DnpTagIndexCmd; ++i)
        if (_TagObjListCmd[i].type == type && _TagObjListCmd[i].address == address)
            return &_TagObjListCmd[i];
    return nullptr;
}

// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would not fit after << 24.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// With a time-out of 5000 ms, a select at 1000 holds up to 5999 and has expired at 6000. A clock
// set back before the select also invalidates it.
bool selectValid(DnpTagStructCmd &t) {
    return t.selected == 1 && qorgetTime() - t.selectTime < _AppSettings.sboTimeoutMs &&
           qorgetTime() >= t.selectTime;
}

bool dob(int point, int value) { return EventBufferDOB_Insert2List(point, value, qorgetTime()) >= 0; }

// Only arms the train; nothing is output here. pulsesDone = 0 tells the next AppCheckCommands pass
// to begin with an on phase. A new request restarts a train that is still running.
void startPulse(DnpTagStructCmd &t, const uint8_t *d) {
    t.pulseActive = 1;
    t.pulseCount = d[1];
    t.onTime = le32(d + 2);
    t.offTime = le32(d + 6);
    t.pulsesDone = 0;
}

// Carries out a CROB's control code; returns the request result (0, 3 or 4) and the status.
int crobAction(DnpTagStructCmd &t, const uint8_t *d, uint8_t *status, Mode mode) {
    const int code = d[0];
    if (_AppSettings.diagMode == 400) {
        if (mode == Mode::DirectOperate)
            printf("\n TmpControlCode=%x , TmpOffTimer = %ld ,TmpOnTimer = %ld ,TmpCount = %d \n", code,
                   static_cast<long>(le32(d + 6)), static_cast<long>(le32(d + 2)), d[1]);
        else
            printf("\n TmpOffTimer = %ld ,TmpOnTimer = %ld ,TmpCount = %d \n", static_cast<long>(le32(d + 6)),
                   static_cast<long>(le32(d + 2)), d[1]);
    }
    switch (code) {
    case 0x00:
        return 0;
    case 0x01: case 0x02: case 0x21: case 0x22:
        startPulse(t, d);
        return 0;
    case 0x03: case 0x23:
    case 0x04: case 0x24:
        // Masking the high digit lets 0x03 and 0x23 both give 1, while 0x04 and 0x24 give 0.
        if (!dob(t.address, (code & 0x0F) == 0x03 ? 1 : 0)) {
            *status = kTooManyOps;
            return 4;
        }
        return 0;
    case 0x41: case 0x61:  // close: even addresses only
    case 0x81: case 0xA1:  // trip: odd addresses only
        // Both sides must agree: 0x41 on address 4 is accepted, 0x41 on address 5 is refused, and
        // 0x81 is the reverse.
        if ((t.address % 2 == 0) == (code < 0x80)) {
            startPulse(t, d);
            return 0;
        }
        *status = kNotSupported;
        return 4;
    default:
        *status = kFormatError;
        return 3;
    }
}

// One object of a control request: its request result (0 none).
int handleObject(const ControlObject &o, Mode mode, bool *anyFound) {
    if (mode == Mode::DirectOperate) {
        printf("\n Group = %d , Var = %d , q = %x ,DNPAddress= %d\n", o.group, o.variation, o.qualifier, o.index);
    }
    const bool crob = o.group == 12;
    // Integer setpoints (variations 1 and 2) and floating-point ones (3 and 4) are looked up as
    // different point types, so the same index can lead to two different points.
    const int type = crob ? kTypeBinaryCommand : (o.variation <= 2 ? kTypeAnalogCommand : kTypeFloatCommand);
    // Held until return, because AppCheckCommands changes the same select and pulse fields. A
    // std::mutex is not recursive, so nothing called below may lock it again.
    std::lock_guard<std::mutex> lock(qorMutex);
    DnpTagStructCmd *t = findTarget(type, o.index);
    if (!t) {
        *o.status = kNotSupported;
        if (crob)
            return *anyFound ? 0 : 2;
        return 3;
    }
    *anyFound = true;
    if (mode == Mode::Select) {
        t->selected = 1;
        t->selectTime = qorgetTime();
        *o.status = kSuccess;
        return 0;
    }
    if (mode == Mode::Operate) {
        const bool valid = selectValid(*t);
        // An expired mark gives kTimeout only while it is still set. Once AppCheckCommands has
        // cleared it, the same late operate gets kNoSelect.
        if (!valid) {
            *o.status = t->selected ? kTimeout : kNoSelect;
            if (crob)
                t->selected = 0;
            return crob ? 4 : 3;
        }
        // A select is good for one CROB operate; a repeated operate needs a new select.
        if (crob)
            t->selected = 0;
    }
    *o.status = kSuccess;
    if (crob)
        return crobAction(*t, o.data, o.status, mode);
    const uint8_t *d = o.data;
    bool queued = true;
    switch (o.variation) {
    case 1:
        queued = EventBufferAOB_Insert2List(o.index, static_cast<int32_t>(le32(d)), qorgetTime()) >= 0;
        break;
    case 2:
        // The cast to int16_t restores the sign: bytes FE FF become -2, not 65534.
        queued = EventBufferAOB_Insert2List(o.index, static_cast<int16_t>(d[0] | (d[1] << 8)), qorgetTime()) >= 0;
        break;
    case 3: {
        float f;
        // Copied rather than cast because the data may be unaligned. The bytes are used in wire
        // order, which relies on a little-endian host.
        std::memcpy(&f, d, 4);
        if (mode == Mode::DirectOperate)
            printf("\n Found FOB TmpAddress=%d , Value = %f \n", o.index, f);
        queued = EventBufferFOB_Insert2List(o.index, f, qorgetTime()) >= 0;
        break;
    }
    // Only variation 4 gets here, since objectSize returns 0 for other variations and walkControls
    // stops on those.
    default: {
        double v;
        std::memcpy(&v, d, 8);
        queued = EventBufferFOB_Insert2List(o.index, v, qorgetTime()) >= 0;
        break;
    }
    }
    if (!queued) {
        *o.status = kTooManyOps;
        return 3;
    }
    return 0;
}

// Walks the objects of a control request; the echo (request bytes after the function code)
// goes to the response with the status octets of the objects handled. Returns the result.
int walkControls(Mode mode, bool answer) {
    const uint8_t *b = Application_InternalBuffer;
    const int size = _Application_InternalBufferSize;
    uint8_t echo[kRequestBytes];
    const int echoLen = size > 2 ? size - 2 : 0;
    // An echo that does not fit one response could not be sent: the master would time out and
    // repeat the request. Refused whole before anything acts; answered with a null response.
    if (echoLen > kMaxResponseObjects) {
        _IIN2 = kIin2ParameterError;
        Generated_APP_Buffer_Size = 0;
        return 3;
    }
    std::memcpy(echo, b + 2, static_cast<size_t>(echoLen));
    int result = 0;
    bool anyFound = false;
    int p = 2;
    while (p + 3 <= size) {
        const int group = b[p], variation = b[p + 1], q = b[p + 2];
        p += 3;
        int countBytes, indexBytes;
        if (q == 0x17) {
            countBytes = indexBytes = 1;
        } else if (q == 0x28) {
            countBytes = indexBytes = 2;
        } else {
            result = 3;  // a qualifier the controls do not take: the rest cannot be found
            break;
        }
        if (p + countBytes > size) {
            result = 3;
            break;
        }
        // Two-byte counts come low byte first: 2C 01 is 300.
        const int count = countBytes == 1 ? b[p] : (b[p] | (b[p + 1] << 8));
        p += countBytes;
        const int data = objectSize(group, variation);
        // Checked before any object of this header acts, so the loop cannot read past the request.
        // With 12 bytes left and 1 + 11 per CROB, a count of 1 passes and 2 is refused.
        if (count > 0 && (data == 0 || count > (size - p) / (indexBytes + data))) {
            result = 3;  // unknown object or more objects than bytes
            break;
        }
        bool failed = false;
        for (int i = 0; i < count; ++i) {
            const int index = indexBytes == 1 ? b[p] : (b[p] | (b[p + 1] << 8));
            // The status octet is the object's last byte, and the echo starts two bytes into the
            // request. For a single CROB with qualifier 0x17, p is 6, so the status is request
            // byte 17 and echo byte 15.
            const ControlObject o{group, variation, q, index, b + p + indexBytes, echo + (p + indexBytes + data - 1) - 2};
            const int r = handleObject(o, mode, &anyFound);
            if (r != 0) {
                // The remaining objects of this header are still handled after a failure, but
                // later headers are not. Their echoed status octets stay as the master sent them.
                result = r;
                failed = true;
            }
            p += indexBytes + data;
        }
        if (failed)
            break;
    }
    // The distinct non-zero results all become the same IIN2 bit; the detail is in the status
    // octets.
    _IIN2 = result != 0 ? kIin2ParameterError : 0;
    // Without an answer the echo is dropped, though the controls have acted and _IIN2 is set.
    if (answer) {
        Generated_APP_Buffer_Size = 0;
        AppAppend(echo, echoLen);
    }
    return result;
}

void onPhase(DnpTagStructCmd &t, int64_t now) {
    t.onPhaseStart = now;
    dob(t.address, 1);
    t.outputValue = 1.0;
}

}  // namespace

void Handel_FC_Select() {
    const int r = walkControls(Mode::Select, true);
    if (_AppSettings.diagMode == 400)
        printf("QueryObjectTypes4Select  =%d ,_Application_InternalBufferSize =%d", r, _Application_InternalBufferSize);
}

void Handel_FC_Operate() { walkControls(Mode::Operate, true); }

void Handel_FC_DirectOperate(bool answer) {
    const int r = walkControls(Mode::DirectOperate, answer);
    if (answer && r == 0 && _AppSettings.diagMode == 400)
        printf("\n ---> Handel_FC_DirectOperate ");
}

// Each call moves a train on by at most one phase, so the call interval limits the pulse accuracy.
// With count 2, on 100 and off 50, and a call at each moment, the output goes on at 0, off at 100,
// on at 150 and off at 250, and the train ends at 300.
void AppCheckCommands() {
    std::lock_guard<std::mutex> lock(qorMutex);
    const int64_t now = qorgetTime();
    for (int i = 0; i < _DnpTagIndexCmd; ++i) {
        DnpTagStructCmd &t = _TagObjListCmd[i];
        if (t.selected && (now - t.selectTime >= _AppSettings.sboTimeoutMs || now < t.selectTime))
            t.selected = 0;
        if (!t.pulseActive)
            continue;
        // A clock set back restarts the running phase from now.
        if (now < t.onPhaseStart)
            t.onPhaseStart = now;
        if (now < t.offPhaseStart)
            t.offPhaseStart = now;
        // Tested before outputValue, which may still be 1.0 from a train that was replaced midway.
        if (t.pulsesDone == 0) {
            t.pulsesDone = 1;
            onPhase(t, now);
        } else if (t.outputValue == 1.0) {
            if (now - t.onPhaseStart >= t.onTime) {
                t.offPhaseStart = now;
                dob(t.address, 0);
                t.outputValue = 0.0;
            }
        } else if (now - t.offPhaseStart >= t.offTime) {
            ++t.pulsesDone;
            if (t.pulsesDone <= t.pulseCount)
                onPhase(t, now);
            else
                t.pulseActive = 0;
        }
    }
}

void Handel_Freeze(int functionCode) {
    Generated_APP_Buffer_Size = 0;
    const bool ok = QueryObjectTypes();
    if (ReadQueryObjectsListSize == 0) {
        // No entries after a clean parse means the request named no object; after a failed parse
        // the header itself was bad.
        _IIN2 = ok ? kIin2ObjectUnknown : kIin2ParameterError;
        return;
    }
    // Entries read before a bad header are still carried out, and the failure is reported at the
    // end.
    bool failed = !ok;
    const bool clear = functionCode == 9 || functionCode == 10;
    for (int i = 0; i < ReadQueryObjectsListSize; ++i) {
        const QueryObjectEntry &e = ReadQueryObjectsList[i];
        if (e.group != 20)
            continue;
        if (e.qualifier != 0x00 && e.qualifier != 0x01 && e.qualifier != 0x06) {
            failed = true;
            continue;
        }
        std::lock_guard<std::mutex> lock(qorMutex);
        for (int j = 0; j < _DnpTagIndex; ++j) {
            DnpTagStruct &t = _TagObjList[j];
            if (t.type != kTypeCNT)
                continue;
            // The copy must come before the clear, or a freeze-and-clear would store 0.
            t.frozenValue = t.value;
            t.freezeTime = qorgetTime();
            if (clear)
                t.value = 0.0;
        }
    }
    _IIN2 = failed ? kIin2ObjectUnknown : 0;
}

}  // namespace dnps
