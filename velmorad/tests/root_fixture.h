// Base of the kernel's unit tests that reach fixed system paths: a temporary root named by
// VELMORA_ROOT for the length of each test, and the root's logic.cfg.
#pragma once

#include "testkit.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

class UnderTempRoot : public ::testing::Test {
protected:
    void SetUp() override { setenv("VELMORA_ROOT", root.path().c_str(), 1); }
    void TearDown() override { unsetenv("VELMORA_ROOT"); }
    void cfg(const std::string &text) { root.write("home/qorLX/logic.cfg", text); }
    testkit::TempRoot root;
};
