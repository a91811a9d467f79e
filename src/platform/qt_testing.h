// Test-only access to the Qt widget behind a panel or control, for real mouse
// and key events in the suites (QTest). Only tests include this header.
#pragma once

class QWidget;

QWidget *Testing_PanelWidget(int panel);
QWidget *Testing_ControlWidget(int panel, int control);
// The window a top-level panel appears in (with its menu bar, when it has one).
QWidget *Testing_PanelWindow(int panel);
// A text window of ShowTextWindow by its title; nullptr before it was first shown.
QWidget *Testing_TextWindow(const char *title);
