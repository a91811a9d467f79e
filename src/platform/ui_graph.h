// Internal to the platform: graph and strip-chart controls on Qt Charts.
// Data handed to them is stored at once (and readable by the testing hooks);
// the screen is repainted at display rate, never once per call.
#pragma once

class QWidget;

QWidget *CreateGraphWidget(QWidget *parent, bool stripChart);
bool IsGraphWidget(const QWidget *widget);
// Graph attributes (ATTR_REFRESH_GRAPH, ATTR_NUM_TRACES, ATTR_POINTS_PER_SCREEN,
// ATTR_SCROLL_MODE, ...). UIE_BAD_ATTRIBUTE for any other.
int SetGraphAttribute(QWidget *graph, int attribute, int value);
int GetGraphAttribute(QWidget *graph, int attribute, int *value);
// Axis captions and colours from the resource file.
void SetGraphCaptions(QWidget *graph, const char *xName, const char *yName);
