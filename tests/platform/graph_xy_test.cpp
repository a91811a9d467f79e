// x/y graphs: plots held in order with colour and points, deletion, the
// delayed redraw of ATTR_REFRESH_GRAPH 0, axis scaling.
#include <vector>

#include "graph_fixture.h"

namespace {

class GraphXY : public GraphFixture {
 protected:
  void SetUp() override { SetUpGraph(false); }

  // A curve of 64 points at x = 0, 2, ... 126, as the trigger curves are drawn.
  int plotCurve(double offset, int color) {
    std::vector<double> x(64);
    std::vector<double> y(64);
    for (int i = 0; i < 64; ++i) {
      x[i] = 2.0 * i;
      y[i] = offset + i;
    }
    return GraphPlotXY(graph_, x.data(), y.data(), 64, color);
  }
};

TEST_F(GraphXY, HoldsPlotsInOrderWithColourAndPoints) {
  int first = plotCurve(100.0, 0x008000);
  int second = plotCurve(500.0, 0xA40000);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  EXPECT_NE(first, second);
  ASSERT_EQ(GraphPlotCount(graph_), 2);

  double x[64];
  double y[64];
  int color = 0;
  ASSERT_EQ(GraphGetPlot(graph_, 1, x, y, 64, &color), 64);
  EXPECT_EQ(color, 0xA40000);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[63], 126.0);
  EXPECT_EQ(y[0], 500.0);
  EXPECT_EQ(y[63], 563.0);

  // A short buffer gets what fits; the count says how many there are.
  double few[3] = {-1, -1, -1};
  EXPECT_EQ(GraphGetPlot(graph_, 0, nullptr, few, 2, nullptr), 64);
  EXPECT_EQ(few[1], 101.0);
  EXPECT_EQ(few[2], -1.0);

  // Drawn soon after, each as its own line in its own colour.
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawnSeries().size() == 2; }, 5000));
  EXPECT_EQ(drawnSeries()[0]->color(), QColor(0x00, 0x80, 0x00));
  EXPECT_EQ(drawnSeries()[0]->count(), 64);
  EXPECT_EQ(drawnSeries()[1]->color(), QColor(0xA4, 0x00, 0x00));
}

TEST_F(GraphXY, DeletesOnePlotOrAll) {
  int first = plotCurve(0.0, 0x008000);
  plotCurve(10.0, 0x00FF00);
  plotCurve(20.0, 0x0000FF);

  EXPECT_EQ(GraphDeletePlot(graph_, first, VAL_IMMEDIATE_DRAW), 0);
  ASSERT_EQ(GraphPlotCount(graph_), 2);
  int color = 0;
  GraphGetPlot(graph_, 0, nullptr, nullptr, 0, &color);
  EXPECT_EQ(color, 0x00FF00);
  EXPECT_EQ(GraphDeletePlot(graph_, first, VAL_IMMEDIATE_DRAW), UIE_BAD_VALUE);

  EXPECT_EQ(GraphDeletePlot(graph_, -1, VAL_DELAYED_DRAW), 0);
  EXPECT_EQ(GraphPlotCount(graph_), 0);
  EXPECT_EQ(GraphGetPlot(graph_, 0, nullptr, nullptr, 0, nullptr), UIE_BAD_VALUE);

  // Handles stay unique after a delete.
  EXPECT_GT(plotCurve(0.0, 0x008000), first);
}

// Delete and replot with automatic redraw off: the screen keeps the old curve
// until RefreshGraph, which shows the new one in one step.
TEST_F(GraphXY, RefreshOffHoldsChangesUntilRefreshGraph) {
  plotCurve(0.0, 0x008000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawnSeries().size() == 1; }, 5000));

  ASSERT_EQ(SetGraphAttribute(graph_, ATTR_REFRESH_GRAPH, 0), 0);
  GraphDeletePlot(graph_, -1, VAL_DELAYED_DRAW);
  plotCurve(0.0, 0x0000E0);
  plotCurve(5.0, 0x00C000);
  EXPECT_EQ(GraphPlotCount(graph_), 2);

  // A change of scale is drawn at once; the held plots are not.
  SetGraphAxisScaling(graph_, VAL_LEFT_YAXIS, VAL_MANUAL, 0.0, 200.0);
  ASSERT_TRUE(waitForRedraw());
  ASSERT_EQ(drawnSeries().size(), 1);
  EXPECT_EQ(drawnSeries()[0]->color(), QColor(0x00, 0x80, 0x00));

  EXPECT_EQ(GraphRefresh(graph_), 0);
  ASSERT_EQ(drawnSeries().size(), 2);
  EXPECT_EQ(drawnSeries()[0]->color(), QColor(0x00, 0x00, 0xE0));
  EXPECT_TRUE(waitForRedraw());
}

TEST_F(GraphXY, AxisScaling) {
  double min = 0;
  double max = 0;

  // Autoscaled axes take in the data, out to whole tick steps.
  plotCurve(100.0, 0x008000);
  ASSERT_EQ(GraphGetAxisRange(graph_, VAL_BOTTOM_XAXIS, &min, &max), 0);
  EXPECT_EQ(min, 0.0);
  EXPECT_EQ(max, 130.0);
  GraphGetAxisRange(graph_, VAL_LEFT_YAXIS, &min, &max);
  EXPECT_EQ(min, 100.0);
  EXPECT_EQ(max, 170.0);

  // A manual range holds whatever is plotted.
  ASSERT_EQ(SetGraphAxisScaling(graph_, VAL_LEFT_YAXIS, VAL_MANUAL, 750.0, 1250.0), 0);
  plotCurve(2000.0, 0x008000);
  GraphGetAxisRange(graph_, VAL_LEFT_YAXIS, &min, &max);
  EXPECT_EQ(min, 750.0);
  EXPECT_EQ(max, 1250.0);

  // An empty or inverted range is refused and changes nothing.
  EXPECT_EQ(SetGraphAxisScaling(graph_, VAL_LEFT_YAXIS, VAL_MANUAL, 5.0, 5.0), UIE_BAD_VALUE);
  EXPECT_EQ(SetGraphAxisScaling(graph_, VAL_LEFT_YAXIS, VAL_MANUAL, 9.0, 1.0), UIE_BAD_VALUE);
  GraphGetAxisRange(graph_, VAL_LEFT_YAXIS, &min, &max);
  EXPECT_EQ(min, 750.0);
  EXPECT_EQ(max, 1250.0);

  ASSERT_EQ(SetGraphAxisScaling(graph_, VAL_LEFT_YAXIS, VAL_AUTOSCALE, 0.0, 0.0), 0);
  GraphGetAxisRange(graph_, VAL_LEFT_YAXIS, &min, &max);
  EXPECT_EQ(min, 0.0);  // data 100 ... 2063
  EXPECT_EQ(max, 2200.0);

  // What the chart shows is what the graph reports.
  SetGraphAxisScaling(graph_, VAL_LEFT_YAXIS, VAL_MANUAL, 1.0, 2048.0);
  auto *axis = static_cast<QValueAxis *>(
      dynamic_cast<QChartView *>(graph_)->chart()->axes(Qt::Vertical).at(0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return axis->max() == 2048.0; }, 5000));
  EXPECT_EQ(axis->min(), 1.0);
}

TEST_F(GraphXY, RefusesBadCalls) {
  double x[2] = {0, 1};
  EXPECT_EQ(GraphPlotXY(graph_, x, nullptr, 2, 0), UIE_BAD_VALUE);
  EXPECT_EQ(GraphPlotXY(graph_, x, x, 0, 0), UIE_BAD_VALUE);
  EXPECT_EQ(GraphPlotStripChart(graph_, x, 2), UIE_BAD_CONTROL);
  EXPECT_EQ(SetGraphTraceAttribute(graph_, 1, ATTR_TRACE_VISIBLE, 0), UIE_BAD_CONTROL);
  EXPECT_EQ(SetGraphAttribute(graph_, ATTR_NUM_TRACES, 6), UIE_BAD_ATTRIBUTE);
  EXPECT_EQ(SetGraphAxisScaling(graph_, 99, VAL_MANUAL, 0.0, 1.0), UIE_BAD_VALUE);
  EXPECT_EQ(GraphPlotCount(graph_), 0);

  QWidget plain;
  EXPECT_FALSE(IsGraphWidget(&plain));
  EXPECT_TRUE(IsGraphWidget(graph_));
  EXPECT_EQ(GraphPlotXY(&plain, x, x, 2, 0), UIE_BAD_CONTROL);
  EXPECT_EQ(GraphPlotCount(nullptr), UIE_BAD_CONTROL);
}

}  // namespace
