// Constants in which the DNP3 master and outstation builds of the link and transport layers
// differ. Each role's static library is compiled with VELMORA_DNP3_OUTSTATION or
// VELMORA_DNP3_MASTER, and every library linking it sees the same definition.
#pragma once

#include <cstdint>

namespace dnp3 {

#if defined(VELMORA_DNP3_OUTSTATION)
constexpr bool kOutstation = true;
#elif defined(VELMORA_DNP3_MASTER)
constexpr bool kOutstation = false;
#else
#error "define VELMORA_DNP3_OUTSTATION or VELMORA_DNP3_MASTER"
#endif

// Link layer.
constexpr int kChunkSlots = kOutstation ? 1024 : 256;  // queue of received chunks
constexpr int kChunkSlotBytes = 400;                   // a longer chunk takes several slots
constexpr int kLinkByteBuffer = kOutstation ? 10000 : 5000;  // received bytes not yet parsed
constexpr int kLinkDataBuffer = 512;                         // body of the frame being received
constexpr uint8_t kUserDataControl = kOutstation ? 0x44 : 0xC4;  // PRM, UNCONFIRMED_USER_DATA
constexpr uint8_t kPrimaryAckControl = 0x80;     // master's ACK to the outstation
constexpr uint8_t kSecondaryAckControl = 0x00;   // ACK of the secondary machine
constexpr uint8_t kLinkStatusControl = 0x0B;     // LINK_STATUS of the secondary machine

// Transport layer.
constexpr int kSegmentBuffer = kOutstation ? 3000 : 350;
constexpr int kFragmentBuffer = kOutstation ? 3072 : 4096;  // one byte kept for the zero byte
constexpr int kSendSlots = 16;
constexpr int kSendSlotBytes = kOutstation ? 2048 : 4096;
constexpr int kSegmentData = 249;                 // data bytes behind the transport header
constexpr int kSegmentMax = kSegmentData + 1;
constexpr bool kReceiveTimeout = !kOutstation;    // the master abandons a half fragment
constexpr int kReceiveTimeoutSeconds = 10;
// The outstation abandons a fragment on a sequence number beyond the next one.
constexpr bool kStrictSequence = kOutstation;

}  // namespace dnp3
