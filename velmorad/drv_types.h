// The kernel's records of configured driver instances.
#pragma once

constexpr int kMaxDrivers = 32;         // DrvList: driver instances of logic.cfg
constexpr int kMaxTagsPerDriver = 2048; // tags registered per instance
constexpr int kDrvNameSize = 192;
constexpr int kDrvTypeSize = 32;
constexpr int kTagNameSize = 128;

struct DrvInstance {
    char name[kDrvNameSize];  // the Drv element's name, also the element name of its section
    char type[kDrvTypeSize];  // the driver kind text
    int slot;                 // position of its loaded library in its kind's module list
    char tagNames[kMaxTagsPerDriver][kTagNameSize];
    int handles[kMaxTagsPerDriver];
    double values[kMaxTagsPerDriver];
    int outputFlags[kMaxTagsPerDriver];
    int TagNum;
    int typeCodes[kMaxTagsPerDriver];
    int addresses[kMaxTagsPerDriver];
    int logFlags[kMaxTagsPerDriver];
    int DeviceNum;
};
