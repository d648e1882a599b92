// DNP3 data link layer of one library (its role fixed at build time, dnp3_role.h): finds frames
// in the received bytes, checks CRCs and addresses, answers link requests through the secondary
// machine, passes user data up one segment per frame and frames outgoing segments. The master
// build adds the primary machine that resets and watches the outstation's link.
#pragma once

#include <cstdint>

#include "dnp3_role.h"

void SetSourceAdd(uint16_t address);  // own link address
void SetDesAdd(uint16_t address);     // peer link address; restarts the keep-alive timer
void DLLInit(int diagMode);           // 200 dumps received chunks

// Appends a chunk of received bytes. Returns 0, or -1 when it did not fit the queue.
int DLL_InsertData(const uint8_t *bytes, int len);
// Parses every waiting chunk; frames are handled as they complete.
int DLL_RecRunFSM();
// Frames one segment of 1 to 250 bytes as unconfirmed user data into DLL2Phy. Returns -1
// when the segment is out of range or the ring refused the frame.
int DataLinkService(const uint8_t *segment, int len);
// A 10-byte frame without user data into DLL2Phy.
int Send2PhysicalLayer(uint16_t dest, uint8_t control, uint16_t src);
// Checks and strips the block CRCs of a received body and passes the segment up.
int Send2TransmitLayer(const uint8_t *body, int len, uint16_t src);

void DLL_ResetKeep_Alive_Time();
int DLL_GetKeep_Alive_Timer();
// Drops a half-received frame and every byte not yet parsed (the connection was closed).
void DLL_ResetReceive();

#if defined(VELMORA_DNP3_MASTER)
void SetDLLLinkStatusPeriod(int seconds);
void SetDLLPeerName(const char *name);  // the outstation's name in messages
int DLL_RunPrimFSM();
int IsDLLInitilized();
int DLLRequestDisconnectConnection();
void DLLResetDisconnectConnection();
int DLL_qorgetTimeSec();
#endif

namespace dnp3 {

// Link states, for tests and the library's diagnostics.
struct LinkStateView {
    int secondaryState;  // 1 not reset, 0 reset
    int expectedFcb;
    int primaryState;    // master: 0 start, 2 reset sent, 1 idle, 7 link status requested
    int receiveState;    // 0 seek 0x05, 1 seek 0x64, 2 header, 4 data
};
LinkStateView LinkState();
// Back to the state at load (tests and fuzzing only).
void LinkResetForTest();

}  // namespace dnp3
