// The driver kinds bound by the kernel: their descriptions and step tables, and the named steps
// <kind>_opendll ... <kind>_write_outputs that the I/O manager calls through them.
#pragma once

#include "drv_module.h"

// Gives driver kinds the same eight step signatures by pasting a prefix onto each step name. Where
// a kind differs, as mm and iec104m do, plain declarations are added. The kind records and step
// tables are only declared here and defined elsewhere.
#define VELMORA_DRV_DECLARE_STEPS(p)                                  \
    int p##_opendll(const char *instance, const char *startPath);    \
    int p##_get_param_num(int slot);                                  \
    void p##_get_param_name(int slot, int j, char *name);             \
    void p##_setoption(int slot, const char *name, const char *value); \
    int p##_init_tags(DrvInstance *drv);                              \
    void p##_init_driver(int slot);                                   \
    void p##_read_inputs(DrvInstance *drv);                           \
    void p##_write_outputs(DrvInstance *drv);

// No semicolon follows, since the macro's last declaration ends with one.
VELMORA_DRV_DECLARE_STEPS(ms)
VELMORA_DRV_DECLARE_STEPS(dnpm)
VELMORA_DRV_DECLARE_STEPS(dnps)
VELMORA_DRV_DECLARE_STEPS(iec8705s)
VELMORA_DRV_DECLARE_STEPS(wqt)
VELMORA_DRV_DECLARE_STEPS(mm)
VELMORA_DRV_DECLARE_STEPS(iec101m)
int mm_init_blocks(int slot, DrvInstance *drv);
int iec104m_opendll(const char *instance, const char *startPath);
int iec104m_init_tags(DrvInstance *drv);

// A namespace-level const is private to its file by default; an extern declaration seen before the
// definition makes it visible to other files.
extern const DrvKind kModbusMasterKind, kModbusSlaveKind, kDnp3MasterKind, kDnp3SlaveKind, kIec8705SlaveKind,
    kIec101MasterKind, kIec104MasterKind, kWqtClientKind;
extern const DrvSteps kModbusMasterSteps, kModbusSlaveSteps, kDnp3MasterSteps, kDnp3SlaveSteps,
    kIec8705SlaveSteps, kIecMasterSteps, kWqtClientSteps;
