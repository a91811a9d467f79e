// Graph calls of the run-time API and the graph read-back hooks: look the
// control up by panel and id, then act on the widget.
#include "testing.h"
#include "ui_graph.h"
#include "ui_internal.h"
#include "userint.h"

namespace {

// The control's widget, or the error the call returns for it.
QWidget *LookUpControl(int panel, int control, int *error) {
  // A widget of any kind passes this lookup, a button as well as a graph. Whether it is a graph of
  // the right sort is left to the Graph call that receives it.
  QWidget *widget = FindControlWidget(panel, control);
  // On success *error is not written, so callers must test the pointer and not the error.
  if (widget != nullptr) return widget;
  *error = FindPanelWidget(panel) == nullptr ? UIE_BAD_HANDLE : UIE_BAD_CONTROL;
  // Null is the sole sign of failure, and *error is set by then: a panel that is not found gives
  // UIE_BAD_HANDLE, a found panel without this control UIE_BAD_CONTROL.
  return nullptr;
}

}  // namespace

int PlotXY(int panel, int control, const double *x, const double *y, int count, int color) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  // The widget call runs only for a non-null graph, so its result and the lookup error never mix;
  // the calls below keep this pattern.
  return graph != nullptr ? GraphPlotXY(graph, x, y, count, color) : error;
}

int PlotStripChart(int panel, int control, const double *values, int count) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  return graph != nullptr ? GraphPlotStripChart(graph, values, count) : error;
}

int DeleteGraphPlot(int panel, int control, int plotHandle, int refresh) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  return graph != nullptr ? GraphDeletePlot(graph, plotHandle, refresh) : error;
}

int RefreshGraph(int panel, int control) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  return graph != nullptr ? GraphRefresh(graph) : error;
}

int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  return graph != nullptr ? SetGraphAxisScaling(graph, axis, mode, min, max) : error;
}

int SetTraceAttribute(int panel, int control, int trace, int attribute, int value) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  return graph != nullptr ? SetGraphTraceAttribute(graph, trace, attribute, value) : error;
}

// The count and a lookup error share the return value, so tell them apart before using it as a
// count.
int Testing_GetPlotCount(int panel, int control) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  return graph != nullptr ? GraphPlotCount(graph) : error;
}

int Testing_GetPlot(int panel, int control, int index, double *x, double *y, int max, int *color) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  return graph != nullptr ? GraphGetPlot(graph, index, x, y, max, color) : error;
}

int Testing_GetStripChartTrace(int panel, int control, int trace, double *y, int max) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  return graph != nullptr ? GraphGetStripChartTrace(graph, trace, y, max) : error;
}

int Testing_GetAxisRange(int panel, int control, int axis, double *min, double *max) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  return graph != nullptr ? GraphGetAxisRange(graph, axis, min, max) : error;
}

int Testing_GetRedrawCount(int panel, int control) {
  int error = 0;
  QWidget *graph = LookUpControl(panel, control, &error);
  return graph != nullptr ? GraphRedrawCount(graph) : error;
}

// Forwards a call on (panel, control) to the widget call.
#define ON_GRAPH(call)                                    \
  int error = 0;                                          \
  QWidget *graph = LookUpControl(panel, control, &error); \
  return graph != nullptr ? (call) : error

// ON_GRAPH declares error and graph and then returns, so it must be the whole body, and the
// parameters must be named panel and control for it to compile.
int SetStripChartHistory(int panel, int control, long samples) {
  ON_GRAPH(GraphSetHistory(graph, samples));
}
// No length comes with sample: StripHistory::append reads one value per trace from its array.
int AddStripChartHistory(int panel, int control, const double *sample, double seconds) {
  ON_GRAPH(GraphAddHistory(graph, sample, seconds));
}
// StripHistory keeps runs on one clock. If the last sample stood at 5.0 and the new run's first
// comes with 0.2 seconds, the run starts at 4.8 and that sample lands on 5.0; one at 0.5 lands on
// 5.3.
int NewStripChartHistoryRun(int panel, int control) { ON_GRAPH(GraphNewHistoryRun(graph)); }
int ClearStripChartHistory(int panel, int control) { ON_GRAPH(GraphClearHistory(graph)); }
int GraphView(int panel, int control, int command) { ON_GRAPH(GraphViewCommandOn(graph, command)); }
// A failed lookup returns its error code here too, so a plain truth test could take a missing
// control for a paused one.
int GraphPaused(int panel, int control) { ON_GRAPH(GraphIsPaused(graph)); }
// When the lookup fails, text is left as the caller passed it.
int GetGraphReadoutText(int panel, int control, char *text, size_t size) {
  ON_GRAPH(GraphReadoutText(graph, text, size));
}
int PlotReferenceXY(int panel, int control, const double *x, const double *y, int count,
                    int color) {
  ON_GRAPH(GraphPlotReference(graph, x, y, count, color));
}
int DeleteGraphReference(int panel, int control) { ON_GRAPH(GraphDeleteReference(graph)); }

int Testing_GetGraphReadout(int panel, int control, Testing_GraphReadout *readout) {
  ON_GRAPH(GraphReadout(graph, readout));
}
// StripHistory numbers samples from its last clearing: with room for 100 and 250 appended, 100 are
// kept, first is 150 and end is 250, one past the newest.
int Testing_GetStripChartHistory(int panel, int control, long *kept, long long *first,
                                 long long *end, size_t *bytes) {
  ON_GRAPH(GraphHistoryState(graph, kept, first, end, bytes));
}
// sample is such a running number, not a position on screen. StripHistory stores values as floats,
// so compare them with a tolerance.
int Testing_GetStripChartHistorySample(int panel, int control, long long sample, int trace,
                                       double *value, double *seconds) {
  ON_GRAPH(GraphHistorySample(graph, sample, trace, value, seconds));
}
int Testing_GetGraphView(int panel, int control, double *from, double *to) {
  ON_GRAPH(GraphViewRange(graph, from, to));
}
int Testing_GetReferencePlotCount(int panel, int control) { ON_GRAPH(GraphReferenceCount(graph)); }
int Testing_GetReferencePlot(int panel, int control, int index, double *y, int max, int *color) {
  ON_GRAPH(GraphGetReference(graph, index, y, max, color));
}
