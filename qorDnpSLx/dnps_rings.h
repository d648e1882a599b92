// The rings that join the layers of the DNP3 outstation, one definition each (dnps_rings.cpp),
// reached from every unit of the library through these functions.
#pragma once

namespace dnps {

// Capacities: one worker pass moves at most one unit per ring; the sizes leave room for a peer
// that sends faster than the passes drain.
constexpr int kPhy2DLLBytes = 2048;         // bytes; a TCP read takes at most 1024
constexpr int kRingSlots = 1024;
constexpr int kSegmentSlotBytes = 1024;     // DLL2Transport, Transport2DLL: segments of 250 bytes
constexpr int kRequestSlotBytes = 3072;     // Transport2App: request fragments of 3071 bytes
constexpr int kResponseSlotBytes = 3000;    // App2Transport: responses of at most 1900 bytes
constexpr int kFrameSlotBytes = 2048;       // DLL2Phy: link frames of 292 bytes

int Phy2DLL_Insert2List(const void *data, int len);
int Phy2DLL_ReadFromList(void *out, int *outCount);  // out holds kPhy2DLLBytes
int Phy2DLL_HasNewData();
void Phy2DLL_Clear();

int DLL2Transport_ReadFromList(void *out, int *outLen);
int DLL2Transport_HasNewData();

int Transport2App_ReadFromList(void *out, int *outLen);
int Transport2App_HasNewData();

// DiagMode 400 dumps every fragment the application queues.
void App2Transport_SetDiagMode(int diagMode);
int App2Transport_Insert2List(const void *data, int len);
int App2Transport_ReadFromList(void *out, int *outLen);
int App2Transport_HasNewData();

int Transport2DLL_ReadFromList(void *out, int *outLen);
int Transport2DLL_HasNewData();

int DLL2Phy_ReadFromList(void *out, int *outLen);  // no zero byte after the frame
int DLL2Phy_HasNewData();

}  // namespace dnps
