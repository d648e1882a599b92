// DNP3 transport function of one library (role fixed at build time, dnp3_role.h): joins received
// segments into application fragments for Transport2App and cuts outgoing fragments into
// segments of at most 249 data bytes for Transport2DLL.
#pragma once

#include <cstdint>

#include "dnp3_role.h"

void TransportSetDiagMode(int diagMode);  // outstation: 300 dumps every received segment

// Takes one received segment (header included, at most 250 bytes).
int Transport_InsertData(const uint8_t *segment, int len);
// Joins the segment taken last.
int Transport_RunFSM();
// Queues one fragment of 1 to kSendSlotBytes - 1 bytes. Returns 0, or -1 when it does not fit
// or every send slot is taken.
int Transport_InsertDataSend(const uint8_t *fragment, int len);
// 1 when Transport_InsertDataSend has a free slot.
int Transport_CanInsertSend();
// One step of the send machine: at most one segment into Transport2DLL.
int Transport_RunSendFSM();

#if defined(VELMORA_DNP3_MASTER)
// 1 (and the receive side back to idle) after more than 10 s without receive activity.
int chceckTransportTimeout();
// Both machines back to idle, the half fragment dropped (connection lost or reset).
void TrasportReset();
// Only the receive side back to idle; what is being sent goes on.
void TransportResetReceive();
int IsTransportReady();
#endif

namespace dnp3 {

struct TransportStateView {
    int receiveState;  // 0 idle, 1 collecting
    int fragmentLength;
    int oldSeq;
    int frameSeq;
    int sendState;     // 0 idle, 1 fragment taken, 2 sending segments
};
TransportStateView TransportState();
void TransportResetForTest();

}  // namespace dnp3
