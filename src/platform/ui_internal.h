// Internal to the platform: how the user-interface files find each other's widgets.
#pragma once

class QObject;
class QWidget;

QWidget *FindPanelWidget(int panel);                 // nullptr for an unknown handle
QWidget *FindControlWidget(int panel, int control);  // nullptr for an unknown control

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
