// The master builds of the DNP3 link and transport layers: captured outstation traffic, the
// primary machine on a test clock, the frame table of the primary states, the lenient sequence
// rule and the receive time-out.
#include <gtest/gtest.h>

#include "dnp3_frame.h"
#include "dnp3_testutil.h"
#include "layer_harness.h"
#include "qorDataLink.h"
#include "qorTime.h"
#include "qorTransport.h"

using dnp3test::Bytes;
using dnp3test::hex;

namespace {

// Drives the master's link and transport layers through the harness and checks what they hand to
// the neighbouring rings. Frames go in through harness::receive, time moves only when a test
// changes harness::clockSeconds, and DLL_RunPrimFSM lets the primary machine act on it. The
// primary states seen here are 0 at the start, 2 with the reset sent, 1 when idle and 7 with the
// link status asked. The clock carries on from test to test, so the tests work with time
// differences and not with fixed times.
constexpr uint16_t kOwn = 3;
constexpr uint16_t kOutstation = 4;

// The defaults describe an incoming frame, from the outstation to this master; tests override the
// addresses to make foreign or broadcast frames.
Bytes frame(uint8_t ctrl, const Bytes &data = {}, uint16_t dest = kOwn, uint16_t src = kOutstation) {
    return dnp3test::linkFrame(ctrl, dest, src, data);
}

// A header-only frame in the other direction, for comparison with what the master puts into toPhy.
Bytes sent(uint8_t ctrl) { return frame(ctrl, {}, kOutstation, kOwn); }

// A transport header with FIR, FIN and sequence 0, then application control, function 0x81
// (response) and two IIN bytes.
const Bytes kResponse = hex("C0 C0 81 00 00");

class Dnp3MasterLayers : public ::testing::Test {
protected:
    void SetUp() override {
        harness::resetLayers();
        SetSourceAdd(kOwn);
        SetDesAdd(kOutstation);
        SetDLLLinkStatusPeriod(60);
        DLLResetDisconnectConnection();
    }
    // Brings the primary machine to idle: reset sent and acknowledged.
    void resetLink() {
        // From state 0 this run sends the reset and moves to state 2. The ACK that follows is
        // accepted only as the answer to it, so the order matters.
        DLL_RunPrimFSM();
        harness::receive(frame(0x00));
        ASSERT_EQ(IsDLLInitilized(), 1);
        harness::clear();
    }
};

}  // namespace

TEST_F(Dnp3MasterLayers, CapturedOutstationTrafficReachesTheApplication) {
    harness::pumpTransport = true;
    for (const std::string &file : dnp3test::captureFiles()) {
        harness::resetLayers();
        // The captures use master 1 and outstation 10, so the fixture's addresses are replaced for
        // each file; otherwise the link would drop the frames as foreign.
        SetSourceAdd(1);
        SetDesAdd(10);
        std::vector<Bytes> expectApp;
        for (const auto &f : dnp3test::loadCapture(file)) {
            if (f.fromMaster)
                continue;
            dnp3::LinkHeader h{};
            uint8_t data[dnp3::kMaxUserData + 1];
            int n = 0;
            ASSERT_EQ(dnp3::DecodeFrame(f.bytes.data(), static_cast<int>(f.bytes.size()), &h, data, &n), 0);
            // Every outstation fragment in the captures is one segment with FIR and FIN.
            if ((h.ctrl & dnp3::kFuncMask) == 4) {
                ASSERT_EQ(data[0] & 0xC0, 0xC0) << file;
                // data[0] is the transport header, so the application's part runs from data + 1 to
                // data + n.
                expectApp.emplace_back(data + 1, data + n);
            }
            harness::receive(f.bytes);
        }
        EXPECT_EQ(harness::toApp, expectApp) << file;
        EXPECT_TRUE(harness::toPhy.empty()) << file;  // nothing to answer in primary state 0
    }
}

TEST_F(Dnp3MasterLayers, PrimaryMachineResetsAndWatchesTheLink) {
    DLL_RunPrimFSM();
    ASSERT_EQ(harness::toPhy.size(), 1u);
    // 0xC0 is the direction bit 0x80 plus the primary bit 0x40 with function 0, reset link.
    EXPECT_EQ(harness::toPhy[0], sent(0xC0));
    EXPECT_EQ(dnp3::LinkState().primaryState, 2);
    // No answer: the reset goes out again after 30 s, not before.
    harness::clockSeconds += 29;
    DLL_RunPrimFSM();
    EXPECT_EQ(harness::toPhy.size(), 1u);
    // 29 + 1 makes exactly 30 s, and the repeat already goes out at 30.
    harness::clockSeconds += 1;
    DLL_RunPrimFSM();
    EXPECT_EQ(harness::toPhy.size(), 2u);
    harness::receive(frame(0x00));
    EXPECT_EQ(IsDLLInitilized(), 1);
    EXPECT_EQ(dnp3::LinkState().primaryState, 1);

    // 61 s of silence: REQUEST_LINK_STATUS; a further 61 s: disconnect request.
    harness::clear();
    // Exactly 60 s after the ACK, the configured period, is still quiet. The request goes out only
    // once the period is exceeded, at 61.
    harness::clockSeconds += 60;
    DLL_RunPrimFSM();
    EXPECT_TRUE(harness::toPhy.empty());
    harness::clockSeconds += 1;
    DLL_RunPrimFSM();
    ASSERT_EQ(harness::toPhy.size(), 1u);
    // 0xC9 is function 9, request link status, with the direction and primary bits set.
    EXPECT_EQ(harness::toPhy[0], sent(0xC9));
    EXPECT_EQ(dnp3::LinkState().primaryState, 7);
    harness::clockSeconds += 61;
    // The disconnect request is also announced on stdout, so the output is captured around this
    // run.
    testing::internal::CaptureStdout();
    DLL_RunPrimFSM();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(DLLRequestDisconnectConnection(), 1);
    EXPECT_EQ(IsDLLInitilized(), 0);
    EXPECT_EQ(dnp3::LinkState().primaryState, 0);
    EXPECT_NE(out.find("_DLLRequestedDisconnection = 1"), std::string::npos);
    // The request stays readable until it is reset here; reading it above did not clear it.
    DLLResetDisconnectConnection();
    EXPECT_EQ(DLLRequestDisconnectConnection(), 0);
}

TEST_F(Dnp3MasterLayers, LinkStatusAnswerAndClockSteps) {
    resetLink();
    harness::clockSeconds += 61;
    DLL_RunPrimFSM();
    ASSERT_EQ(dnp3::LinkState().primaryState, 7);
    harness::clockSeconds += 5;
    // 0x0B is the link status answer. It returns the machine from state 7 to idle and sets the
    // keep-alive timer to the present second.
    harness::receive(frame(0x0B));
    EXPECT_EQ(dnp3::LinkState().primaryState, 1);
    EXPECT_EQ(DLL_GetKeep_Alive_Timer(), harness::clockSeconds);
    // The clock set back by an hour: the keep-alive restarts from now instead of stalling.
    harness::clockSeconds -= 3600;
    harness::clear();
    DLL_RunPrimFSM();
    EXPECT_TRUE(harness::toPhy.empty());
    // These 61 s count from the previous run of the machine. The timer's old value would still lie
    // 3600 - 61 = 3539 s ahead, and no request would be due.
    harness::clockSeconds += 61;
    DLL_RunPrimFSM();
    EXPECT_EQ(harness::toPhy.size(), 1u);
    // Received bytes count as life.
    SetUp();
    resetLink();
    harness::clockSeconds += 50;
    // A lone 0x00 is no frame, yet it restarts the timer. At 50 + 20 = 70 s after the reset only
    // 20 s of silence have passed, so no request is sent.
    harness::receive(Bytes{0x00});
    harness::clockSeconds += 20;
    DLL_RunPrimFSM();
    EXPECT_TRUE(harness::toPhy.empty());
}

TEST_F(Dnp3MasterLayers, FramesByPrimaryState) {
    // In the control bytes 0x40 marks a primary frame and the low four bits are the function: 0x44
    // is unconfirmed data, 0x73 confirmed data with FCB and FCV, 0x00 an ACK and 0x0B a link
    // status. Only confirmed data and a link reset call for an answer, the ACK 0x80 with the
    // master's direction bit. LEN counts 5 header bytes plus the user data, so the two bytes "81
    // 07" give LEN 7.
    struct Step {
        const char *what;
        int primaryBefore;  // 0, 2 (reset sent), 1 (idle) or 7 (status asked)
        Bytes in;
        int passedUp;
        std::vector<Bytes> answers;
        int primaryAfter;
    } steps[] = {
        {"unsolicited data before the reset", 0, frame(0x44, kResponse), 1, {}, 0},
        {"user data while the reset is unacknowledged", 2, frame(0x44, kResponse), 0, {}, 0},
        {"the reset's ACK", 2, frame(0x00), 0, {}, 1},
        {"unconfirmed data", 1, frame(0x44, kResponse), 1, {}, 1},
        {"confirmed data", 1, frame(0x73, kResponse), 1, {sent(0x80)}, 1},
        {"the outstation resets the master's link", 1, frame(0x40), 0, {sent(0x80)}, 1},
        {"user data while the link status is asked", 7, frame(0x44, kResponse), 1, {}, 7},
        {"link status", 7, frame(0x0B), 0, {}, 1},
        {"a frame with a master's direction bit", 1, frame(0xC4, kResponse), 0, {}, 1},
        {"a frame from another outstation", 1, frame(0x44, kResponse, kOwn, 5), 0, {}, 1},
        {"a frame for another master", 1, frame(0x44, kResponse, 9), 0, {}, 1},
        {"broadcast", 1, frame(0x44, kResponse, 0xFFFF), 1, {}, 1},
        {"the last segment of 1 byte (LEN 7)", 1, frame(0x44, hex("81 07")), 1, {}, 1},
    };
    for (const Step &s : steps) {
        // Each row starts from a fresh link, so rows can be added or moved without affecting the
        // others.
        SetUp();
        // The states are reached the way the link reaches them: one run gives 2, the ACK gives 1,
        // and 61 s of silence with another run gives 7.
        if (s.primaryBefore != 0) {
            DLL_RunPrimFSM();  // reset sent
            if (s.primaryBefore != 2)
                harness::receive(frame(0x00));
            if (s.primaryBefore == 7) {
                harness::clockSeconds += 61;
                DLL_RunPrimFSM();
            }
        }
        ASSERT_EQ(dnp3::LinkState().primaryState, s.primaryBefore) << s.what;
        // Drops the reset and status frames sent on the way to the starting state, so that only
        // answers to s.in are compared.
        harness::clear();
        harness::receive(s.in);
        EXPECT_EQ(static_cast<int>(harness::toTransport.size()), s.passedUp) << s.what;
        EXPECT_EQ(harness::toPhy, s.answers) << s.what;
        EXPECT_EQ(dnp3::LinkState().primaryState, s.primaryAfter) << s.what;
    }
}

TEST_F(Dnp3MasterLayers, BadCrcMessagesNameTheOutstation) {
    SetDLLPeerName("RTU7");
    Bytes header = frame(0x44, kResponse);
    // The header block is 8 bytes followed by its CRC, so index 8 is the first CRC byte.
    header[8] ^= 1;
    Bytes body = frame(0x44, kResponse);
    // User data starts at index 10. Changing index 11 leaves the header good and breaks only the
    // CRC of the data block, which leads to the second message.
    body[11] ^= 1;
    testing::internal::CaptureStdout();
    harness::receive(header);
    harness::receive(body);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n Bad CRC16 for RTU RTU7\n "), std::string::npos) << out;
    EXPECT_NE(out.find("\n CRC Error in Frame With Data  for RTU RTU7\n"), std::string::npos) << out;
    EXPECT_TRUE(harness::toTransport.empty());
}

TEST_F(Dnp3MasterLayers, ReassemblyIsLenientAndTimesOut) {
    // The first byte of a segment is its header: 0x40 is FIR, 0x80 is FIN and the low six bits are
    // the sequence number. "45 0A" therefore starts a fragment at 5 and "87 0C" ends it at 7. In
    // the gap case 6 is expected, so 88 is passed over and collecting continues until 86 completes
    // "0A 0C". 7F is FIR with 63, after which the number wraps to 0.
    struct Case {
        const char *what;
        std::vector<const char *> segments;
        std::vector<const char *> fragments;
    } cases[] = {
        {"three segments", {"45 0A", "06 0B", "87 0C"}, {"0A 0B 0C"}},
        {"a repeated middle", {"45 0A", "06 0B", "06 0B", "87 0C"}, {"0A 0B 0C"}},
        {"a gap is ignored", {"45 0A", "88 0B", "86 0C"}, {"0A 0C"}},
        {"across the wrap", {"7F 01", "00 02", "81 03"}, {"01 02 03"}},
    };
    for (const Case &c : cases) {
        harness::resetLayers();
        for (const char *s : c.segments)
            harness::receiveSegment(hex(s));
        std::vector<Bytes> want;
        for (const char *f : c.fragments)
            want.push_back(hex(f));
        EXPECT_EQ(harness::toApp, want) << c.what;
    }
    // 11 s without a segment: the half fragment is dropped, a fragment being sent goes on.
    harness::resetLayers();
    harness::receiveSegment(hex("45 0A"));
    EXPECT_EQ(IsTransportReady(), 0);
    // 600 bytes make three segments of 249, 249 and 102 data bytes. The first two send steps take
    // the fragment and count its segments; each later step sends one. The three steps below thus
    // send one segment, and the two after the receive reset send the rest.
    const Bytes big(600, 0x77);
    Transport_InsertDataSend(big.data(), 600);
    Transport_RunSendFSM();
    Transport_RunSendFSM();
    Transport_RunSendFSM();
    harness::clockSeconds += 10;
    EXPECT_EQ(chceckTransportTimeout(), 0);
    // 10 s is still within the limit; the time-out is reported at 11.
    harness::clockSeconds += 1;
    EXPECT_EQ(chceckTransportTimeout(), 1);
    TransportResetReceive();
    EXPECT_EQ(IsTransportReady(), 1);
    Transport_RunSendFSM();
    Transport_RunSendFSM();
    EXPECT_EQ(harness::toLink.size(), 3u);
    // Sequence 6 would have continued the half fragment. It has no FIR, so after the receive reset
    // it starts nothing and is dropped.
    harness::receiveSegment(hex("86 0C"));
    EXPECT_TRUE(harness::toApp.empty());
    // A full reset also stops the fragment being sent.
    Transport_InsertDataSend(big.data(), 600);
    // Three steps leave two segments unsent, so the empty toLink below shows that the reset
    // dropped them.
    for (int i = 0; i < 3; ++i)
        Transport_RunSendFSM();
    TrasportReset();
    harness::toLink.clear();
    Transport_RunSendFSM();
    EXPECT_TRUE(harness::toLink.empty());
}

TEST_F(Dnp3MasterLayers, SegmentationAndFourKilobyteFragments) {
    // A segment carries up to 249 data bytes, so the count is the length divided by 249, rounded
    // up: 498 fills two exactly, 500 needs a third, and 4095 is 16 x 249 + 111, which makes 17.
    struct Case {
        int length;
        size_t segments;
    } cases[] = {{248, 1}, {249, 1}, {498, 2}, {500, 3}, {4095, 17}};
    for (const Case &c : cases) {
        harness::resetLayers();
        const Bytes fragment(c.length, 0x12);
        Transport_InsertDataSend(fragment.data(), c.length);
        // 40 steps are more than the longest case needs: two to prepare and 17 to send. The
        // surplus steps must send nothing.
        for (int i = 0; i < 40; ++i)
            Transport_RunSendFSM();
        ASSERT_EQ(harness::toLink.size(), c.segments) << c.length;
        harness::toApp.clear();
        for (const Bytes &s : harness::toLink)
            harness::receiveSegment(s);
        ASSERT_EQ(harness::toApp.size(), 1u) << c.length;
        EXPECT_EQ(harness::toApp[0], fragment);
    }
    // 4095 bytes is the longest fragment accepted; one more is refused at the insert.
    EXPECT_EQ(Transport_InsertDataSend(Bytes(4096).data(), 4096), -1);
}

TEST(Dnp3MasterTime, UseUtcFlag) {
    // Non-zero is UTC, 0 local time with the given difference.
    const int64_t utc = GetDNPTimeMs(1, 12345);
    // The difference is subtracted from UTC: -(-12600) s is 12,600,000 ms ahead. In the UTC call
    // above, 12345 has no effect.
    const int64_t local = GetDNPTimeMs(0, -12600);
    // The two calls read the clock at slightly different moments, hence the tolerance of one
    // second.
    EXPECT_NEAR(static_cast<double>(local - utc), 12600000.0, 1000.0);
}

// Fragments around every multiple of 249 bytes: the last segment of 1 to 3 data bytes travels in
// a frame of LEN 7 to 9, which the master still receives.
TEST_F(Dnp3MasterLayers, FragmentsAroundSegmentBoundariesCrossTheLink) {
    for (int k = 1; k <= 8; ++k)
        for (int d = -1; d <= 3; ++d) {
            // Runs from 249 - 1 = 248 to 249 x 8 + 3 = 1995. With d from 1 to 3 the last segment
            // holds just d data bytes.
            const int n = 249 * k + d;
            harness::resetLayers();
            Bytes fragment(n);
            // The factor 13 is odd, so the pattern repeats only every 256 bytes. Neighbouring
            // segments of 249 bytes differ, and a lost or swapped one shows up in the comparison.
            for (int i = 0; i < n; ++i)
                fragment[i] = static_cast<uint8_t>(i * 13 + k);
            Transport_InsertDataSend(fragment.data(), n);
            // A fragment has at most k + 1 segments and needs two steps before the first, so 2k +
            // 6 steps are enough for every k here.
            for (int i = 0; i < 2 * k + 6; ++i)
                Transport_RunSendFSM();
            const auto segments = harness::toLink;
            ASSERT_EQ(static_cast<int>(segments.size()), (n + 248) / 249) << n;
            harness::pumpTransport = true;
            // 0x44 is unconfirmed data, which the master accepts in state 0, so the link needs no
            // reset first.
            for (const Bytes &s : segments)
                harness::receive(frame(0x44, s));
            harness::pumpTransport = false;
            ASSERT_EQ(harness::toApp.size(), 1u) << n;
            EXPECT_EQ(harness::toApp[0], fragment) << n;
        }
}
