// Solicited and unsolicited machines of the DNP3 master: confirmations, the sequence number of
// the answer, multi-fragment responses (the captured 25-fragment answer and broken sequences),
// repetitions, the response time-out, and unsolicited responses before and after the first data.
#include "unit_support.h"

#include "dnp3_testutil.h"
#include "dnpm_api.h"
#include "outstation_sim.h"
#include "qorDataLink.h"

using namespace dnpmtest;

namespace {

std::vector<std::string> sentHex() {
    std::vector<std::string> out;
    for (const Bytes &f : sentFragments())
        out.push_back(dnp3test::toHex(f));
    return out;
}

// Sends requests until the next one carries seq, then queues and sends an integrity poll.
void integrityPollWithSeq(int seq) {
    while (dnpm::AppState().seq != seq)
        dnpm::APP_Main_Proc(dnpm::kEventPoll, 0, 0, 0);
    dnpm::ResetApplicationState();
    sentFragments();
    dnpm::APP_SendCommand(dnpm::kIntegrity, 0, 0, 0);
    dnpm::APPlication_FSM();
    ASSERT_EQ(dnpm::AppState().soState, 2);
    sentFragments();
}

int drainPoints() {
    int n = 0;
    dnpm::APP_DNP_Queue_Struct p{};
    while (dnpm::APP_API_Q_ReadFromQ(&p) == 0)
        ++n;
    return n;
}

}  // namespace

using DnpmApp = DnpmTest;

TEST_F(DnpmApp, SingleFragmentResponsesAndConfirmations) {
    integrityPollWithSeq(3);
    deliver(hexBytes("C3 81 00 00"));
    EXPECT_EQ(dnpm::AppState().soState, 1);
    EXPECT_TRUE(sentFragments().empty());
    integrityPollWithSeq(5);
    deliver(hexBytes("E5 81 00 00 01 02 00 00 00 81"));
    EXPECT_EQ(sentHex(), (std::vector<std::string>{"C5 00"}));
    EXPECT_EQ(drainPoints(), 1);
}

TEST_F(DnpmApp, AnswerWithAnotherSequenceNumberIsNotTaken) {
    integrityPollWithSeq(4);
    deliver(hexBytes("E3 81 00 00 01 02 00 00 00 81"));  // a late answer to an earlier request
    EXPECT_EQ(dnpm::AppState().soState, 2);
    EXPECT_TRUE(sentFragments().empty());
    EXPECT_EQ(drainPoints(), 0);
    deliver(hexBytes("C4 81 00 00"));
    EXPECT_EQ(dnpm::AppState().soState, 1);
}

TEST_F(DnpmApp, ResponseTimeOutCountsWholeSeconds) {
    dnpm::AppSetTimeOut(15);
    integrityPollWithSeq(0);
    dnpm::APP_SendCommand(dnpm::kEventPoll, 0, 0, 0);
    for (int s = 0; s <= 15; ++s) {
        dnpm::APPlication_FSM();
        ASSERT_EQ(dnpm::AppState().soState, 2) << s;
        ++testClock;
    }
    dnpm::APPlication_FSM();  // 16 s: back to idle
    EXPECT_EQ(dnpm::AppState().soState, 1);
    EXPECT_TRUE(sentFragments().empty());
    dnpm::APPlication_FSM();
    EXPECT_EQ(sentFragments().size(), 1u);
}

TEST_F(DnpmApp, MultiFragmentSequences) {
    struct Case {
        std::vector<const char *> fragments;
        int endState;
        int points;
    };
    const Case cases[] = {
        {{"87 81 00 00 01 02 00 00 00 81", "08 81 00 00 01 02 00 01 01 81", "49 81 00 00 01 02 00 02 02 81"}, 1, 3},
        {{"87 81 00 00 01 02 00 00 00 81", "08 81 00 00 01 02 00 01 01 81", "4A 81 00 00 01 02 00 02 02 81"}, 1, 2},
        {{"87 81 00 00 01 02 00 00 00 81", "07 81 00 00 01 02 00 01 01 81"}, 1, 1},              // first, then same: abort
        // A middle fragment again is compared with the stored first fragment, so it aborts.
        {{"87 81 00 00 01 02 00 00 00 81", "08 81 00 00 01 02 00 01 01 81", "08 81 00 00 01 02 00 01 01 81"}, 1, 2},
        {{"87 81 00 00 01 02 00 00 00 81", "87 81 00 00 01 02 00 00 00 81"}, 3, 1},              // the first again
        {{"87 81 00 00 01 02 00 00 00 81", "C8 81 00 00 01 02 00 01 01 81"}, 1, 1},              // FIR and FIN: abort
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fragments.back());
        dnpm::ResetForTest();
        integrityPollWithSeq(7);
        for (const char *f : c.fragments)
            deliver(hexBytes(f));
        EXPECT_EQ(dnpm::AppState().soState, c.endState);
        EXPECT_EQ(drainPoints(), c.points);
    }
}

// The captured answer of 25 fragments, through link, transport and application: each fragment
// is confirmed as the captured master did, and the machine ends idle.
TEST_F(DnpmApp, CapturedMultiFragmentAnswerIsConfirmedFragmentByFragment) {
    SetSourceAdd(1);
    SetDesAdd(10);
    const auto frames = dnp3test::loadCapture(std::string(DNP3_CAPTURE_DIR) + "/dnp3-multi-fragment.txt");
    std::vector<std::string> expected;
    for (const Bytes &f : captureFragments("dnp3-multi-fragment.txt", true))
        if (f.size() == 2 && (f[0] & 0xF0) == 0xC0)
            expected.push_back(dnp3test::toHex(f));
    ASSERT_EQ(expected.size(), 24u);  // CON on all but the last
    integrityPollWithSeq(2);
    int points = 0;
    std::vector<std::string> confirms;
    bool started = false;
    for (const auto &f : frames) {
        if (f.fromMaster)
            continue;
        const bool response = f.bytes.size() == 292;  // the 25 maximum-size frames
        if (!response && !started)
            continue;
        started = true;
        dnpm::Phy2DLL_Insert(f.bytes.data(), static_cast<int>(f.bytes.size()));
        dnpm::DataLinkLayer();
        dnpm::TransportLayer();
        dnpm::ApplicationLayer();
        points += drainPoints();
        for (const std::string &s : sentHex())
            confirms.push_back(s);
    }
    EXPECT_EQ(confirms, expected);
    EXPECT_EQ(dnpm::AppState().soState, 1);
    EXPECT_EQ(points, 200 * 7);  // binary, double-bit, analog, counter, frozen counter, output statuses
}

TEST_F(DnpmApp, UnsolicitedResponsesBeforeAndAfterTheFirstData) {
    deliver(hexBytes("F1 82 00 00 01 02 00 00 00 81"));  // before any parsed point: dropped
    EXPECT_TRUE(sentFragments().empty());
    EXPECT_EQ(drainPoints(), 0);
    integrityPollWithSeq(0);
    deliver(hexBytes("C0 81 00 00 01 02 00 00 00 81"));
    drainPoints();
    deliver(hexBytes("F1 82 00 00 01 02 00 01 01 81"));  // first unsolicited: taken, not stored
    EXPECT_EQ(sentHex(), (std::vector<std::string>{"D1 00"}));
    EXPECT_EQ(drainPoints(), 1);
    EXPECT_EQ(dnpm::AppState().unsoState, 3);
    deliver(hexBytes("F2 82 00 00 01 02 00 02 02 81"));
    EXPECT_EQ(sentHex(), (std::vector<std::string>{"D2 00"}));
    EXPECT_EQ(drainPoints(), 1);
    deliver(hexBytes("F2 82 00 00 01 02 00 02 02 81"));  // a repetition: confirmed, ignored
    EXPECT_EQ(sentHex(), (std::vector<std::string>{"D2 00"}));
    EXPECT_EQ(drainPoints(), 0);
    deliver(hexBytes("F2 82 00 00 01 02 00 03 03 01"));  // other bytes, same number: parsed, then an integrity poll
    const auto s = sentHex();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "D2 00");
    EXPECT_EQ(s[1].substr(3), "01 3C 04 06 3C 03 06 3C 02 06 3C 01 06");
    EXPECT_EQ(drainPoints(), 1);
    EXPECT_EQ(dnpm::AppState().soState, 2);
}

TEST_F(DnpmApp, OtherFunctionCodesAndShortFragmentsAreDropped) {
    integrityPollWithSeq(1);
    for (const char *f : {"C1 83 00 00", "C1", "C1 81 00", ""})
        deliver(hexBytes(f));
    EXPECT_EQ(dnpm::AppState().soState, 2);
}

// The transport's receive time-out resets only the receive side: a request being segmented for
// sending goes on.
TEST_F(DnpmApp, ReceiveTimeOutLeavesTheSendingRequestAlone) {
    const Bytes fragment(600, 0x5A);  // three segments
    ASSERT_GE(dnpm::App2Transport_Insert(fragment.data(), static_cast<int>(fragment.size())), 0);
    auto segmentsOut = [] {
        unsigned char seg[400];
        int n = 0, count = 0;
        while (dnpm::Transport2DLL_Read(seg, &n) >= 0)
            ++count;
        return count;
    };
    int sent = 0;
    for (int step = 0; step < 10 && sent == 0; ++step) {
        dnpm::TransportLayer2();
        sent += segmentsOut();
    }
    ASSERT_EQ(sent, 1) << "the first segment is out, two are still to go";
    testClock += 11;
    dnpm::TransportLayer();  // nothing received for more than 10 s
    for (int step = 0; step < 10; ++step) {
        dnpm::TransportLayer2();
        sent += segmentsOut();
    }
    EXPECT_EQ(sent, 3);
}
