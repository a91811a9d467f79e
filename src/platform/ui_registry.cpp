// The handle registry: panels by handle, controls by id.
#include "ui_registry.h"

#include <QApplication>
#include <map>

#include "qt_testing.h"
#include "ui_display.h"

namespace {

// Built at first use. A std::map leaves its entries in place as others are added or erased, so a
// UiPanel pointer holds until its own entry is removed.
std::map<int, UiPanel> &Panels() {
  static std::map<int, UiPanel> panels;
  return panels;
}
// Starts at 1 because a parentHandle of 0 means no parent.
int g_nextHandle = 1;
int g_codeChangeDepth = 0;

}  // namespace

// A QCoreApplication or QGuiApplication is not enough, since widgets need a QApplication.
bool UiReady() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }

UiPanel &AddPanel() {
  const int handle = g_nextHandle++;
  UiPanel &panel = Panels()[handle];
  panel.handle = handle;
  return panel;
}

void RemovePanel(int handle) { Panels().erase(handle); }

// An entry fresh from AddPanel is also not found until its widget is stored.
UiPanel *FindPanel(int handle) {
  auto it = Panels().find(handle);
  if (it == Panels().end() || !it->second.widget) return nullptr;
  return &it->second;
}

UiControl *FindControl(int panel, int control) {
  UiControl *c = nullptr;
  return CheckControl(panel, control, &c) == 0 ? c : nullptr;
}

int CheckControl(int panel, int control, UiControl **out) {
  *out = nullptr;
  UiPanel *p = FindPanel(panel);
  if (p == nullptr) return UIE_BAD_HANDLE;
  auto it = p->controls.find(control);
  if (it == p->controls.end() || !it->second.widget) return UIE_BAD_CONTROL;
  *out = &it->second;
  return 0;
}

QWidget *FindPanelWidget(int panel) {
  UiPanel *p = FindPanel(panel);
  return p ? p->widget.data() : nullptr;
}

QWidget *FindControlWidget(int panel, int control) {
  UiControl *c = FindControl(panel, control);
  return c ? c->widget.data() : nullptr;
}

// Unlike FindPanel, this does not leave out entries whose widget is gone.
std::vector<UiPanel *> AllPanels() {
  std::vector<UiPanel *> all;
  for (auto &[h, p] : Panels()) all.push_back(&p);
  return all;
}

// Asked for 0, it gives the top-level panels.
std::vector<int> ChildPanels(int panel) {
  std::vector<int> children;
  for (auto &[h, p] : Panels())
    if (p.parentHandle == panel) children.push_back(h);
  return children;
}

// A depth instead of a flag, so calls may nest: when an inner one ends, the count drops from 2 to
// 1 and changes still count as the program's.
CodeChange::CodeChange() { ++g_codeChangeDepth; }
CodeChange::~CodeChange() { --g_codeChangeDepth; }
bool ChangingFromCode() { return g_codeChangeDepth > 0; }

// Tests look at widgets as the operator sees them a moment after a change.
QWidget *Testing_PanelWidget(int panel) {
  DisplayAllNow();
  return FindPanelWidget(panel);
}
QWidget *Testing_ControlWidget(int panel, int control) {
  DisplayAllNow();
  return FindControlWidget(panel, control);
}
