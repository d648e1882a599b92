// Shared parts of the DNP3 master's unit tests: the test clock, a fixture that brings the
// library back to its state at load, and helpers that take what the application sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dnpm.h"

namespace dnpmtest {

using Bytes = std::vector<uint8_t>;

extern int testClock;  // what qorgetTimeSec() and GetDNPTime() return

// Application fragments queued for the transport layer since the last call.
std::vector<Bytes> sentFragments();
// Hands a response fragment to the application layer and runs its machines once.
void deliver(const Bytes &fragment);
Bytes hexBytes(const char *text);

class DnpmTest : public ::testing::Test {
protected:
    void SetUp() override {
        testClock = 1000000;
        dnpm::ResetForTest();
    }
};

}  // namespace dnpmtest
