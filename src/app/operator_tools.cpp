// The menu bar and shortcuts, recording, exports and Help: what each menu item does.
#include "operator_tools.h"

#include <cstring>
#include <string>

#include "com232.h"
#include "command_guard.h"
#include "export.h"
#include "file_io.h"
#include "gui.h"
#include "menubar.h"
#include "panel_ids.h"
#include "recording.h"
#include "userint.h"
#include "utility.h"

namespace {

// ---- Menus and shortcuts ----------------------------------------------------------

const char kFile[] = "File";
const char kSensor[] = "Sensor";
const char kView[] = "View";
const char kHelp[] = "Help";

// Both recording labels are shared by the menu table and ShowRecordingState, which swaps one for
// the other on the same menu item.
const char kStartRecording[] = "Start recording\u2026";
const char kStopRecording[] = "Stop recording";

// Each command number here ends up in the switch of RunMenuCommand, so a new row needs a case
// there; without one, choosing it does nothing. The rows with a null text carry neither a command
// nor a callback.
const MenuEntry kMenu[] = {
    {kFile, "Load parameters\u2026", "Ctrl+O", MENU_LOAD_PARAMETERS, RunMenuCommand},
    {kFile, "Save parameters\u2026", "Ctrl+S", MENU_SAVE_PARAMETERS, RunMenuCommand},
    {kFile, "Compare with sensor\u2026", "Ctrl+D", MENU_COMPARE, RunMenuCommand},
    {kFile, nullptr, nullptr, 0, nullptr},
    {kFile, "Export chart as image\u2026", "Ctrl+E", MENU_EXPORT_IMAGE, RunMenuCommand},
    {kFile, "Export trigger curves as CSV\u2026", "Ctrl+Shift+E", MENU_EXPORT_CURVES,
     RunMenuCommand},
    {kFile, nullptr, nullptr, 0, nullptr},
    {kFile, kStartRecording, "Ctrl+R", MENU_RECORDING, RunMenuCommand},
    {kFile, nullptr, nullptr, 0, nullptr},
    {kFile, "Quit", "Ctrl+Q", MENU_QUIT, RunMenuCommand},
    {kSensor, "RUN", "F5", MENU_RUN, RunMenuCommand},
    {kSensor, "STOP", "Shift+F5", MENU_STOP, RunMenuCommand},
    {kSensor, "DATA", "F6", MENU_DATA, RunMenuCommand},
    {kSensor, "GET", "F7", MENU_GET, RunMenuCommand},
    {kSensor, "SEND", "F8", MENU_SEND, RunMenuCommand},
    {kSensor, nullptr, nullptr, 0, nullptr},
    {kSensor, "Connection settings\u2026", "Ctrl+K", MENU_CONNECTION, RunMenuCommand},
    // Escape lives here as a second key of no item of its own.
    {kSensor, "Stop running transfer", "Esc", MENU_ESCAPE, RunMenuCommand},
    {kView, "Traffic log", "Ctrl+L", MENU_TRAFFIC_LOG, RunMenuCommand},
    {kHelp, "Keyboard shortcuts", "F1", MENU_SHORTCUTS, RunMenuCommand},
    {kHelp, "About", nullptr, MENU_ABOUT, RunMenuCommand},
};

// Shortcuts of the main panel's controls, shown after their tooltips.
struct ControlShortcut {
  int control;
  const char *keys;
};
// These key names repeat what kMenu binds, and kShortcuts lists them again as text. Nothing ties
// the three together, so changing a key means editing each of them.
const ControlShortcut kControlShortcuts[] = {
    {PANEL_BTNRUN, "F5"},  {PANEL_BTNSTOP, "Shift+F5, Esc"},
    {PANEL_BTNDATA, "F6"}, {PANEL_BTNGET, "F7"},
    {PANEL_BTNSEND, "F8"}, {PANEL_TOGGBTNCONNECT, "Ctrl+K"},
};

const char kShortcuts[] =
    "Keyboard shortcuts\n"
    "\n"
    "F5            RUN: stream measurement values\n"
    "Shift+F5      STOP\n"
    "Esc           STOP while a transfer (RUN or DATA) runs\n"
    "F6            DATA: fetch the trigger curves\n"
    "F7            GET: read the parameter set\n"
    "F8            SEND: write the parameter set\n"
    "Ctrl+K        Connection settings (the CONNECT panel)\n"
    "Ctrl+R        Start recording / Stop recording\n"
    "Ctrl+L        Traffic log\n"
    "Ctrl+O        Load parameters from a file\n"
    "Ctrl+S        Save parameters to a file\n"
    "Ctrl+D        Compare the panels with the sensor\n"
    "Ctrl+E        Export the visible chart as a PNG image\n"
    "Ctrl+Shift+E  Export the trigger curves as CSV\n"
    "F1            This list\n"
    "Ctrl+Q        Quit\n"
    "\n"
    "Tab and Shift+Tab move between controls; Space presses the focused button.\n";

// ---- Status texts -------------------------------------------------------------------

// File name without its folder, short enough for the status line.
std::string ShortName(const char *path) {
  // A null path gives an empty name, since constructing a std::string from a null pointer is
  // undefined.
  std::string name = path ? path : "";
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // Names of up to 32 characters stay whole. A 40-character name keeps its first 29 and gains
  // three dots, which makes 32 again; the extension is lost with the tail.
  if (name.size() > 32) name = name.substr(0, 29) + "...";
  return name;
}

// How a recording ended: its frames in the file, or why nothing was saved (the
// file then stays as it was before the recording).
void ShowRecordingEnd(long rows) {
  char text[192];
  // In EndRecording, StopRecording has already returned by now, because its result is this
  // function's argument. A failure that first shows while stopping is therefore reported here too.
  if (RecordingFailed())
    Fmt(text, sizeof text, "Recording not saved - cannot write %s: %s",
        ShortName(RecordingPath()).c_str(), RecordingFailure());
  else
    Fmt(text, sizeof text, "Recording stopped - %ld frames in %s", rows,
        ShortName(RecordingPath()).c_str());
  ShowStatusText(text);
}

// A file chosen in a save dialog; asks before replacing one. 1 when it may be written.
int ChooseTarget(const char *defaultName, const char *filter, const char *title, char *path,
                 size_t size) {
  int chosen =
      FileSelectPopup("", defaultName, filter, title, VAL_OK_BUTTON, 0, 1, 1, 1, path, size);
  // Any other result, such as a cancelled dialog, means there is no path to use.
  if (chosen != VAL_EXISTING_FILE_SELECTED && chosen != VAL_NEW_FILE_SELECTED) return 0;
  long bytes = 0;
  // The file is looked up on disk first, so the question appears for an existing file and a new
  // name passes without one.
  if (GetFileInfo(path, &bytes) == 1 &&
      !ConfirmPopup("ATTENTION!", "File already exists - overwrite ?"))
    return 0;
  return 1;
}

// Starts with null pointers until InstallOperatorTools fills it, which is why RunMenuCommand and
// AboutText test the members before use. The names are kept as pointers, not copies, so their text
// must outlive the tools.
OperatorToolsSetup g_setup{};

// ---- The recording's counter, at display rate ------------------------------------

long g_shownRows = -1;
// -1 matches neither state of a recording, so the first call of ShowRecordingState gets past its
// comparison and draws everything once.
int g_shownActive = -1;

// Runs after each display tick: the frames recorded change only while frames arrive,
// and those change the screen too.
void ShowRecordingState(void) {
  const int active = RecordingActive();
  const long rows = RecordingRows();
  // This runs at display rate, so the title, indicator and menu item are left alone unless the
  // state or the frame count differs from what they show.
  if (active == g_shownActive && rows == g_shownRows) return;
  // Catches a recording that failed while frames were arriving, with nobody choosing Stop. It has
  // to come before g_shownActive is updated, as the step from shown active to inactive is what
  // limits the message to one tick.
  if (g_shownActive == 1 && !active && RecordingFailed()) ShowRecordingEnd(rows);
  g_shownActive = active;
  g_shownRows = rows;
  char text[64] = "";
  if (active) Fmt(text, sizeof text, "Recording: %ld frames", rows);
  // Without a recording the text is still empty, which replaces the last frame count in the title;
  // the indicator below works the same way.
  SetWindowTitleSuffix(pPA, text);
  char indicator[64] = "";
  if (active) Fmt(indicator, sizeof indicator, "\u25CF REC %ld", rows);
  SetMenuBarIndicator(pPA, indicator);
  SetMenuItemText(MENU_RECORDING, active ? kStopRecording : kStartRecording);
}

// ---- Commands -----------------------------------------------------------------------

void LoadFileAction(int) { LoadParameterFile(); }
void SaveFileAction(int) {
  // Set inside the guarded action, so the text appears when the save really starts and not already
  // when the menu item is chosen.
  SetCtrlVal(pPA, PANEL_STATUS, "Transmit...");
  SaveParameterFile();
}
void CompareAction(int memory) { CompareWithSensor(memory); }

// One menu item serves both directions. A running recording is ended at once without a dialog;
// otherwise a file is asked for, and cancelling starts nothing.
void ToggleRecording(void) {
  if (RecordingActive()) {
    EndRecording();
    return;
  }
  char path[260] = "";
  if (!ChooseTarget("KLD-7Q-recording.csv", "*.csv", "Start recording", path, sizeof path)) return;
  BeginRecording(path);
}

void ExportImageCommand(void) {
  char path[260] = "";
  if (ChooseTarget("KLD-7Q-chart.png", "*.png", "Export chart as image", path, sizeof path))
    ExportVisibleGraph(path);
}

void ExportCurvesCommand(void) {
  char path[260] = "";
  if (ChooseTarget("KLD-7Q-curves.csv", "*.csv", "Export trigger curves as CSV", path, sizeof path))
    ExportTriggerCurves(path);
}

void ShowAbout(void) {
  char text[512];
  AboutText(text, sizeof text);
  ShowTextWindow("About", text);
}

}  // namespace

// Commands take three routes. Loading, saving and comparing go through RunGuarded; RUN, STOP,
// DATA, GET, SEND and the connection settings press the panel's own control, so menu, shortcut and
// mouse share one callback; the rest run directly. An unknown number is ignored.
void RunMenuCommand(int command) {
  switch (command) {
    case MENU_LOAD_PARAMETERS:
      RunGuarded(GUARD_GET, LoadFileAction, 0);
      break;
    case MENU_SAVE_PARAMETERS:
      RunGuarded(GUARD_SEND, SaveFileAction, 0);
      break;
    case MENU_COMPARE:
      // The memory is picked when the command is issued and handed on as the action's argument.
      // Any target other than EEPROM compares with RAM.
      RunGuarded(GUARD_COMPARE, CompareAction, target == EEPROM ? EEPROM : RAM);
      break;
    case MENU_EXPORT_IMAGE:
      ExportImageCommand();
      break;
    case MENU_EXPORT_CURVES:
      ExportCurvesCommand();
      break;
    case MENU_RECORDING:
      ToggleRecording();
      break;
    case MENU_QUIT:
      if (g_setup.quit) g_setup.quit();
      break;
    case MENU_RUN:
      PressCtrl(pPA, PANEL_BTNRUN);
      break;
    case MENU_STOP:
      PressCtrl(pPA, PANEL_BTNSTOP);
      break;
    case MENU_ESCAPE:
      // Unlike MENU_STOP, which presses the button in any state, Escape has no effect while no
      // transfer is running.
      if (TransferRunning()) PressCtrl(pPA, PANEL_BTNSTOP);
      break;
    case MENU_DATA:
      PressCtrl(pPA, PANEL_BTNDATA);
      break;
    case MENU_GET:
      PressCtrl(pPA, PANEL_BTNGET);
      break;
    case MENU_SEND:
      PressCtrl(pPA, PANEL_BTNSEND);
      break;
    case MENU_CONNECTION: {
      int pressed = 0;
      GetCtrlVal(pPA, PANEL_TOGGBTNCONNECT, &pressed);
      // Pressing the pressed toggle would only stop streaming: the panel is open.
      if (!pressed) PressCtrl(pPA, PANEL_TOGGBTNCONNECT);
      break;
    }
    case MENU_TRAFFIC_LOG:
      ShowTrafficLog(1);
      break;
    case MENU_SHORTCUTS:
      ShowTextWindow("Keyboard shortcuts", kShortcuts);
      break;
    case MENU_ABOUT:
      ShowAbout();
      break;
  }
}

// The menu bar comes first because ShowRecordingState writes to its indicator and to the recording
// item's text. The tick callback is registered after that first refresh.
void InstallOperatorTools(const OperatorToolsSetup &setup) {
  g_setup = setup;
  InstallMenuBar(pPA, kMenu, static_cast<int>(sizeof kMenu / sizeof kMenu[0]));
  for (const ControlShortcut &s : kControlShortcuts) SetCtrlShortcutHint(pPA, s.control, s.keys);
  // Forgetting what was shown makes the call below write the recording item, title and indicator
  // afresh, whatever an earlier installation had left in these two variables.
  g_shownActive = -1;
  g_shownRows = -1;
  ShowRecordingState();
  SetDisplayTickCallback(ShowRecordingState);
  RefreshSerialPortList();
}

void CloseOperatorTools(void) {
  // Detached first, so that no display tick calls ShowRecordingState during the rest of the close.
  // EndRecording still calls it directly for a last update.
  SetDisplayTickCallback(nullptr);
  EndRecording();
  ShowTrafficLog(0);
}

// The text is a static constant: it stays valid for the whole run and must not be freed.
const char *ShortcutsText(void) { return kShortcuts; }

void ShowFileResult(const char *what, const char *path, const char *reason) {
  char text[192];
  // A null and an empty reason count the same, so callers may pass their error buffer as it is.
  // "Chart saved to" with "/tmp/a.png" gives "Chart saved to a.png", without a colon.
  if (reason != nullptr && reason[0] != '\0')
    Fmt(text, sizeof text, "%s %s: %s", what, ShortName(path).c_str(), reason);
  else
    Fmt(text, sizeof text, "%s %s", what, ShortName(path).c_str());
  ShowStatusText(text);
}

void AboutText(char *text, int size) {
  // The size must be positive, as the cast would turn a negative one into a huge length. The build
  // date and time are those of compiling this source file, so rebuilding other files alone does
  // not change them.
  Fmt(text, static_cast<size_t>(size),
      "%s\n\nKLD-7Q configuration tool\nVersion: %s\nBuild: %s %s\n%s\n",
      g_setup.softName ? g_setup.softName : "", g_setup.softVersion ? g_setup.softVersion : "",
      __DATE__, __TIME__, PlatformVersionText());
}

int BeginRecording(const char *path) {
  char error[128] = "";
  if (StartRecording(path, error, sizeof error) != 1) {
    ShowFileResult("Recording not started - cannot write", path, error);
    return 0;
  }
  ShowFileResult("Recording to", path);
  // Updates the menu text and the indicator right away instead of waiting for the next display
  // tick.
  ShowRecordingState();
  return 1;
}

void EndRecording(void) {
  // Makes the call harmless without a recording, so CloseOperatorTools needs no check of its own
  // and the status line keeps its text.
  if (!RecordingActive()) return;
  ShowRecordingEnd(StopRecording());
  ShowRecordingState();
}

int ExportVisibleGraph(const char *path) {
  // Used when none of the three graphs is visible; otherwise the first visible one in the order of
  // the loop wins.
  int graph = PANEL_GRAPHRAW;
  for (int candidate : {PANEL_GRAPHRAW, PANEL_GRAPHDATARAW, PANEL_GRAPHDATANORM}) {
    int visible = 0;
    GetCtrlAttribute(pPA, candidate, ATTR_VISIBLE, &visible);
    if (visible) {
      graph = candidate;
      break;
    }
  }
  char error[128] = "";
  if (SaveCtrlImage(pPA, graph, path, error, sizeof error) != 1) {
    ShowFileResult("Chart not saved - cannot write", path, error);
    return 0;
  }
  ShowFileResult("Chart saved to", path);
  return 1;
}

// Each channel buffer holds three curves one after the other, CURVE_POINTS values each: the
// normalised curve, then raw curve 1, then raw curve 2. For point 5 a row takes the elements 5,
// CURVE_POINTS + 5 and 2 * CURVE_POINTS + 5. The file gets one header line and 3 * CURVE_POINTS
// rows, channel 0 first.
int ExportTriggerCurves(const char *path) {
  const unsigned short *buffers[3] = {data0, data1, data2};
  std::string csv = "channel,point,x,normCurve,rawCurve1,rawCurve2\n";
  char row[96];
  for (int ch = 0; ch < 3; ++ch) {
    for (int i = 0; i < CURVE_POINTS; ++i) {
      Fmt(row, sizeof row, "%d,%d,%g,%u,%u,%u\n", ch, i, xArray[i], buffers[ch][i],
          buffers[ch][CURVE_POINTS + i], buffers[ch][2 * CURVE_POINTS + i]);
      csv += row;
    }
  }
  std::string reason;
  // The whole text is built in memory before the file is touched, so the target is replaced in a
  // single step and the reason is filled in for the status line if that fails.
  if (!ReplaceWholeFile(path, csv, &reason)) {
    ShowFileResult("Curves not saved - cannot write", path, reason.c_str());
    return 0;
  }
  ShowFileResult("Curves saved to", path);
  return 1;
}
