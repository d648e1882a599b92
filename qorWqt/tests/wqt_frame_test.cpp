// Report frames byte for byte and the checks of the server's frames.
#include "wqt_frame.h"
#include "wqt_test_util.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Holds the date of the latest call to the clock setter. Empty means no call since the last clear,
// which is how the tests tell that a rejected frame left the clock alone.
std::vector<int> g_clock;
int recordClock(int y, int mo, int d, int h, int mi, int s) {
    g_clock = {y, mo, d, h, mi, s};
    return 0;
}

// The tags, RTU id, scan time and clock setter are reached through free functions and outlive a
// test, so each test starts by setting them again.
class WqtFrame : public ::testing::Test {
protected:
    void SetUp() override {
        wqtResetTags();
        // The two bytes of the id differ, so a frame with them swapped cannot pass the checks on
        // bytes 4 and 5.
        WQNSetRTUID(0x0102);
        // ServerFrameEffects expects this 60 back once a server frame no longer forces a report
        // time.
        WQNSetDefaultScanTime(60);
        wqtSetClockSetter(recordClock);
        g_clock.clear();
    }
    Bytes make() {
        Bytes out(kWqtFrameBufferSize);
        // WQNMakeFrame returns the number of bytes it wrote; cutting the buffer to it lets size()
        // and end() stand for the real end of the frame.
        out.resize(static_cast<size_t>(WQNMakeFrame(out.data())));
        return out;
    }
    // The group bytes between the header and the CRC.
    static Bytes groups(const Bytes &f) { return Bytes(f.begin() + 14, f.end() - 3); }
};

TEST_F(WqtFrame, EmptyReportIsSeventeenBytes) {
    // Read before the frame is built. Only year and month are compared below, so a second passing
    // in between does no harm.
    const time_t now = time(nullptr);
    const Bytes f = make();
    ASSERT_EQ(f.size(), 17u);
    EXPECT_EQ(f[0], 0x68);
    EXPECT_EQ(f[1], 0x00);
    // The length counts the bytes before the CRC: 14 here, while the two CRC bytes and the end
    // byte bring the frame to 17.
    EXPECT_EQ(f[2], 0x0E);
    EXPECT_EQ(f[4], 0x01);
    EXPECT_EQ(f[5], 0x02);
    struct tm lt;
    localtime_r(&now, &lt);
    EXPECT_EQ(f[6], lt.tm_year + 1900 - 2000);
    EXPECT_EQ(f[7], lt.tm_mon + 1);
    const uint16_t crc = wqttest::crcDnp(f, 14);
    EXPECT_EQ(f[14], crc >> 8) << "CRC high byte first";
    EXPECT_EQ(f[15], crc & 0xFF);
    EXPECT_EQ(f[16], 0x16);
}

TEST_F(WqtFrame, TransactionNumberWraps) {
    Bytes f = make();
    EXPECT_EQ(f[3], 0);
    // The first frame had number 0 and this loop uses up 1 to 255, so the next one must be back at
    // 0.
    for (int i = 1; i < 256; ++i)
        make();
    f = make();
    EXPECT_EQ(f[3], 0);
}

struct EntryCase {
    const char *name;
    WqtType type;
    double value;
    // DI and DO carry the flag as bit 7 of the value byte, so value 1 flagged is 0x81. The other
    // reported types send it as a byte of its own after the value.
    int flag;
    uint8_t group;  // the report group code
    Bytes entry;    // after the id byte
};

TEST_F(WqtFrame, EntryFormsByType) {
    // AI and AO send the high byte first, FI, LI and ULI the low byte first. An AI value loses its
    // fraction and keeps its low 16 bits: 70000 is 0x11170 and goes out as 11 70. For negatives
    // the bytes are quotient and remainder by 256, rounded toward zero: -1 gives 0 and -1, hence
    // 00 FF and not FF FF.
    const EntryCase cases[] = {
        {"DI one", WqtType::DI, 1, 0, 1, {0x01}},
        {"DI flagged", WqtType::DI, 1, 1, 1, {0x81}},
        {"DO value modulo 256", WqtType::DO, 258, 0, 2, {0x02}},
        {"AI truncated", WqtType::AI, 1234.9, 0, 4, {0x04, 0xD2, 0x00}},
        {"AI above 16 bits", WqtType::AI, 70000, 0, 4, {0x11, 0x70, 0x00}},
        {"AI minus one", WqtType::AI, -1, 0, 4, {0x00, 0xFF, 0x00}},
        {"AI minus 256", WqtType::AI, -256, 0, 4, {0xFF, 0x00, 0x00}},
        {"AO flag byte", WqtType::AO, 5, 7, 5, {0x00, 0x05, 0x07}},
        {"FI one", WqtType::FI, 1.0, 0, 7, {0x00, 0x00, 0x80, 0x3F, 0x00}},
        {"LI negative", WqtType::LI, -2, 0, 8, {0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
        {"ULI large", WqtType::ULI, 4000000000.0, 1, 9, {0x00, 0x28, 0x6B, 0xEE, 0x01}},
        {"ULI negative saturates", WqtType::ULI, -5, 0, 9, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {"LI NaN", WqtType::LI, NAN, 0, 8, {0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wqtResetTags();
        const int pos = wqtAddTag(c.type, 300);  // id sent modulo 256
        ASSERT_EQ(pos, 0);
        wqtSetValue(pos, c.value, c.flag);
        // Group code, number of entries, then the id: 300 is sent as 44.
        Bytes expected = {c.group, 1, 300 & 0xFF};
        expected.insert(expected.end(), c.entry.begin(), c.entry.end());
        EXPECT_EQ(groups(make()), expected);
    }
}

TEST_F(WqtFrame, GroupsInFixedOrderUnreportedTypesLeftOut) {
    wqtAddTag(WqtType::AI, 9);
    wqtAddTag(WqtType::DI, 5);
    wqtAddTag(WqtType::SYS, 1);
    wqtAddTag(WqtType::DOS, 2);
    wqtAddTag(WqtType::DI, 6);
    // Values are set by the position wqtAddTag returned, not by id: position 1 is DI 5 and
    // position 0 is AI 9. DI 6 is never written and reports 0.
    wqtSetValue(1, 1, 0);
    wqtSetValue(0, 3, 0);
    const Bytes expected = {0x01, 0x02, 0x05, 0x01, 0x06, 0x00, 0x04, 0x01, 0x09, 0x00, 0x03, 0x00};
    const Bytes f = make();
    EXPECT_EQ(groups(f), expected);
    // 12 group bytes make a frame of 29 bytes and a length field of 26.
    EXPECT_EQ((f[1] << 8) | f[2], static_cast<int>(f.size()) - 3);
}

// One tag of every type, registered out of frame order: each reported group carries its report
// group code (DO 2 and AO 5, not their type codes 3 and 6); DOS, AOS and SYS stay out.
TEST_F(WqtFrame, WholeReportCarriesTheReportGroupCodes) {
    const struct {
        WqtType type;
        int id;
        double value;
        int flag;
    } tags[] = {
        {WqtType::ULI, 9, 7, 0},   {WqtType::SYS, 3, 5, 0}, {WqtType::AO, 6, 2, 1},  {WqtType::DOS, 2, 1, 0},
        {WqtType::LI, 8, -2, 0},   {WqtType::DI, 1, 1, 0},  {WqtType::AOS, 5, 9, 0}, {WqtType::FI, 7, 1.0, 0},
        {WqtType::AI, 4, 300, 0},  {WqtType::DO, 3, 1, 1},
    };
    for (const auto &t : tags)
        wqtSetValue(wqtAddTag(t.type, t.id), t.value, t.flag);
    Bytes f;
    struct tm lt {};
    bool oneSecond = false;
    for (int attempt = 0; attempt < 3 && !oneSecond; ++attempt) {  // built within one second
        const time_t before = time(nullptr);
        f = make();
        // Bytes 6 to 11 carry the build time, so the second read beforehand is a valid expectation
        // only if the clock still shows it afterwards.
        oneSecond = time(nullptr) == before;
        localtime_r(&before, &lt);
    }
    ASSERT_TRUE(oneSecond);
    // Length 0x3A is 58: 14 header bytes plus groups of 4, 4, 6, 6, 8, 8 and 8 bytes.
    Bytes expected = {0x68, 0x00, 0x3A, 0x00, 0x01, 0x02,
                      static_cast<uint8_t>(lt.tm_year - 100), static_cast<uint8_t>(lt.tm_mon + 1),
                      static_cast<uint8_t>(lt.tm_mday), static_cast<uint8_t>(lt.tm_hour),
                      static_cast<uint8_t>(lt.tm_min), static_cast<uint8_t>(lt.tm_sec), 0x00, 0x00,
                      0x01, 0x01, 0x01, 0x01,                                // DI: id 1 = 1
                      0x02, 0x01, 0x03, 0x81,                                // DO: id 3 = 1, flagged
                      0x04, 0x01, 0x04, 0x01, 0x2C, 0x00,                    // AI: id 4 = 300
                      0x05, 0x01, 0x06, 0x00, 0x02, 0x01,                    // AO: id 6 = 2, flag 1
                      0x07, 0x01, 0x07, 0x00, 0x00, 0x80, 0x3F, 0x00,        // FI: id 7 = 1.0
                      0x08, 0x01, 0x08, 0xFE, 0xFF, 0xFF, 0xFF, 0x00,        // LI: id 8 = -2
                      0x09, 0x01, 0x09, 0x07, 0x00, 0x00, 0x00, 0x00};       // ULI: id 9 = 7
    ASSERT_EQ(expected.size(), 58u);
    const uint16_t crc = wqttest::crcDnp(expected, expected.size());
    expected.push_back(static_cast<uint8_t>(crc >> 8));
    expected.push_back(static_cast<uint8_t>(crc & 0xFF));
    expected.push_back(0x16);
    EXPECT_EQ(f, expected);
}

TEST_F(WqtFrame, LargestReportFitsAndGroupCountStopsAt255) {
    for (int i = 0; i < kWqtMaxTags; ++i)
        ASSERT_EQ(wqtAddTag(WqtType::FI, i), i);
    // With the table full, a further tag is refused with -1 instead of a position.
    EXPECT_EQ(wqtAddTag(WqtType::FI, 1), -1);
    const Bytes f = make();
    EXPECT_EQ(f[14], 7);
    EXPECT_EQ(f[15], 255);
    // An FI entry takes six bytes: id, four value bytes and flag. The entry count is a single
    // byte, so the group ends after 255 entries and the frame has 1549 bytes.
    EXPECT_EQ(f.size(), 14u + 2 + 255 * 6 + 3);
}

TEST_F(WqtFrame, ServerFrameResults) {
    Bytes good = wqttest::serverFrame(0x0102, 0, {});
    Bytes badStart = good;
    badStart[0] = 0x69;
    Bytes badEnd = good;
    badEnd[badEnd.size() - 1] = 0x17;
    Bytes longer = good;
    // Inserted before the end byte, so the start and end checks still pass and only the length
    // disagrees: 18 bytes against 14 + 3.
    longer.insert(longer.end() - 1, 0x00);
    Bytes badCrc = good;
    // Byte 13 is the last one the CRC covers; the CRC itself stays as it was.
    badCrc[13] ^= 0x01;
    Bytes dnpOrder = good;  // low byte first, as DNP3 links place it
    std::swap(dnpOrder[dnpOrder.size() - 3], dnpOrder[dnpOrder.size() - 2]);
    ASSERT_NE(dnpOrder, good) << "the CRC must not be a palindrome for this case";
    // Built with its own correct CRC, so nothing but the id can cause the rejection.
    Bytes otherRtu = wqttest::serverFrame(0x0103, 0, {});
    Bytes shortHeader = {0x68, 0x00, 0x04, 0x00, 0x01, 0x02, 0x00, 0x16};
    // Length and CRC are right here; the fault shows only when the command list is walked. As the
    // clock must stay unset, that has to happen before the setter is called.
    Bytes truncatedCommands = wqttest::serverFrame(0x0102, 2, {0, 3, 5, 1, 1});  // 5 DO entries announced, 1 there
    const struct {
        const char *name;
        Bytes frame;
        int result;
    } cases[] = {
        {"valid", good, 0},           {"start byte", badStart, 1}, {"end byte", badEnd, 1},
        {"length", longer, 2},        {"crc", badCrc, 3},          {"dnp3 crc order", dnpOrder, 3},
        {"rtu id", otherRtu, 4},      {"short header", shortHeader, 2},
        {"truncated commands", truncatedCommands, 2}, {"one byte", {0x68}, 1},
        {"start and end byte only", {0x68, 0x16}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_clock.clear();
        EXPECT_EQ(WQNAnalyseFrame(c.frame.data(), static_cast<int>(c.frame.size())), c.result);
        EXPECT_EQ(g_clock.empty(), c.result != 0) << "only a valid frame sets the clock";
    }
}

TEST_F(WqtFrame, ServerFrameEffects) {
    const int dout = wqtAddTag(WqtType::DO, 4);
    // The DI tag below shares id 4 too, so a command must match on type as well as id.
    const int dout2 = wqtAddTag(WqtType::DO, 4);  // only the first DO with the id takes it
    const int aout = wqtAddTag(WqtType::AO, 7);
    const int di = wqtAddTag(WqtType::DI, 4);
    // Control bit 0 makes byte 13 the next report time, here 30.
    Bytes f = wqttest::serverFrame(0x0102, 1, {30});
    ASSERT_EQ(WQNAnalyseFrame(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(g_clock, (std::vector<int>{2026, 12, 18, 20, 15, 30}));
    EXPECT_EQ(WQNReadNextScanTime(), 30);

    // Neither bit 0 nor bit 1 is set, so the 99 in byte 13 is ignored.
    f = wqttest::serverFrame(0x0102, 4, {99});
    ASSERT_EQ(WQNAnalyseFrame(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(WQNReadNextScanTime(), 30) << "clock-only frames keep the next report time";

    // Bit 1 announces commands from byte 14 on: type code 3, two entries, then pairs of id and
    // value. Byte 13 keeps its place although bit 0 is clear. The unknown id 9 is skipped without
    // failing the frame.
    f = wqttest::serverFrame(0x0102, 2, {0, 3, 2, 4, 1, 9, 1});  // DO id 4 = 1, id 9 has no tag
    ASSERT_EQ(WQNAnalyseFrame(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(WQNReadNextScanTime(), 60) << "without bit 0 the default comes back";
    double v = -1;
    wqtGetValue(dout, &v);
    EXPECT_EQ(v, 1.0);
    wqtGetValue(dout2, &v);
    EXPECT_EQ(v, 0.0);
    wqtGetValue(di, &v);
    EXPECT_EQ(v, 0.0);

    // Both bits are set: time 12 first, then type code 6 with one entry. AO values take two bytes,
    // high byte first: 0xC3 * 256 + 0x50 = 50000.
    f = wqttest::serverFrame(0x0102, 3, {12, 6, 1, 7, 0xC3, 0x50});  // AO id 7 = 50000
    ASSERT_EQ(WQNAnalyseFrame(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(WQNReadNextScanTime(), 12);
    wqtGetValue(aout, &v);
    EXPECT_EQ(v, 50000.0);
}

}  // namespace
