// Test-only access to the Qt widget behind a panel or control, for real mouse
// and key events in the suites (QTest). Only tests include this header.
#pragma once

class QWidget;

QWidget *Testing_PanelWidget(int panel);
QWidget *Testing_ControlWidget(int panel, int control);
