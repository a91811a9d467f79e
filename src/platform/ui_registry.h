// Internal to the platform: the handle registry. Every panel the program has
// loaded, by handle, with its controls by id; each user-interface call finds
// its widgets here. It knows nothing of loading, events or drawing.
#pragma once

#include <vector>

#include "ui_model.h"

class QWidget;

bool UiReady();  // the application object exists

// A new, empty entry under the next free handle (handles are never reused).
UiPanel &AddPanel();
// Forgets one entry; its widget is the caller's to delete.
void RemovePanel(int handle);

UiPanel *FindPanel(int handle);  // nullptr for an unknown or deleted panel
UiControl *FindControl(int panel, int control);
// Status of a (panel, control) pair: 0, UIE_BAD_HANDLE or UIE_BAD_CONTROL.
int CheckControl(int panel, int control, UiControl **out);
QWidget *FindPanelWidget(int panel);                 // nullptr for an unknown handle
QWidget *FindControlWidget(int panel, int control);  // nullptr for an unknown control
// Every entry, in the order of their handles.
std::vector<UiPanel *> AllPanels();
// The handles of the panels loaded into panel.
std::vector<int> ChildPanels(int panel);

// Changes made by the program itself run no callbacks: every API call that
// changes widgets holds one of these while it does so.
class CodeChange {
 public:
  CodeChange();
  ~CodeChange();
  CodeChange(const CodeChange &) = delete;
  CodeChange &operator=(const CodeChange &) = delete;
};
bool ChangingFromCode();
