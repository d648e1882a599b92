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
    int filter;                        // Filter (local-I/O slot tags)
    int channel;                       // Channel (ADAM-4000)
    double init;                       // Init, or the value restored from the tag-value log; SafeValue of slot tags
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

constexpr int kS7BlocksCapacity = 64;   // _s7_Blocks
constexpr int kS7TagsPerBlock = 63;
constexpr int kAdam4kDevicesCapacity = 10;  // _adam4k_Devices
constexpr int kAdam4kTagsPerDevice = 19;
constexpr int kAcsTagsCapacity = 16;  // over all devices
constexpr int kLocalioTagsPerSlot = 128;
constexpr int kLocalioSlotsCapacity = 33;  // the largest slot family

// A block (S7) or device (ADAM-4000) with its own tags in the reader's flat tag table.
struct DrvGroupConfig {
    int handle;  // set by the binding
    char name[32];
    char type[16];
    int dbNum, start, channels;  // S7: DBNum, Start, Channels
    int address, wait;           // ADAM-4000: Address, Wait
    int tagCount;
    int firstTag;
};

int qorGets7DrvTags(const DrvInstance *drv, DrvGroupConfig *blocks, DrvTagConfig *tags, int tagCapacity);
int qorGetadam4kDrvTags(const DrvInstance *drv, DrvGroupConfig *devices, DrvTagConfig *tags, int tagCapacity);
int qorGetacsDrvTags(const DrvInstance *drv, DrvTagConfig *tags);
// The text of the i-th attribute of the last Device element (value holds 32); empty when none.
void qorGetacsDrvDeviceParamValue(const DrvInstance *drv, int i, char *value);

// A local-I/O slot family as its reader sees it.
struct LocalioFamilyReader {
    const char *driverType;    // Type the driver element must carry
    const char *positionAttr;  // S, Base or ID
    int slotCapacity;
    bool readsScan;            // APAX-5000 slots have no Scan (1 is passed)
    bool initForSafeValue;     // T7000: Init instead of SafeValue, no Range and Filter
    const char *typeLine;      // printed with the driver element's Type
    const char *slotLine;      // printed per slot with position and module type
};

struct LocalioSlotConfig {
    char type[16];
    int position;
    int scan;
    int chatterEnable, chatterBaseTime, chatterFreezeTime, chatterNum;  // PRW8000
    int slotIndex, ohLimit, ohHystersis;                                // TRQVN7
    int tagCount;
    int firstTag;
};

// Reads the slots of a family (slots holds f.slotCapacity); 0 when the driver element's Type is
// not the family's.
int qorGetlocalioDrvSlots(const DrvInstance *drv, const LocalioFamilyReader &f, LocalioSlotConfig *slots,
                          DrvTagConfig *tags, int tagCapacity);

// atoi of the driver's Instance option (0 when absent): the number of its tag-value log.
int qorDrvInstanceNumber(const DrvInstance *drv);
