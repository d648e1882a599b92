// I/O manager: the dispatch of driver type texts to their kinds (each of the three steps
// compares the text its own way), the start-up sequence of each kind, and the per-scan read and
// write steps in DrvList order.
#include "qorIOMng.h"

#include "drv_kinds.h"
#include "qorMngXML.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

// A driver's position here is its identity elsewhere: the three row tables below use the same
// index, and so do the DRV links resolved in qorLinks.cpp. Reordering entries after start-up would
// break both.
DrvInstance DrvList[kMaxDrivers];
int _DrvNum = 0;
// Position in DrvList of the LOCAL_IO driver whose read step ran last or is running. qorReadInputs
// updates it, so with two such drivers it changes twice per scan.
int _LocalIOIndex = 0;

namespace {

// Handed to the open call of each kind, so qor_set_start_path has to run before qorIOInit; until
// then it is an empty string.
char _startPath[PATH_MAX];

enum class Cmp { Exact, AnyCase, None };

// Lines the start-up sequence of a kind adds to the general one.
struct StartLines {
    bool putsName;              // the driver's name first
    // Used as a printf format with one string argument, so the text may hold a single %s and no
    // other conversion.
    const char *afterInstance;  // %s: the Instance option
    const char *beforeOpen;
    const char *afterOpen;      // printed after opening
    // When false, afterOpen is printed as plain text and a % in it has no special meaning; when
    // true it is the format itself and get_param_num is called for its argument.
    bool afterOpenParamCount;   // afterOpen takes the parameter count (%d)
    const char *afterInit;
};

// Declared ahead because StartFn takes a KindRow and KindRow in turn holds a StartFn.
struct KindRow;
using StartFn = void (*)(DrvInstance &drv, const KindRow &row, const char *target);

struct KindRow {
    const char *type;
    // The columns are independent, so one type text can take part in some steps and not in others.
    // "s7connectclient" is started and read, since both ignore case, but gets no write step, which
    // needs the exact "S7ConnectClient".
    Cmp start, read, write;
    const DrvSteps *steps;  // nullptr: the kind is not bound
    StartLines lines;
    StartFn startFn;        // nullptr: the general sequence
};

// The start functions are declared before the table because its rows store their addresses; the
// definitions further down need kNoLines, the row type and the helpers.
void startGeneral(DrvInstance &drv, const KindRow &row, const char *target);
void startIecMaster(DrvInstance &drv, const KindRow &row, const char *target);
void startSdk(DrvInstance &drv, const KindRow &row, const char *target);
void startAcs(DrvInstance &drv, const KindRow &row, const char *target);
void startLocalio(DrvInstance &drv, const KindRow &row, const char *target);

constexpr StartLines kNoLines = {false, nullptr, nullptr, nullptr, false, nullptr};

// The dispatch table: type text, how start-up, read and write steps compare it, and the kind.
const KindRow kKinds[] = {
    {"S7ConnectClient", Cmp::AnyCase, Cmp::AnyCase, Cmp::Exact, &kS7Steps, kNoLines, nullptr},
    {"ModbusMaster", Cmp::Exact, Cmp::Exact, Cmp::Exact, &kModbusMasterSteps,
     {false, nullptr, "\n Modbus Master is opening Lib ", nullptr, false, "\n Modbus Master Driver is Initialized . "},
     nullptr},
    {"ADAM4000", Cmp::Exact, Cmp::AnyCase, Cmp::AnyCase, &kAdam4kSteps, kNoLines, nullptr},
    {"ModbusSlave", Cmp::Exact, Cmp::Exact, Cmp::Exact, &kModbusSlaveSteps, kNoLines, nullptr},
    {"DNP3Slave", Cmp::Exact, Cmp::Exact, Cmp::Exact, &kDnp3SlaveSteps, {true, nullptr, nullptr, nullptr, false, nullptr},
     nullptr},
    {"DNP3Master", Cmp::Exact, Cmp::Exact, Cmp::Exact, &kDnp3MasterSteps,
     {true, "\n DNPM Driver Instance is %s \n", nullptr, "\n DNP3M Driver Num of Params = %d\n", true, nullptr},
     nullptr},
    {"BLVSlave", Cmp::Exact, Cmp::Exact, Cmp::Exact, &kBlvSlaveSteps,
     {true, nullptr, nullptr, "\n BLV Driver Num of Params = %d", true, nullptr}, nullptr},
    {"IEC8705Slave", Cmp::Exact, Cmp::Exact, Cmp::Exact, &kIec8705SlaveSteps,
     {true, nullptr, nullptr, nullptr, false, nullptr}, nullptr},
    {"IEC8705Master", Cmp::Exact, Cmp::Exact, Cmp::Exact, &kIecMasterSteps, kNoLines, startIecMaster},
    {"qorSDK", Cmp::AnyCase, Cmp::Exact, Cmp::Exact, &kSdkSteps, kNoLines, startSdk},
    {"qorSOA", Cmp::AnyCase, Cmp::Exact, Cmp::Exact, &kSoaSteps, kNoLines, nullptr},
    {"WQTClient", Cmp::AnyCase, Cmp::Exact, Cmp::Exact, &kWqtClientSteps,
     {false, nullptr, nullptr, "\n WQT Driver Start to Pass Parameter to Driver ", false, nullptr}, nullptr},
    {"ZevNWF", Cmp::AnyCase, Cmp::Exact, Cmp::Exact, &kNwfSteps,
     {false, nullptr, nullptr, "\n NWF Driver Start to Pass Parameter to Driver ", false, nullptr}, nullptr},
    {"HVQClient", Cmp::AnyCase, Cmp::AnyCase, Cmp::Exact, &kHvqSteps, kNoLines, nullptr},
    {"OPCUaServer", Cmp::AnyCase, Cmp::AnyCase, Cmp::Exact, &kOpcuaSteps, kNoLines, nullptr},
    {"qorACS", Cmp::AnyCase, Cmp::AnyCase, Cmp::None, &kAcsSteps, kNoLines, startAcs},
    {"SQLite", Cmp::AnyCase, Cmp::AnyCase, Cmp::Exact, &kSqliteSteps, kNoLines, nullptr},
    {"LOCAL_IO", Cmp::AnyCase, Cmp::Exact, Cmp::Exact, &kLocalioSteps, kNoLines, startLocalio},
};
// Taken from the array itself, so a new row in kKinds is searched without changing a count.
constexpr int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

// The row each driver of DrvList takes in each step; -1: no step.
int g_startRow[kMaxDrivers];
int g_readRow[kMaxDrivers];
int g_writeRow[kMaxDrivers];

// Cmp::None leaves the switch and yields false for any text, which is how qorACS is kept out of
// the write step.
bool matches(Cmp how, const char *want, const char *type) {
    switch (how) {
    case Cmp::Exact:
        return std::strcmp(want, type) == 0;
    case Cmp::AnyCase:
        return strcasecmp(want, type) == 0;
    case Cmp::None:
        break;
    }
    return false;
}

// The column argument is a pointer to member, so the same search serves start, read and write. A
// row without steps is passed over, so callers may use steps of a found row without a null test.
// The type texts differ even when case is ignored, so row order does not affect the result.
int findRow(const char *type, Cmp KindRow::*column) {
    for (int r = 0; r < kKindCount; ++r)
        if (kKinds[r].steps && matches(kKinds[r].*column, kKinds[r].type, type))
            return r;
    return -1;
}

// Passes each parameter the library reports and the driver's options carry; the others keep the
// library's defaults. paramLine, when given, is printed before each lookup (index, name).
void passParameters(DrvInstance &drv, const DrvSteps &s, const char *paramLine) {
    // The library's list drives the loop, not the options: if it reports three names and the
    // section carries two of them, setoption is called twice. The slot must already be open.
    const int count = s.get_param_num(drv.slot);
    for (int j = 0; j < count; ++j) {
        char name[kDrvParamNameSize] = "";
        s.get_param_name(drv.slot, j, name);
        if (paramLine)
            std::printf(paramLine, j, name);
        // Cleared on each pass so that no text from the previous parameter is left in the buffer.
        char value[kOptionTextSize] = "";
        if (qorGetDrvOptions(&drv, name, value) == 0)
            s.setoption(drv.slot, name, value);
    }
}

// The order matters: opening yields the slot that the later calls need, parameters are set before
// the tags are registered, and the driver is initialised last.
void startGeneral(DrvInstance &drv, const KindRow &row, const char *) {
    const DrvSteps &s = *row.steps;
    const StartLines &l = row.lines;
    if (l.putsName)
        std::puts(drv.name);
    // Starts empty, so a driver without an Instance option is opened with "" rather than with
    // indeterminate bytes.
    char instance[kOptionTextSize] = "";
    qorGetDrvOptions(&drv, "Instance", instance);
    if (l.afterInstance)
        std::printf(l.afterInstance, instance);
    if (l.beforeOpen)
        std::printf("%s", l.beforeOpen);
    drv.slot = s.opendll(instance, _startPath);
    // A negative slot means the library did not open. Only this driver's sequence ends; qorIOInit
    // goes on with the next one.
    if (drv.slot < 0)
        return;
    if (l.afterOpen) {
        if (l.afterOpenParamCount)
            std::printf(l.afterOpen, s.get_param_num(drv.slot));
        else
            std::printf("%s", l.afterOpen);
    }
    passParameters(drv, s, nullptr);
    s.init_tags(&drv);
    s.init_driver(drv.slot);
    if (l.afterInit)
        std::printf("%s", l.afterInit);
}

// IEC8705Master: the 101 library for a serial link ("RS232", exact), else the 104 library.
void startIecMaster(DrvInstance &drv, const KindRow &row, const char *) {
    const DrvSteps &s = *row.steps;
    std::puts(drv.name);
    char instance[kOptionTextSize] = "";
    char layer[kOptionTextSize] = "";
    qorGetDrvOptions(&drv, "Instance", instance);
    qorGetDrvOptions(&drv, "PhysicalLayer", layer);
    // Anything but the exact text, including "rs232" or a missing option, selects the 104 library.
    // The flag is kept because init_tags must belong to the same library that was opened; the
    // remaining calls go through the steps shared by both.
    const bool serial = std::strcmp(layer, "RS232") == 0;
    drv.slot = serial ? iec101m_opendll(instance, _startPath) : iec104m_opendll(instance, _startPath);
    if (drv.slot < 0)
        return;
    passParameters(drv, s, "\n iec101m TmpParamIndex = %d ,%s \n");
    if (serial)
        iec101m_init_tags(&drv);
    else
        iec104m_init_tags(&drv);
    s.init_driver(drv.slot);
}

// qorSDK: the library named by its options, and every option passed in document order.
void startSdk(DrvInstance &drv, const KindRow &row, const char *) {
    char instance[kOptionTextSize] = "";
    char dirName[kOptionTextSize] = "";
    char libName[kOptionTextSize] = "";
    qorGetDrvOptions(&drv, "Instance", instance);
    qorGetDrvOptions(&drv, "DriverDirName", dirName);
    qorGetDrvOptions(&drv, "DriverLibName", libName);
    // Both library names come from the options, so they have to be read before opening, unlike the
    // options passed on in the loop below.
    drv.slot = sdk_opendll(instance, _startPath, dirName, libName);
    if (drv.slot < 0)
        return;
    // Here the driver's section sets the count, not the library, so sdk_setoption also receives
    // names such as Instance and DriverDirName if the section lists them.
    const int count = qor_get_Driver_param_num(&drv, _startPath);
    for (int i = 0; i < count; ++i) {
        char name[kOptionTextSize] = "";
        char value[kOptionTextSize] = "";
        qor_get_Driver_param_name(&drv, i, name, value);
        sdk_setoption(drv.slot, name, value, 0, _startPath);
    }
    row.steps->init_tags(&drv);
    row.steps->init_driver(drv.slot);
}

// qorACS: the library file named by RFIDType.
void startAcs(DrvInstance &drv, const KindRow &row, const char *) {
    char instance[kOptionTextSize] = "";
    char rfidType[kOptionTextSize] = "";
    qorGetDrvOptions(&drv, "Instance", instance);
    qorGetDrvOptions(&drv, "RFIDType", rfidType);
    drv.slot = acs_opendll(instance, _startPath, rfidType);
    if (drv.slot < 0)
        return;
    passParameters(drv, *row.steps, nullptr);
    row.steps->init_tags(&drv);
    row.steps->init_driver(drv.slot);
}

// Local-I/O tag set-up by TargetH (exact, first match); the last row takes any other target.
struct LocalioSetup {
    // Null marks the closing row, which ends the search and so must stay last.
    const char *target;
    const char *before;  // %s: the driver's name
    int (*initTags)(DrvInstance *drv);
    const char *after;  // %d: the slot
};

const LocalioSetup kLocalioSetups[] = {
    {"APAX-5522LX", "\n localio_init_tagsAPAX =%s", localio_init_tagsAPAX, "\n localio_init_tagsAPAX =%d"},
    {"APAX-5522LXR", "\n localio_init_tagsAPAX =%s", localio_init_tagsAPAX, "\n localio_init_tagsAPAX =%d"},
    {"ZEV-GVT6000", "\n localio_init_tags ZEV-GVT6000 =%s", localio_init_tagsGVT6000,
     "\n localio_init_tags ZEV-GVT6000 =%d"},
    {"ZEV-PRW8000", "\n localio_init_tags ZEV-PRW8000 =%s", localio_init_tagsPRW8000,
     "\n localio_init_tags ZEV-PRW8000 =%d"},
    {"VNX", "\n localio_init_tags TRQVN7 =%s", localio_init_tagsTRQVN7, "\n localio_init_tags TRQVN7 =%d"},
    {"ZEV-T7000-RTU", "\n localio_init_tags ZEV-RTU7000-RTU =%s \n ", localio_init_tagsZEV_RTU7000_RTU,
     "\n localio_init_tags ZEV-RTU7000-RTU =%d"},
    {nullptr, nullptr, localio_init_tags, nullptr},
};

// The null test comes before strcmp, so the closing row is never compared and the loop stops there
// at the latest. "VNX" finds its own row, while "vnx" or an empty target falls through to the
// general localio_init_tags.
const LocalioSetup &localioSetup(const char *target) {
    const LocalioSetup *s = kLocalioSetups;
    while (s->target && std::strcmp(s->target, target) != 0)
        ++s;
    return *s;
}

// APAX-5522LXR: the parameters the section carries are passed a second time.
void passParametersAgain(DrvInstance &drv, const DrvSteps &s) {
    const int count = s.get_param_num(drv.slot);
    for (int j = 0; j < count; ++j) {
        char name[kDrvParamNameSize] = "";
        s.get_param_name(drv.slot, j, name);
        char value[kOptionTextSize] = "";
        if (qorGetDrvOptions(&drv, name, value) == 0) {
            s.setoption(drv.slot, name, value);
            std::printf("\n Param (%s)=%s", name, value);
        }
    }
}

// LOCAL_IO: always instance "1" and the target's library; the tag set-up follows the target.
void startLocalio(DrvInstance &drv, const KindRow &row, const char *target) {
    const DrvSteps &s = *row.steps;
    std::printf("\n Driver Name =%s ,pTargetH=%s", drv.name, target);
    // The Instance option is not consulted for this kind. The target text selects the library here
    // and the tag set-up further down, so both must get the same string.
    drv.slot = localio_opendll("1", _startPath, target);
    if (drv.slot < 0)
        return;
    std::printf("\n Start Passing Params for Local IO");
    passParameters(drv, s, nullptr);
    std::printf("\n *******************pTargetH = %s", target);
    const LocalioSetup &setup = localioSetup(target);
    // This has to follow the first pass and precede initTags, so the repeated values are in place
    // before tags are registered.
    if (std::strcmp(target, "APAX-5522LXR") == 0)
        passParametersAgain(drv, s);
    if (std::strcmp(target, "ZEV-T7000-RTU") == 0 || !setup.target)
        std::printf("\n ----> pTargetH= %s \n ", target);
    // The closing row has neither text, so both prints are guarded; printf must not get a null
    // format.
    if (setup.before)
        std::printf(setup.before, drv.name);
    setup.initTags(&drv);
    if (setup.after)
        std::printf(setup.after, drv.slot);
    s.init_driver(drv.slot);
}

}  // namespace

// A null path becomes empty, and a path longer than the buffer is cut to fit with its terminator.
void qor_set_start_path(const char *path) { std::snprintf(_startPath, sizeof _startPath, "%s", path ? path : ""); }

// Meant to run once, before the first scan. Drivers are started one after another in list order,
// and a failed or unknown one does not change the result: 0 only says that the list was read and
// is not empty.
int qorIOInit(const char *, const char *target) {
    for (int i = 0; i < kMaxDrivers; ++i) {
        DrvList[i].slot = -1;
        // Cleared for the full capacity before the list is read, so after an early return with 1
        // the scan steps find no row and do nothing.
        g_startRow[i] = g_readRow[i] = g_writeRow[i] = -1;
    }
    if (qorGetDrvList(DrvList, &_DrvNum) != 0 || _DrvNum == 0)
        return 1;
    std::printf("\n Find Drivers= %d \n", _DrvNum);
    for (int i = 0; i < _DrvNum; ++i) {
        DrvInstance &drv = DrvList[i];
        // All three rows are looked up once here, so the scan steps need no text search. Read and
        // write rows are set even when the start row is -1.
        g_startRow[i] = findRow(drv.type, &KindRow::start);
        g_readRow[i] = findRow(drv.type, &KindRow::read);
        g_writeRow[i] = findRow(drv.type, &KindRow::write);
        if (g_startRow[i] < 0)
            continue;
        const KindRow &row = kKinds[g_startRow[i]];
        (row.startFn ? row.startFn : startGeneral)(drv, row, target ? target : "");
    }
    return 0;
}

void qorReadInputs() {
    for (int i = 0; i < _DrvNum; ++i) {
        if (g_readRow[i] < 0)
            continue;
        const KindRow &row = kKinds[g_readRow[i]];
        // The index is stored before read_inputs is called, so it already names this driver while
        // its inputs are being read.
        if (std::strcmp(row.type, "LOCAL_IO") == 0)
            _LocalIOIndex = i;
        row.steps->read_inputs(&DrvList[i]);
    }
}

// Selection rests on the write row alone; drivers without one, such as qorACS, are skipped while
// the others keep their list order.
void qorWriteOutputs() {
    for (int i = 0; i < _DrvNum; ++i)
        if (g_writeRow[i] >= 0)
            kKinds[g_writeRow[i]].steps->write_outputs(&DrvList[i]);
}
