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

}  // extern "C"
