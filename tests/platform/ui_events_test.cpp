// Operator input reaches the callbacks as the run-time's events, in the
// order the program relies on; changes from code never run a callback.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include "qt_testing.h"
#include "ui_support.h"
#include "userint.h"
#include "utility.h"

namespace {

using Events = std::vector<int>;

QWidget *Widget(int panel, int control) { return Testing_ControlWidget(panel, control); }

// Press and release are sent separately to show which event belongs to which half of the click.
TEST_F(KindsPanel, PressThenReleaseOnAButtonIsLeftClickThenCommit) {
  QWidget *button = Widget(top_, TOP_COMMAND);
  QTest::mousePress(button, Qt::LeftButton);
  EXPECT_EQ(EventsOf(TOP_COMMAND), (Events{EVENT_LEFT_CLICK})) << "the click comes on the press";
  QTest::mouseRelease(button, Qt::LeftButton);
  EXPECT_EQ(EventsOf(TOP_COMMAND), (Events{EVENT_LEFT_CLICK, EVENT_COMMIT}));
  // The click carries where it happened, in the panel's coordinates.
  const RecordedEvent &click = RecordedEvents().front();
  // data1 is the vertical position and data2 the horizontal one. QTest presses at the widget's
  // centre, and the button's corner is at 10, 10 in the panel: for a height of 30 the centre is
  // row 14, so data1 would be 24.
  EXPECT_EQ(click.data1, 10 + button->rect().center().y());
  EXPECT_EQ(click.data2, 10 + button->rect().center().x());
}

TEST_F(KindsPanel, ReleaseOutsideTheButtonIsOnlyALeftClick) {
  QWidget *button = Widget(top_, TOP_COMMAND);
  QTest::mousePress(button, Qt::LeftButton);
  // The release is 40 pixels beyond the right edge. The operator has slid off the button, which
  // cancels the commit but not the click already reported.
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() + 40, 5));
  EXPECT_EQ(EventsOf(TOP_COMMAND), (Events{EVENT_LEFT_CLICK}));
}

TEST_F(KindsPanel, ToggleAndChildPanelButtonsCommitOnRelease) {
  QTest::mouseClick(Widget(top_, TOP_TOGGLE), Qt::LeftButton);
  EXPECT_EQ(EventsOf(TOP_TOGGLE), (Events{EVENT_LEFT_CLICK, EVENT_COMMIT}));
  int on = 0;
  GetCtrlVal(top_, TOP_TOGGLE, &on);
  EXPECT_EQ(on, 1);
  QTest::mouseClick(Widget(child_, CHILD_BUTTON), Qt::LeftButton);
  // The panel must be given here: CHILD_BUTTON and TOP_TOGGLE are both 2, so without it the
  // toggle's two events from above would be counted too.
  EXPECT_EQ(EventsOf(CHILD_BUTTON, child_), (Events{EVENT_LEFT_CLICK, EVENT_COMMIT}));
}

TEST_F(KindsPanel, KeyPressReachesTheCallbackThenActs) {
  QWidget *button = Widget(top_, TOP_COMMAND);
  button->setFocus();
  // keyClick sends press and release. The callback sees the key before the button acts on it,
  // hence EVENT_KEYPRESS ahead of EVENT_COMMIT.
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(EventsOf(TOP_COMMAND), (Events{EVENT_KEYPRESS, EVENT_COMMIT}));
  EXPECT_EQ(RecordedEvents().front().data1, Qt::Key_Space);
}

TEST_F(KindsPanel, RightClickReachesEveryKind) {
  const int controls[] = {TOP_COMMAND, TOP_TOGGLE,  TOP_RADIO_A,   TOP_CHECK, TOP_SWITCH,
                          TOP_RING,    TOP_NUMERIC, TOP_INDICATOR, TOP_BAR,   TOP_SLIDER,
                          TOP_LED,     TOP_STRING,  TOP_STATUS,    TOP_HELP,  TOP_PICTURE,
                          TOP_GRAPH,   TOP_STRIP};
  for (int control : controls) {
    // The comparison is exact, so a kind that also reported the release, or committed on a right
    // click, would fail.
    RecordedEvents().clear();
    QTest::mousePress(Widget(top_, control), Qt::RightButton);
    QTest::mouseRelease(Widget(top_, control), Qt::RightButton);
    EXPECT_EQ(EventsOf(control), (Events{EVENT_RIGHT_CLICK})) << "control " << control;
  }
}

TEST_F(KindsPanel, DimmedControlGetsNoEvent) {
  ASSERT_EQ(SetCtrlAttribute(top_, TOP_COMMAND, ATTR_DIMMED, 1), 0);
  QWidget *button = Widget(top_, TOP_COMMAND);
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(button, Qt::RightButton);
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_TRUE(EventsOf(TOP_COMMAND).empty());
  // The same button answers again once it is no longer dimmed, which shows that the silence above
  // came from dimming and not from a misdirected click.
  SetCtrlAttribute(top_, TOP_COMMAND, ATTR_DIMMED, 0);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(EventsOf(TOP_COMMAND), (Events{EVENT_LEFT_CLICK, EVENT_COMMIT}));
}

TEST_F(KindsPanel, SettingFromCodeRunsNoCallback) {
  EXPECT_EQ(SetCtrlVal(top_, TOP_TOGGLE, 1), 0);
  EXPECT_EQ(SetCtrlVal(top_, TOP_RADIO_B, 1), 0);
  EXPECT_EQ(SetCtrlVal(top_, TOP_SWITCH, 1), 0);
  EXPECT_EQ(SetCtrlVal(top_, TOP_RING, 9), 0);
  EXPECT_EQ(SetCtrlVal(top_, TOP_NUMERIC, 77), 0);
  EXPECT_EQ(SetCtrlVal(top_, TOP_SLIDER, 250), 0);
  EXPECT_EQ(SetCtrlVal(top_, TOP_STRING, "typed by code"), 0);
  EXPECT_EQ(SetCtrlVal(top_, TOP_HELP, "help"), 0);
  EXPECT_EQ(SetCtrlAttribute(top_, TOP_STRING, ATTR_VISIBLE, 0), 0);
  EXPECT_EQ(SetCtrlAttribute(top_, TOP_NUMERIC, ATTR_DIMMED, 1), 0);
  EXPECT_EQ(HidePanel(top_), 0);
  // The whole record is checked rather than single controls, so a panel event from HidePanel would
  // fail the test too.
  EXPECT_TRUE(RecordedEvents().empty());
}

TEST_F(KindsPanel, OperatorEditedTextCommitsOnLeavingWhenHiddenByCodeItDoesNot) {
  QWidget *panel = Testing_PanelWidget(top_);
  // Qt gives keyboard focus to a widget in the active window. Without this wait the field might
  // not hold the focus, and leaving it would then send no focus change to commit on.
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
  auto *edit = static_cast<QLineEdit *>(Widget(top_, TOP_STRING));
  edit->setFocus();
  // Leaving the field unchanged commits nothing.
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(EventsOf(TOP_STRING), (Events{EVENT_KEYPRESS}));
  edit->setFocus();
  QTest::keyClicks(edit, "x");
  // Typing records its own key events. Clearing them leaves just those caused by the Tab key.
  RecordedEvents().clear();
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), edit);
  EXPECT_EQ(EventsOf(TOP_STRING), (Events{EVENT_KEYPRESS, EVENT_VAL_CHANGED, EVENT_COMMIT}));

  edit->setFocus();
  // The edit is left uncommitted on purpose: without a pending change, hiding the field would have
  // nothing to commit and the check would prove nothing.
  QTest::keyClicks(edit, "y");
  RecordedEvents().clear();
  // Hiding the field from code takes its focus away: no commit from that.
  SetCtrlAttribute(top_, TOP_STRING, ATTR_VISIBLE, 0);
  EXPECT_TRUE(EventsOf(TOP_STRING).empty());
}

TEST_F(KindsPanel, OperatorValueChangesGiveValueChangedThenCommit) {
  // Radio buttons are independent: the program decides which one is on.
  // (on the round button itself: Qt's radio buttons react to their mark and text)
  QTest::mouseClick(Widget(top_, TOP_RADIO_B), Qt::LeftButton, {}, QPoint(6, 10));
  // Button A is on from the fixture, and clicking B must leave it on. Both therefore read 1, where
  // Qt's usual exclusive radio buttons would have switched A off.
  int a = 0, b = 0;
  GetCtrlVal(top_, TOP_RADIO_A, &a);
  GetCtrlVal(top_, TOP_RADIO_B, &b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(EventsOf(TOP_RADIO_B), (Events{EVENT_LEFT_CLICK, EVENT_VAL_CHANGED, EVENT_COMMIT}));
  // ... and the operator can switch one off.
  QTest::mouseClick(Widget(top_, TOP_RADIO_A), Qt::LeftButton, {}, QPoint(6, 10));
  GetCtrlVal(top_, TOP_RADIO_A, &a);
  EXPECT_EQ(a, 0);

  RecordedEvents().clear();
  auto *number = static_cast<QAbstractSpinBox *>(Widget(top_, TOP_NUMERIC));
  number->setFocus();
  // An arrow key changes the number at once, so value change and commit follow the key without
  // Enter or a change of focus.
  QTest::keyClick(number, Qt::Key_Up);
  double v = 0;
  GetCtrlVal(top_, TOP_NUMERIC, &v);
  EXPECT_EQ(v, 41);
  EXPECT_EQ(EventsOf(TOP_NUMERIC), (Events{EVENT_KEYPRESS, EVENT_VAL_CHANGED, EVENT_COMMIT}));

  RecordedEvents().clear();
  auto *edit = static_cast<QLineEdit *>(Widget(top_, TOP_STRING));
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "host");
  RecordedEvents().clear();
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(EventsOf(TOP_STRING), (Events{EVENT_KEYPRESS, EVENT_VAL_CHANGED, EVENT_COMMIT}));
  char text[16];
  GetCtrlVal(top_, TOP_STRING, text, sizeof text);
  EXPECT_STREQ(text, "host");

  RecordedEvents().clear();
  auto *ring = static_cast<QComboBox *>(Widget(top_, TOP_RING));
  ring->setFocus();
  // Down moves to the next entry. What is read back is that entry's value, 9, not its position in
  // the list.
  QTest::keyClick(ring, Qt::Key_Down);
  int item = 0;
  GetCtrlVal(top_, TOP_RING, &item);
  EXPECT_EQ(item, 9);
  EXPECT_EQ(EventsOf(TOP_RING), (Events{EVENT_KEYPRESS, EVENT_VAL_CHANGED, EVENT_COMMIT}));
}

TEST_F(KindsPanel, CloseIsOnlyARequestAndRightDoubleClickReachesThePanel) {
  QWidget *panel = Testing_PanelWidget(top_);
  // close() sends the window a close event, which is turned into EVENT_CLOSE and refused.
  // RecordPanel stores control 0, and that marks an event of the panel itself.
  panel->close();
  EXPECT_TRUE(panel->isVisible()) << "the program decides about closing";
  ASSERT_EQ(RecordedEvents().size(), 1u);
  EXPECT_EQ(RecordedEvents()[0].event, EVENT_CLOSE);
  EXPECT_EQ(RecordedEvents()[0].control, 0);

  RecordedEvents().clear();
  QTest::mouseDClick(panel, Qt::RightButton, {}, QPoint(580, 330));
  // A double click is made of several mouse events, which may leave earlier records, so the last
  // one is examined. The assertion comes first because back() on an empty vector is undefined.
  ASSERT_FALSE(RecordedEvents().empty());
  EXPECT_EQ(RecordedEvents().back().event, EVENT_RIGHT_DOUBLE_CLICK);
  EXPECT_EQ(RecordedEvents().back().control, 0);
}

TEST_F(KindsPanel, ValuesReadBackByKind) {
  SetCtrlVal(top_, TOP_BAR, 1023);
  SetCtrlVal(top_, TOP_LED, 1);
  SetCtrlVal(top_, TOP_NUMERIC, 1000);  // coerced into 1 .. 250
  // The type of the pointer decides how the value is written: the same numeric control is read
  // below into an int and into an unsigned short, and both must get 250.
  double bar = 0;
  int led = 0, number = 0;
  unsigned short word = 0;
  GetCtrlVal(top_, TOP_BAR, &bar);
  GetCtrlVal(top_, TOP_LED, &led);
  GetCtrlVal(top_, TOP_NUMERIC, &number);
  GetCtrlVal(top_, TOP_NUMERIC, &word);
  EXPECT_EQ(bar, 1023);
  EXPECT_EQ(led, 1);
  EXPECT_EQ(number, 250);
  EXPECT_EQ(word, 250);
  // A ring only takes the values of its items.
  EXPECT_EQ(SetCtrlVal(top_, TOP_RING, 7), UIE_BAD_VALUE);
  int item = 0;
  GetCtrlVal(top_, TOP_RING, &item);
  // The refused value 7 leaves the ring on the item it had, 5.
  EXPECT_EQ(item, 5);
  // Text is copied bounded, always terminated.
  SetCtrlVal(top_, TOP_STATUS, "Transmission successful - Line Ok!");
  // Eight bytes hold seven characters and the terminator, so the text is cut after "Transmi" and
  // the call still returns 0.
  char small[8];
  EXPECT_EQ(GetCtrlVal(top_, TOP_STATUS, small, sizeof small), 0);
  EXPECT_STREQ(small, "Transmi");
  // A ring that shows any value keeps one it does not list, so reading it
  // back gives that value, not another.
  EXPECT_EQ(SetCtrlVal(top_, TOP_AVERAGE, 5), 0);
  GetCtrlVal(top_, TOP_AVERAGE, &item);
  EXPECT_EQ(item, 5);
  // The ring has four entries of its own. Showing the unlisted 5 adds a fifth for as long as that
  // value is held.
  int count = 0;
  GetNumListItems(top_, TOP_AVERAGE, &count);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(SetCtrlVal(top_, TOP_AVERAGE, 4), 0);
  GetCtrlVal(top_, TOP_AVERAGE, &item);
  GetNumListItems(top_, TOP_AVERAGE, &count);
  EXPECT_EQ(item, 4);
  EXPECT_EQ(count, 4) << "the extra entry goes once a listed value is shown";
  // An unknown control in a valid panel and an unknown panel give different error codes, and the
  // panel is checked even though TOP_RING is a valid id elsewhere.
  EXPECT_EQ(GetCtrlVal(top_, 999, &item), UIE_BAD_CONTROL);
  EXPECT_EQ(GetCtrlVal(999, TOP_RING, &item), UIE_BAD_HANDLE);
}

}  // namespace
