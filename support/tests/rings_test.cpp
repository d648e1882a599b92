// FrameQueue and ByteRing: order, wrap, full and oversize behaviour, and the generated names.
#include "rings.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Each macro generates functions that start with the given name. The tests below tell the variants
// apart: the plain queue puts a zero byte after a frame, the raw one does not, and the byte ring
// keeps no frame borders.
VELMORA_FRAME_QUEUE(Phy2DLL, 4, 8)
VELMORA_FRAME_QUEUE_RAW(DLL2Phy, 4, 8)
VELMORA_BYTE_RING(Bytes2DLL, 16)

TEST(FrameQueue, GeneratedOperationsKeepOrderAndZeroByte) {
    EXPECT_EQ(Phy2DLL_HasNewData(), 0);
    const unsigned char a[] = {1, 2, 3};
    EXPECT_EQ(Phy2DLL_Insert2List(a, 3), 1);
    EXPECT_EQ(Phy2DLL_HasNewData(), 1);
    unsigned char out[9];
    // The 0xAA fill makes an added zero byte visible: out[3] must have been changed to 0, just
    // behind the three bytes of the frame.
    std::memset(out, 0xAA, sizeof out);
    int len = -1;
    Phy2DLL_ReadFromList(out, &len);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(Phy2DLL_HasNewData(), 0);
    EXPECT_EQ(Phy2DLL_GetCurReadIndex(), Phy2DLL_GetCurWriteIndex());
}

TEST(FrameQueue, RawRingLeavesByteAfterFrame) {
    const unsigned char a[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_GE(DLL2Phy_Insert2List(a, 8), 0);  // full slot size without the zero byte
    unsigned char out[9];
    std::memset(out, 0xAA, sizeof out);
    int len = 0;
    DLL2Phy_ReadFromList(out, &len);
    EXPECT_EQ(len, 8);
    // All eight bytes belong to the frame, and the fill behind them must be untouched.
    EXPECT_EQ(out[8], 0xAA);
}

TEST(FrameQueue, WrapFullAndOversize) {
    velmora::FrameQueue<4, 8> q;
    unsigned char out[9];
    int len = 0;
    // Nine frames pass through four slots, three at a time, and the ring is emptied in each round,
    // so order must hold wherever the indexes stand.
    for (int round = 0; round < 3; ++round) {  // crosses the wrap twice
        for (unsigned char i = 0; i < 3; ++i)
            ASSERT_GE(q.insert(&i, 1), 0);
        const unsigned char x = 7;
        EXPECT_EQ(q.insert(&x, 1), -1) << "N - 1 frames fill the ring";
        for (unsigned char i = 0; i < 3; ++i) {
            ASSERT_GE(q.read(out, &len), 0);
            EXPECT_EQ(out[0], i);
        }
        EXPECT_EQ(q.read(out, &len), -1);
        EXPECT_EQ(len, 0);
    }
    unsigned char big[8] = {};
    EXPECT_EQ(q.insert(big, 8), -1) << "7 bytes plus the zero byte fill a slot";
    EXPECT_GE(q.insert(big, 7), 0);
    EXPECT_GE(q.insert(big, 0), 0);
    // The first read takes the 7-byte frame, the second the empty one: a frame of length 0
    // occupies a slot like any other.
    q.read(out, &len);
    q.read(out, &len);
    EXPECT_EQ(len, 0);
}

TEST(ByteRing, ReadTakesEverythingWaiting) {
    const unsigned char five[5] = {1, 2, 3, 4, 5}, seven[7] = {6, 7, 8, 9, 10, 11, 12};
    // 5 + 0 + 7 bytes come back as one block of 12, within the 15 that a ring of 16 can hold.
    Bytes2DLL_Insert2List(five, 5);
    Bytes2DLL_Insert2List(five, 0);
    Bytes2DLL_Insert2List(seven, 7);
    unsigned char out[15];
    int n = 0;
    Bytes2DLL_ReadFromList(out, &n);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(out[11], 12);
    EXPECT_EQ(Bytes2DLL_HasNewData(), 0);
}

TEST(ByteRing, FullRefusesWholeInsert) {
    velmora::ByteRing<8> r;
    const unsigned char b[7] = {};
    EXPECT_GE(r.insert(b, 5), 0);
    // 5 + 3 would exceed the 7 usable bytes. The insert of 2 afterwards fits exactly, which shows
    // that the refused one left nothing behind.
    EXPECT_EQ(r.insert(b, 3), -1);
    EXPECT_GE(r.insert(b, 2), 0);
    unsigned char out[7];
    int n = 0;
    r.read(out, &n);
    EXPECT_EQ(n, 7);
}

TEST(FrameQueue, OneWriterOneReaderThread) {
    // Static storage lets the writer's lambda use the queue without capturing it.
    static velmora::FrameQueue<16, 8> q;
    constexpr int kFrames = 20000;
    std::thread writer([] {
        // i moves on only when the insert was accepted, so a full queue delays a number but never
        // drops it.
        for (int i = 0; i < kFrames;) {
            if (q.insert(&i, sizeof i) >= 0)
                ++i;
        }
    });
    int expected = 0;
    unsigned char out[9];
    int len = 0;
    while (expected < kFrames) {
        if (q.read(out, &len) < 0)
            continue;
        int v;
        // out is a plain byte array without the alignment of an int, hence the copy.
        std::memcpy(&v, out, sizeof v);
        ASSERT_EQ(v, expected);
        ++expected;
    }
    writer.join();
}

}  // namespace
