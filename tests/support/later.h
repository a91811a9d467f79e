// Calls a test schedules on the event loop, so they run inside a reply wait or a
// running transfer; calls left over from a finished test are dropped.
#pragma once

#include <functional>
#include <utility>

#include "utility.h"

// Bumped at the end of every test: calls still pending from it are dropped.
inline int &TestGeneration() {
  static int generation = 0;
  return generation;
}

// Runs fn from the event loop once, after delaySeconds.
inline void Later(double delaySeconds, std::function<void()> fn) {
  struct Call {
    int generation;
    std::function<void()> fn;
  };
  auto *call = new Call{TestGeneration(), std::move(fn)};
  PostDeferredCall(
      [](void *data) {
        auto *c = static_cast<Call *>(data);
        if (c->generation == TestGeneration()) c->fn();
        delete c;
      },
      call, delaySeconds);
}
