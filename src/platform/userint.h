// Run-time user-interface API: panels and controls addressed by handle and id,
// control callbacks, graphs, strip chart, popups, combo box and tooltips.
// Implemented on Qt inside src/platform; nothing in this header exposes Qt.
#pragma once

#include <cstddef>

typedef int (*CtrlCallbackPtr)(int panel, int control, int event, void *callbackData,
                               int eventData1, int eventData2);
typedef int (*PanelCallbackPtr)(int panel, int event, void *callbackData, int eventData1,
                                int eventData2);

// Events delivered to callbacks.
enum {
  EVENT_NONE = 0,
  EVENT_COMMIT = 1,
  EVENT_VAL_CHANGED = 2,
  EVENT_LEFT_CLICK = 3,
  EVENT_LEFT_DOUBLE_CLICK = 4,
  EVENT_RIGHT_CLICK = 5,
  EVENT_RIGHT_DOUBLE_CLICK = 6,
  EVENT_KEYPRESS = 7,
  EVENT_CLOSE = 11
};

// Error results of the user-interface calls (all negative).
enum {
  UIE_NOT_INITIALIZED = -1,
  UIE_FILE_NOT_FOUND = -2,
  UIE_BAD_RESOURCE = -3,
  UIE_PANEL_NOT_FOUND = -4,
  UIE_BAD_HANDLE = -5,
  UIE_BAD_CONTROL = -6,
  UIE_BAD_ATTRIBUTE = -7,
  UIE_BAD_VALUE = -8
};

// Callbacks named in the resource file bind by name through one table that the
// application registers before it loads panels. A name missing from the table
// leaves the control without a callback.
struct CallbackBinding {
  const char *name;
  CtrlCallbackPtr control;  // for controls
  PanelCallbackPtr panel;   // for panels
};
void BindCallbacks(const CallbackBinding *table, int count);

// Panels. LoadPanel returns a handle > 0 or a negative UIE_ code. Panels load
// hidden; children are placed relative to their parent's client area.
int LoadPanel(int parentPanel, const char *resourceFile, int resourceId);
int DisplayPanel(int panel);
int HidePanel(int panel);
int DiscardPanel(int panel);
int SetPanelPos(int panel, int top, int left);  // VAL_AUTO_CENTER centres a top-level panel
int SetPanelSize(int panel, int height, int width);
// Centres a top-level panel on the primary screen when too little of it lies on
// any screen to be reached. 1 when moved, 0 when left where it is.
int KeepPanelOnScreen(int panel);
int GetPanelAttribute(int panel, int attribute, int *value);
int SetPanelAttribute(int panel, int attribute, int value);
int SetActivePanel(int panel);
int SetActiveCtrl(int panel, int control);

// Event loop. RunUserInterface dispatches callbacks until QuitUserInterface.
int RunUserInterface(void);
int QuitUserInterface(int returnCode);
int SetWaitCursor(int busy);
// A button clicked with the mouse (or the space bar) gets its left click (key
// press) on the press and its commit on the release, which the window system
// may hand over a moment later. This runs events (blocking between them) until
// the button that went down is released, so that its commit has run, or until
// the press has lasted the system's press-and-hold time. Returns at once when no
// button is held.
void FinishButtonClick(void);

// Control values. Rings, numerics, buttons, LEDs: numeric value; strings and
// text boxes: text. Setting a value from code never runs a callback.
int GetCtrlVal(int panel, int control, int *value);
int GetCtrlVal(int panel, int control, unsigned short *value);
int GetCtrlVal(int panel, int control, double *value);
int GetCtrlVal(int panel, int control, char *buffer, size_t bufferSize);
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, unsigned value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char *text);

int GetCtrlAttribute(int panel, int control, int attribute, int *value);
int GetCtrlAttribute(int panel, int control, int attribute, double *value);
int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, double value);
int SetCtrlAttribute(int panel, int control, int attribute, const char *text);
int GetCtrlBoundingRect(int panel, int control, int *top, int *left, int *height, int *width);

// Creates a control at run time; returns its id or a negative UIE_ code.
int NewCtrl(int panel, int style, const char *label, int top, int left);
int DisplayImageFile(int panel, int control, const char *bitmapFile);

// Lists of rings and of the combo box's drop-down list.
int GetNumListItems(int panel, int control, int *count);
int GetValueFromIndex(int panel, int control, int index, char *buffer, size_t bufferSize);

// Ring items set from code (index -1: append).
int ClearListCtrl(int panel, int control);
int InsertListItem(int panel, int control, int index, const char *label, int value);

// Popups. ConfirmPopup: 1 yes, 0 no. FileSelectPopup returns one of VAL_*_SELECTED
// and writes the chosen path (at most pathSize - 1 characters) into path.
int ConfirmPopup(const char *title, const char *message);
int FileSelectPopup(const char *defaultDirectory, const char *defaultFileName,
                    const char *fileTypeList, const char *title, int buttonLabel,
                    int restrictDirectory, int restrictExtension, int allowCancel,
                    int allowMakeDirectory, char *path, size_t pathSize);

// Graphs (x/y plots) and strip charts.
int PlotXY(int panel, int control, const double *x, const double *y, int count, int color);
// values holds count samples interleaved by trace (ATTR_NUM_TRACES traces).
int PlotStripChart(int panel, int control, const double *values, int count);
int DeleteGraphPlot(int panel, int control, int plotHandle, int refresh);  // plotHandle -1: all
int RefreshGraph(int panel, int control);
int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max);
int SetTraceAttribute(int panel, int control, int trace, int attribute, int value);  // trace from 1

// Reference plots of an x/y graph: drawn dimmed beneath its plots and kept when
// they are deleted, until DeleteGraphReference.
int PlotReferenceXY(int panel, int control, const double *x, const double *y, int count, int color);
int DeleteGraphReference(int panel, int control);

// A strip chart's history: a bounded ring of the samples it was given (one value
// per trace and the sample's time since its run started), for looking back while
// the chart is paused. samples 0 keeps none (the default). Memory: traces x 4 + 8
// bytes a sample, taken on the first sample.
int SetStripChartHistory(int panel, int control, long samples);
int AddStripChartHistory(int panel, int control, const double *sample, double seconds);
// The next sample's time counts from a new start (a new RUN, a replay's restart).
int NewStripChartHistoryRun(int panel, int control);
int ClearStripChartHistory(int panel, int control);

// How the operator looks at a graph. A paused strip chart stops moving and shows
// its history instead, which can then be zoomed and scrolled on the time axis; the
// samples go on into it meanwhile. The read-out cursor (and a second marker for
// differences) works on every graph. Mouse: left click places the cursor,
// Shift+click the marker; while paused the wheel zooms and dragging scrolls.
enum GraphViewCommand {
  VAL_GRAPH_PAUSE = 1,
  VAL_GRAPH_RESUME,  // back to the live screen
  VAL_GRAPH_ZOOM_IN,
  VAL_GRAPH_ZOOM_OUT,
  VAL_GRAPH_SCROLL_BACK,
  VAL_GRAPH_SCROLL_FORWARD,
  VAL_GRAPH_CURSOR,  // shows the cursor (in the middle) or hides cursor and marker
  VAL_GRAPH_CURSOR_LEFT,
  VAL_GRAPH_CURSOR_RIGHT,
  VAL_GRAPH_MARKER  // sets the marker at the cursor, or removes it
};
int GraphView(int panel, int control, int command);
// 1 while the strip chart is paused (by GraphView or by the operator's keys).
int GraphPaused(int panel, int control);
// The read-out as shown, one line per marker ("" without a cursor).
int GetGraphReadoutText(int panel, int control, char *text, size_t size);

// Combo box made from a string control: text field plus a drop-down history list.
int Combo_NewComboBox(int panel, int control);
int Combo_SetComboAttribute(int panel, int control, int attribute, int value);
int Combo_InsertComboItem(int panel, int control, int index, const char *text);  // -1: append
int Combo_DeleteComboItem(int panel, int control, int index, int count);         // -1: to the end
int Combo_GetIndexFromValue(int panel, int control, int *index,
                            const char *text);  // -1 when absent

int SetCtrlToolTipAttribute(int panel, int control, int attribute, const char *text);

// Shifts count doubles by places towards index 0 (places > 0) or away from it
// (places < 0); vacated places become 0. in and out may be the same array.
int Shift(const double *in, int count, int places, double *out);

// Attributes.
enum {
  ATTR_VISIBLE = 1,
  ATTR_DIMMED,
  ATTR_LEFT,
  ATTR_TOP,
  ATTR_WIDTH,
  ATTR_HEIGHT,
  ATTR_ZPLANE_POSITION,
  ATTR_FRAME_COLOR,
  ATTR_TEXT_FONT,  // text
  ATTR_TEXT_BGCOLOR,
  ATTR_TEXT_COLOR,
  ATTR_TEXT_POINT_SIZE,
  ATTR_LABEL_TEXT,     // text
  ATTR_WINDOW_ZOOM,    // panels: VAL_NO_ZOOM, VAL_MAXIMIZE
  ATTR_TITLE,          // panels: text
  ATTR_REFRESH_GRAPH,  // graphs: 1 redraw on every change, 0 only on RefreshGraph
  ATTR_NUM_TRACES,     // strip charts
  ATTR_POINTS_PER_SCREEN,
  ATTR_SCROLL_MODE,
  ATTR_TRACE_VISIBLE,  // SetTraceAttribute
  ATTR_TRACE_COLOR
};

enum { VAL_NO_ZOOM = 0, VAL_MINIMIZE = 1, VAL_MAXIMIZE = 2 };
enum { VAL_AUTO_CENTER = -32768 };
enum { VAL_DELAYED_DRAW = 0, VAL_IMMEDIATE_DRAW = 1 };
enum { VAL_LEFT_YAXIS = 1, VAL_BOTTOM_XAXIS = 2 };
enum { VAL_MANUAL = 0, VAL_AUTOSCALE = 1 };
enum { VAL_CONTINUOUS = 0, VAL_SWEEP = 1 };
enum { CTRL_TEXT_MSG = 160 };
enum { VAL_OK_BUTTON = 0, VAL_LOAD_BUTTON = 3 };
enum { VAL_NO_FILE_SELECTED = 0, VAL_EXISTING_FILE_SELECTED = 1, VAL_NEW_FILE_SELECTED = 2 };
enum { ATTR_COMBO_FRAME_COLOR = 4, ATTR_COMBO_VISIBLE = 12 };
enum { CTRL_TOOLTIP_ATTR_TEXT = 1 };

// Colours are 0xRRGGBB.
enum {
  VAL_WHITE = 0xFFFFFF,
  VAL_BLACK = 0x000000,
  VAL_GRAY = 0x808080,
  VAL_LT_GRAY = 0xE0E0E0,
  VAL_BLUE_LOGO = 0x0080FF
};
