// Values set from code are the control's value at once; the screen follows at
// display rate: a burst of changes is painted a few times, never once per
// change, and always ends on the last value.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QObject>
#include <QTest>
#include <QWidget>
#include <string>

#include "qt_testing.h"
#include "ui_support.h"
#include "userint.h"
#include "utility.h"

namespace {

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(KindsPanel, ABurstOfValuesIsReadAtOnceAndPaintedAtDisplayRate) {
  QWidget *bar = Testing_ControlWidget(top_, TOP_BAR);
  QWidget *led = Testing_ControlWidget(top_, TOP_LED);
  auto *status = static_cast<QLineEdit *>(Testing_ControlWidget(top_, TOP_STATUS));
  QTest::qWait(50);
  PaintCounter barPaints(bar), ledPaints(led), statusPaints(status);
  int statusSets = 0;
  QObject::connect(status, &QLineEdit::textChanged, [&] { ++statusSets; });

  const int kFrames = 3000;
  const double start = Timer();
  for (int frame = 1; frame <= kFrames; ++frame) {
    SetCtrlVal(top_, TOP_BAR, frame % 1024);
    SetCtrlVal(top_, TOP_LED, frame % 2);
    SetCtrlVal(top_, TOP_STATUS, "Transmission successful - Line Ok!");
    double shown = -1;
    GetCtrlVal(top_, TOP_BAR, &shown);
    ASSERT_EQ(shown, frame % 1024) << "a read sees the latest value";
    // Events run between frames, as inside a reply wait.
    WaitForSystemEvents(Timer());
  }
  const double elapsed = Timer() - start;
  SetCtrlVal(top_, TOP_BAR, 777);

  ASSERT_TRUE(QTest::qWaitFor([&] { return Testing_ControlWidget(top_, TOP_BAR) == bar; }));
  QTest::qWait(100);
  // At most one picture per display tick (16 ms) while the burst ran, and the
  // last value on screen afterwards.
  const int ticks = static_cast<int>(elapsed / 0.016) + 8;
  EXPECT_LE(barPaints.paints, ticks);
  EXPECT_LT(barPaints.paints, kFrames / 10);
  EXPECT_LE(ledPaints.paints, ticks);
  EXPECT_LE(statusPaints.paints, ticks);
  EXPECT_EQ(statusSets, 1) << "an unchanged status text is not set again";
  double shown = 0;
  GetCtrlVal(top_, TOP_BAR, &shown);
  EXPECT_EQ(shown, 777);
  EXPECT_EQ(status->text().toStdString(), "Transmission successful - Line Ok!");
}

// A reply wait that will idle on its line offers the time: a display due soon
// runs at once (its repaint then overlaps the line), a short offer holds none,
// and offers at every frame still leave the screen at display rate.
TEST_F(KindsPanel, AWaitsIdleTimeTakesADueDisplayButNotMoreOften) {
  auto *status = static_cast<QLineEdit *>(Testing_ControlWidget(top_, TOP_STATUS));
  QTest::qWait(50);
  SetCtrlVal(top_, TOP_STATUS, "first");
  OfferIdleTime(0.0005);
  EXPECT_NE(status->text().toStdString(), "first") << "too short an idle time";
  OfferIdleTime(0.02);
  EXPECT_EQ(status->text().toStdString(), "first") << "a display due within the idle time";

  int statusSets = 0;
  QObject::connect(status, &QLineEdit::textChanged, [&] { ++statusSets; });
  const double start = Timer();
  int frame = 0;
  while (Timer() - start < 0.5) {
    SetCtrlVal(top_, TOP_STATUS, std::to_string(++frame).c_str());
    OfferIdleTime(0.003);
    WaitForSystemEvents(Timer() + 0.0005);
  }
  const double elapsed = Timer() - start;
  ASSERT_GT(frame, 100);
  EXPECT_LE(statusSets, static_cast<int>(elapsed / 0.016) + 4);
}

TEST_F(KindsPanel, AnAttributeActsAfterTheValueSetBeforeIt) {
  // A text message sizes itself to its text: its width after a new text must
  // be the width of that text, not of the one before.
  int id = NewCtrl(top_, CTRL_TEXT_MSG, "", 12, 300);
  ASSERT_GT(id, 0);
  SetCtrlVal(top_, id, "a considerably longer text than before");
  int width = 0;
  GetCtrlAttribute(top_, id, ATTR_WIDTH, &width);
  EXPECT_GT(width, 100);
}

}  // namespace
