// Plug-in functions of the Modbus slave: parameters, the four data areas and the status table,
// and the kernel's reads and writes by type code and Modbus address.
#include "qorModbusSAPI.h"

#include "mbframe.h"
#include "mbparams.h"
#include "mbthread.h"
#include "velmora/export.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ms {

// Holds the shared state of the slave and the plug-in calls that set it up and reach it.
// Parameters set by name go through a handler table into gSet, and qorInit picks the serial or TCP
// thread from gSet.physicalLayer, so they have to be set before it. Tag calls look up the type
// code with cellOf, then read or write one cell or two under gTableMutex, the lock the request
// handlers also take. qorDown stops the thread before its transports are closed.
Settings gSet;
ModbusSlaveEntry _ModbusDItable[kTableSize];
ModbusSlaveEntry _ModbusDOtable[kTableSize];
ModbusSlaveEntry _ModbusAItable[kTableSize];
ModbusSlaveEntry _ModbusAOtable[kTableSize];
std::atomic<int> _ModbusSYStable[kSysTableSize];
std::mutex gTableMutex;
std::atomic<int> gRun{1};

namespace {

using namespace velmora::modbus;

ProtocolThread gThread;
// Counts qorAddTag calls, not stored tags: a call whose type or address does not fit still uses up
// a position.
int gTagCount = 0;

// Value takes one cell as it is. Float, Signed and Unsigned are 32-bit patterns split over two
// neighbouring cells. Sys lives in _ModbusSYStable, not in a data area.
enum class Form { Value, Float, Signed, Unsigned, Sys };

// One row per type code 1..17: the table, and how a value is kept in it.
struct TypeInfo {
    // Null for row 0 and for Sys, so callers must handle Sys before they index the table.
    ModbusSlaveEntry *table;
    Form form;
    WordOrder order;
};
// Indexed directly by type code, so row order matters and row 0 is only a filler. Several types
// share one table: a type 3 tag at 10 and a type 5 tag at 10 use the same cell.
const TypeInfo kTypes[18] = {
    {nullptr, Form::Value, WordOrder::LowFirst},
    {_ModbusDItable, Form::Value, WordOrder::LowFirst},      // 1 di
    {_ModbusDOtable, Form::Value, WordOrder::LowFirst},      // 2 do
    {_ModbusAItable, Form::Value, WordOrder::LowFirst},      // 3 ai
    {_ModbusAOtable, Form::Value, WordOrder::LowFirst},      // 4 ao
    {_ModbusAItable, Form::Float, WordOrder::LowFirst},      // 5 fi
    {_ModbusAOtable, Form::Float, WordOrder::LowFirst},      // 6 fo
    {_ModbusAItable, Form::Signed, WordOrder::LowFirst},     // 7 inti
    {_ModbusAOtable, Form::Signed, WordOrder::LowFirst},     // 8 into
    {_ModbusAItable, Form::Unsigned, WordOrder::LowFirst},   // 9 uinti
    {_ModbusAOtable, Form::Unsigned, WordOrder::LowFirst},   // 10 uinto
    {_ModbusAItable, Form::Float, WordOrder::HighFirst},     // 11 sfi
    {_ModbusAOtable, Form::Float, WordOrder::HighFirst},     // 12 sfo
    {_ModbusAItable, Form::Signed, WordOrder::HighFirst},    // 13 sinti
    {_ModbusAOtable, Form::Signed, WordOrder::HighFirst},    // 14 sinto
    {_ModbusAItable, Form::Unsigned, WordOrder::HighFirst},  // 15 suinti
    {_ModbusAOtable, Form::Unsigned, WordOrder::HighFirst},  // 16 suinto
    {nullptr, Form::Sys, WordOrder::LowFirst},               // 17 sys
};

// The type's row when type and address fit its table (both cells for the 32-bit kinds).
const TypeInfo *cellOf(int type, int address) {
    if (type < 1 || type > 17 || address < 0)
        return nullptr;
    const TypeInfo *t = &kTypes[type];
    if (t->form == Form::Sys)
        return address < kSysTableSize ? t : nullptr;
    // A 32-bit kind also needs address + 1. With 10000 cells, type 3 may use 9999, but type 5
    // stops at 9998.
    const int cells = t->form == Form::Value ? 1 : 2;
    return address <= kTableSize - cells ? t : nullptr;
}

uint32_t patternOf(Form form, double v) {
    if (form == Form::Float)
        return floatPattern(v);
    // Unsigned is what remains here, because storeLocked deals with Value first and its callers
    // turn Sys away.
    return form == Form::Signed ? int32Pattern(v) : uint32Pattern(v);
}

// Stores value at address of type t; the caller holds gTableMutex.
void storeLocked(const TypeInfo *t, int address, double value) {
    if (t->form == Form::Value) {
        t->table[address].value = value;
        return;
    }
    uint16_t w[2];
    // 100000 is 0x186A0, so its halves are 1 and 34464; the row's order decides which of them goes
    // into the first cell.
    splitWords(patternOf(t->form, value), t->order, w);
    t->table[address].value = w[0];
    t->table[address + 1].value = w[1];
}

// One handler per parameter, in the order the library reports them.
const Param Paramaters[] = {
    {"PhysicalLayer",
     [](const char *v) {
         // Names stand in the order of the PhysicalLayer enum, because qorInit compares the stored
         // number with kRS232 to kTCP.
         static const char *const n[] = {"RS232", "RS485", "RS422", "TCP"};
         gSet.physicalLayer = pickName(v, n, 4, 1, kRS232);
     }},
    {"Protocol", [](const char *v) { gSet.protocol = strcasecmp(v, "ASCII") == 0 ? 2 : 1; }},
    {"COMPort", [](const char *v) { gSet.port = std::atoi(v) - 1; }},
    {"BaudRate", [](const char *v) { gSet.baud = std::atoi(v); }},
    {"DataBit", [](const char *v) { gSet.dataBits = std::atoi(v); }},
    {"StopBit", [](const char *v) { gSet.stopBits = std::atoi(v); }},
    {"Parity",
     [](const char *v) {
         static const char *const n[] = {"none", "odd", "even"};
         gSet.parity = pickName(v, n, 3, 0, 0);
     }},
    {"FlowControl",
     [](const char *v) {
         static const char *const n[] = {"NO_FLOW_CONTROL", "HW_FLOW_CONTROL", "SW_FLOW_CONTROL"};
         gSet.flowControl = pickName(v, n, 3, 0, 0);
     }},
    {"TCPPort", [](const char *v) { gSet.tcpPort = std::atoi(v); }},
    {"SlaveAddress", [](const char *v) { gSet.slaveAddress = std::atoi(v); }},
    {"ShiftAddress", [](const char *) {}},
    {"PhysicalLayerScanTime", [](const char *v) { gSet.scanTime = std::atoi(v); }},
    {"TimeOut", [](const char *v) { gSet.timeOut = std::atoi(v); }},
    {"DiagMode", [](const char *v) { gSet.diagMode = std::atoi(v); }},
    {"COMPortName", [](const char *v) { copyText(gSet.portName, sizeof gSet.portName, v); }},
};
constexpr int kNumParams = sizeof Paramaters / sizeof Paramaters[0];

}  // namespace

void resetForTest() {
    gSet = Settings{};
    std::lock_guard<std::mutex> lock(gTableMutex);
    // Zero bytes give an empty name, type 0 and value 0.0, which works because ModbusSlaveEntry is
    // plain data.
    for (ModbusSlaveEntry *t : {_ModbusDItable, _ModbusDOtable, _ModbusAItable, _ModbusAOtable})
        std::memset(t, 0, sizeof(ModbusSlaveEntry) * kTableSize);
    for (auto &s : _ModbusSYStable)
        s = 0;
    gTagCount = 0;
    gRun = 1;
}

}  // namespace ms

using namespace ms;

VELMORA_EXPORT int qorGetNumofParams(void) { return kNumParams; }

VELMORA_EXPORT int qorGetParamName(int index, char *name) {
    return paramName(Paramaters, kNumParams, index, name);
}

VELMORA_EXPORT int qorSetParamValueByName(const char *name, const char *value) {
    // Null becomes an empty string, since printf with %s needs a real string and the handlers pass
    // the value on to atoi and strcasecmp.
    const char *n = name ? name : "";
    const char *v = value ? value : "";
    std::printf("\n Modbus Slave Param %s = %s\n", n, v);
    return setParam(Paramaters, kNumParams, n, v);
}

VELMORA_EXPORT int qorAddTag(const char *name, int type, double initialValue, int address) {
    // Taken before the check, so the result is 0, 1, 2 and so on in call order, whatever becomes
    // of the tag.
    const int position = gTagCount++;
    const TypeInfo *t = cellOf(type, address);
    // Sys tags get a position but no initial value; their cells are set by the protocol thread.
    if (!t || t->form == Form::Sys)
        return position;
    std::lock_guard<std::mutex> lock(gTableMutex);
    // Name and type go on the first cell only; the second cell of a 32-bit tag receives just its
    // half of the value.
    copyText(t->table[address].name, kTagNameLen, name);
    t->table[address].type = type;
    storeLocked(t, address, initialValue);
    return position;
}

VELMORA_EXPORT int qorWriteTag(int type, int address, double value) {
    const TypeInfo *t = cellOf(type, address);
    // Status cells are read-only from here, so a write to type 17 fails like a bad address.
    if (!t || t->form == Form::Sys)
        return -1;
    std::lock_guard<std::mutex> lock(gTableMutex);
    storeLocked(t, address, value);
    return 0;
}

VELMORA_EXPORT int qorReadTag(int type, int address, double *out) {
    const TypeInfo *t = cellOf(type, address);
    if (!t || !out)
        return -1;
    // These cells are atomic integers, so this path needs no lock.
    if (t->form == Form::Sys) {
        *out = _ModbusSYStable[address];
        return 0;
    }
    // Held over both cells: a master's FC16 write fills its registers under the same lock, so the
    // two halves come from the same write.
    std::lock_guard<std::mutex> lock(gTableMutex);
    if (t->form == Form::Value) {
        *out = t->table[address].value;
        return 0;
    }
    // A master's write is stored as a signed word, so 34464 arrives as -31072, while storeLocked
    // keeps 34464. registerOf brings each cell back to a 16-bit word before joining.
    const uint32_t p = joinWords(registerOf(t->table[address].value), registerOf(t->table[address + 1].value), t->order);
    if (t->form == Form::Float)
        *out = floatFromPattern(p);
    else if (t->form == Form::Signed)
        *out = int32FromPattern(p);
    else
        *out = p;
    return 0;
}

VELMORA_EXPORT int qorInit(void) {
    // A second call while the thread runs changes nothing and reports success.
    if (gThread.running())
        return 0;
    void *(*proc)(void *) = nullptr;
    if (gSet.physicalLayer >= kRS232 && gSet.physicalLayer <= kRS422)
        proc = ModbusS_ProcSerial;
    else if (gSet.physicalLayer == kTCP)
        proc = ModbusS_ProcTCP;
    // A physical layer outside 1 to 4 starts no thread, yet the call still returns 0.
    if (!proc)
        return 0;
    // Must come before the start: qorDown leaves the flag at 0, and a new thread would leave its
    // loop at once.
    gRun = 1;
    if (gThread.start(proc, "ModbusSlave") != 0) {
        std::printf("\n Modbus Slave thread not started");
        return -1;
    }
    return 0;
}

VELMORA_EXPORT int qorDown(void) {
    // The order matters. The flag ends the thread's loop, the join waits for its current pass, and
    // only then are the descriptors closed, so none is closed while the thread still uses it.
    gRun = 0;
    gThread.join();
    closeTransports();
    return 0;
}

VELMORA_EXPORT int qorGetNumOfTag(void) { return gTagCount; }

// Setters the kernel does not bind: each stores its argument and returns what it stored.
VELMORA_EXPORT int qorSetComPort(int v) { return gSet.port = v - 1; }
VELMORA_EXPORT int qorSetParity(int v) { return gSet.parity = v; }
VELMORA_EXPORT int qorSetDatabits(int v) { return gSet.dataBits = v; }
VELMORA_EXPORT int qorSetStopbit(int v) { return gSet.stopBits = v; }
VELMORA_EXPORT int qorSetFlowControl(int v) { return gSet.flowControl = v; }
VELMORA_EXPORT int qorSetBaudRate(int v) { return gSet.baud = v; }
VELMORA_EXPORT int qorSetComMode(int v) { return gSet.comMode = v; }
// Takes the enum number, 1 to 4, and not a name; qorInit reads it at the next start.
VELMORA_EXPORT int qorSetPhysicalLayer(int v) { return gSet.physicalLayer = v; }
VELMORA_EXPORT int qorSetTCPPort(int v) { return gSet.tcpPort = v; }
VELMORA_EXPORT int qorSetProtocl(int v) { return gSet.protocol = v; }
VELMORA_EXPORT int qorSetScanTimeforPhysicalLayer(int v) { return gSet.scanTime = v; }
