// WQT frames: the tag table the reports are built from, the report frame sent to the server and
// the check of the server's answer (clock, next report time, DO and AO commands).
#pragma once

#include <cstdint>

constexpr int kWqtMaxTags = 770;  // entries of the tag table
// The largest report the tag table allows: header, seven group headers, 770 six-byte entries,
// CRC and end byte.
constexpr int kWqtFrameBufferSize = 14 + 7 * 2 + kWqtMaxTags * 6 + 3;
constexpr int kWqtServerFrameMax = 100;  // the client reads the server's frame 100 bytes at a time

enum class WqtType : int { None = 0, DI = 1, DOS = 2, DO = 3, AI = 4, AOS = 5, AO = 6, FI = 7, LI = 8, ULI = 9, SYS = 10 };

WqtType wqtTypeFromText(const char *text);

// Appends a tag with value 0.0; its position, or -1 when the table is full.
int wqtAddTag(WqtType type, int id);
int wqtTagCount();
WqtType wqtTagType(int pos);
int wqtTagId(int pos);
// Value access under the table's mutex; false for a position outside the table.
bool wqtSetValue(int pos, double value, int flag);
bool wqtSetValueOnly(int pos, double value);
bool wqtGetValue(int pos, double *value);
void wqtResetTags();  // for tests: an empty table

// Builds the report into out (kWqtFrameBufferSize bytes); returns its length.
int WQNMakeFrame(unsigned char *out);
// 0 valid (and acted on), 1 start or end byte, 2 length, 3 CRC, 4 RTU id.
int WQNAnalyseFrame(const unsigned char *frame, int n);
int WQNReadNextScanTime();
void WQNSetRTUID(int id);
void WQNSetDefaultScanTime(int s);
// State bytes 1 and 2 of every report; exported for whatever sets them from outside the library.
extern "C" void WQNSetRTUState1(int v);
extern "C" void WQNSetRTUState2(int v);

// Sets the system clock from a server frame; replaced in tests. Returns 0 on success.
using WqtClockSetter = int (*)(int year, int month, int day, int hour, int minute, int second);
void wqtSetClockSetter(WqtClockSetter setter);
