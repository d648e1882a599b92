// PID, Integral, Derivative and the three filters under the test clock.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "catalogue.h"
#include "testclock.h"

namespace {

using blockhost::Step;

constexpr int64_t kStartMs = 1768464000000LL;

class ProcControllers : public ::testing::Test {
protected:
    blockhost::Host host{""};  // state tables: the RAM disk is not used
    void SetUp() override { testclock::setMs(kStartMs); }
    void TearDown() override { testclock::advancePerReadMs(0); }
    void steps(const char *name, const std::string &id, const std::vector<Step> &s) {
        blockhost::runSteps(host, blockhost::find(procBlocks(), name), id, s);
    }
    template <typename Entry, int N>
    Entry &entry(Entry (&table)[N], int count, const std::string &id) {
        for (int k = 0; k < count; ++k)
            if (id == table[k].StaticTagID)
                return table[k];
        ADD_FAILURE() << "no entry " << id;
        return table[0];
    }
};

// in: EN, X1, X2, Kp, Ki, Kd, Bias, OutMin, OutMax
std::vector<double> pid(double en, double x1, double x2, double kp, double ki, double kd, double bias = 0,
                        double mn = -1000, double mx = 1000) {
    return {en, x1, x2, kp, ki, kd, bias, mn, mx};
}

TEST_F(ProcControllers, PiOnAStepAndADisabledPeriod) {
    steps("PID", "pi", {{0, pid(1, 0, 1, 1, 1, 0), {1, 1}},     // first call: no step yet
                        {1000, pid(1, 0, 1, 1, 1, 0), {2, 1}},  // I = 1
                        {1000, pid(1, 0, 1, 1, 1, 0), {3, 1}},  // I = 2
                        {1000, pid(0, 0, 1, 1, 1, 0), {0, 0}}, {5000, pid(0, 0, 1, 1, 1, 0), {0, 0}}});
    EXPECT_DOUBLE_EQ(entry(PIDStateTable, PIDStateCount, "pi").integral, 2.0);
    // Enabled again the integral resumes from 2; the disabled time is not integrated.
    steps("PID", "pi", {{1000, pid(1, 0, 1, 1, 1, 0), {4, 1}}, {500, pid(1, 0, 1, 1, 1, 0), {4.5, 1}}});
}

TEST_F(ProcControllers, PidDeadBandLimitsAndDerivative) {
    steps("PID", "db", {{0, pid(1, 0, 0.005, 10, 0, 0, 7), {7, 1}}, {100, pid(1, 0, 0.5, 10, 0, 0, 7), {12, 1}}});
    steps("PID", "lim", {{0, pid(1, 0, 150, 1, 0, 0, 0, 0, 100), {100, 0}}, {100, pid(1, 0, 100, 1, 0, 0, 0, 0, 100), {100, 0}},
                         {100, pid(1, 0, 50, 1, 0, 0, 0, 0, 100), {50, 1}}, {100, pid(1, 0, -5, 1, 0, 0, 0, 0, 100), {0, 0}}});
    // The derivative term is the previous error minus the current one, over dt in seconds;
    // the first call has no step and leaves it out, so a P-D controller starts finite.
    steps("PID", "pd", {{0, pid(1, 0, 1, 1, 0, 5), {1, 1}}, {500, pid(1, 0, 3, 0, 0, 1), {-4, 1}},
                        {0, pid(1, 0, 5, 0, 0, 1), {0, 1}}});
    // A clock set back gives no step instead of a huge one.
    steps("PID", "back", {{0, pid(1, 0, 1, 0, 1, 0), {0, 1}}, {1000, pid(1, 0, 1, 0, 1, 0), {1, 1}},
                          {-60000, pid(1, 0, 1, 0, 1, 0), {1, 1}}, {1000, pid(1, 0, 1, 0, 1, 0), {2, 1}}});
}

// A new instance takes its time reference and its first step from one clock reading: on a
// clock that moves between readings the first call still has no step, so no derivative kick.
TEST_F(ProcControllers, FirstCallHasNoStepOnAMovingClock) {
    testclock::advancePerReadMs(1);
    steps("PID", "moving", {{0, pid(1, 0, 1, 1, 0, 5), {1, 1}}});
    steps("Derivative", "moving", {{0, {1, 2}, {0}}});
    steps("Integral", "moving", {{0, {1, 2, 10}, {10}}});
}

TEST_F(ProcControllers, IntegralAndDerivative) {
    steps("Integral", "a", {{0, {1, 2, 10}, {10}}, {1000, {1, 2, 10}, {12}}, {1000, {0, 2, 10}, {0}},
                            {1000, {1, 2, 10}, {14}}, {250, {1, 6, 10}, {15}}});
    steps("Derivative", "a", {{0, {1, 0}, {0}}, {500, {1, 1}, {-2}}, {500, {1, 1}, {0}}, {1000, {1, -3}, {4}},
                              {1000, {0, 5}, {0}}, {1000, {1, 5}, {0}}});
}

TEST_F(ProcControllers, FilterPassesMovesOfAPercentOfTheSpan) {
    // in: EN, X, Pct, A, B
    steps("Filter", "a", {{0, {1, 10, 5, 0, 100}, {10}}, {0, {1, 14, 5, 0, 100}, {10}}, {0, {1, 15, 5, 0, 100}, {15}},
                          {0, {0, 50, 5, 0, 100}, {0}}, {0, {1, 16, 5, 0, 100}, {15}}});
    // A span of zero lets every change through and repeats an unchanged value.
    steps("Filter", "zero", {{0, {1, 16, 5, 5, 5}, {16}}, {0, {1, 16, 5, 5, 5}, {16}}, {0, {1, 16.5, 5, 5, 5}, {16.5}}});
    // Single precision.
    steps("Filter", "f", {{0, {1, 0.1, 0, 0, 1}, {static_cast<float>(0.1)}}});
}

TEST_F(ProcControllers, RawAFilterSuppressesSmallChanges) {
    steps("RawAFilter", "a", {{0, {1, 10, 2}, {10}}, {0, {1, 11, 2}, {10}}, {0, {1, 12, 2}, {12}},
                              {0, {0, 12, 2}, {0}}, {0, {1, 1, 2}, {12}},  // compared with 0, repeats the hold
                              {0, {0, 12, 2}, {0}}, {0, {1, 13, 2}, {13}}});
}

TEST_F(ProcControllers, RawAFilterLPHoldsJumpsForSixSeconds) {
    std::vector<Step> s = {{0, {1, 10, 5}, {10}}, {0, {1, 30, 5}, {10}}};
    for (int k = 1; k <= 5; ++k)
        s.push_back({1000, {1, 30, 5}, {10}});
    s.push_back({1000, {1, 30, 5}, {10}});  // still 30 after 6 s: hold again
    for (int k = 1; k <= 5; ++k)
        s.push_back({1000, {1, 12, 5}, {10}});
    s.push_back({1000, {1, 12, 5}, {12}});  // back within Thr: taken
    s.push_back({0, {1, 14, 5}, {14}});
    steps("RawAFilterLP", "a", s);
    steps("RawAFilterLP", "zero", {{0, {0, 10, 5}, {0}}, {0, {1, 1000, 5}, {1000}}});
    // A clock set back restarts the hold instead of stretching it.
    steps("RawAFilterLP", "back", {{0, {1, 10, 5}, {10}}, {0, {1, 30, 5}, {10}}, {-100000, {1, 12, 5}, {10}},
                                   {5000, {1, 12, 5}, {10}}, {1000, {1, 12, 5}, {12}}});
}

}  // namespace
