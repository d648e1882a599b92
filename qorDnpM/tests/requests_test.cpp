// Requests of the DNP3 master: every command kind byte for byte, the captured master's controls
// rebuilt from their fields, tshark's view of the framed requests, sequence numbers,
// confirmations, the command rings, and select-before-operate with its automatic OPERATE.
#include "unit_support.h"

#include <cstring>

#include "dnp3_frame.h"
#include "dnp3_testutil.h"
#include "outstation_sim.h"
#include "dnpm_api.h"
#include "qorTime.h"

using namespace dnpmtest;
using dnpm::Command;


namespace {

// A length of 0 gives an empty vector, which is how the table below expresses that a command sends
// nothing. The result also depends on the shared CROB fields, which SetG12Param can change.
Bytes build(const Command &c, int seq = 0) {
    uint8_t out[64];
    const int n = dnpm::BuildRequest(c, seq, out, sizeof out);
    return Bytes(out, out + n);
}

struct RequestCase {
    Command cmd;
    const char *bytes;  // empty: nothing is sent
};

// Defaults of the CROB fields: on-time 1000 ms, off-time 0, count 1.
const RequestCase kRequests[] = {
    {{1, 0, 0, 0}, "C0 01 3C 04 06 3C 03 06 3C 02 06 3C 01 06"},
    {{3, 0, 0, 0}, "C0 01 3C 04 06 3C 03 06 3C 02 06"},
    {{4, 0, 2, 0}, "C0 01 3C 03 06"},
    {{4, 0, 0, 0}, "C0 01 3C 01 06"},
    {{4, 0, 4, 0}, ""},
    {{5, 0, 0, 0}, "C0 07 14 00 06"},
    {{7, 0, 0, 0}, "C0 14 3C 02 06 3C 03 06 3C 04 06"},
    {{8, 0, 0, 0}, "C0 15 3C 02 06 3C 03 06 3C 04 06"},
    {{9, 0x105, 1, 0}, "C0 05 0C 01 28 01 00 05 01 03 00 00 00 00 00 00 00 00 00 00"},
    {{9, 2, 0.99, 0}, "C0 05 0C 01 28 01 00 02 00 04 00 00 00 00 00 00 00 00 00 00"},
    {{10, 0, 1234, 0}, "C0 05 29 01 28 01 00 00 00 D2 04 00 00 00"},
    {{10, 0, 1234, 1}, "C0 05 29 01 28 01 00 00 00 D2 04 00 00 00"},
    {{10, 1, -7, 2}, "C0 05 29 02 28 01 00 01 00 F9 FF 00"},
    {{10, 1, -7, 5}, ""},
    {{11, 2, 1, 0}, "C0 03 0C 01 28 01 00 02 00 03 01 E8 03 00 00 00 00 00 00 00"},
    {{12, 3, -100000, 0}, "C0 03 29 01 28 01 00 03 00 60 79 FE FF 00"},
    {{13, 0, 1, 0x41}, "C0 05 0C 01 28 01 00 00 00 41 01 E8 03 00 00 00 00 00 00 00"},
    {{14, 1, 321, 2}, "C0 05 29 02 28 01 00 01 00 41 01 00"},
    {{14, 1, 321, 7}, "C0 05 29 01 28 01 00 01 00 41 01 00 00 00"},
    {{15, 3, 1, 0x81}, "C0 03 0C 01 28 01 00 03 00 81 01 E8 03 00 00 00 00 00 00 00"},
    {{16, 1, -7, 2}, "C0 03 29 02 28 01 00 01 00 F9 FF 00"},
    {{17, 3, -0.125, 4}, "C0 05 29 04 28 01 00 03 00 00 00 00 00 00 00 C0 BF 00"},
    {{17, 2, 12.5, 0}, "C0 05 29 03 28 01 00 02 00 00 00 48 41 00"},
    {{18, 2, 3.25, 3}, "C0 03 29 03 28 01 00 02 00 00 00 50 40 00"},
    {{17, 2, -1e300, 3}, "C0 05 29 03 28 01 00 02 00 00 00 80 FF 00"},  // beyond the float range: -infinity
    {{10, 0, 1e12, 1}, "C0 05 29 01 28 01 00 00 00 FF FF FF 7F 00"},    // saturated to 32 bits
    {{19, 2, 12.5, 0}, "C0 05 29 03 28 01 00 02 00 00 00 48 41 00"},
    {{19, 2, 12.5, 3}, "C0 05 29 03 28 01 00 02 00 00 00 48 41 00"},
    {{19, 3, -0.125, 4}, "C0 05 29 04 28 01 00 03 00 00 00 00 00 00 00 C0 BF 00"},
    {{19, 2, 12.5, 1}, ""},
    {{20, 2, 3.25, 0}, "C0 03 29 03 28 01 00 02 00 00 00 50 40 00"},
    {{21, 1, 0x81, 0}, "C0 03 0C 01 28 01 00 01 00 81 01 E8 03 00 00 00 00 00 00 00"},
    {{22, 1, 0x81, 0}, "C0 04 0C 01 28 01 00 01 00 81 01 E8 03 00 00 00 00 00 00 00"},
    {{23, 1, 0x81, 0}, "C0 05 0C 01 28 01 00 01 00 81 01 E8 03 00 00 00 00 00 00 00"},
    {{0, 0, 0, 0}, ""},
    {{6, 0, 0, 0}, ""},
    {{24, 0, 0, 0}, ""},
    {{-3, 0, 0, 0}, ""},
};

// The link frame that carries one request fragment in one segment.
Bytes frameOf(const Bytes &fragment, int transportSeq) {
    // C0 sets the first and final bits of the transport header, marking the fragment as complete
    // in one segment. The sequence has six bits, so a number above 63 would spill into those
    // flags.
    Bytes seg{static_cast<uint8_t>(0xC0 | transportSeq)};
    seg.insert(seg.end(), fragment.begin(), fragment.end());
    return dnp3test::linkFrame(0xC4, 10, 1, seg);
}

// Octets at to at + 3 must exist; there is no bounds check. The top octet is widened to unsigned
// before the shift, because 80 or more shifted by 24 would not fit a signed int.
uint32_t le32(const Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

using DnpmRequests = DnpmTest;

// Both sides are compared as hex text, so a failure shows the two requests side by side. The
// sequence is 0 throughout, hence the leading C0.
TEST_F(DnpmRequests, EveryKindByteForByte) {
    for (const RequestCase &c : kRequests) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.cmd.kind << " param " << c.cmd.param);
        EXPECT_EQ(dnp3test::toHex(build(c.cmd)), dnp3test::toHex(hexBytes(c.bytes)));
    }
}

TEST_F(DnpmRequests, TimeSynchronisationCarriesTheClockInUtcOrLocalTime) {
    // Taken before the request is built, so it is a lower bound for the time inside the request.
    const int64_t before = dnp3::TimeMsNow(false, 0);
    const Bytes utc = build(Command{2, 0, 1, 0});
    // Six octets of header and six of time. The loops below index up to octet 11, so a shorter
    // request has to end the test here.
    ASSERT_EQ(utc.size(), 12u);
    EXPECT_EQ(dnp3test::toHex(Bytes(utc.begin(), utc.begin() + 6)), "C0 02 32 01 07 01");
    int64_t t = 0;
    // The time is a 48-bit little-endian count of milliseconds; starting at the highest octet lets
    // each step shift the sum and add the next one.
    for (int i = 5; i >= 0; --i)
        t = (t << 8) | utc[6 + static_cast<size_t>(i)];
    EXPECT_GE(t, before);
    EXPECT_LE(t, before + 2000);
    // The difference is UTC minus local time in seconds, so it is negative east of Greenwich.
    // Local time must then be 12600 s, or 12600000 ms, ahead.
    dnpm::UtcLocalDiff = -12600;  // UTC+3:30
    const Bytes local = build(Command{2, 0, 0, 0});
    int64_t l = 0;
    for (int i = 5; i >= 0; --i)
        l = (l << 8) | local[6 + static_cast<size_t>(i)];
    // The two requests read the clock at slightly different moments, which is why up to two
    // seconds of deviation are accepted.
    EXPECT_NEAR(static_cast<double>(l - t), 12600000.0, 2000.0);
}

// The controls of the captured master, rebuilt from their fields, come out byte for byte.
TEST_F(DnpmRequests, CapturedControlsRebuiltFromTheirFields) {
    // Counts the rebuilt controls, since the filters below skip fragments silently and could
    // otherwise leave nothing compared.
    int checked = 0;
    for (const char *file : {"dnp3-crob-sbo.txt", "dnp3-crob-direct.txt", "dnp3-analog-output.txt", "dnp3-command-rejected.txt"}) {
        for (const Bytes &f : captureFragments(file, true)) {
            // Keeps SELECT (3), OPERATE (4) and DIRECT OPERATE (5); polls and confirms are passed
            // over.
            if (f.size() < 10 || (f[1] != 3 && f[1] != 4 && f[1] != 5))
                continue;
            SCOPED_TRACE(std::string(file) + ": " + dnp3test::toHex(f));
            // These offsets fit one object behind a two-octet count and a two-octet index: group
            // at 2, variation at 3, index at 7 and the object itself from 9. The low four bits of
            // the control octet are the sequence.
            const int seq = f[0] & 0x0F, fc = f[1], group = f[2], var = f[3];
            const int index = f[7] | (f[8] << 8);
            Command c{0, index, 0, 0};
            if (group == 12) {
                // Count and times are not part of Command, so they must be set before build runs.
                // Within the fragment the control code is at 9, the count at 10, the on-time at 11
                // and the off-time at 15.
                dnpm::SetG12Param(static_cast<int>(le32(f, 11)), static_cast<int>(le32(f, 15)), f[10]);
                c.kind = fc == 3 ? dnpm::kCrobSelect : fc == 4 ? dnpm::kCrobOperate : dnpm::kCrobDirect;
                // These kinds take the raw control code as the value, not an on/off state.
                c.value = f[9];
            } else if (group == 41 && fc != 4) {
                const bool sel = fc == 3;
                // The variation selects the width the encoder writes, so it has to match the
                // captured object for the bytes to agree.
                c.param = static_cast<uint32_t>(var);
                if (var == 1 || var == 2) {
                    c.kind = sel ? dnpm::kAobsSelect : dnpm::kAobsDirect;
                    // The signed casts restore negative setpoints: F9 FF is 65529 as an unsigned
                    // number but -7 as a 16-bit signed one.
                    c.value = var == 1 ? static_cast<int32_t>(le32(f, 9)) : static_cast<int16_t>(f[9] | (f[10] << 8));
                } else {
                    c.kind = sel ? dnpm::kFobsSelect : dnpm::kFobsDirect;
                    if (var == 3) {
                        float v;
                        const uint32_t b = le32(f, 9);
                        // Copies the bit pattern instead of converting the number, so a float
                        // comes back exactly as it was sent.
                        std::memcpy(&v, &b, 4);
                        c.value = v;
                    } else {
                        uint64_t b = le32(f, 9) | (static_cast<uint64_t>(le32(f, 13)) << 32);
                        // Variation 4 holds a double, put together from a low and a high half of
                        // four octets each.
                        std::memcpy(&c.value, &b, 8);
                    }
                }
            } else {
                // Reached by other groups and by an analog OPERATE, which has no kind in the
                // branches above.
                continue;
            }
            EXPECT_EQ(dnp3test::toHex(build(c, seq)), dnp3test::toHex(f));
            ++checked;
        }
    }
    EXPECT_GE(checked, 20);
}

TEST_F(DnpmRequests, TsharkDecodesEveryFramedRequestWithoutError) {
    std::vector<Bytes> frames;
    // Counts frames actually made, not table rows. Rows that send nothing leave it unchanged, so
    // the transport sequence has no gaps.
    int tseq = 0;
    for (const RequestCase &c : kRequests) {
        const Bytes r = build(c.cmd, tseq & 0x0F);
        if (!r.empty())
            frames.push_back(frameOf(r, tseq++ & 0x3F));
    }
    // Added separately because the clock makes its bytes different on each run, so the table has
    // no row for it.
    frames.push_back(frameOf(build(Command{2, 0, 1, 0}), tseq++));
    frames.push_back(frameOf(hexBytes("C3 00"), tseq++));  // solicited confirm
    frames.push_back(frameOf(hexBytes("D3 00"), tseq++));  // unsolicited confirm
    // The helper returns the complaints as text; an empty string means there were none.
    EXPECT_EQ(dnp3test::tsharkCheck(frames, true), "");
}

TEST_F(DnpmRequests, SequenceNumbersCountUpAndConfirmationsTakeNone) {
    for (int i = 0; i < 17; ++i) {
        if (i == 3) {
            // Sent between the third and the fourth poll, so they take places 3 and 4 in the list.
            // Each carries the number it is given: C0 | 9 = C9, and D0 | 2 = D2 with the
            // unsolicited bit set.
            dnpm::SenAppACKSO(9);
            dnpm::SenAppACKUNSO(2);
        }
        dnpm::APP_Main_Proc(dnpm::kEventPoll, 0, 0, 0);
    }
    const auto sent = sentFragments();
    // 17 polls and two confirmations.
    ASSERT_EQ(sent.size(), 19u);
    EXPECT_EQ(dnp3test::toHex(sent[3]), "C9 00");
    EXPECT_EQ(dnp3test::toHex(sent[4]), "D2 00");
    std::vector<int> seqs;
    for (const Bytes &f : sent)
        if (f.size() > 2)
            seqs.push_back(f[0] & 0x0F);
    EXPECT_EQ(seqs, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}));
}

TEST_F(DnpmRequests, CommandRingDropsDuplicatesAndRefusesWhenFull) {
    EXPECT_EQ(dnpm::APP_SendCommand(dnpm::kIntegrity, 0, 0, 0), 0);
    // Index and param differ, but the command counts as a duplicate all the same. The call still
    // returns 0, so a caller cannot tell a dropped command from a queued one.
    EXPECT_EQ(dnpm::APP_SendCommand(dnpm::kIntegrity, 5, 0, 9), 0);  // same kind and value: dropped
    EXPECT_EQ(dnpm::APP_SendCommand(dnpm::kReadClass, 0, 2, 0), 0);
    EXPECT_EQ(dnpm::APP_SendCommand(dnpm::kReadClass, 0, 1, 0), 0);  // another value: queued
    Command c{};
    int n = 0;
    while (dnpm::takeCommand(false, &c))
        ++n;
    // One integrity poll and two class reads, for values 2 and 1.
    EXPECT_EQ(n, 3);
    // Process commands have a ring of their own. It does not drop entries with the same kind and
    // value, and it takes one command fewer than it has slots.
    for (int i = 0; i < dnpm::kCommandSlots - 1; ++i)
        ASSERT_EQ(dnpm::APP_SendCommandProcessTags(dnpm::kDobDirect, i, 1, 0), 0);
    EXPECT_EQ(dnpm::APP_SendCommandProcessTags(dnpm::kDobDirect, 99, 1, 0), -1);
    ASSERT_TRUE(dnpm::takeCommand(true, &c));
    EXPECT_EQ(c.index, 0);  // the oldest stays first; nothing was overwritten
}

// ---- Select before operate ----

namespace {

// Answers with the request's sequence, function 81, clear indications and the same objects.
// Overwriting the last octet works for CROBs and analog outputs alike, since both objects end with
// their status; with several objects only the last one would change.
Bytes echoOf(const Bytes &request, uint8_t status) {
    Bytes r{static_cast<uint8_t>(0xC0 | (request[0] & 0x0F)), 0x81, 0x00, 0x00};
    r.insert(r.end(), request.begin() + 2, request.end());
    r.back() = status;
    return r;
}

// Sends the oldest queued command and returns its request.
Bytes sendNext() {
    // One pass of the state machine sends at most what is due. Reading the sent fragments also
    // takes them away, so a later sentFragments() shows just what followed.
    dnpm::APPlication_FSM();
    const auto s = sentFragments();
    return s.empty() ? Bytes{} : s.back();
}

}  // namespace

class DnpmSbo : public DnpmTest {
protected:
    void SetUp() override {
        // The base setup comes first, so that the tags below are registered in the state it
        // prepares.
        DnpmTest::SetUp();
        crob = qorAddTag("crob", 3, 4, 0);
        status = qorAddTag("crobStatus", 38, 4, 0);
        aob = qorAddTag("aob", 7, 6, 0);
        aobStatus = qorAddTag("aobStatus", 39, 6, 0);
        sys28 = qorAddTag("sys28", 10, 28, 0);
    }
    double value(int h) {
        double v = -99;
        qorReadTag(h, &v);
        return v;
    }
    int crob, status, aob, aobStatus, sys28;
};

// The OPERATE leaves while the echo is being delivered; the test runs no further pass of the state
// machine for it.
TEST_F(DnpmSbo, MatchingEchoSendsOperateWithNextSequenceAndSameObject) {
    dnpm::APP_SendCommandProcessTags(dnpm::kDobSelect, 4, 1, 0);
    const Bytes select = sendNext();
    // 2 octets of header, 5 of object header, 2 of index and 11 of CROB.
    ASSERT_EQ(select.size(), 20u);
    EXPECT_EQ(select[1], 0x03);
    deliver(echoOf(select, 0));
    const auto out = sentFragments();
    ASSERT_EQ(out.size(), 1u);
    const Bytes &operate = out[0];
    // The sequence goes up by one modulo 16: a select sent as C0 is followed by C1, and CF by C0.
    EXPECT_EQ(operate[0], 0xC0 | ((select[0] + 1) & 0x0F));
    EXPECT_EQ(operate[1], 0x04);
    // From octet 2 on the two requests must be identical, since an outstation operates only what
    // was selected.
    EXPECT_EQ(Bytes(operate.begin() + 2, operate.end()), Bytes(select.begin() + 2, select.end()));
    EXPECT_EQ(dnpm::AppState().soState, 2);  // waits for the OPERATE's echo
    deliver(echoOf(operate, 0));
    dnpm::UpdateTags();
    EXPECT_EQ(value(status), 0);
    // Back to 1 once the OPERATE's echo has been handled.
    EXPECT_EQ(dnpm::AppState().soState, 1);
}

TEST_F(DnpmSbo, DifferingEchoSendsNoOperateAndReportsTheStatus) {
    dnpm::APP_SendCommandProcessTags(dnpm::kDobSelect, 4, 1, 0);
    const Bytes select = sendNext();
    // Just the status octet differs from the request, and that is enough to withhold the OPERATE.
    Bytes echo = echoOf(select, 4);  // NOT_SUPPORTED
    deliver(echo);
    EXPECT_TRUE(sentFragments().empty());
    dnpm::UpdateTags();
    EXPECT_EQ(value(status), 4);
}

TEST_F(DnpmSbo, EchoAfterTheSelectWindowReportsMinusTwo) {
    dnpm::APP_SendCommandProcessTags(dnpm::kDobSelect, 4, 1, 0);
    const Bytes select = sendNext();
    // The clock is moved by hand. The echo itself is a perfect match, so its lateness alone leads
    // to -2.
    testClock += 5;
    deliver(echoOf(select, 0));
    EXPECT_TRUE(sentFragments().empty());
    dnpm::UpdateTags();
    EXPECT_EQ(value(status), -2);
}

TEST_F(DnpmSbo, AnalogSelectEchoSendsOperateOfTheSameVariation) {
    dnpm::APP_SendCommandProcessTags(dnpm::kFobsSelect, 6, 3.25, 3);
    const Bytes select = sendNext();
    // 2 + 5 + 2 octets in front, then a four-octet float and the status.
    ASSERT_EQ(select.size(), 14u);
    deliver(echoOf(select, 0));
    const auto out = sentFragments();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][1], 0x04);
    EXPECT_EQ(Bytes(out[0].begin() + 2, out[0].end()), Bytes(select.begin() + 2, select.end()));
    // Matches function code 04 of the OPERATE just checked.
    EXPECT_EQ(dnpm::AppState().aobLastCmd, 4);
    deliver(echoOf(out[0], 0));
    dnpm::UpdateTags();
    EXPECT_EQ(value(aobStatus), 0);
}

TEST_F(DnpmSbo, InterfaceSelectSendsNoOperateAndHoldsTheNextCommandForTheWindow) {
    ASSERT_EQ(qorCROBSelect(4, 3, 1, 100, 0), 0);
    // The tag shows -1 from the moment the command is accepted until its echo arrives.
    EXPECT_EQ(value(sys28), -1);
    const Bytes select = sendNext();
    ASSERT_EQ(select[1], 0x03);
    deliver(echoOf(select, 0));
    EXPECT_TRUE(sentFragments().empty());  // no automatic OPERATE for the interface's select
    dnpm::UpdateTags();
    EXPECT_EQ(value(sys28), 0);
    ASSERT_EQ(qorCROBOperate(4, 3, 1, 100, 0), 0);
    // Passes at 0 to 5 seconds after the select, each with the OPERATE already queued and held
    // back. The clock stands at 6 when the loop ends.
    for (int s = 0; s <= 5; ++s) {
        dnpm::APPlication_FSM();
        EXPECT_TRUE(sentFragments().empty()) << "second " << s;
        ++testClock;
    }
    dnpm::APPlication_FSM();  // the guard opens in this pass, nothing is sent
    const Bytes operate = sendNext();
    ASSERT_EQ(operate.size(), 20u);
    EXPECT_EQ(operate[1], 0x04);
    // The waiting passes used up no sequence number.
    EXPECT_EQ(operate[0] & 0x0F, (select[0] + 1) & 0x0F);
}

TEST_F(DnpmSbo, DirectOperateSetsCrobStatusFromMinusOneToTheEchoStatus) {
    // Starts at 5, so the final 0 must have come from the echo. Its index 9 is that of the
    // operated point.
    const int t38 = qorAddTag("dir38", 38, 9, 5);
    ASSERT_EQ(qorCROBDirOperate(9, 3, 1, 0, 0), 0);
    EXPECT_EQ(value(sys28), -1);
    const Bytes r = sendNext();
    deliver(echoOf(r, 0));
    dnpm::UpdateTags();
    EXPECT_EQ(value(sys28), 0);
    EXPECT_EQ(value(t38), 0);
}
