// The event loop and waits: a wait blocks instead of spinning, deferred calls
// run from the loop, and the loop ends when asked, also from a nested wait.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "userint.h"
#include "utility.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

TEST(Runtime, WaitReturnsAtTheDeadlineWithoutSpinning) {
  ProcessSystemEvents();
  double deadline = Timer() + 0.3;
  double cpuBefore = CpuSeconds();
  int passes = 0;
  while (Timer() < deadline) {
    WaitForSystemEvents(deadline);
    ++passes;
  }
  double cpu = CpuSeconds() - cpuBefore;
  EXPECT_GE(Timer(), deadline);
  // Blocking costs next to nothing; a busy loop would burn the whole 0.3 s.
  EXPECT_LT(cpu, 0.1);
  EXPECT_LT(passes, 50);
}

TEST(Runtime, DeferredCallRunsFromTheLoopNotBefore) {
  int calls = 0;
  PostDeferredCall([](void *data) { ++*static_cast<int *>(data); }, &calls, 0.05);
  ProcessSystemEvents();
  EXPECT_EQ(calls, 0);
  double deadline = Timer() + 5;
  while (calls == 0 && Timer() < deadline) WaitForSystemEvents(deadline);
  EXPECT_EQ(calls, 1);
}

// QuitUserInterface from a callback that is itself inside a wait: the loop
// ends once that callback returns.
void NestedQuit(void *data) {
  double deadline = Timer() + 0.05;
  while (Timer() < deadline) WaitForSystemEvents(deadline);
  QuitUserInterface(7);
  *static_cast<bool *>(data) = true;
}

TEST(Runtime, QuitFromANestedWaitEndsTheLoop) {
  bool returned = false;
  PostDeferredCall(NestedQuit, &returned, 0.01);
  EXPECT_EQ(RunUserInterface(), 7);
  EXPECT_TRUE(returned);
}

TEST(Runtime, TimerNeverGoesBackAndDelaySleeps) {
  double a = Timer();
  Delay(0.02);
  double b = Timer();
  EXPECT_GE(b - a, 0.02);
}

TEST(Shift, MovesTowardsOrAwayFromTheStartFillingZeros) {
  double history[6] = {1, 2, 3, 4, 5, 6};
  Shift(history, 6, 2, history);  // in place, as the roll graph does
  EXPECT_EQ(std::vector<double>(history, history + 6), (std::vector<double>{3, 4, 5, 6, 0, 0}));
  double out[6];
  Shift(history, 6, -1, out);
  EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{0, 3, 4, 5, 6, 0}));
  Shift(history, 6, 100, out);
  EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>(6, 0.0)));
}

}  // namespace
