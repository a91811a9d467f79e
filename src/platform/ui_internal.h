// Internal to the platform: how the user-interface files find each other's widgets.
#pragma once

class QWidget;

QWidget *FindPanelWidget(int panel);               // nullptr for an unknown handle
QWidget *FindControlWidget(int panel, int control);  // nullptr for an unknown control
