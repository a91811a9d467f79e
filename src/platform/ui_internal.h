// Internal to the platform: how the user-interface files find each other's widgets.
#pragma once

#include "ui_registry.h"  // FindPanelWidget, FindControlWidget

class QObject;
class QRect;
class QWidget;

// Left, top, width or height of a panel's or control's rectangle, as the
// attribute names it (ui_attributes.cpp); false for any other attribute.
bool GetRectAttribute(const QRect &r, int attribute, int *value);
// Moves or sizes the rectangle as the attribute names it, the value as given;
// false for any other attribute.
bool SetRectAttribute(QRect *r, int attribute, int value);
inline bool IsSizeAttribute(int attribute) {
  return attribute == ATTR_WIDTH || attribute == ATTR_HEIGHT;
}

// The window a top-level panel appears in: the window around it that carries its
// menu bar, or the panel itself (menubar.cpp). Child panels are their own.
QWidget *PanelWindow(QWidget *panel);
// Height of the menu bar above a panel inside such a window, else 0.
int PanelMenuHeight(QWidget *panel);

// Assistive technology (ui_accessible.cpp): the interfaces of the controls, and the
// notices of a changed value or on/off state (nothing when no one listens).
void InstallAccessibility();
void NotifyAccessibleValue(QObject *object, double value);
void NotifyAccessibleChecked(QObject *object);
