// The ring inserts through which the shared DNP3 link and transport layers hand data on. Each
// library that links the layers defines them over its own rings (with its own capacities);
// they return the ring's result, -1 when the ring refused the entry.
#pragma once

namespace dnp3 {

int DLL2Transport_Insert2List(const void *segment, int len);  // one transport segment
int DLL2Phy_Insert2List(const void *frame, int len);          // one link frame
int Transport2App_Insert2List(const void *fragment, int len); // one application fragment
int Transport2DLL_Insert2List(const void *segment, int len);  // one transport segment

}  // namespace dnp3

// Defines the four inserts above over the rings of the same names in the global namespace, as
// the rings.h macros generate them in the library that expands this (its own rings).
#define VELMORA_DNP3_LAYER_INSERTS()                                                                  \
    namespace dnp3 {                                                                                  \
    int DLL2Transport_Insert2List(const void *segment, int len) {                                     \
        return ::DLL2Transport_Insert2List(segment, len);                                             \
    }                                                                                                 \
    int DLL2Phy_Insert2List(const void *frame, int len) { return ::DLL2Phy_Insert2List(frame, len); } \
    int Transport2App_Insert2List(const void *fragment, int len) {                                    \
        return ::Transport2App_Insert2List(fragment, len);                                            \
    }                                                                                                 \
    int Transport2DLL_Insert2List(const void *segment, int len) {                                     \
        return ::Transport2DLL_Insert2List(segment, len);                                             \
    }                                                                                                 \
    }
