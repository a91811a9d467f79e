/*
 * Loads a fixture panel and its child for a test and records what their callbacks receive. The
 * callbacks bound in SetUp append to one shared list, which the tests read, filter by control or
 * clear between steps. Because the list outlives a test, SetUp and TearDown both empty it.
 */
#include "ui_support.h"

#include <QApplication>
#include <QWidget>

#include "qt_testing.h"
#include "utility.h"

std::vector<RecordedEvent> &RecordedEvents() {
  static std::vector<RecordedEvent> events;
  return events;
}

std::vector<int> EventsOf(int control, int panel) {
  std::vector<int> events;
  for (const RecordedEvent &e : RecordedEvents()) {
    if (e.control == control && (panel == 0 || e.panel == panel)) events.push_back(e.event);
  }
  return events;
}

std::string UirFixture(const char *name) {
  return std::string(KLD7Q_FIXTURES_DIR) + "/uir/" + name;
}

static int Record(int panel, int control, int event, void *, int data1, int data2) {
  RecordedEvents().push_back({panel, control, event, data1, data2});
  return 0;
}

static int RecordPanel(int panel, int event, void *, int data1, int data2) {
  RecordedEvents().push_back({panel, 0, event, data1, data2});
  return 0;
}

void KindsPanel::SetUp() {
  static const CallbackBinding bindings[] = {{"Record", Record, nullptr},
                                             {"RecordPanel", nullptr, RecordPanel}};
  BindCallbacks(bindings, 2);
  top_ = LoadPanel(0, UirFixture("kinds.uir").c_str(), 1);
  ASSERT_GT(top_, 0);
  child_ = LoadPanel(top_, UirFixture("kinds.uir").c_str(), 2);
  ASSERT_GT(child_, 0);
  DisplayPanel(top_);
  DisplayPanel(child_);
  // Events pending from showing the panels are handled before the record is cleared, so they
  // cannot turn up in the test.
  ProcessSystemEvents();
  RecordedEvents().clear();
}

void KindsPanel::TearDown() {
  // The child panel goes with its parent.
  DiscardPanel(top_);
  ProcessSystemEvents();
  RecordedEvents().clear();
}
