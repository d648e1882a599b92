// The driver plug-in interface: the exported functions of the driver libraries as the kernel
// binds them by name. Kernel bindings, libraries and tests all use these declarations, so a
// call never goes through a prototype that does not match. Texts are NUL-terminated, values are
// doubles, everything else is int.
#pragma once

extern "C" {

// The common functions (names bound by every kind that has them).
using qorGetNumofParams_fn = int (*)(void);
using qorGetParamName_fn = int (*)(int index, char *name);
using qorSetParamValueByName_fn = int (*)(const char *name, const char *value);
using qorInit_fn = int (*)(void);
using qorDown_fn = int (*)(void);
using qorGetNumOfTag_fn = int (*)(void);
// Tag access by handle (most kinds).
using qorReadTag_fn = int (*)(int handle, double *value);
using qorWriteTag_fn = int (*)(int handle, double value);
// Kinds whose write takes a third argument (DNP3Slave, IEC8705Slave and BLVSlave pass 1,
// WQTClient and ZevNWF pass 0).
using qorWriteTag3_fn = int (*)(int handle, double value, int flag);

// ModbusMaster.
using mm_qorAddBlock_fn = int (*)(const char *name, int blockCode, int slaveId, const char *ip, int startAddress,
                                  int count, int wait);
using mm_qorAddTag_fn = int (*)(const char *blockName, const char *fullName, double init, int address);
using mm_qorGetNumOfBlocks_fn = int (*)(void);

// ModbusSlave: tags are read and written by type code and Modbus address.
using ms_qorAddTag_fn = int (*)(const char *name, int typeCode, double init, int address);
using ms_qorReadTag_fn = int (*)(int typeCode, int address, double *value);
using ms_qorWriteTag_fn = int (*)(int typeCode, int address, double value);

// DNP3Master.
using dnpm_qorAddTag_fn = int (*)(const char *name, int typeCode, int address, double init);
using dnpm_qorChangeRTUMode_fn = int (*)(int mode);

// DNP3Slave.
using dnps_qorAddTag_fn = int (*)(int typeCode, int address, int eventClass, double init);

// IEC8705Slave.
using iecs_qorAddTag_fn = int (*)(int typeCode, int address, double init, int eventClass);

// IEC8705Master (101 and 104 libraries).
using iecm_qorAddDevice_fn = int (*)(const char *rtuAddress);
using iecm_qorAddTag_fn = int (*)(int device, int typeCode, int address, double init);  // qorAddTag, qorAddTag2
using iecm_qorSetDeviceParamValueByName_fn = int (*)(int device, const char *name, const char *value);
using iecm_qorGetNumofDeviceParams_fn = int (*)(void);
using iecm_qorGetDeviceParamName_fn = int (*)(int index, char *name);
using iecm_qorChangeRedMode_fn = int (*)(int mode);

// WQTClient.
using wqt_qorAddTag_fn = int (*)(const char *typeText, int address, double init);
// State bytes 1 and 2 of the report (WQNSetRTUState1, WQNSetRTUState2); the kernel binds neither.
using wqt_WQNSetRTUState_fn = void (*)(int state);

// S7ConnectClient.
using s7_qorAddBlock_fn = int (*)(int dbNum, int start, int channels, int blockCode);
using s7_qorAddTag_fn = int (*)(int block, int address, double init);

// ADAM4000.
using adam4k_qorAddDevice_fn = int (*)(int deviceCode, int address, int wait);
using adam4k_qorAddTag_fn = int (*)(int device, int channel, double init);

// qorACS.
using acs_qorAddTag_fn = int (*)(int address, int unused, double init);
using acs_qorSetDeviceParam_fn = int (*)(const char *name, const char *value);
using acs_qorGetDeviceNumofParams_fn = int (*)(void);
using acs_qorGetDeviceParamName_fn = int (*)(int index, char *name);

// qorSDK.
using sdk_qorAddTag_fn = int (*)(const char *name, double init, int address);

// qorSOA.
using soa_qorAddTag_fn = int (*)(const char *name, const char *typeText, double init);

// HVQClient.
using hvq_qorAddTag_fn = int (*)(int typeCode, int address, double init);

// ZevNWF registers like WQTClient (wqt_qorAddTag_fn); BLVSlave like DNP3Slave (dnps_qorAddTag_fn).

// OPCUaServer.
using opcua_qorAddTag_fn = int (*)(const char *name, int nodeId, int typeCode, double init);

// SQLite.
using sqlite_qorAddTag_fn = int (*)(const char *name);

// LOCAL_IO: slot tags (slot handle, address, range, filter, safe value) and generic tags (type
// code, address, range, 0, initial value) share one form.
using localio_qorAddTag_fn = int (*)(int slotOrType, int address, const char *range, int filter, double value);
using localio_qorAddSlot_fn = int (*)(int position, int moduleCode, int scan);
using localio_qorGetRedStatus_fn = int (*)(void);
using localio_qorAddSlotPRW8000ChatterFilter_fn = int (*)(int slot, int enable, int baseTime, int freezeTime,
                                                          int count);
using localio_qorAddSlotParams_fn = int (*)(int slot, int slotIndex, int ohLimit, int ohHysteresis);

}  // extern "C"
