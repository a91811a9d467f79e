// Strip chart: the newest points-per-screen samples per trace, interleaved
// input, trace colours and visibility, and repaints at display rate only.
#include <QtCore/QCoreApplication>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <cstdlib>
#include <vector>

#include "graph_fixture.h"
#include "ui_display.h"

namespace {

constexpr int kTraces = 6;
constexpr int kPointsPerScreen = 101;

// Value of trace t (from 0) in sample k: unique, so order errors show.
double SampleValue(int k, int t) { return 1000.0 * t + k; }

std::vector<double> Samples(int first, int count) {
  std::vector<double> values;
  for (int k = first; k < first + count; ++k) {
    for (int t = 0; t < kTraces; ++t) values.push_back(SampleValue(k, t));
  }
  return values;
}

class StripChart : public GraphFixture {
 protected:
  void SetUp() override {
    SetUpGraph(true);
    ASSERT_EQ(SetGraphAttribute(graph_, ATTR_NUM_TRACES, kTraces), 0);
    ASSERT_EQ(SetGraphAttribute(graph_, ATTR_POINTS_PER_SCREEN, kPointsPerScreen), 0);
  }

  void append(int first, int count) {
    std::vector<double> values = Samples(first, count);
    ASSERT_EQ(GraphPlotStripChart(graph_, values.data(), static_cast<int>(values.size())), 0);
  }

  std::vector<double> trace(int t) {
    std::vector<double> y(kPointsPerScreen + 10, -1.0);
    int n = GraphGetStripChartTrace(graph_, t, y.data(), static_cast<int>(y.size()));
    y.resize(n < 0 ? 0 : n);
    return y;
  }
};

// 150 samples, however they arrive, leave the newest 101 on screen, oldest first.
TEST_F(StripChart, ScreenHoldsNewestSamplesPerTrace) {
  const std::vector<std::vector<int>> arrivals = {{150}, {100, 50}, {1, 99, 1, 49}, {149, 1}};
  for (const std::vector<int> &calls : arrivals) {
    SCOPED_TRACE(testing::PrintToString(calls));
    // A new layout empties the chart.
    SetGraphAttribute(graph_, ATTR_POINTS_PER_SCREEN, 50);
    SetGraphAttribute(graph_, ATTR_POINTS_PER_SCREEN, kPointsPerScreen);
    ASSERT_EQ(trace(1).size(), 0u);
    int next = 0;
    for (int count : calls) {
      append(next, count);
      next += count;
    }
    for (int t = 1; t <= kTraces; ++t) {
      std::vector<double> y = trace(t);
      ASSERT_EQ(y.size(), static_cast<size_t>(kPointsPerScreen));
      for (int i = 0; i < kPointsPerScreen; ++i) {
        ASSERT_EQ(y[i], SampleValue(150 - kPointsPerScreen + i, t - 1)) << "trace " << t;
      }
    }
  }
}

TEST_F(StripChart, FillsFromTheLeftUntilTheScreenIsFull) {
  append(0, 40);
  std::vector<double> y = trace(3);
  ASSERT_EQ(y.size(), 40u);
  EXPECT_EQ(y.front(), SampleValue(0, 2));
  EXPECT_EQ(y.back(), SampleValue(39, 2));

  // Drawn from x = 0 on, the x axis spanning the whole screen.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return drawnTraces().size() == kTraces && drawnTraces()[2].points.size() == 40; },
      5000));
  EXPECT_EQ(drawnTraces()[2].points[0], std::make_pair(0.0, SampleValue(0, 2)));
  EXPECT_EQ(drawnTraces()[2].points[39], std::make_pair(39.0, SampleValue(39, 2)));
  double min = 0;
  double max = 0;
  GraphGetAxisRange(graph_, VAL_BOTTOM_XAXIS, &min, &max);
  EXPECT_EQ(min, 0.0);
  EXPECT_EQ(max, kPointsPerScreen - 1.0);
}

// The streaming loop sets the layout on every frame: the same layout again
// must keep what is on screen.
TEST_F(StripChart, SameLayoutKeepsDataNewLayoutEmpties) {
  append(0, 30);
  EXPECT_EQ(SetGraphAttribute(graph_, ATTR_NUM_TRACES, kTraces), 0);
  EXPECT_EQ(SetGraphAttribute(graph_, ATTR_POINTS_PER_SCREEN, kPointsPerScreen), 0);
  EXPECT_EQ(trace(1).size(), 30u);

  EXPECT_EQ(SetGraphAttribute(graph_, ATTR_NUM_TRACES, 2), 0);
  EXPECT_EQ(trace(1).size(), 0u);
  EXPECT_EQ(GraphGetStripChartTrace(graph_, 3, nullptr, 0), UIE_BAD_VALUE);
  int value = 0;
  GetGraphAttribute(graph_, ATTR_NUM_TRACES, &value);
  EXPECT_EQ(value, 2);
}

TEST_F(StripChart, TraceColoursAndVisibility) {
  append(0, 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawnTraces().size() == kTraces; }, 5000));
  const int defaults[kTraces] = {0x008000, 0x00FF00, 0x0000FF, 0x00CCFF, 0xFF0000, 0xA40000};
  for (int t = 0; t < kTraces; ++t) {
    EXPECT_EQ(drawnTraces()[t].color, defaults[t]) << "trace " << t + 1;
    EXPECT_TRUE(drawnTraces()[t].visible);
  }

  // Channel 1 off: traces 3 and 4 hidden, their data kept.
  EXPECT_EQ(SetGraphTraceAttribute(graph_, 3, ATTR_TRACE_VISIBLE, 0), 0);
  EXPECT_EQ(SetGraphTraceAttribute(graph_, 4, ATTR_TRACE_VISIBLE, 0), 0);
  EXPECT_EQ(SetGraphTraceAttribute(graph_, 6, ATTR_TRACE_COLOR, 0x123456), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !drawnTraces()[2].visible; }, 5000));
  EXPECT_FALSE(drawnTraces()[3].visible);
  EXPECT_TRUE(drawnTraces()[1].visible);
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawnTraces()[5].color == 0x123456; }, 5000));
  EXPECT_EQ(trace(3).size(), 10u);

  EXPECT_EQ(SetGraphTraceAttribute(graph_, 3, ATTR_TRACE_VISIBLE, 1), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawnTraces()[2].visible; }, 5000));

  EXPECT_EQ(SetGraphTraceAttribute(graph_, 0, ATTR_TRACE_VISIBLE, 0), UIE_BAD_VALUE);
  EXPECT_EQ(SetGraphTraceAttribute(graph_, 7, ATTR_TRACE_VISIBLE, 0), UIE_BAD_VALUE);
  EXPECT_EQ(SetGraphTraceAttribute(graph_, 1, ATTR_NUM_TRACES, 0), UIE_BAD_ATTRIBUTE);
}

// What the screen shows: a level trace across the plot in its colour, and
// nothing of a hidden one.
TEST_F(StripChart, TracesShowOnScreenInTheirColours) {
  SetGraphAxisScaling(graph_, VAL_LEFT_YAXIS, VAL_MANUAL, 0.0, 6.0);
  std::vector<double> levels;
  for (int k = 0; k < kPointsPerScreen; ++k)
    for (int t = 0; t < kTraces; ++t) levels.push_back(t + 0.5);
  ASSERT_EQ(GraphPlotStripChart(graph_, levels.data(), static_cast<int>(levels.size())), 0);
  const QColor colours[kTraces] = {0x008000, 0x00FF00, 0x0000FF, 0x00CCFF, 0xFF0000, 0xA40000};
  // How many pixels of a column near the middle are nearest to each trace's
  // colour (rather than another trace's or the dark plot).
  auto coloursInColumn = [&] {
    const QImage shot = graph_->grab().toImage();
    std::vector<int> count(kTraces, 0);
    const int x = shot.width() / 2 + 7;  // off the middle grid line
    for (int y = 0; y < shot.height(); ++y) {
      const QColor pixel = shot.pixelColor(x, y);
      auto distance = [&](const QColor &c) {
        return std::abs(pixel.red() - c.red()) + std::abs(pixel.green() - c.green()) +
               std::abs(pixel.blue() - c.blue());
      };
      int nearest = -1;
      int best = distance(QColor(0x08, 0x0b, 0x0e));
      for (int t = 0; t < kTraces; ++t)
        if (distance(colours[t]) < best) best = distance(colours[t]), nearest = t;
      // A line between two pixel rows covers each by three quarters.
      if (nearest >= 0 && best < 80) ++count[nearest];
    }
    return count;
  };
  DisplayAllNow();  // the axes and samples as the next tick leaves them; grab() paints
  std::vector<int> seen = coloursInColumn();
  for (int t = 0; t < kTraces; ++t) EXPECT_GE(seen[t], 1) << "trace " << t + 1;

  ASSERT_EQ(SetGraphTraceAttribute(graph_, 5, ATTR_TRACE_VISIBLE, 0), 0);
  DisplayAllNow();
  seen = coloursInColumn();
  EXPECT_EQ(seen[4], 0) << "trace 5 hidden";
  EXPECT_GE(seen[5], 1) << "trace 6 still shown";
}

// The sensor on loopback delivers frames far faster than the eye: every frame
// is stored, but the chart repaints at display rate.
TEST_F(StripChart, BurstOfFramesCausesFewRedraws) {
  SetGraphAxisScaling(graph_, VAL_LEFT_YAXIS, VAL_MANUAL, 0.0, 1023.0);
  ASSERT_TRUE(waitForRedraw());
  const int calls = 5000;
  int before = GraphRedrawCount(graph_);
  std::vector<double> frame = Samples(0, 100);
  for (int i = 0; i < calls; ++i) {
    frame[frame.size() - 1] = i;  // newest sample of trace 6
    ASSERT_EQ(GraphPlotStripChart(graph_, frame.data(), static_cast<int>(frame.size())), 0);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(trace(6).back(), calls - 1.0);
  // The newest frame is drawn in the end ...
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::vector<DrawnTrace> drawn = drawnTraces();
        return drawn.size() == kTraces && !drawn[5].points.empty() &&
               drawn[5].points.back().second == calls - 1.0;
      },
      5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return GraphRedrawCount(graph_) > before; }, 5000));
  // ... with far fewer repaints than frames.
  EXPECT_LT(GraphRedrawCount(graph_) - before, calls / 10);
}

// A hidden chart (the curve graphs are showing) stores every frame and draws
// the newest when it is shown again.
TEST_F(StripChart, HiddenChartDrawsLatestDataWhenShown) {
  graph_->hide();
  append(0, 500);
  EXPECT_EQ(trace(1).size(), static_cast<size_t>(kPointsPerScreen));
  graph_->show();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::vector<DrawnTrace> drawn = drawnTraces();
        return drawn.size() == kTraces && drawn[0].points.size() == kPointsPerScreen &&
               drawn[0].points.back().second == SampleValue(499, 0);
      },
      5000));
}

TEST_F(StripChart, RefusesBadInput) {
  std::vector<double> values = Samples(0, 2);
  // Only whole samples: one value for every trace.
  EXPECT_EQ(GraphPlotStripChart(graph_, values.data(), 7), UIE_BAD_VALUE);
  EXPECT_EQ(GraphPlotStripChart(graph_, values.data(), -6), UIE_BAD_VALUE);
  EXPECT_EQ(GraphPlotStripChart(graph_, nullptr, 6), UIE_BAD_VALUE);
  EXPECT_EQ(GraphPlotStripChart(graph_, nullptr, 0), 0);
  EXPECT_EQ(trace(1).size(), 0u);

  EXPECT_EQ(SetGraphAttribute(graph_, ATTR_NUM_TRACES, 0), UIE_BAD_VALUE);
  EXPECT_EQ(SetGraphAttribute(graph_, ATTR_POINTS_PER_SCREEN, 2), UIE_BAD_VALUE);
  EXPECT_EQ(SetGraphAttribute(graph_, ATTR_SCROLL_MODE, VAL_SWEEP), UIE_BAD_VALUE);
  EXPECT_EQ(SetGraphAxisScaling(graph_, VAL_BOTTOM_XAXIS, VAL_MANUAL, 0.0, 10.0), UIE_BAD_VALUE);
  EXPECT_EQ(GraphPlotXY(graph_, values.data(), values.data(), 2, 0), UIE_BAD_CONTROL);
  int value = 0;
  GetGraphAttribute(graph_, ATTR_POINTS_PER_SCREEN, &value);
  EXPECT_EQ(value, kPointsPerScreen);
}

}  // namespace
