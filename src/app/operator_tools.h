// What the tool offers beyond the panels: the menu bar and keyboard shortcuts,
// recording of live records, chart and curve exports, the traffic log, the list of
// serial ports present, and comparing the panels with the sensor.
#pragma once

#include "ctrl_callback.h"

// Menu items; each does what its text says.
enum MenuCommand {
  MENU_LOAD_PARAMETERS = 1,
  MENU_SAVE_PARAMETERS,
  MENU_COMPARE,
  MENU_EXPORT_IMAGE,
  MENU_EXPORT_CURVES,
  MENU_RECORDING,
  MENU_QUIT,
  MENU_RUN,
  MENU_STOP,
  MENU_DATA,
  MENU_GET,
  MENU_SEND,
  MENU_CONNECTION,
  MENU_TRAFFIC_LOG,
  MENU_SHORTCUTS,
  MENU_ABOUT,
  MENU_ESCAPE,  // no menu item: Escape stops a running transfer
  MENU_PAUSE_GRAPH,
  MENU_ZOOM_IN,
  MENU_ZOOM_OUT,
  MENU_SCROLL_BACK,
  MENU_SCROLL_FORWARD,
  MENU_BACK_TO_LIVE,
  MENU_CURSOR,
  MENU_CURSOR_LEFT,
  MENU_CURSOR_RIGHT,
  MENU_MARKER,
  MENU_HOLD_REFERENCE,
  MENU_CLEAR_REFERENCE,
  MENU_REPLAY,
  MENU_REPLAY_PAUSE,
  MENU_REPLAY_FASTER,
  MENU_REPLAY_SLOWER,
  MENU_REPLAY_FASTEST,
  MENU_REPLAY_FORWARD,
  MENU_REPLAY_BACK,
  MENU_REPLAY_CLOSE
};

// What the shell gives the tools: the names the About box shows, and its close,
// which Quit runs.
struct OperatorToolsSetup {
  const char *softName;
  const char *softVersion;
  void (*quit)(void);
};

// Builds the menu bar, the shortcut hints and the list of serial ports, once the
// panels exist. Called at start-up.
void InstallOperatorTools(const OperatorToolsSetup &setup);
// The close: ends a recording (flushed and complete) and the traffic log.
void CloseOperatorTools(void);
// What a menu item or its shortcut does.
void RunMenuCommand(int command);

// The shortcut table as text (Help -> Keyboard shortcuts).
const char *ShortcutsText(void);
// Version, build and Qt version (Help -> About).
void AboutText(char *text, int size);

// Recording; both report in the status line. 1 on success.
int BeginRecording(const char *path);
void EndRecording(void);

// Exports, written whole or not at all; both report in the status line. 1 on success.
int ExportVisibleGraph(const char *path);
int ExportTriggerCurves(const char *path);

// The traffic log window and its hook on the link: on while the window is open.
void ShowTrafficLog(int on);

// A file's outcome in the status line: "<what> <file name>", and after a failure
// ": <reason>" ("Curves not saved - cannot write c.csv: No space left on device").
void ShowFileResult(const char *what, const char *path, const char *reason = nullptr);

// Reads the set from the sensor's memory (RAM or EEPROM) and lists where the panels
// differ from it, changing neither. 1 when the read succeeded.
int CompareWithSensor(int memory);
// The last comparison's list ("Power0: 120 -> 118" lines), empty before the first.
const char *LastComparison(void);

// The graph now shown on the main panel (roll graph, raw or normalised curves).
int VisibleGraph(void);

// Fills the list of serial ports present on CONN.
void RefreshSerialPortList(void);

// CONN: a port picked from the list of ports present.
CTRL_CALLBACK(CC_RINGSerialPorts);
