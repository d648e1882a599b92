// Readers of the driver sections of logic.cfg: the tags of a driver and, per kind, the blocks or
// devices they belong to. Each reader opens the file afresh and fills a staging table.
#pragma once

#include "drv_types.h"

constexpr int kDrvTagTextSize = 20;   // Type texts (19 characters at most in logic.cfg)
constexpr int kDrvRangeSize = 16;
constexpr int kMmBlockNameSize = 68;  // BlockName of a Modbus master tag
constexpr int kDrvParamTextSize = 32; // device parameter texts of the IEC masters

// Staging capacities of the readers (the configuration tool stays within them).
constexpr int kDrvTagsCapacity = 1024;      // most kinds
constexpr int kOpcuaTagsCapacity = 512;
constexpr int kSqliteTagsCapacity = 500;
constexpr int kLocalioTagsCapacity = 100;   // generic local I/O
constexpr int kMmBlocksCapacity = 64;       // TmpBlocks
constexpr int kIecmDevicesCapacity = 16;    // _iec101m_Devcies
constexpr int kIecmTagsPerDevice = 511;
constexpr int kIecmDeviceParamCount = 24;

// One configured tag. A reader fills the fields its kind has; the others stay 0 or empty.
struct DrvTagConfig {
    char name[kTagNameSize];           // Name
    char type[kDrvTagTextSize];        // Type
    char blockName[kMmBlockNameSize];  // BlockName (Modbus master)
    char range[kDrvRangeSize];         // Range (local I/O)
    int address;                       // Address
    int eventClass;                    // Class
    int log;                           // Log, only for the kinds that keep a tag-value log
    int id;                            // ID (OPC UA node id)
    int typeCode;                      // HVQClient: Type mapped by the reader
    int filter;
    double init;                       // Init, or the value restored from the tag-value log
};

struct MmBlockConfig {
    char name[64];
    char type[8];
    int slaveId;
    char ip[20];
    int startAdd;
    int count;
    int wait;
};

// Device parameter names of the IEC masters, in the order of the device record.
extern const char *const kIecmDeviceParamNames[kIecmDeviceParamCount];

struct IecmDeviceConfig {
    int handle;  // set by the binding
    char params[kIecmDeviceParamCount][kDrvParamTextSize];
    int tagCount;
    int firstTag;  // position of its first tag in the reader's flat tag table
};

// Tag readers: tags holds the kind's capacity; result the number filled.
int qorGetdnpsDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetblvDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetiec8705sDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetmsDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetdnpmDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetwqtDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetnwfDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetopcuaDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGethvqDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetsoaDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetSdkDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetsqliteDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetmmDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
int qorGetlocalioDrvTags(const DrvInstance *drv, DrvTagConfig *tags);

int qorGetmmDrvBlocks(const DrvInstance *drv, MmBlockConfig *blocks);

// IEC master devices: devices holds kIecmDevicesCapacity, tags tagCapacity (all devices' tags in
// device order). Result the number of devices.
int qorGetiec101mDrvTags(const DrvInstance *drv, IecmDeviceConfig *devices, DrvTagConfig *tags, int tagCapacity);

// atoi of the driver's Instance option (0 when absent): the number of its tag-value log.
int qorDrvInstanceNumber(const DrvInstance *drv);
