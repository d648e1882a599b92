// The outstation builds of the DNP3 link and transport layers: captured master traffic, the
// secondary link machine as a table of steps, the receive machine, reassembly with the strict
// sequence rule, and segmentation checked by tshark.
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

// Drives the outstation's link and transport layers through the harness and compares the frames,
// segments and fragments they hand on. Received frames pass the receive machine and the secondary
// machine into toTransport, with answers in toPhy; the transport part is fed segments directly, or
// by the link when pumpTransport is set. For the other direction, segmentsOf runs the send machine
// and DataLinkService turns its segments into frames. Some tables start afresh for each case while
// others carry the link state from row to row, so the order of rows matters there.
constexpr uint16_t kOwn = 10;
constexpr uint16_t kMaster = 1;

// The defaults describe an incoming frame, from the master to this outstation; tests override the
// addresses to make foreign or broadcast frames.
Bytes frame(uint8_t ctrl, const Bytes &data = {}, uint16_t dest = kOwn, uint16_t src = kMaster) {
    return dnp3test::linkFrame(ctrl, dest, src, data);
}

// A header-only frame back to the master, for comparison with the link answers in toPhy.
Bytes answer(uint8_t ctrl) { return frame(ctrl, {}, kMaster, kOwn); }

class Dnp3OutstationLayers : public ::testing::Test {
protected:
    void SetUp() override {
        harness::resetLayers();
        // resetLayers does not touch this flag, so a test that turned the pump on would otherwise
        // pass it on to the next.
        harness::pumpTransport = false;
        SetSourceAdd(kOwn);
        SetDesAdd(kMaster);
    }
};

// Runs the send machine until it is idle again, returning the segments it sent.
std::vector<Bytes> segmentsOf(const Bytes &fragment) {
    harness::toLink.clear();
    EXPECT_EQ(Transport_InsertDataSend(fragment.data(), static_cast<int>(fragment.size())), 0);
    // The limit ends the loop even if the machine never returns to idle, so the test fails on its
    // results and does not hang.
    for (int i = 0; i < 100; ++i) {
        Transport_RunSendFSM();
        // The state is not looked at after the first step, which only picks up the waiting
        // fragment. From the second step on, 0 means that the last segment is out.
        if (i > 0 && dnp3::TransportState().sendState == 0)
            break;
    }
    return harness::toLink;
}

}  // namespace

TEST_F(Dnp3OutstationLayers, CapturedMasterTrafficReachesTheApplication) {
    harness::pumpTransport = true;
    for (const std::string &file : dnp3test::captureFiles()) {
        harness::resetLayers();
        SetSourceAdd(kOwn);
        SetDesAdd(kMaster);
        std::vector<Bytes> expectApp, expectAnswers;
        Bytes lastConfirmed;
        for (const auto &f : dnp3test::loadCapture(file)) {
            dnp3::LinkHeader h{};
            uint8_t data[dnp3::kMaxUserData + 1];
            int n = 0;
            ASSERT_EQ(dnp3::DecodeFrame(f.bytes.data(), static_cast<int>(f.bytes.size()), &h, data, &n), 0);
            if (!f.fromMaster) {
                // Frames from the outstation without the primary bit are link answers such as ACK
                // and link status. Those with it carry application data, which these layers do not
                // produce on their own.
                if (!(h.ctrl & dnp3::kPrm))
                    expectAnswers.push_back(f.bytes);  // the other outstation's link answers
                continue;
            }
            const int fc = h.ctrl & dnp3::kFuncMask;
            // Master requests are single segments; a confirmed frame sent again is a repeat.
            const bool repeat = fc == 3 && f.bytes == lastConfirmed;
            // The whole frame is compared, control byte included. A new request with the same
            // content carries the other FCB, so it is not mistaken for a repeat.
            if (fc == 3)
                lastConfirmed = f.bytes;
            // A repeat is not expected at the application again, but it is still fed in below,
            // because the link has to acknowledge it once more.
            if ((fc == 3 || fc == 4) && !repeat)
                expectApp.emplace_back(data + 1, data + n);
            harness::receive(f.bytes);
        }
        EXPECT_EQ(harness::toApp, expectApp) << file;
        EXPECT_EQ(harness::toPhy, expectAnswers) << file;
    }
}

TEST_F(Dnp3OutstationLayers, SecondaryMachineSteps) {
    const Bytes read = hex("C0 C1 01 3C 01 06");  // transport FIR FIN, READ class 0
    // The rows run in order on one link, and each starts from the state the row before it left. In
    // the control byte 0x20 is FCB and 0x10 is FCV, so 0xF3 is confirmed data with FCB 1, 0xD3 the
    // same with FCB 0, and 0xE3 has no valid FCB and is ignored.
    struct Step {
        const char *what;
        Bytes in;
        std::vector<Bytes> answers;
        int passedUp;
        // State 1 means not yet reset, and 0 means reset. A reset sets the expected FCB to 1, and
        // each accepted confirmed frame or link test flips it: 0xF3 is passed up and leaves 0, the
        // same frame again is acknowledged but not passed up, and 0xD3 then matches 0 and leaves
        // 1.
        int state, efcb;
    } steps[] = {
        {"link status while not reset", frame(0xC9), {answer(0x0B)}, 0, 1, 0},
        {"confirmed data before a reset", frame(0xF3, read), {}, 0, 1, 0},
        {"unconfirmed data before a reset", frame(0xC4, read), {}, 1, 1, 0},
        {"reset", frame(0xC0), {answer(0x00)}, 0, 0, 1},
        {"confirmed, FCB 1", frame(0xF3, read), {answer(0x00)}, 1, 0, 0},
        {"the same frame again", frame(0xF3, read), {answer(0x00)}, 0, 0, 0},
        {"confirmed, FCB 0", frame(0xD3, read), {answer(0x00)}, 1, 0, 1},
        {"test link, FCB 1", frame(0xF2), {answer(0x00)}, 0, 0, 0},
        {"test link, wrong FCB", frame(0xF2), {}, 0, 0, 0},
        {"confirmed without FCV", frame(0xE3, read), {}, 0, 0, 0},
        {"unconfirmed data", frame(0xC4, read), {}, 1, 0, 0},
        {"link status when reset", frame(0xC9), {answer(0x0B)}, 0, 0, 0},
        {"broadcast user data", frame(0xC4, read, 0xFFFF), {}, 1, 0, 0},
        {"reset again", frame(0xC0), {answer(0x00)}, 0, 0, 1},
        {"unknown function", frame(0xCE), {}, 0, 0, 1},
        {"frame for another outstation", frame(0xC4, read, 11), {}, 0, 0, 1},
        {"frame from another master", frame(0xC4, read, kOwn, 2), {}, 0, 0, 1},
        {"application confirm, LEN 8", frame(0xC4, hex("C0 C1 00")), {}, 1, 0, 1},
        {"a frame in the outstation's direction", frame(0x44, read), {}, 0, 0, 1},
    };
    for (const Step &s : steps) {
        // Clears only the records. A call of resetLayers here would undo the link reset that later
        // rows rely on.
        harness::clear();
        harness::receive(s.in);
        EXPECT_EQ(harness::toPhy, s.answers) << s.what;
        EXPECT_EQ(static_cast<int>(harness::toTransport.size()), s.passedUp) << s.what;
        EXPECT_EQ(dnp3::LinkState().secondaryState, s.state) << s.what;
        EXPECT_EQ(dnp3::LinkState().expectedFcb, s.efcb) << s.what;
        // After each whole frame, accepted or not, the receive machine must be back at looking for
        // a start.
        EXPECT_EQ(dnp3::LinkState().receiveState, 0) << s.what;
    }
    // A user-data body holds the segment without CRCs.
    harness::clear();
    harness::receive(frame(0xC4, read));
    ASSERT_EQ(harness::toTransport.size(), 1u);
    EXPECT_EQ(harness::toTransport[0], read);
}

TEST_F(Dnp3OutstationLayers, MessagesForForeignFrames) {
    testing::internal::CaptureStdout();
    harness::receive(frame(0xC4, hex("C0 C1 00"), 7));
    Bytes bad = frame(0xC9);
    // Index 8 is the first byte of the header CRC. With a good CRC this status request would be
    // answered, so the empty toPhy shows that the frame was dropped.
    bad[8] ^= 1;
    harness::receive(bad);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n NotFor me _FrameRTUAdd =7 "), std::string::npos) << out;
    EXPECT_NE(out.find("\n Bad CRC16"), std::string::npos) << out;
    EXPECT_TRUE(harness::toPhy.empty());
}

TEST_F(Dnp3OutstationLayers, KeepAliveCountsUserDataAndStatusRequestsOnly) {
    const Bytes read = hex("C0 C1 01 3C 01 06");
    struct Step {
        const char *what;
        Bytes in;
        bool restarts;
    } steps[] = {
        {"reset", frame(0xC0), false},
        {"test link", frame(0xF2), false},
        {"link status request", frame(0xC9), true},
        {"confirmed data", frame(0xF3, read), true},
        {"repeated confirmed data", frame(0xF3, read), true},
        {"unconfirmed data", frame(0xC4, read), true},
    };
    for (const Step &s : steps) {
        // Moving the clock before each frame makes a restarted timer differ from the old value by
        // 5 s.
        harness::clockSeconds += 5;
        const int before = DLL_GetKeep_Alive_Timer();
        harness::receive(s.in);
        EXPECT_EQ(DLL_GetKeep_Alive_Timer(), s.restarts ? harness::clockSeconds : before) << s.what;
    }
    harness::clockSeconds += 5;
    DLL_ResetKeep_Alive_Time();
    EXPECT_EQ(DLL_GetKeep_Alive_Timer(), harness::clockSeconds);
}

TEST_F(Dnp3OutstationLayers, ReceiveMachineFindsFramesInTheByteStream) {
    // 19 data bytes travel as blocks of 16 and 3, each with a CRC of 2 bytes. With the 10-byte
    // header the frame is 10 + 19 + 4 = 33 bytes long.
    const Bytes f = frame(0xC4, hex("C0 C1 01 3C 02 06 3C 03 06 3C 04 06 3C 01 06 AA BB CC DD"));
    struct Case {
        const char *what;
        std::vector<Bytes> chunks;
        int frames;
    } cases[] = {
        {"noise before the frame", {Bytes{0x00, 0x64, 0x05, 0x11}}, 1},
        {"a stray 0x05 right before the frame", {Bytes{0x05}}, 0},
        {"header and body in separate chunks", {}, 1},
        {"byte by byte", {}, 1},
    };
    for (Case &c : cases) {
        harness::clear();
        dnp3::LinkResetForTest();
        // Rows with a chunk put it in front of the frame in the same read. Rows without one are
        // told apart by their text, so renaming "byte by byte" would change what is run.
        if (!c.chunks.empty()) {
            Bytes all = c.chunks[0];
            all.insert(all.end(), f.begin(), f.end());
            harness::receive(all);
        } else if (std::string(c.what) == "byte by byte") {
            for (uint8_t b : f)
                harness::receive(Bytes{b});
        } else {
            // The first 10 bytes are exactly the header with its CRC. The machine then waits in
            // state 4 for the body, which comes with the next chunk.
            harness::receive(Bytes(f.begin(), f.begin() + 10));
            EXPECT_EQ(dnp3::LinkState().receiveState, 4);
            harness::receive(Bytes(f.begin() + 10, f.end()));
        }
        EXPECT_EQ(static_cast<int>(harness::toTransport.size()), c.frames) << c.what;
    }
    // A read of 1024 bytes (longer than a chunk slot) carrying many frames: all of them arrive.
    harness::clear();
    Bytes big;
    int count = 0;
    // 31 frames of 33 bytes make 1023 bytes, so a single zero byte fills the read up to 1024.
    while (big.size() + f.size() <= 1024) {
        big.insert(big.end(), f.begin(), f.end());
        ++count;
    }
    big.resize(1024, 0x00);
    harness::receive(big);
    EXPECT_EQ(static_cast<int>(harness::toTransport.size()), count);
    // A half-received frame is dropped on a reset of the receive side.
    harness::clear();
    // 15 bytes are the header and five bytes of the body. After the reset the remaining bytes
    // arrive without a header and give no segment, so only the complete frame that follows is
    // passed up.
    harness::receive(Bytes(f.begin(), f.begin() + 15));
    DLL_ResetReceive();
    harness::receive(Bytes(f.begin() + 15, f.end()));
    harness::receive(f);
    EXPECT_EQ(harness::toTransport.size(), 1u);
}

TEST_F(Dnp3OutstationLayers, FramesWeSendPassTshark) {
    std::vector<Bytes> sent;
    // 1900 bytes are 7 x 249 + 157, which gives eight segments and so eight frames.
    for (const Bytes &s : segmentsOf(Bytes(1900, 0x11))) {
        harness::toPhy.clear();
        ASSERT_EQ(DataLinkService(s.data(), static_cast<int>(s.size())), 0);
        ASSERT_EQ(harness::toPhy.size(), 1u);
        // Byte 3 is the control byte: 0x44 is unconfirmed user data with the direction bit clear,
        // as it comes from an outstation.
        EXPECT_EQ(harness::toPhy[0][3], 0x44);
        sent.push_back(harness::toPhy[0]);
    }
    harness::toPhy.clear();
    // The status request and the reset each draw an answer. With the eight data frames and the
    // null response that makes the 11 frames expected below.
    harness::receive(frame(0xC9));
    harness::receive(frame(0xC0));
    sent.insert(sent.end(), harness::toPhy.begin(), harness::toPhy.end());
    // A complete application response: null response with IIN1.7 (device restart).
    DataLinkService(hex("C0 C0 81 80 00").data(), 5);
    sent.push_back(harness::toPhy.back());
    EXPECT_EQ(sent.size(), 11u);
    // The filler of 0x11 bytes is no real application message, so only the CRCs are checked for
    // the whole list. The null response is complete and is checked for malformed content as well.
    EXPECT_EQ(dnp3test::tsharkCheck(sent, false), "");
    EXPECT_EQ(dnp3test::tsharkCheck({sent.back()}, true), "");
    EXPECT_EQ(DataLinkService(nullptr, 0), -1);
    // The most that fits is a segment of 250 bytes, the transport header and 249 data bytes.
    EXPECT_EQ(DataLinkService(Bytes(251).data(), 251), -1);
}

TEST_F(Dnp3OutstationLayers, ReassemblyWithTheStrictSequenceRule) {
    // In the segment header 0x40 is FIR, 0x80 is FIN and the low six bits are the sequence number.
    // After "45 0A" the number 6 is expected: 88 is ahead and drops the fragment, while 84 is
    // behind and is ignored, so 86 can still complete it. A repeated segment is not added twice,
    // and a segment with FIR starts over whatever was collected.
    struct Case {
        const char *what;
        std::vector<const char *> segments;
        std::vector<const char *> fragments;
        // 1 means still collecting a fragment, 0 idle.
        int stateAfter;
    } cases[] = {
        {"single segment", {"C5 01 02 03 04"}, {"01 02 03 04"}, 0},
        {"three segments", {"45 0A", "06 0B", "87 0C"}, {"0A 0B 0C"}, 0},
        {"a repeated middle segment", {"45 0A", "06 0B", "06 0B", "87 0C"}, {"0A 0B 0C"}, 0},
        {"across the sequence wrap", {"7F 01", "80 02"}, {"01 02"}, 0},
        {"63, 0 middle, 1 last", {"7F 01", "00 02", "81 03"}, {"01 02 03"}, 0},
        {"a sequence gap drops the fragment", {"45 0A", "88 0B"}, {}, 0},
        {"an older number is ignored", {"45 0A", "84 0B"}, {}, 1},
        {"an older number, then the right one", {"45 0A", "84 0B", "86 0C"}, {"0A 0C"}, 0},
        {"a new FIR drops the half fragment", {"45 0A", "46 0B", "87 0C"}, {"0B 0C"}, 0},
        {"FIR and FIN while collecting", {"45 0A", "C9 0D"}, {"0D"}, 0},
        {"no FIR while idle", {"06 0B", "87 0C"}, {}, 0},
        {"header only", {"C3"}, {}, 0},
        {"empty segment", {""}, {}, 0},
    };
    for (const Case &c : cases) {
        harness::resetLayers();
        for (const char *s : c.segments)
            harness::receiveSegment(hex(s));
        std::vector<Bytes> want;
        for (const char *f : c.fragments)
            want.push_back(hex(f));
        EXPECT_EQ(harness::toApp, want) << c.what;
        EXPECT_EQ(dnp3::TransportState().receiveState, c.stateAfter) << c.what;
    }
    harness::resetLayers();
    harness::receiveSegment(hex("C5 01 02 03 04"));
    // 0xC5 is FIR and FIN with sequence number 5, and that number is kept after the fragment is
    // complete.
    EXPECT_EQ(dnp3::TransportState().frameSeq, 5);
}

TEST_F(Dnp3OutstationLayers, OversizeFragmentIsDroppedUpToTheNextFir) {
    // One header byte and 249 data bytes, the largest segment.
    Bytes first(250, 0x22);
    first[0] = 0x40;
    harness::receiveSegment(first);
    for (int seq = 1; seq < 14; ++seq) {  // 13 more segments: 14 x 249 > 3071
        Bytes mid(250, 0x33);
        mid[0] = static_cast<uint8_t>(seq);
        harness::receiveSegment(mid);
    }
    // 0x8E is FIN with sequence 14, the correct next number. It would complete the fragment if the
    // overflow had not dropped it: 12 segments hold 2988 bytes, and the 13th would make 3237.
    harness::receiveSegment(hex("8E 01"));
    EXPECT_TRUE(harness::toApp.empty());
    // A 3071-byte fragment still fits.
    harness::resetLayers();
    int sent = 0, seq = 0;
    while (sent < 3071) {
        // 3071 is 12 x 249 + 83, so the 13th segment carries 83 bytes and FIN.
        const int n = std::min(249, 3071 - sent);
        Bytes s(n + 1, 0x44);
        s[0] = static_cast<uint8_t>((sent == 0 ? 0x40 : 0) | (sent + n == 3071 ? 0x80 : 0) | seq);
        harness::receiveSegment(s);
        sent += n;
        seq = (seq + 1) % 64;
    }
    ASSERT_EQ(harness::toApp.size(), 1u);
    EXPECT_EQ(harness::toApp[0].size(), 3071u);
    // The last sequence number was 12, yet 1 is accepted here, because a segment with FIR does not
    // have to follow on from the one before.
    harness::receiveSegment(hex("C1 05"));
    EXPECT_EQ(harness::toApp.size(), 2u);
}

TEST_F(Dnp3OutstationLayers, SegmentationByFragmentLength) {
    // Each full segment is 250 bytes with its header. 498 fills two exactly, 499 leaves one byte
    // for a third of size 2, and 2047 is 8 x 249 + 55, so its last segment has size 56.
    struct Case {
        int length;
        std::vector<int> sizes;  // segment sizes, header included
    } cases[] = {
        {1, {2}},
        {248, {249}},
        {249, {250}},
        {250, {250, 2}},
        {497, {250, 249}},
        {498, {250, 250}},
        {499, {250, 250, 2}},
        {500, {250, 250, 3}},
        {747, {250, 250, 250}},
        {1900, {250, 250, 250, 250, 250, 250, 250, 158}},
        {2047, {250, 250, 250, 250, 250, 250, 250, 250, 56}},
    };
    for (const Case &c : cases) {
        harness::resetLayers();
        harness::receiveSegment(hex("C9 00"));  // the last received segment had sequence number 9
        Bytes fragment(c.length);
        for (int i = 0; i < c.length; ++i)
            fragment[i] = static_cast<uint8_t>(i);
        const auto segs = segmentsOf(fragment);
        ASSERT_EQ(segs.size(), c.sizes.size()) << c.length;
        Bytes joined;
        for (size_t i = 0; i < segs.size(); ++i) {
            EXPECT_EQ(static_cast<int>(segs[i].size()), c.sizes[i]) << c.length << " segment " << i;
            const uint8_t h = segs[i][0];
            // FIR belongs to the first segment only and FIN to the last only; a fragment of one
            // segment has both.
            EXPECT_EQ((h & 0x40) != 0, i == 0) << c.length;
            EXPECT_EQ((h & 0x80) != 0, i + 1 == segs.size()) << c.length;
            // Sending starts at the number last received and counts up from there, so three
            // segments after 9 carry 9, 10 and 11.
            EXPECT_EQ(h & 0x3F, static_cast<int>((9 + i) % 64)) << c.length;
            joined.insert(joined.end(), segs[i].begin() + 1, segs[i].end());
        }
        EXPECT_EQ(joined, fragment) << c.length;
        // Our own segments join to the same fragment.
        harness::toApp.clear();
        // The records were cleared first because the segment "C9 00" had already put a one-byte
        // fragment into toApp.
        for (const Bytes &s : segs)
            harness::receiveSegment(s);
        ASSERT_EQ(harness::toApp.size(), 1u) << c.length;
        EXPECT_EQ(harness::toApp[0], fragment);
    }
}

TEST_F(Dnp3OutstationLayers, SendSlotsAndRefusedSegments) {
    const Bytes f(10, 0x55);
    int accepted = 0;
    // No send step runs in between, so the fragments pile up until the slots are full and the
    // remaining offers are refused.
    for (int i = 0; i < 20; ++i)
        accepted += Transport_InsertDataSend(f.data(), 10) == 0 ? 1 : 0;
    EXPECT_EQ(accepted, 15);
    EXPECT_EQ(Transport_InsertDataSend(f.data(), 0), -1);
    // 2047 bytes is the longest fragment the outstation sends, and an empty one is refused too.
    EXPECT_EQ(Transport_InsertDataSend(Bytes(2048).data(), 2048), -1);
    // A segment that Transport2DLL refuses is offered again in the next step.
    harness::resetLayers();
    const Bytes big(600, 0x66);
    Transport_InsertDataSend(big.data(), 600);
    Transport_RunSendFSM();  // takes the fragment
    Transport_RunSendFSM();  // counts segments
    harness::refuseRings = 1;
    Transport_RunSendFSM();
    EXPECT_TRUE(harness::toLink.empty());
    // The refused segment is sent first, so three steps deliver the three segments of 600 bytes
    // with none lost or doubled.
    for (int i = 0; i < 3; ++i)
        Transport_RunSendFSM();
    ASSERT_EQ(harness::toLink.size(), 3u);
    // After a reset with nothing received, numbering starts at 0: 0x40 is FIR with 0 and 0x82 is
    // FIN with 2.
    EXPECT_EQ(harness::toLink[0][0], 0x40);
    EXPECT_EQ(harness::toLink[2][0], 0x82);
}

TEST(Dnp3OutstationTime, UseLocalTimeFlag) {
    // 1 is local time, any other value UTC; diff -12600 is UTC+3:30.
    const int64_t utc = GetDNPTimeMs(0, -12600);
    const int64_t local = GetDNPTimeMs(1, -12600);
    // The flag is compared with 1 and not just tested for non-zero, so 2 gives UTC although the
    // difference is set.
    const int64_t other = GetDNPTimeMs(2, -12600);
    EXPECT_NEAR(static_cast<double>(local - utc), 12600000.0, 1000.0);
    EXPECT_NEAR(static_cast<double>(other - utc), 0.0, 1000.0);
}

// Requests around every multiple of 249 bytes reach the application whole, the last segment of
// 1 to 3 data bytes in a frame of LEN 7 to 9 included.
TEST_F(Dnp3OutstationLayers, FragmentsAroundSegmentBoundariesCrossTheLink) {
    for (int k = 1; k <= 8; ++k)
        for (int d = -1; d <= 3; ++d) {
            // Runs from 248 to 1995 bytes. For example, k = 2 and d = 1 gives 499, whose third
            // segment holds one data byte and travels in a frame of LEN 5 + 2 = 7.
            const int n = 249 * k + d;
            harness::resetLayers();
            Bytes fragment(n);
            // The odd factor makes the pattern repeat only every 256 bytes, so segments of 249
            // bytes that are lost or swapped change the result.
            for (int i = 0; i < n; ++i)
                fragment[i] = static_cast<uint8_t>(i * 7 + k);
            const auto segs = segmentsOf(fragment);
            ASSERT_EQ(static_cast<int>(segs.size()), (n + 248) / 249) << n;
            harness::pumpTransport = true;
            // Unconfirmed data (0xC4) is passed up even before a link reset, so no reset or FCB is
            // needed here.
            for (const Bytes &s : segs)
                harness::receive(frame(0xC4, s));
            harness::pumpTransport = false;
            ASSERT_EQ(harness::toApp.size(), 1u) << n;
            EXPECT_EQ(harness::toApp[0], fragment) << n;
        }
}
