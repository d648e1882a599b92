// Plug-in functions of the Modbus master: parameters, the block, device and tag tables, and the
// value exchange with the kernel.
#include "qorModbusMAPI.h"

#include "mbframe.h"
#include "mbparams.h"
#include "mbthread.h"
#include "velmora/export.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mm {

Settings gSet;
// Blocks, devices and tags are only appended, and entries below the matching index are in use. A
// position thus stays valid as a handle until resetForTest.
ModbusBlockstruct _BlockList[kMaxBlocks];
int _Blockindex = 0;
ModbusDevice _DeviceList[kMaxDevices];
int _DeviceIndex = 0;
ModbusTag _TagObjList[kMaxTags];
int _TagIndex = 0;
std::mutex qorMutex;
std::atomic<int> gRun{1};

namespace {

velmora::modbus::ProtocolThread gThread;

using velmora::modbus::copyText;
using velmora::modbus::Param;
using velmora::modbus::pickName;

// Function code of each block kind 1..18 (the kind table of the plug-in).
constexpr uint8_t kFunctionOfKind[19] = {0, 1, 2, 3, 4, 15, 16, 4, 4, 4, 4, 16, 16, 16, 16, 3, 3, 3, 3};

bool isBitKind(int code) { return code == 1 || code == 2 || code == 5; }
// These kinds use two registers per tag, which halves their largest Count and doubles both their
// address range and the data in a read answer.
bool isTwoRegisterKind(int code) { return (code >= 7 && code <= 18); }

// Largest Count of a kind: the protocol's quantity limit, halved where a tag takes two registers.
int maxCount(int code) {
    using namespace velmora::modbus;
    if (code == 1 || code == 2)
        return kMaxReadBits;
    if (code == 5)
        return kMaxWriteCoils;
    if (code == 3 || code == 4)
        return kMaxReadRegisters;
    if (code == 6)
        return kMaxWriteRegisters;
    // The division rounds down, so a tag is never split: 123 write registers allow 61 tags.
    return isWriteKind(code) ? kMaxWriteRegisters / 2 : kMaxReadRegisters / 2;
}

// Length of the whole expected answer. A read in RTU form has 5 bytes around its data: address,
// function, byte count and a two-byte CRC. A write is answered with a fixed 8 bytes. Ten registers
// of kind 3 give 5 + 20 = 25.
int answerLength(int code, int count) {
    int rtu = 0;
    if (isBitKind(code) && code != 5)
        rtu = 5 + velmora::modbus::bitBytes(count);
    else if (code == 3 || code == 4)
        rtu = 5 + 2 * count;
    else if (isWriteKind(code))
        rtu = 8;
    else if (isTwoRegisterKind(code))
        rtu = 5 + 4 * count;
    // The system kind expects no answer, so the TCP difference must not be added to its 0.
    if (rtu == 0)
        return 0;
    // TCP drops the two CRC bytes and puts six header bytes in front of the slave address, a net
    // gain of 4: 25 becomes 29.
    return isTcp() ? rtu + 4 : rtu;
}

// Over TCP the address text alone identifies a device, so blocks with different slave numbers at
// one address share it. On a serial line the slave number decides.
int findDevice(int slaveId, const char *ip) {
    for (int d = 0; d < _DeviceIndex; ++d) {
        if (isTcp() ? std::strcmp(_DeviceList[d].ip, ip) == 0 : _DeviceList[d].slave == slaveId)
            return d;
    }
    return -1;
}

void refuseBlock(const char *name, const char *why) {
    std::printf("\n Modbus Master block %s refused: %s", name ? name : "", why);
}

void addWakeUpText(const char *text) {
    copyText(gSet.wakeUpText, sizeof gSet.wakeUpText, text);
    char work[kWakeUpTextLen];
    // strtok_r writes terminators into its input, so it works on a copy and the stored text stays
    // whole.
    copyText(work, sizeof work, gSet.wakeUpText);
    char *save = nullptr;
    int tokens = 0;
    for (char *tok = strtok_r(work, ",", &save); tok; tok = strtok_r(nullptr, ",", &save), ++tokens) {
        if (tokens > 0)
            std::printf("\n TmpToken = %s \n", tok);
        const long v = std::strtol(tok, nullptr, 10);
        // Each number becomes one byte. "2,300,65" yields 2 and 65, while 300 is reported and
        // skipped.
        if (v < 0 || v > 255) {
            std::printf("\n Modbus Master WakeUpString value %s ignored", tok);
            continue;
        }
        if (gSet.wakeUpLen >= kMaxWakeUp) {
            std::printf("\n Modbus Master WakeUpString cut at %d bytes", kMaxWakeUp);
            break;
        }
        gSet.wakeUp[gSet.wakeUpLen++] = static_cast<uint8_t>(v);
    }
    for (int i = 0; i < gSet.wakeUpLen; ++i)
        std::printf("\n Modbus Master WakeUpByte%d=%d \n ", i, gSet.wakeUp[i]);
}

// Texts of the physical layers in the order of their numbers kRS232 .. kRS422.
const char *const kLayerNames[] = {"RS232", "TCP", "RS485", "RS422"};
const char *const kParityNames[] = {"None", "Odd", "Even"};

// One handler per parameter, in the order the library reports them.
const Param Paramaters[] = {
    {"PhysicalLayer",
     [](const char *v) { gSet.physicalLayer = pickName(v, kLayerNames, 4, kRS232, gSet.physicalLayer); }},
    {"COMPort", [](const char *v) { gSet.port = std::atoi(v) - 1; }},
    {"BaudRate", [](const char *v) { gSet.baud = std::atoi(v); }},
    {"DataBit", [](const char *v) { gSet.dataBits = std::atoi(v); }},
    {"StopBit", [](const char *v) { gSet.stopBits = std::atoi(v); }},
    {"Parity", [](const char *v) { gSet.parity = pickName(v, kParityNames, 3, 0, gSet.parity); }},
    {"TCPPort", [](const char *v) { gSet.tcpPort = std::atoi(v); }},
    {"ContPoll", [](const char *v) { gSet.contPoll = std::atoi(v); }},
    {"WakeUpString", [](const char *v) {
         if (*v)
             addWakeUpText(v);
     }},
    {"DiagMode", [](const char *v) { gSet.diagMode = std::atoi(v); }},
    {"WriteByChange", [](const char *v) { gSet.writeByChange = std::atoi(v); }},
    {"COMPortName", [](const char *v) { copyText(gSet.portName, sizeof gSet.portName, v); }, true},
};
// Counted from the table, so a new handler is reported by qorGetNumofParams without a further
// change.
constexpr int kNumParams = sizeof Paramaters / sizeof Paramaters[0];

}  // namespace

// Returns 0 for a kind outside 1..18, including the system kind, which qorAddBlock has to admit
// separately.
int MapModbusType(int code) { return code >= 1 && code <= 18 ? kFunctionOfKind[code] : 0; }

// Must name exactly the kinds that kFunctionOfKind maps to 15 or 16, since the Count limit and the
// answer length depend on it.
bool isWriteKind(int code) { return code == 5 || code == 6 || (code >= 11 && code <= 14); }

// An absent status tag is stored as -1, so such a handle reads as 0.0 here and is ignored by the
// two setters below.
double tagValue(int tag) {
    if (tag < 0 || tag >= _TagIndex)
        return 0.0;
    std::lock_guard<std::mutex> lock(qorMutex);
    return _TagObjList[tag].value;
}

void setTagValue(int tag, double v) {
    if (tag < 0 || tag >= _TagIndex)
        return;
    std::lock_guard<std::mutex> lock(qorMutex);
    _TagObjList[tag].value = v;
}

void addToTag(int tag, double step) {
    if (tag < 0 || tag >= _TagIndex)
        return;
    // One lock covers both the read and the write, so a value set by another thread in between is
    // not lost. 9999 + 1 stays at 10000, and the next step gives 0.
    std::lock_guard<std::mutex> lock(qorMutex);
    double v = _TagObjList[tag].value + step;
    if (v > 10000.0)
        v = 0.0;
    _TagObjList[tag].value = v;
}

// block must be an index returned by qorAddBlock. Only the first tag with a matching name and
// address is set, and a value that no tag asks for is dropped.
void UpdateModbusTag(int block, int address, double value) {
    const ModbusBlockstruct &b = _BlockList[block];
    if (b.firstTag < 0)
        return;
    // The block's tags start at firstTag; no earlier tag carries its name.
    for (int t = b.firstTag; t < _TagIndex; ++t) {
        ModbusTag &tag = _TagObjList[t];
        if (tag.address == address && std::strcmp(tag.block, b.name) == 0) {
            std::lock_guard<std::mutex> lock(qorMutex);
            tag.value = value;
            return;
        }
    }
}

// Takes no lock, so the polling thread must not be running. The zeros are not yet the "absent"
// marks of -1; qorAddBlock sets those when it fills an entry.
void resetForTest() {
    gSet = Settings{};
    std::memset(_BlockList, 0, sizeof _BlockList);
    std::memset(_DeviceList, 0, sizeof _DeviceList);
    std::memset(_TagObjList, 0, sizeof _TagObjList);
    _Blockindex = _DeviceIndex = _TagIndex = 0;
    gRun = 1;
}

}  // namespace mm

using namespace mm;

VELMORA_EXPORT int qorGetNumofParams(void) { return kNumParams; }

VELMORA_EXPORT int qorGetParamName(int index, char *name) {
    return velmora::modbus::paramName(Paramaters, kNumParams, index, name);
}

VELMORA_EXPORT int qorSetParamValueByName(const char *name, const char *value) {
    return velmora::modbus::setParam(Paramaters, kNumParams, name, value);
}

// Returns the block's index, or -1 after printing the reason. PhysicalLayer has to be set before
// the first block, because the device search and the answer length both depend on it here. All
// checks on the arguments come before any table is changed, so a refused block leaves no device
// behind.
VELMORA_EXPORT int qorAddBlock(const char *name, int type, int slaveId, const char *ipText, int startAddress,
                               int count, int waitMs) {
    const char *ip = ipText ? ipText : "";
    if (_Blockindex >= kMaxBlocks) {
        refuseBlock(name, "block table full");
        return -1;
    }
    const int fc = MapModbusType(type);
    if (fc == 0 && type != kSysKind) {
        refuseBlock(name, "unknown block type");
        return -1;
    }
    // The address goes out as one byte: a wider one would poll, and write to, another slave.
    if (slaveId < 0 || slaveId > 255) {
        refuseBlock(name, "slave address outside 0..255");
        return -1;
    }
    if (type != kSysKind) {
        if (count < 1 || count > maxCount(type)) {
            refuseBlock(name, "Count outside the function code's limit");
            return -1;
        }
        const int registers = isTwoRegisterKind(type) ? 2 * count : count;
        // The last register must not pass 65535. Ten tags of kind 7 take 20 registers, so 65516 is
        // the highest start address allowed.
        if (startAddress < 0 || startAddress > 65536 - registers) {
            refuseBlock(name, "address range outside 0..65535");
            return -1;
        }
    }
    char shortIp[kDeviceIpLen];
    // Cut to the length a device stores before searching. A longer text would otherwise never
    // equal the stored one, and each of its blocks would take a new device.
    copyText(shortIp, sizeof shortIp, ip);
    int dev = findDevice(slaveId, shortIp);
    if (dev < 0) {
        if (_DeviceIndex >= kMaxDevices) {
            refuseBlock(name, "device table full");
            return -1;
        }
        dev = _DeviceIndex++;
        ModbusDevice &d = _DeviceList[dev];
        d = ModbusDevice{};
        d.slave = slaveId;
        // 0 is a valid tag handle, and likewise a valid socket descriptor below, so -1 marks both
        // as absent.
        d.onlineTag = d.sendTag = d.recTag = d.pollTag = -1;
        d.sock = -1;
        copyText(d.ip, sizeof d.ip, shortIp);
    }
    const int index = _Blockindex;
    ModbusBlockstruct &b = _BlockList[index];
    std::memset(&b, 0, sizeof b);
    copyText(b.name, sizeof b.name, name);
    b.Type = type;
    b.SlaveID = slaveId;
    b.fc = fc;
    copyText(b.ip, sizeof b.ip, ip);
    b.StartAdd = startAddress;
    b.Count = count;
    b.Wait = waitMs < 0 ? 0 : waitMs;
    b.AnsLen = answerLength(type, count);
    b.firstTag = -1;
    b.device = dev;
    // A write block of all zeros is not sent until its data change.
    b.oldValid = true;
    // qorAddTag looks for status tags only on a marked device, so the system block has to be added
    // before its tags.
    if (type == kSysKind)
        _DeviceList[dev].hasStatus = 1;
    // Counted last, when the entry is complete.
    ++_Blockindex;
    return index;
}

// Returns the handle used by qorReadTag and qorWriteTag, or -1 when the table is full. The tag is
// linked only to blocks that already exist; with no matching block it is still stored, but polling
// results do not reach it.
VELMORA_EXPORT int qorAddTag(const char *blockName, const char *fullName, double initialValue, int address) {
    if (_TagIndex >= kMaxTags)
        return -1;
    const char *bn = blockName ? blockName : "";
    const char *fn = fullName ? fullName : "";
    const int index = _TagIndex;
    ModbusTag &t = _TagObjList[index];
    copyText(t.block, sizeof t.block, bn);
    copyText(t.full, sizeof t.full, fn);
    t.address = address;
    {
        std::lock_guard<std::mutex> lock(qorMutex);
        t.value = initialValue;
    }
    static const char *const statusNames[] = {"online", "SendNum", "RecNum", "Poll"};
    for (int i = 0; i < _Blockindex; ++i) {
        ModbusBlockstruct &b = _BlockList[i];
        // Both names were cut to the same length, so long block names still match. The loop does
        // not stop at a match: each block of that name counts the tag.
        if (std::strcmp(b.name, t.block) != 0)
            continue;
        if (b.firstTag < 0)
            b.firstTag = index;
        ++b.tagCount;
        ModbusDevice &d = _DeviceList[b.device];
        if (!d.hasStatus)
            continue;
        // In the same order as statusNames, since s indexes both.
        int *slots[] = {&d.onlineTag, &d.sendTag, &d.recTag, &d.pollTag};
        for (int s = 0; s < 4; ++s) {
            char want[kTagNameLen * 2];
            // Built from the uncut block name because fullName is uncut too. For block "Sys", the
            // tag "sys.ONLINE" matches as well, as case is ignored.
            std::snprintf(want, sizeof want, "%s.%s", bn, statusNames[s]);
            if (strcasecmp(fn, want) == 0) {
                *slots[s] = index;
                if (s == 3)
                    std::printf("\n pTagName = %s ,%d", fn, index);
            }
        }
    }
    ++_TagIndex;
    return index;
}

VELMORA_EXPORT int qorInit(void) {
    std::printf("\n Modbus Master qorInit Satrted ");
    std::fflush(stdout);
    if (gThread.running())
        return 0;
    // Set before the start because an earlier qorDown leaves it at 0.
    gRun = 1;
    if (gThread.start(ModbusM_Proc, "ModbusMaster") != 0) {
        std::printf("\n Modbus Master thread not started");
        return -1;
    }
    return 0;
}

// The order matters: the flag is cleared, then the thread is joined, and only then are the sockets
// or the port closed, when the thread can no longer be using them.
VELMORA_EXPORT int qorDown(void) {
    gRun = 0;
    gThread.join();
    return closeTransports();
}

// Only a null out is an error. An unknown handle reads as 0.0 with result 0, and qorWriteTag
// likewise returns 0 when it ignores one.
VELMORA_EXPORT int qorReadTag(int handle, double *out) {
    if (!out)
        return -1;
    *out = tagValue(handle);
    return 0;
}

VELMORA_EXPORT int qorWriteTag(int handle, double value) {
    setTagValue(handle, value);
    return 0;
}

VELMORA_EXPORT int qorGetNumOfTag(void) { return _TagIndex; }
VELMORA_EXPORT int qorGetNumOfBlocks(void) { return _Blockindex; }
