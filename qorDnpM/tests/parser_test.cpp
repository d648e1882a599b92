// Response parser of the DNP3 master: object fixtures of each family, relative times, checked
// counts and ranges, skipped and unknown objects, and every outstation fragment of the
// reference captures after the real link and transport layers, with the points in the tags.
#include "unit_support.h"

#include <cmath>

#include "dnp3_testutil.h"
#include "dnpm_api.h"
#include "outstation_sim.h"
#include "qorDataLink.h"

using namespace dnpmtest;
using dnpm::APP_DNP_Queue_Struct;

namespace {

// One point as the parser queued it, with the receive fields the tests care about. Comparison is
// exact, so the fixtures use values a double holds exactly, such as 31.5.
struct Point {
    int group, variation, index;
    double value;
    int flags;
    uint32_t seconds;
    int ms;
};

bool operator==(const Point &a, const Point &b) {
    return a.group == b.group && a.variation == b.variation && a.index == b.index && a.value == b.value &&
           a.flags == b.flags && a.seconds == b.seconds && a.ms == b.ms;
}

// gtest calls this when a comparison fails; without it a mismatch in a point list would be shown
// as raw bytes.
std::ostream &operator<<(std::ostream &o, const Point &p) {
    return o << "g" << p.group << "v" << p.variation << " #" << p.index << " = " << p.value << " flags " << p.flags
             << " t " << p.seconds << "." << p.ms;
}

// Reads until the queue reports non-zero, so the shared point queue is empty afterwards. Each
// parse has to end with this, or its points would turn up in the result of the next one.
std::vector<Point> drain() {
    std::vector<Point> out;
    APP_DNP_Queue_Struct q{};
    while (dnpm::APP_API_Q_ReadFromQ(&q) == 0)
        out.push_back(Point{q.group, q.variation, q.index, q.value, q.flags, q.seconds, q.ms});
    return out;
}

// Parses "C0 81 00 00" followed by objects; returns where the walk stopped and the points.
std::pair<int, std::vector<Point>> parse(const std::string &objects) {
    // The prefix is a four-octet response header: control, function 81 and two indication octets.
    // It is subtracted from the returned position, so 0 means the walk stopped at the very first
    // object header.
    const Bytes f = hexBytes(("C0 81 00 00 " + objects).c_str());
    const int pos = dnpm::DNP3ReadObjects(f.data(), static_cast<int>(f.size()));
    return {pos - 4, drain()};
}

// Stop offset and points are checked separately, because a walk that stops early may already have
// delivered points from earlier objects or from the start of the object it stopped in.
struct ParseCase {
    const char *name;
    const char *objects;
    int stopsAt;  // offset of the walk's end within the objects (a header it stopped at)
    std::vector<Point> points;
};

// Two rows traced. "01 02 00 03 05 81 01 00" is g1v2 with one-octet start 3 and stop 5: flag octet
// 81 gives state 1 (top bit) and flags 1, and the walk ends at 8. In the g32v7 row, 00 00 FC 41 is
// the little-endian float 31.5 and D2 07 is 2002 ms, giving 2 s and 2 ms. Where a row ends in g1v2
// index 0, that point shows whether the walk got past the object before it.
const ParseCase kCases[] = {
    {"start/stop, g1v2", "01 02 00 03 05 81 01 00", 8,
     {{1, 2, 3, 1, 1, 0, 0}, {1, 2, 4, 0, 1, 0, 0}, {1, 2, 5, 0, 0, 0, 0}}},
    {"packed g1v1", "01 01 00 00 09 05 01", 7,
     {{1, 1, 0, 1, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0}, {1, 1, 2, 1, 0, 0, 0}, {1, 1, 3, 0, 0, 0, 0},
      {1, 1, 4, 0, 0, 0, 0}, {1, 1, 5, 0, 0, 0, 0}, {1, 1, 6, 0, 0, 0, 0}, {1, 1, 7, 0, 0, 0, 0},
      {1, 1, 8, 1, 0, 0, 0}, {1, 1, 9, 0, 0, 0, 0}}},
    {"two-byte index counter", "14 01 28 01 00 07 00 01 2C 01 00 00", 12, {{20, 1, 7, 300, 1, 0, 0}}},
    {"16-bit analog is signed", "1E 02 01 00 00 00 00 01 FF FF", 10, {{30, 2, 0, -1, 1, 0, 0}}},
    {"16-bit counter is unsigned", "14 02 01 00 00 00 00 01 FF FF", 10, {{20, 2, 0, 65535, 1, 0, 0}}},
    {"count family takes positions", "1E 04 07 02 05 00 06 00", 8, {{30, 4, 0, 5, 0, 0, 0}, {30, 4, 1, 6, 0, 0, 0}}},
    {"one-byte index double-bit event with time", "04 02 17 01 09 81 E8 03 00 00 00 00", 12,
     {{4, 2, 9, 2, 1, 1, 0}}},
    {"binary output event with a four-byte index is skipped (decoded with two-byte indexes only)", "0B 01 38 01 00 03 00 01 00 81", 10, {}},
    {"float analog event with time", "20 07 28 01 00 02 00 01 00 00 FC 41 D2 07 00 00 00 00", 18,
     {{32, 7, 2, 31.5, 1, 2, 2}}},
    {"group 60 with qualifier 06 has no objects", "3C 01 06 01 02 00 00 00 81", 9, {{1, 2, 0, 1, 1, 0, 0}}},
    {"absolute time object", "32 01 07 01 E8 03 00 00 00 00", 10, {{50, 1, 0, 1000, 0, 0, 0}}},
    {"group 0 ends the walk", "00 00 00 01 02 00 00 00 81", 0, {}},
    {"group above 101 ends the walk", "66 01 00 00 00 01", 0, {}},
    {"objects past the end keep what fits", "01 02 00 00 09 81 01", 0, {{1, 2, 0, 1, 1, 0, 0}, {1, 2, 1, 0, 1, 0, 0}}},
    {"stop below start", "01 02 00 05 03 81 01 01", 0, {}},
    {"negative four-byte count", "01 02 09 FF FF FF FF 81", 0, {}},
    {"range field cut short", "01 02 01 00", 0, {}},
    {"header cut short", "01 02", 0, {}},
    {"known but undecoded objects are skipped", "2A 07 28 01 00 00 00 01 00 00 28 42 00 00 00 00 00 00 01 02 00 00 00 81", 24,
     {{1, 2, 0, 1, 1, 0, 0}}},
    {"undecoded family of a decoded group is skipped", "17 05 28 01 00 03 00 01 E8 03 00 00 00 00 00 00 00 00 01 02 00 00 00 81",
     24, {{1, 2, 0, 1, 1, 0, 0}}},
    {"unknown object size stops the walk", "46 01 5B 01 04 00 01 02 03 04 01 02 00 00 00 81", 0, {}},
    {"qualifier without a layout stops the walk", "01 02 5B 01 00 01 02 00 00 00 81", 0, {}},
    {"skipped objects past the end stop the walk", "2A 07 28 05 00 00 00 01", 0, {}},
    {"packed bits with a prefix stop the walk", "01 01 17 01 00 01 01 02 00 00 00 81", 0, {}},
};

}  // namespace

using DnpmParser = DnpmTest;

// The rows run in one test without a reset between them, so a row must not depend on parser state
// such as a common time. EXPECT lets the remaining rows run after a mismatch.
TEST_F(DnpmParser, ObjectFixtures) {
    for (const ParseCase &c : kCases) {
        SCOPED_TRACE(c.name);
        const auto r = parse(c.objects);
        EXPECT_EQ(r.first, c.stopsAt);
        EXPECT_EQ(r.second, c.points);
    }
}

TEST_F(DnpmParser, RelativeTimesCountFromTheLastCommonTime) {
    // Without any common time since start-up: 500 ms after 1970.
    auto r = parse("02 03 17 01 05 01 F4 01");
    ASSERT_EQ(r.second.size(), 1u);
    // F4 01 is 500 ms little-endian; flag octet 01 has the top bit clear, hence value 0 with flags
    // 1.
    EXPECT_EQ(r.second[0], (Point{2, 3, 5, 0, 1, 0, 500}));
    // T = 1704067200250 ms; the relative time 500 ms gives T + 500.
    r = parse("33 01 07 01 FA F4 51 C2 8C 01 02 03 17 01 05 81 F4 01");
    ASSERT_EQ(r.second.size(), 1u);
    // The 250 ms of the common time plus 500 ms give 750, so the seconds do not move. Flag octet
    // 81 now carries state 1.
    EXPECT_EQ(r.second[0], (Point{2, 3, 5, 1, 1, 1704067200, 750}));
    // The common time lives on into the next fragment.
    r = parse("04 03 28 01 00 02 00 41 0A 00");
    ASSERT_EQ(r.second.size(), 1u);
    // The relative time 0A 00 is 10 ms, so 250 + 10 = 260. This fragment has no group 51 object,
    // so the base must be kept between calls. In 41 the top two bits are 01, the double-bit value
    // 1.
    EXPECT_EQ(r.second[0], (Point{4, 3, 2, 1, 1, 1704067200, 260}));
}

// The indications are octets 2 and 3 of the fragment. The three-octet fragment lacks the second
// one, so the call returns 0 and the stored 90 must survive; the lone 11 is not taken over.
TEST_F(DnpmParser, InternalIndicationsOfShortAndLongFragments) {
    const Bytes iin = hexBytes("C3 81 90 02");
    dnpm::DNP3ReadIIN(iin.data(), 4);
    EXPECT_EQ(qorgetRTUIIN1(), 0x90);
    EXPECT_EQ(qorgetRTUIIN2(), 0x02);
    const Bytes cut = hexBytes("C3 81 11");
    EXPECT_EQ(dnpm::DNP3ReadObjects(cut.data(), 3), 0);
    EXPECT_EQ(qorgetRTUIIN1(), 0x90);
}

TEST_F(DnpmParser, EchoesWithSeveralObjectsAreCheckedOnceAndSkipped) {
    // Starts at 7, a value neither echoed status has, so the 4 read at the end must come from the
    // echo.
    const int status = qorAddTag("st", 38, 1, 7);
    const auto r = parse("0C 01 28 02 00 01 00 03 01 64 00 00 00 00 00 00 00 04 "
                         "02 00 03 01 64 00 00 00 00 00 00 00 00 01 02 00 00 00 81");
    // Five header octets, two objects of 2 + 11 octets and the six-octet g1v2 object: 5 + 26 + 6 =
    // 37. The echoes yield no points; the binary input behind them does.
    EXPECT_EQ(r.first, 37);
    ASSERT_EQ(r.second.size(), 1u);
    dnpm::UpdateTags();
    double v = 0;
    qorReadTag(status, &v);
    EXPECT_EQ(v, 4);
}

// ---- Captures ----

namespace {

// Runs the outstation's frames of a capture through the master's link and transport layers and
// returns the application fragments they give.
std::vector<Bytes> reassemble(const std::string &file) {
    // The layers need the captured addresses: master 1, outstation 10.
    SetSourceAdd(1);
    SetDesAdd(10);
    std::vector<Bytes> out;
    uint8_t buf[4097];
    for (const auto &f : dnp3test::loadCapture(std::string(DNP3_CAPTURE_DIR) + "/" + file)) {
        if (f.fromMaster)
            continue;
        // Frames go in one at a time and are carried through both layers before the next. A
        // fragment split over several frames appears only once its last segment is in, so the read
        // loop below may find nothing after a given frame.
        dnpm::Phy2DLL_Insert(f.bytes.data(), static_cast<int>(f.bytes.size()));
        dnpm::DataLinkLayer();
        for (int i = 0; i < 4; ++i)
            dnpm::TransportLayer();
        int n = 0;
        while (dnpm::Transport2App_Read(buf, &n) >= 0)
            out.emplace_back(buf, buf + n);
    }
    return out;
}

}  // namespace

TEST_F(DnpmParser, EveryCapturedOutstationFragmentIsWalkedToItsEnd) {
    int fragments = 0;
    for (const std::string &path : dnp3test::captureFiles()) {
        const std::string file = path.substr(path.rfind('/') + 1);
        SCOPED_TRACE(file);
        // Clears what the previous capture left behind, so every file starts from the same state
        // and its fragment count stands alone.
        dnpm::ResetForTest();
        const auto frags = reassemble(file);
        const auto joined = captureFragments(file);
        EXPECT_EQ(frags.size(), joined.size());
        // Two empty lists would have equal sizes, so the count comparison alone could pass without
        // testing anything.
        EXPECT_FALSE(frags.empty());
        for (const Bytes &f : frags) {
            SCOPED_TRACE(dnp3test::toHex(f));
            ASSERT_GE(f.size(), 4u);
            // 81 is a solicited response, 82 an unsolicited one.
            EXPECT_TRUE(f[1] == 0x81 || f[1] == 0x82);
            // Returning the full size means each header was understood and each object's length
            // was known, even for objects that give no point.
            EXPECT_EQ(dnpm::DNP3ReadObjects(f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
            drain();
            ++fragments;
        }
    }
    // Guards against passing on an empty or shortened capture list, where the loops would check
    // little or nothing.
    EXPECT_GT(fragments, 60);
}

TEST_F(DnpmParser, IntegrityPollAnswerLandsInTheTags) {
    struct Expect {
        int type, index;
        double value;
    };
    // Type, index and value as a tag sees them. The types are tag types, not DNP3 groups:
    // double-bit inputs are type 9 here, for example.
    const Expect kExpected[] = {
        {1, 0, 1}, {1, 1, 0}, {1, 2, 1}, {1, 3, 0},              // binary inputs: even 1, odd 0
        {9, 0, 2}, {9, 1, 1}, {9, 2, 2}, {9, 3, 1},              // double-bit: even on, odd off
        {5, 0, 100}, {5, 1, 200}, {8, 2, 31.5}, {8, 3, 42},      // analog inputs
        {4, 0, 1000}, {4, 1, 2000}, {4, 2, 3000}, {4, 3, 4000},  // counters
        {2, 0, 0}, {2, 1, 0}, {37, 0, 0}, {37, 3, 0},            // outputs
    };
    std::vector<int> handles;
    for (const Expect &e : kExpected)
        handles.push_back(qorAddTag("t", e.type, e.index, -1));
    // The tags are registered before qorInit, which links the aiFlags companion to the analog
    // input with the same index.
    const int frozen = qorAddTag("frozen", 33, 0, -1);
    const int flags = qorAddTag("aiFlags", 15, 0, -1);
    qorInit();  // links the companion; the worker does nothing before qorChangeRTUMode(1)
    qorDown();
    const auto frags = reassemble("dnp3-integrity-poll.txt");
    for (const Bytes &f : frags)
        dnpm::DNP3ReadObjects(f.data(), static_cast<int>(f.size()));
    // Parsing only queues points; this call moves them into the tags. It runs once, after the
    // whole capture has been parsed.
    dnpm::UpdateTags();
    for (size_t i = 0; i < handles.size(); ++i) {
        // -99 is neither an expected value nor the initial -1, so a failed read and a tag that was
        // never updated look different in the message.
        double v = -99;
        qorReadTag(handles[i], &v);
        EXPECT_EQ(v, kExpected[i].value) << "type " << kExpected[i].type << " index " << kExpected[i].index;
    }
    double v = -1;
    qorReadTag(frozen, &v);
    EXPECT_GT(v, 0);
    qorReadTag(flags, &v);
    EXPECT_EQ(v, 1);  // ONLINE
    EXPECT_EQ(qorGetRTUStatus(), 100);
}

TEST_F(DnpmParser, CapturedEventsLandInTheTagsWithTheirTimes) {
    const int bi = qorAddTag("bi", 1, 0, -1);
    const int ai = qorAddTag("ai", 5, 0, -1);
    const int cnt = qorAddTag("cnt", 4, 0, -1);
    const auto frags = reassemble("dnp3-event-polls.txt");
    for (const Bytes &f : frags)
        dnpm::DNP3ReadObjects(f.data(), static_cast<int>(f.size()));
    dnpm::UpdateTags();
    for (int h : {bi, ai, cnt}) {
        double v = -1;
        int s = 0;
        short ms = 0;
        qorReadTag2(h, &v, &s, &ms);
        // The tags start at -1, so any other value shows that a captured event arrived.
        EXPECT_NE(v, -1) << h;
        EXPECT_GT(s, 1500000000) << h;  // the outstation's time stamp of the event
        int f = 0, hasTime = 0;
        // Besides the tag's current value, the change must also wait in the event ring, marked as
        // carrying the outstation's own time.
        EXPECT_EQ(qorReadTagwithTime(h, &v, &s, &ms, &f, &hasTime), 0);
        EXPECT_EQ(hasTime, 1);
    }
}
