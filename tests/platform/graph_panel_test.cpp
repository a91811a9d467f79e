// The three graphs of the main panel as the resource file builds them,
// driven by panel handle and control id as the program drives them.
#include <gtest/gtest.h>

#include <vector>

#include "panel_ids.h"
#include "testing.h"
#include "userint.h"

namespace {

// Loads the main panel for each test and drives its graphs by handle and control id, reading the
// results back through the Testing_ calls. SetUp keeps the handle in panel_, the tests pass it on,
// and TearDown discards the panel, so a test starts from a newly loaded one. The tests take a
// strip chart past a full screen, replot an x/y graph while its automatic redraw is off, and check
// the codes for wrong controls and handles.
class GraphOnPanel : public testing::Test {
 protected:
  void SetUp() override {
    panel_ = LoadPanel(0, "T-VEN-KLD-7Q-VurudA200.uir", PANEL);
    // A fatal failure in SetUp makes gtest skip the test body, so nothing is plotted to a panel
    // that did not load.
    ASSERT_GT(panel_, 0);
    DisplayPanel(panel_);
  }
  void TearDown() override { DiscardPanel(panel_); }

  int panel_ = 0;
};

TEST_F(GraphOnPanel, RollGraphTakesFramesOfSixTraces) {
  int value = 0;
  GetCtrlAttribute(panel_, PANEL_GRAPHRAW, ATTR_NUM_TRACES, &value);
  EXPECT_EQ(value, 6);
  GetCtrlAttribute(panel_, PANEL_GRAPHRAW, ATTR_POINTS_PER_SCREEN, &value);
  EXPECT_EQ(value, 101);
  double min = 0;
  double max = 0;
  ASSERT_EQ(Testing_GetAxisRange(panel_, PANEL_GRAPHRAW, VAL_LEFT_YAXIS, &min, &max), 0);
  EXPECT_EQ(min, 0.0);
  EXPECT_EQ(max, 1023.0);

  // Two frames of 100 samples each: the screen holds the newest 101.
  std::vector<double> frame(600);
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 100; ++k) {
      // Samples are interleaved, so trace t of sample k sits at 6 * k + t. The value tells where
      // it came from: round 1, k = 99, t = 3 gives 199.3.
      for (int t = 0; t < 6; ++t) frame[6 * k + t] = 100 * round + k + 0.1 * t;
    }
    ASSERT_EQ(PlotStripChart(panel_, PANEL_GRAPHRAW, frame.data(), 600), 0);
  }
  double y[128];
  // Traces count from 1 here, so 4 is t = 3 above. Of samples 0 to 199 the newest 101 remain, 99
  // to 199, hence 99.3 first and 199.3 last.
  ASSERT_EQ(Testing_GetStripChartTrace(panel_, PANEL_GRAPHRAW, 4, y, 128), 101);
  EXPECT_DOUBLE_EQ(y[0], 99.3);
  EXPECT_DOUBLE_EQ(y[100], 199.3);

  EXPECT_EQ(SetTraceAttribute(panel_, PANEL_GRAPHRAW, 3, ATTR_TRACE_VISIBLE, 0), 0);
  EXPECT_EQ(SetAxisScalingMode(panel_, PANEL_GRAPHRAW, VAL_LEFT_YAXIS, VAL_MANUAL, 1.0, 1023.0), 0);
  Testing_GetAxisRange(panel_, PANEL_GRAPHRAW, VAL_LEFT_YAXIS, &min, &max);
  EXPECT_EQ(min, 1.0);
}

// The curve transfer's pattern: delete and replot with automatic redraw off,
// then one RefreshGraph.
TEST_F(GraphOnPanel, CurveGraphsReplotWithOneRefresh) {
  std::vector<double> x(64);
  std::vector<double> y(64, 512.0);
  for (int i = 0; i < 64; ++i) x[i] = 2.0 * i;
  ASSERT_EQ(SetCtrlAttribute(panel_, PANEL_GRAPHDATARAW, ATTR_REFRESH_GRAPH, 0), 0);
  for (int round = 0; round < 2; ++round) {
    // -1 deletes all plots of the graph; without it the second round would leave four curves
    // instead of two.
    EXPECT_EQ(DeleteGraphPlot(panel_, PANEL_GRAPHDATARAW, -1, VAL_DELAYED_DRAW), 0);
    EXPECT_GT(PlotXY(panel_, PANEL_GRAPHDATARAW, x.data(), y.data(), 64, 0x008000), 0);
    EXPECT_GT(PlotXY(panel_, PANEL_GRAPHDATARAW, x.data(), y.data(), 64, 0x00FF00), 0);
    EXPECT_EQ(RefreshGraph(panel_, PANEL_GRAPHDATARAW), 0);
  }
  ASSERT_EQ(Testing_GetPlotCount(panel_, PANEL_GRAPHDATARAW), 2);
  int color = 0;
  double xs[64];
  // Plots count from 0 in plotting order, so 1 is the second curve. The y values are not wanted,
  // hence the null.
  EXPECT_EQ(Testing_GetPlot(panel_, PANEL_GRAPHDATARAW, 1, xs, nullptr, 64, &color), 64);
  EXPECT_EQ(color, 0x00FF00);
  EXPECT_EQ(xs[63], 126.0);
  EXPECT_EQ(Testing_GetPlotCount(panel_, PANEL_GRAPHDATANORM), 0);

  double min = 0;
  double max = 0;
  Testing_GetAxisRange(panel_, PANEL_GRAPHDATANORM, VAL_LEFT_YAXIS, &min, &max);
  EXPECT_EQ(min, 1.0);
  EXPECT_EQ(max, 2048.0);
  EXPECT_EQ(
      SetAxisScalingMode(panel_, PANEL_GRAPHDATANORM, VAL_LEFT_YAXIS, VAL_MANUAL, 750.0, 1250.0),
      0);
  Testing_GetAxisRange(panel_, PANEL_GRAPHDATANORM, VAL_LEFT_YAXIS, &min, &max);
  EXPECT_EQ(min, 750.0);
  EXPECT_EQ(max, 1250.0);
}

TEST_F(GraphOnPanel, WrongControlOrPanelIsRefused) {
  double values[6] = {};
  EXPECT_EQ(PlotStripChart(panel_, PANEL_BTNRUN, values, 6), UIE_BAD_CONTROL);
  // A graph of the other kind is refused with the same code as a button: strip charts take no x/y
  // plots, and x/y graphs take no frames.
  EXPECT_EQ(PlotStripChart(panel_, PANEL_GRAPHDATARAW, values, 6), UIE_BAD_CONTROL);
  EXPECT_EQ(PlotXY(panel_, PANEL_GRAPHRAW, values, values, 6, 0), UIE_BAD_CONTROL);
  EXPECT_EQ(PlotXY(panel_ + 1000, PANEL_GRAPHDATARAW, values, values, 6, 0), UIE_BAD_HANDLE);
  EXPECT_EQ(Testing_GetPlotCount(panel_, 999), UIE_BAD_CONTROL);
  EXPECT_EQ(Testing_GetRedrawCount(panel_ + 1000, PANEL_GRAPHRAW), UIE_BAD_HANDLE);
}

}  // namespace
