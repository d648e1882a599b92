// The driver kinds bound by the kernel: their descriptions and step tables, and the named steps
// <kind>_opendll ... <kind>_write_outputs that the I/O manager calls through them.
#pragma once

#include "drv_module.h"

#define VELMORA_DRV_DECLARE_STEPS(p)                                  \
    int p##_opendll(const char *instance, const char *startPath);    \
    int p##_get_param_num(int slot);                                  \
    void p##_get_param_name(int slot, int j, char *name);             \
    void p##_setoption(int slot, const char *name, const char *value); \
    int p##_init_tags(DrvInstance *drv);                              \
    void p##_init_driver(int slot);                                   \
    void p##_read_inputs(DrvInstance *drv);                           \
    void p##_write_outputs(DrvInstance *drv);

VELMORA_DRV_DECLARE_STEPS(ms)
VELMORA_DRV_DECLARE_STEPS(dnpm)
VELMORA_DRV_DECLARE_STEPS(dnps)
VELMORA_DRV_DECLARE_STEPS(iec8705s)
VELMORA_DRV_DECLARE_STEPS(wqt)
VELMORA_DRV_DECLARE_STEPS(mm)
VELMORA_DRV_DECLARE_STEPS(iec101m)
VELMORA_DRV_DECLARE_STEPS(blv)
VELMORA_DRV_DECLARE_STEPS(nwf)
VELMORA_DRV_DECLARE_STEPS(hvq)
VELMORA_DRV_DECLARE_STEPS(soa)
VELMORA_DRV_DECLARE_STEPS(sqlite)
VELMORA_DRV_DECLARE_STEPS(opcua)
VELMORA_DRV_DECLARE_STEPS(s7)
VELMORA_DRV_DECLARE_STEPS(adam4k)
int mm_init_blocks(int slot, DrvInstance *drv);
// Tags of the outstation kinds (DNP3Slave, BLVSlave): per tag qorAddTag(type code, Address,
// Class, initial value) with the kind's code table; the log period starts at registration.
struct DrvTagConfig;
struct TypeMap;
using DrvTagReader = int (*)(const DrvInstance *drv, DrvTagConfig *tags);
int drv_init_outstation_tags(const DrvKind &k, DrvInstance *drv, DrvTagReader reader, const TypeMap &types);
// Tags of the kinds that register by Type text (WQTClient, ZevNWF): qorAddTag(Type text, Address,
// initial value), logged tags written back with qorWriteTag(handle, value, 0); label names the
// kind in the printed lines. Their read step saves the log when due.
int drv_init_text_tags(const DrvKind &k, DrvInstance *drv, DrvTagReader reader, const TypeMap &written,
                       const char *label);
void drv_read_text_tags(const DrvKind &k, DrvInstance *drv);
// Kinds whose library file comes from settings.
int acs_opendll(const char *instance, const char *startPath, const char *rfidType);
int acs_get_param_num(int slot);
void acs_get_param_name(int slot, int j, char *name);
void acs_setoption(int slot, const char *name, const char *value);
int acs_init_tags(DrvInstance *drv);
void acs_init_driver(int slot);
void acs_read_inputs(DrvInstance *drv);
int sdk_opendll(const char *instance, const char *startPath, const char *dirName, const char *libName);
void sdk_setoption(int slot, const char *name, const char *value, int unused, const char *startPath);
int sdk_init_tags(DrvInstance *drv);
void sdk_init_driver(int slot);
void sdk_read_inputs(DrvInstance *drv);
void sdk_write_outputs(DrvInstance *drv);
int localio_opendll(const char *instance, const char *startPath, const char *target);
int localio_get_param_num(int slot);
void localio_get_param_name(int slot, int j, char *name);
void localio_setoption(int slot, const char *name, const char *value);
int localio_init_tags(DrvInstance *drv);  // generic tag list
int localio_init_tagsAPAX(DrvInstance *drv);
int localio_init_tagsGVT6000(DrvInstance *drv);
int localio_init_tagsPRW8000(DrvInstance *drv);
int localio_init_tagsTRQVN7(DrvInstance *drv);
int localio_init_tagsZEV_RTU7000_RTU(DrvInstance *drv);
void localio_init_driver(int slot);
void localio_read_inputs(DrvInstance *drv);
void localio_write_outputs(DrvInstance *drv);
int iec104m_opendll(const char *instance, const char *startPath);
int iec104m_init_tags(DrvInstance *drv);

extern const DrvKind kModbusMasterKind, kModbusSlaveKind, kDnp3MasterKind, kDnp3SlaveKind, kIec8705SlaveKind,
    kIec101MasterKind, kIec104MasterKind, kWqtClientKind, kBlvSlaveKind, kNwfKind, kHvqKind, kSoaKind, kSqliteKind,
    kOpcuaKind, kS7Kind, kAdam4kKind, kAcsKind, kSdkKind, kLocalioKind;
extern const DrvSteps kModbusMasterSteps, kModbusSlaveSteps, kDnp3MasterSteps, kDnp3SlaveSteps,
    kIec8705SlaveSteps, kIecMasterSteps, kWqtClientSteps, kBlvSlaveSteps, kNwfSteps, kHvqSteps, kSoaSteps,
    kSqliteSteps, kOpcuaSteps, kS7Steps, kAdam4kSteps, kAcsSteps, kSdkSteps, kLocalioSteps;
