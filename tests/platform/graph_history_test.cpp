// A strip chart's history: bounded, oldest dropped, memory flat; a paused chart
// draws it, zooms with the wheel and scrolls by dragging; a click places the
// read-out cursor.
#include <QtTest/QTest>

#include "graph_fixture.h"
#include "testing.h"
#include "ui_graph_data.h"

namespace {

// Tests the strip chart's sample history first on its own, then through a chart on screen. Samples
// come from a formula of their index, so any kept, drawn or read-out value can be computed again
// from its number. The chart fixture feeds each sample to the live traces and to the history
// alike. The tests then pause the chart, send wheel and mouse events and compare the view, the
// drawn traces and the cursor's read-out.
constexpr int kTraces = 6;

std::vector<double> Sample(long long k) {
  std::vector<double> v;
  // Sample 1 of trace 2 is 3 + 200 = 203. The remainder keeps values from 0 to 1023, whole numbers
  // that a float holds exactly.
  for (int t = 0; t < kTraces; ++t) v.push_back(static_cast<double>((k * 3 + t * 100) % 1024));
  return v;
}

TEST(StripHistoryTest, KeepsTheNewestSamplesAndDropsTheOldestWithFlatMemory) {
  StripHistory h;
  h.configure(kTraces, 1000);
  EXPECT_EQ(h.bytesReserved(), 0u) << "nothing taken before the first sample";
  auto fill = [&h](long long from, long long to) {
    for (long long k = from; k < to; ++k) {
      // Runs start at samples 0, 700, 1400 and 2100, and the time passed to append starts again
      // from zero with each.
      if (k % 700 == 0) h.beginRun();  // runs come and go with their samples
      h.append(Sample(k).data(), 0.01 * static_cast<double>(k % 700));
    }
  };
  // The first sample alone must reserve the full capacity, with at most 1024 bytes on top.
  fill(0, 1);
  EXPECT_GE(h.bytesReserved(), 1000 * StripHistory::BytesPerSample(kTraces));
  EXPECT_LE(h.bytesReserved(), 1000 * StripHistory::BytesPerSample(kTraces) + 1024);
  fill(1, 1000);
  const size_t bytes = h.bytesReserved();
  fill(1000, 2500);
  EXPECT_EQ(h.size(), 1000);
  // Samples keep their absolute numbers: after 2500 appended and 1000 kept, the oldest is 1500.
  EXPECT_EQ(h.first(), 1500);
  EXPECT_EQ(h.end(), 2500);
  EXPECT_EQ(h.bytesReserved(), bytes) << "memory stays flat";
  // Sample 1500 belongs to the run begun at 1400, whose start has been dropped already, yet it
  // must still report 1.00 s. Sample 2100 opens a run and reports 0.
  for (long long k : {1500LL, 1999LL, 2100LL, 2499LL}) {
    for (int t = 0; t < kTraces; ++t) EXPECT_EQ(h.value(k, t), Sample(k)[t]) << k;
    EXPECT_NEAR(h.secondsSinceRunStart(k), 0.01 * static_cast<double>(k % 700), 1e-9) << k;
  }
  // One clock across runs: time never goes back from one sample to the next.
  for (long long k = h.first() + 1; k < h.end(); ++k) ASSERT_GE(h.clock(k), h.clock(k - 1));
  float lo = 1e9f, hi = -1e9f;
  // The span asked for reaches past the kept samples, 1500 to 2499, at both ends.
  h.range(0, 0, 5000, &lo, &hi);
  EXPECT_GE(lo, 0.0f);
  EXPECT_LE(hi, 1023.0f);
  h.clear();
  EXPECT_EQ(h.size(), 0);
}

TEST(StripHistoryTest, NoCapacityKeepsNothing) {
  StripHistory h;
  h.configure(kTraces, 0);
  h.append(Sample(1).data(), 0.0);
  EXPECT_EQ(h.size(), 0);
  EXPECT_EQ(h.bytesReserved(), 0u);
}

class PausedStripChart : public GraphFixture {
 protected:
  void SetUp() override {
    SetUpGraph(true);
    // The layout comes before the samples, because a new layout empties the chart.
    ASSERT_EQ(SetGraphAttribute(graph_, ATTR_NUM_TRACES, kTraces), 0);
    ASSERT_EQ(SetGraphAttribute(graph_, ATTR_POINTS_PER_SCREEN, 101), 0);
    ASSERT_EQ(GraphSetHistory(graph_, 5000), 0);
    // 3000 samples stay below the capacity of 5000, so the history holds numbers 0 to 2999 with
    // nothing dropped.
    for (long long k = 0; k < 3000; ++k) add(k);
  }
  void add(long long k) {
    std::vector<double> s = Sample(k);
    // The count is in values, not samples: kTraces values make one sample.
    GraphPlotStripChart(graph_, s.data(), kTraces);
    GraphAddHistory(graph_, s.data(), 0.001 * static_cast<double>(k));
  }
  std::pair<double, double> view() {
    double from = 0, to = 0;
    GraphViewRange(graph_, &from, &to);
    return {from, to};
  }
  QPoint plotCentre() const { return QPoint(graph_->width() / 2, graph_->height() / 2); }
};

TEST_F(PausedStripChart, PausedItDrawsTheHistoryAndStaysPutWhileSamplesArrive) {
  // drawnTraces returns the last repaint, so a repaint has to follow the samples before the live
  // picture is taken.
  ASSERT_TRUE(waitForRedraw());
  const std::vector<DrawnTrace> live = drawnTraces();
  ASSERT_EQ(GraphViewCommandOn(graph_, VAL_GRAPH_PAUSE), 0);
  ASSERT_TRUE(waitForRedraw());
  // Pausing alone changes nothing the screen shows (but its leftmost duplicate).
  const std::vector<DrawnTrace> paused = drawnTraces();
  ASSERT_EQ(paused[2].points.size(), 101u);
  for (size_t i = 1; i < 101; ++i) EXPECT_EQ(paused[2].points[i], live[2].points[i]) << i;
  const auto before = view();
  // The total of 3200 is still within the capacity, so the paused view loses none of its samples.
  for (long long k = 3000; k < 3200; ++k) add(k);
  // Gives an unwanted repaint time to happen before the picture is compared.
  QTest::qWait(60);
  EXPECT_EQ(view(), before);
  EXPECT_EQ(drawnTraces()[2].points, paused[2].points);
  // Resumed, it is live again with the newest samples.
  GraphViewCommandOn(graph_, VAL_GRAPH_RESUME);
  ASSERT_TRUE(waitForRedraw());
  // Sample 3199 of trace 2 is 9797 % 1024 = 581.
  EXPECT_EQ(drawnTraces()[2].points.back().second, Sample(3199)[2]);
}

TEST_F(PausedStripChart, WheelZoomsAndDragScrollsOnlyWhilePaused) {
  // A wheel notch is 120 units, so -240 is two notches; the factor 1.5625 expected below is 1.25
  // squared.
  QWheelEvent wheel(QPointF(plotCentre()), QPointF(graph_->mapToGlobal(plotCentre())), QPoint(),
                    QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(graph_, &wheel);
  EXPECT_EQ(GraphIsPaused(graph_), 0) << "a live graph ignores the wheel";

  GraphViewCommandOn(graph_, VAL_GRAPH_PAUSE);
  const auto start = view();
  QApplication::sendEvent(graph_, &wheel);  // out: a wider screen
  const auto out = view();
  EXPECT_NEAR(out.second - out.first, (start.second - start.first) * 1.5625, 1e-6);
  // Far out: at most the whole history.
  for (int i = 0; i < 30; ++i) GraphViewCommandOn(graph_, VAL_GRAPH_ZOOM_OUT);
  EXPECT_EQ(view(), std::make_pair(0.0, 2999.0));
  // At full width there is nothing to scroll to, so the view is narrowed before the drag.
  for (int i = 0; i < 4; ++i) GraphViewCommandOn(graph_, VAL_GRAPH_ZOOM_IN);
  const auto zoomed = view();
  ASSERT_TRUE(waitForRedraw());
  EXPECT_FALSE(drawnTraces()[0].points.empty());

  // Dragging right looks back; the screen keeps its width.
  QTest::mousePress(graph_, Qt::LeftButton, Qt::NoModifier, plotCentre());
  // The 100 pixels between press and release make this a drag rather than a click.
  QTest::mouseMove(graph_, plotCentre() + QPoint(100, 0));
  QTest::mouseRelease(graph_, Qt::LeftButton, Qt::NoModifier, plotCentre() + QPoint(100, 0));
  const auto dragged = view();
  EXPECT_LT(dragged.first, zoomed.first);
  EXPECT_NEAR(dragged.second - dragged.first, zoomed.second - zoomed.first, 1e-6);
  Testing_GraphReadout r{};
  GraphReadout(graph_, &r);
  EXPECT_EQ(r.shown, 0) << "a drag places no cursor";

  // A click places the cursor on the sample under it, Shift+click the marker.
  QTest::mouseClick(graph_, Qt::LeftButton, Qt::NoModifier, plotCentre());
  GraphReadout(graph_, &r);
  ASSERT_EQ(r.shown, 1);
  EXPECT_GE(r.sample, static_cast<long long>(dragged.first));
  // The view's ends are fractional and the cast cuts them off, so the nearest sample may lie one
  // higher.
  EXPECT_LE(r.sample, static_cast<long long>(dragged.second) + 1);
  for (int t = 0; t < kTraces; ++t) EXPECT_EQ(r.values[t], Sample(r.sample)[t]);
  EXPECT_NEAR(r.seconds, 0.001 * static_cast<double>(r.sample), 1e-9);
  // The marker goes 80 pixels left of the cursor, on an older sample, which makes both differences
  // positive.
  QTest::mouseClick(graph_, Qt::LeftButton, Qt::ShiftModifier, plotCentre() - QPoint(80, 0));
  GraphReadout(graph_, &r);
  EXPECT_EQ(r.marker, 1);
  EXPECT_GT(r.deltaSamples, 0);
  EXPECT_NEAR(r.deltaSeconds, 0.001 * static_cast<double>(r.deltaSamples), 1e-9);
}

}  // namespace
