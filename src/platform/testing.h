// Hooks for the test suites: answers for popups, a stand-in program directory,
// and read-back of what graphs and strip charts hold. Never used by the program.
#pragma once

#include <cstddef>

// Popups answered from a queue while answers are queued (one answer per popup).
void Testing_QueueConfirmAnswer(int answer);
void Testing_QueueFileSelectAnswer(int result, const char *path);
int Testing_PendingPopupAnswers(void);

// GetProjectDir returns this directory instead of the program's own while set
// (nullptr restores). Resource and bitmap files are still found beside the program.
void Testing_SetProjectDir(const char *directory);
// This directory counts as one the program is installed in for every user, as
// the package's does (nullptr: only those the program was built for).
void Testing_SetInstalledProgramDir(const char *directory);

// Graph read-back. Plots in the order they were added.
int Testing_GetPlotCount(int panel, int control);
// Copies at most max points of plot index into x and y; returns the point count.
int Testing_GetPlot(int panel, int control, int index, double *x, double *y, int max, int *color);
// Strip chart: the values of one trace (from 1) now on screen, oldest first.
int Testing_GetStripChartTrace(int panel, int control, int trace, double *y, int max);
int Testing_GetAxisRange(int panel, int control, int axis, double *min, double *max);
// Times the graph or strip chart has actually been redrawn (repainted) so far.
int Testing_GetRedrawCount(int panel, int control);

// The read-out cursor of a graph as numbers.
struct Testing_GraphReadout {
  int shown;         // 0: no cursor
  long long sample;  // strip chart: history sample number (-1 none); x/y graph: point
  double seconds;    // strip chart: time since the sample's run started
  int count;         // traces (strip chart) or plots (x/y graph) read
  int visible[64];
  double values[64];
  int marker;  // 1 when the second marker is set: the differences, cursor minus marker
  double deltaSeconds;
  long long deltaSamples;
  double deltaValues[64];
};
int Testing_GetGraphReadout(int panel, int control, Testing_GraphReadout *readout);
// A strip chart's history: samples kept, numbers of the oldest and next, bytes held.
int Testing_GetStripChartHistory(int panel, int control, long *kept, long long *first,
                                 long long *end, size_t *bytes);
// A kept sample's value (trace from 1) and time since its run started.
int Testing_GetStripChartHistorySample(int panel, int control, long long sample, int trace,
                                       double *value, double *seconds);
// The x range a paused strip chart shows, in history sample numbers.
int Testing_GetGraphView(int panel, int control, double *from, double *to);
// Reference plots of an x/y graph, in the order they were added.
int Testing_GetReferencePlotCount(int panel, int control);
int Testing_GetReferencePlot(int panel, int control, int index, double *y, int max, int *color);
