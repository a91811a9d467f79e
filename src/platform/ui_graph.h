// Internal to the platform: graph and strip-chart controls on Qt Charts.
// Data handed to them is stored at once (and readable by the testing hooks);
// the screen is repainted at display rate, never once per call.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

class QWidget;

// Mouse events land on the returned widget itself (its chart viewport lets
// them through), so the panel's event translation sees clicks on graphs.
QWidget *CreateGraphWidget(QWidget *parent, bool stripChart);
bool IsGraphWidget(const QWidget *widget);
// Graph attributes (ATTR_REFRESH_GRAPH, ATTR_NUM_TRACES, ATTR_POINTS_PER_SCREEN,
// ATTR_SCROLL_MODE, ...). UIE_BAD_ATTRIBUTE for any other.
int SetGraphAttribute(QWidget *graph, int attribute, int value);
int GetGraphAttribute(QWidget *graph, int attribute, int *value);
// Axis captions and colours from the resource file.
void SetGraphCaptions(QWidget *graph, const char *xName, const char *yName);

// The graph operations of userint.h and the read-back hooks of testing.h on the
// widget itself; the handle-based calls look the widget up and call these.
// A widget that is not a graph gives UIE_BAD_CONTROL; an x/y call on a strip
// chart or a strip-chart call on an x/y graph gives UIE_BAD_CONTROL as well.
// A strip chart's x axis always spans its points per screen: only its y axis
// takes SetGraphAxisScaling.
int GraphPlotXY(QWidget *graph, const double *x, const double *y, int count, int color);
int GraphPlotStripChart(QWidget *graph, const double *values, int count);
int GraphDeletePlot(QWidget *graph, int plotHandle, int refresh);
int GraphRefresh(QWidget *graph);
int SetGraphAxisScaling(QWidget *graph, int axis, int mode, double min, double max);
int SetGraphTraceAttribute(QWidget *graph, int trace, int attribute, int value);

int GraphPlotCount(QWidget *graph);
int GraphGetPlot(QWidget *graph, int index, double *x, double *y, int max, int *color);
int GraphGetStripChartTrace(QWidget *graph, int trace, double *y, int max);
int GraphGetAxisRange(QWidget *graph, int axis, double *min, double *max);
int GraphRedrawCount(QWidget *graph);

// History, looking back and the read-out (userint.h), and their read-back hooks.
struct Testing_GraphReadout;
int GraphSetHistory(QWidget *graph, long samples);
int GraphAddHistory(QWidget *graph, const double *sample, double seconds);
int GraphNewHistoryRun(QWidget *graph);
int GraphClearHistory(QWidget *graph);
int GraphViewCommandOn(QWidget *graph, int command);
int GraphIsPaused(QWidget *graph);
int GraphReadoutText(QWidget *graph, char *text, size_t size);
int GraphReadout(QWidget *graph, Testing_GraphReadout *readout);
int GraphHistoryState(QWidget *graph, long *kept, long long *first, long long *end, size_t *bytes);
int GraphHistorySample(QWidget *graph, long long sample, int trace, double *value, double *seconds);
int GraphViewRange(QWidget *graph, double *from, double *to);
// Reference plots of an x/y graph.
int GraphPlotReference(QWidget *graph, const double *x, const double *y, int count, int color);
int GraphDeleteReference(QWidget *graph);
int GraphReferenceCount(QWidget *graph);
int GraphGetReference(QWidget *graph, int index, double *y, int max, int *color);

// A strip chart's traces as its last repaint drew them: per trace its colour,
// whether it is shown and its points as (sample on screen, value). Null for any
// other widget.
struct DrawnTrace {
  int color = 0;  // 0xRRGGBB
  bool visible = true;
  std::vector<std::pair<double, double>> points;
};
const std::vector<DrawnTrace> *GraphDrawnTraces(QWidget *graph);
