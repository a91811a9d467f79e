// Internal to the platform: the panels and controls behind the handle-based
// user-interface calls, shared by the ui_*.cpp files.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "ui_kinds.h"
#include "userint.h"

class QLabel;

enum class CtrlKind {
  Command,     // push button: commit on release
  Toggle,      // latching push button, 0/1
  Radio,       // round on/off button, never auto-exclusive
  Check,       // square on/off button
  Switch,      // slide switch, 0/1
  Ring,        // drop-down list of (label, value) items
  Numeric,     // number field (or indicator)
  Bar,         // numeric indicator drawn as a bar
  Slider,      // horizontal slider with a digital readout
  Led,         // round on/off lamp
  String,      // one-line text (or indicator)
  Combo,       // string turned into an editable drop-down with a history list
  TextBox,     // multi-line text
  Decoration,  // coloured area
  Picture,     // bitmap
  Graph,       // x/y plot
  StripChart,  // rolling chart
  TextMsg      // plain text without caption
};

struct RingItem {
  QString label;
  double value = 0;
};

struct UiControl {
  int id = 0;
  CtrlKind kind = CtrlKind::TextMsg;
  bool indicator = false;  // shows a value, takes no input
  bool onTop = false;      // raised above everything when shown (help boxes)
  QPointer<QWidget> widget;
  QPointer<QLabel> caption;  // the label beside the body, when it has one
  QString captionPos;        // "top", "left", "right"
  QString callbackName;
  std::unique_ptr<ControlAdapter> adapter;  // what the kind does (ui_kinds.h)
  bool modified = false;                    // text edited by the operator since its last commit
  // Attributes as last set; -1 or empty: the look's default.
  int frameColor = -1, textColor = -1, bgColor = -1;
};

struct UiPanel {
  int handle = 0;
  int resourceId = 0;
  int parentHandle = 0;
  QPointer<QWidget> widget;
  QString callbackName;
  std::map<int, UiControl> controls;
};

// Event delivery to the callbacks bound by name (ui_events.cpp).
void DispatchControlEvent(int panel, int control, int event, int data1, int data2);
void DispatchPanelEvent(int panel, int event, int data1, int data2);
// Operator value change: value changed, then commit.
void DispatchValueCommit(int panel, int control);
// Operator text committed (Enter, leaving the field, a pick from the list).
void DispatchTextCommit(int panel, int control);
// Shows a control's changed value on screen at the next display tick.
void DisplayValue(UiControl &control);
// Wires a freshly built control widget to the event translation.
void AttachControlEvents(int panel, UiControl &control);

// Places the caption of a control beside its body (ui_build.cpp).
void PlaceCaption(UiControl &control);
// Keyboard focus follows the layout: top, then left (ui_build.cpp).
void OrderFocus(UiPanel &root, const std::vector<UiPanel *> &all);
// Finds a bitmap or resource by plain name beside the program, or as given.
QString ResolveProgramFile(const char *name);
