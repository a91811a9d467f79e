// Entry point of every test program: Qt is created once, offscreen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sim_process.h"
#include "utility.h"

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  SimProcess::SetFailureHandler([](const std::string &message) { ADD_FAILURE() << message; });
  if (!InitCVIRTE(nullptr, argv, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
