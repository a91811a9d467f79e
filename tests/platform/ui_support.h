// Shared by the user-interface suites: a panel with one control of every
// kind, and a recorder for the events its callbacks receive.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "userint.h"

struct RecordedEvent {
  int panel, control, event, data1, data2;
};

std::vector<RecordedEvent> &RecordedEvents();
// Events of one control, in order of arrival.
std::vector<int> EventsOf(int control, int panel = 0);  // panel 0: any panel
std::string UirFixture(const char *name);

// Control ids of the fixture panel "kinds.uir".
enum {
  TOP_COMMAND = 1,
  TOP_TOGGLE,
  TOP_RADIO_A,
  TOP_RADIO_B,
  TOP_CHECK,
  TOP_SWITCH,
  TOP_RING,
  TOP_NUMERIC,
  TOP_INDICATOR,
  TOP_BAR,
  TOP_SLIDER,
  TOP_LED,
  TOP_STRING,
  TOP_STATUS,
  TOP_HELP,
  TOP_DECORATION,
  TOP_PICTURE,
  TOP_GRAPH,
  TOP_STRIP,
  TOP_HOST,
  TOP_AVERAGE
};
enum { CHILD_BUTTON = 2 };

class KindsPanel : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  int top_ = 0;
  int child_ = 0;
};
