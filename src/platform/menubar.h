// Menu bar above a top-level panel, keyboard shortcuts, and presses of controls
// made for the operator (by a shortcut or by assistive technology). The panel keeps
// its own size and coordinates: its window grows by the menu bar's height.
#pragma once

typedef void (*MenuAction)(int itemId);

struct MenuEntry {
  const char *menu;      // title of the menu the item belongs to ("File")
  const char *text;      // item text, also its accessible name; nullptr: a separator
  const char *shortcut;  // "F5", "Ctrl+O"; several separated by "; "; nullptr: none
  int id;                // handed to the action; also addresses the item later
  MenuAction action;
};

// Builds the menu bar of a top-level panel; menus appear in the order their titles
// first occur. Returns 0 or a negative UIE_ code. Installing again replaces it.
int InstallMenuBar(int panel, const MenuEntry *items, int count);
int SetMenuItemText(int itemId, const char *text);
int SetMenuItemEnabled(int itemId, int enabled);
// Runs the item's action as a click on it would (disabled items do nothing).
int TriggerMenuItem(int itemId);
// Height of the menu bar above the panel, 0 when it has none.
int MenuBarHeight(int panel);

// Runs afterTick after every display tick: at most at display rate, and only while
// something on the screen changes (nullptr: nothing).
void SetDisplayTickCallback(void (*afterTick)(void));

// Text appended to the title of the panel's window (empty: none).
int SetWindowTitleSuffix(int panel, const char *suffix);
// A short indicator at the right end of the menu bar (empty: hidden).
int SetMenuBarIndicator(int panel, const char *text);

// Shown after the control's tooltip, in brackets, when the tooltip appears; the
// tooltip text itself stays as set.
int SetCtrlShortcutHint(int panel, int control, const char *shortcut);

// Presses a control as the operator's click would: left click, then the commit
// that releasing the mouse gives (a toggle changes state first). Dimmed or hidden
// controls do nothing. Returns 0 or a negative UIE_ code.
int PressCtrl(int panel, int control);

// A non-modal window with a title and plain text (replaced when shown again with
// the same title). It never blocks a running transfer.
int ShowTextWindow(const char *title, const char *text);

// "Qt 6.x.y" of the run time the tool runs on.
const char *PlatformVersionText(void);
