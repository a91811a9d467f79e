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
#include "replay.h"
#include "userint.h"
#include "utility.h"
#include "window_state.h"

namespace {

// ---- Menus and shortcuts ----------------------------------------------------------

const char kFile[] = "File";
const char kSensor[] = "Sensor";
const char kView[] = "View";
const char kHelp[] = "Help";

const char kReplay[] = "Replay";

// Six texts for three items whose wording changes at run time: kMenu creates each with its first
// text, and the ShowRecordingState, ShowGraphState and ShowReplayState functions swap it later
// through SetMenuItemText.
const char kStartRecording[] = "Start recording\u2026";
const char kStopRecording[] = "Stop recording";
const char kPauseGraph[] = "Pause graph";
const char kResumeGraph[] = "Resume graph";
const char kPauseReplay[] = "Pause replay";
const char kPlayReplay[] = "Play replay";

// Each row gives the menu, the item text, its keys, the command number and the handler. Rows that
// name only the menu carry no command. Two key sequences for one item are separated by "; ", as in
// "Ctrl++; Ctrl+=". A new command also needs a case in RunMenuCommand, whose switch has no default
// and ignores numbers it does not list.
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
    {kFile, "Replay recording\u2026", "Ctrl+Shift+O", MENU_REPLAY, RunMenuCommand},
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
    {kView, nullptr, nullptr, 0, nullptr},
    {kView, kPauseGraph, "Ctrl+P", MENU_PAUSE_GRAPH, RunMenuCommand},
    {kView, "Zoom in", "Ctrl++; Ctrl+=", MENU_ZOOM_IN, RunMenuCommand},
    {kView, "Zoom out", "Ctrl+-", MENU_ZOOM_OUT, RunMenuCommand},
    {kView, "Scroll back", "Ctrl+Left", MENU_SCROLL_BACK, RunMenuCommand},
    {kView, "Scroll forward", "Ctrl+Right", MENU_SCROLL_FORWARD, RunMenuCommand},
    {kView, "Back to live", "Ctrl+End", MENU_BACK_TO_LIVE, RunMenuCommand},
    {kView, nullptr, nullptr, 0, nullptr},
    {kView, "Read-out cursor", "Ctrl+M", MENU_CURSOR, RunMenuCommand},
    {kView, "Cursor left", "Alt+Left", MENU_CURSOR_LEFT, RunMenuCommand},
    {kView, "Cursor right", "Alt+Right", MENU_CURSOR_RIGHT, RunMenuCommand},
    {kView, "Difference marker", "Ctrl+Shift+M", MENU_MARKER, RunMenuCommand},
    {kView, nullptr, nullptr, 0, nullptr},
    {kView, "Hold curves as reference", "Ctrl+H", MENU_HOLD_REFERENCE, RunMenuCommand},
    {kView, "Clear reference curves", "Ctrl+Shift+H", MENU_CLEAR_REFERENCE, RunMenuCommand},
    {kReplay, kPauseReplay, "F9", MENU_REPLAY_PAUSE, RunMenuCommand},
    {kReplay, "Replay faster", "Ctrl+Shift+Up", MENU_REPLAY_FASTER, RunMenuCommand},
    {kReplay, "Replay slower", "Ctrl+Shift+Down", MENU_REPLAY_SLOWER, RunMenuCommand},
    {kReplay, "Replay as fast as possible", "Ctrl+Shift+F", MENU_REPLAY_FASTEST, RunMenuCommand},
    {kReplay, "Skip forward 10 s", "Ctrl+Shift+Right", MENU_REPLAY_FORWARD, RunMenuCommand},
    {kReplay, "Skip back 10 s", "Ctrl+Shift+Left", MENU_REPLAY_BACK, RunMenuCommand},
    {kReplay, "Close replay", "Ctrl+W", MENU_REPLAY_CLOSE, RunMenuCommand},
    {kHelp, "Keyboard shortcuts", "F1", MENU_SHORTCUTS, RunMenuCommand},
    {kHelp, "About", nullptr, MENU_ABOUT, RunMenuCommand},
};

// Shortcuts of the main panel's controls, shown after their tooltips.
struct ControlShortcut {
  int control;
  // Text for display only; the key itself is bound by the row in kMenu, so a changed key has to be
  // changed in both tables and in kShortcuts.
  const char *keys;
};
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
    "Ctrl+Shift+O  Replay a recording into the displays and the roll graph\n"
    "F9            Pause replay / Play replay\n"
    "Ctrl+Shift+Up / Ctrl+Shift+Down  Replay faster / slower (1/4x to 8x)\n"
    "Ctrl+Shift+F  Replay as fast as possible (again: back to the speed before)\n"
    "Ctrl+Shift+Right / Ctrl+Shift+Left  Skip forward / back 10 s of the recording\n"
    "Ctrl+W        Close replay\n"
    "Ctrl+P        Pause graph / Resume graph (the values go on)\n"
    "Ctrl++ Ctrl+- Zoom the paused roll graph in / out (also the mouse wheel)\n"
    "Ctrl+Left / Ctrl+Right  Scroll the paused roll graph back / forward (also dragging)\n"
    "Ctrl+End      Back to live\n"
    "Ctrl+M        Read-out cursor on the graph shown (also a click on the graph)\n"
    "Alt+Left / Alt+Right  Move the read-out cursor\n"
    "Ctrl+Shift+M  Difference marker at the cursor (also Shift+click)\n"
    "Ctrl+H        Hold the trigger curves as a reference\n"
    "Ctrl+Shift+H  Clear the reference curves\n"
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
  std::string name = path ? path : "";
  // A name without a slash is kept whole, and a null path has already become an empty name. For
  // example "/data/run.csv" becomes "run.csv".
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // The result never exceeds 32 bytes: a name of 40 keeps its first 29 and gets three dots.
  if (name.size() > 32) name = name.substr(0, 29) + "...";
  return name;
}

// How a recording ended: its frames in the file, or why nothing was saved (the
// file then stays as it was before the recording).
void ShowRecordingEnd(long rows) {
  char text[192];
  // The failure flag, the path and the failure text are read after the recording has ended, so
  // they have to outlive it. The row count matters only when the file was written.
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
  // Any other result, such as a cancelled dialog, means that no file was chosen, and the caller
  // then does nothing.
  if (chosen != VAL_EXISTING_FILE_SELECTED && chosen != VAL_NEW_FILE_SELECTED) return 0;
  long bytes = 0;
  // The question depends on whether the file is found on the disk now, not on which of the two
  // dialog results came back. The size is fetched only because the call delivers it.
  if (GetFileInfo(path, &bytes) == 1 &&
      !ConfirmPopup("ATTENTION!", "File already exists - overwrite ?"))
    return 0;
  return 1;
}

// ---- The recording's counter, at display rate ------------------------------------

// What the menu bar and the title show now (the window's state).
ToolsShown &Shown(void) { return Window().shown; }

// Runs after each display tick: the frames recorded change only while frames arrive,
// and those change the screen too.
void ShowRecordingState(void) {
  ToolsShown &shown = Shown();
  const int active = RecordingActive();
  const long rows = RecordingRows();
  // Both values must be unchanged to skip the update, so a tick without new frames touches neither
  // the title nor the menu. InstallOperatorTools and ShowReplayState store -1 in these fields to
  // get past this test.
  if (active == shown.recording && rows == shown.rows) return;
  // Reports a recording that broke off by itself, which is seen as a change from 1 to inactive
  // with the failure flag set. A normal stop is reported by EndRecording, and the start value -1
  // does not count as a recording that ended.
  if (shown.recording == 1 && !active && RecordingFailed()) ShowRecordingEnd(rows);
  shown.recording = active;
  shown.rows = rows;
  char text[64] = "";
  if (active) Fmt(text, sizeof text, "Recording: %ld frames", rows);
  SetWindowTitleSuffix(pPA, text);
  char indicator[64] = "";
  if (active) Fmt(indicator, sizeof indicator, "\u25CF REC %ld", rows);
  // While a replay is shown, the indicator belongs to ShowReplayState, which adds the recording's
  // count to its own text. Writing here as well would replace the replay's place and pace with the
  // bare count.
  if (shown.replay.empty()) SetMenuBarIndicator(pPA, indicator);
  SetMenuItemText(MENU_RECORDING, active ? kStopRecording : kStartRecording);
}

// A replay's place and pace at the right end of the menu bar (beside a recording's
// count), and what its pause item will do.
void ShowReplayState(void) {
  ToolsShown &shown = Shown();
  char text[96] = "";
  if (ReplayActive())
    Fmt(text, sizeof text, "%s REPLAY %.1f s %s", ReplayPaused() ? "\u2016" : "\u25B6",
        ReplayPosition(), ReplaySpeedText());
  // With both running, the indicator reads for example "REPLAY 12.5 s", the speed, then "REC 340".
  // The joined text is built in a second buffer because text is also an input of the format and
  // must not be overwritten while it is read.
  if (RecordingActive() && text[0] != '\0') {
    char both[160];
    Fmt(both, sizeof both, "%s   \u25CF REC %ld", text, RecordingRows());
    CopyText(text, sizeof text, both);
  }
  // With no replay now and none shown before, the indicator is left to ShowRecordingState.
  if (text[0] != '\0' || !shown.replay.empty()) {
    // This runs at every display tick, so the menu bar is written only when the text differs from
    // the one shown last.
    if (shown.replay != text) {
      if (text[0] != '\0') {
        SetMenuBarIndicator(pPA, text);
      } else {
        // The replay has just ended. Its stored text must be empty before the call below, because
        // ShowRecordingState writes the indicator only then, and the row count of -1 gets it past
        // its test for unchanged values.
        shown.replay.clear();
        shown.rows = -1;  // the recording's own indicator again
        ShowRecordingState();
      }
      shown.replay = text;
    }
  }
  const int paused = ReplayPaused();
  if (paused != shown.replayPaused) {
    SetMenuItemText(MENU_REPLAY_PAUSE, paused ? kPlayReplay : kPauseReplay);
    shown.replayPaused = paused;
  }
}

// Refuses at once while RUN or DATA is active, instead of waiting in a command slot as the guarded
// commands do. A cancelled dialog leaves everything as it is; otherwise the file goes to
// PushREPLAY and the menu bar is brought up to date.
void ReplayCommand(void) {
  if (TransferRunning()) {
    ShowMainStatus("Replay not started - STOP the running transfer first");
    return;
  }
  char path[260] = "";
  const int chosen = FileSelectPopup("", "*.csv", "*.csv", "Replay recording", VAL_LOAD_BUTTON, 0,
                                     0, 1, 0, path, sizeof path);
  if (chosen != VAL_EXISTING_FILE_SELECTED) return;
  PushREPLAY(path);
  ShowReplayState();
}

// Passes one replay command on and then refreshes the indicator and the pause item, so the user
// sees the effect without waiting for the next display tick.
void ReplayMenuCommand(int command) {
  switch (command) {
    case MENU_REPLAY_PAUSE:
      ReplayPause(!ReplayPaused());
      break;
    case MENU_REPLAY_FASTER:
      ReplayFaster();
      break;
    case MENU_REPLAY_SLOWER:
      ReplaySlower();
      break;
    case MENU_REPLAY_FASTEST:
      ReplayFastest();
      break;
    case MENU_REPLAY_FORWARD:
      ReplaySkip(10.0);
      break;
    case MENU_REPLAY_BACK:
      ReplaySkip(-10.0);
      break;
    case MENU_REPLAY_CLOSE:
      ReplayClose();
      break;
  }
  ShowReplayState();
}

// The pause item reads what it will do; the graph may have gone back to live by itself.
void ShowGraphState(void) {
  // Anything but 1 counts as live, so the stored value is 0 or 1 and can be compared with the one
  // shown last.
  const int paused = GraphPaused(pPA, PANEL_GRAPHRAW) == 1 ? 1 : 0;
  if (paused == Shown().graphPaused) return;
  Shown().graphPaused = paused;
  SetMenuItemText(MENU_PAUSE_GRAPH, paused ? kResumeGraph : kPauseGraph);
}

// Called after each display tick from InstallOperatorTools until CloseOperatorTools. The recording
// comes first: if its count changed during a replay, it leaves the indicator alone and
// ShowReplayState then writes both together.
void AfterDisplayTick(void) {
  ShowRecordingState();
  ShowReplayState();
  ShowGraphState();
}

// Reads the pause state back from the graph after the command instead of deducing it from the
// command, so the menu item follows what the graph really did.
void GraphCommand(int graph, int command) {
  GraphView(pPA, graph, command);
  ShowGraphState();
}

// ---- Commands -----------------------------------------------------------------------

void LoadFileAction(int) { LoadParameterFile(); }
// The unused int gives the function the shape of a GuardedAction. The status text is set in here,
// not in RunMenuCommand, so that it appears when the save starts and not while the command still
// waits in its slot.
void SaveFileAction(int) {
  SetCtrlVal(pPA, PANEL_STATUS, "Transmit...");
  SaveParameterFile();
}
void CompareAction(int memory) { CompareWithSensor(memory); }

// The recorder's own state decides between stop and start, not the item's text, so a recording
// that ended by itself leads to the file dialog again.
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

// Commands take one of three ways. Those with a button press that button, so menu, shortcut and
// mouse share one callback; loading, saving and comparing go through RunGuarded because they may
// have to wait for a running exchange; the rest act directly.
void RunMenuCommand(int command) {
  switch (command) {
    case MENU_LOAD_PARAMETERS:
      // Loading uses the slot of GET and saving the slot of SEND. While the link is busy, the
      // status line therefore names GET or SEND, and a later request for the same slot replaces
      // the one waiting there.
      RunGuarded(GUARD_GET, LoadFileAction, 0);
      break;
    case MENU_SAVE_PARAMETERS:
      RunGuarded(GUARD_SEND, SaveFileAction, 0);
      break;
    case MENU_COMPARE:
      // The memory is chosen now and kept with the request, so switching the target while it waits
      // does not change what is compared. Every target other than EEPROM, the file included,
      // compares with RAM.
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
      if (Window().toolsQuit) Window().toolsQuit();
      break;
    case MENU_RUN:
      PressCtrl(pPA, PANEL_BTNRUN);
      break;
    case MENU_STOP:
      PressCtrl(pPA, PANEL_BTNSTOP);
      break;
    case MENU_ESCAPE:
      // Unlike the STOP item, which always presses the button, Esc does nothing unless RUN or DATA
      // is active.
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
    case MENU_PAUSE_GRAPH:
      // Pause, zoom and scroll always address the raw graph, even when another graph is visible;
      // the cursor and marker commands below go to the visible one.
      GraphCommand(PANEL_GRAPHRAW,
                   GraphPaused(pPA, PANEL_GRAPHRAW) == 1 ? VAL_GRAPH_RESUME : VAL_GRAPH_PAUSE);
      break;
    case MENU_BACK_TO_LIVE:
      GraphCommand(PANEL_GRAPHRAW, VAL_GRAPH_RESUME);
      break;
    case MENU_ZOOM_IN:
      GraphCommand(PANEL_GRAPHRAW, VAL_GRAPH_ZOOM_IN);
      break;
    case MENU_ZOOM_OUT:
      GraphCommand(PANEL_GRAPHRAW, VAL_GRAPH_ZOOM_OUT);
      break;
    case MENU_SCROLL_BACK:
      GraphCommand(PANEL_GRAPHRAW, VAL_GRAPH_SCROLL_BACK);
      break;
    case MENU_SCROLL_FORWARD:
      GraphCommand(PANEL_GRAPHRAW, VAL_GRAPH_SCROLL_FORWARD);
      break;
    case MENU_CURSOR:
      GraphCommand(VisibleGraph(), VAL_GRAPH_CURSOR);
      break;
    case MENU_CURSOR_LEFT:
      GraphCommand(VisibleGraph(), VAL_GRAPH_CURSOR_LEFT);
      break;
    case MENU_CURSOR_RIGHT:
      GraphCommand(VisibleGraph(), VAL_GRAPH_CURSOR_RIGHT);
      break;
    case MENU_MARKER:
      GraphCommand(VisibleGraph(), VAL_GRAPH_MARKER);
      break;
    case MENU_HOLD_REFERENCE:
      HoldReferenceCurves();
      break;
    case MENU_CLEAR_REFERENCE:
      ClearReferenceCurves();
      break;
    case MENU_REPLAY:
      ReplayCommand();
      break;
    case MENU_REPLAY_PAUSE:
    case MENU_REPLAY_FASTER:
    case MENU_REPLAY_SLOWER:
    case MENU_REPLAY_FASTEST:
    case MENU_REPLAY_FORWARD:
    case MENU_REPLAY_BACK:
    case MENU_REPLAY_CLOSE:
      ReplayMenuCommand(command);
      break;
  }
}

// Needs the main panel loaded, since the menu bar, the hints and the title all belong to pPA. The
// menu bar is installed before the first state update, which sets item texts, and the tick
// callback comes after both.
void InstallOperatorTools(const OperatorToolsSetup &setup) {
  WindowState &window = Window();
  window.toolsSoftName = setup.softName;
  window.toolsSoftVersion = setup.softVersion;
  window.toolsQuit = setup.quit;
  InstallMenuBar(pPA, kMenu, static_cast<int>(sizeof kMenu / sizeof kMenu[0]));
  for (const ControlShortcut &s : kControlShortcuts) SetCtrlShortcutHint(pPA, s.control, s.keys);
  // No real state equals -1, so the two calls below find a difference and write the title, the
  // indicator and the item texts once at start-up.
  window.shown.recording = -1;
  window.shown.rows = -1;
  window.shown.graphPaused = -1;
  ShowRecordingState();
  ShowGraphState();
  SetDisplayTickCallback(AfterDisplayTick);
  RefreshSerialPortList();
}

void CloseOperatorTools(void) {
  // The callback goes first, so no display tick updates the menu during shutdown. EndRecording
  // still writes the status line, the title and the menu, so the main panel must exist until this
  // function has returned.
  SetDisplayTickCallback(nullptr);
  EndRecording();
  ShowTrafficLog(0);
}

const char *ShortcutsText(void) { return kShortcuts; }

void ShowFileResult(const char *what, const char *path, const char *reason) {
  char text[192];
  // A null or empty reason gives the short form, as in "Chart saved to a.png"; otherwise the
  // reason follows a colon, as in "Chart not saved - cannot write a.png: disk full".
  if (reason != nullptr && reason[0] != '\0')
    Fmt(text, sizeof text, "%s %s: %s", what, ShortName(path).c_str(), reason);
  else
    Fmt(text, sizeof text, "%s %s", what, ShortName(path).c_str());
  ShowStatusText(text);
}

void AboutText(char *text, int size) {
  // The build date and time are those of compiling this source file, so they stay the same when
  // only other files were rebuilt. Names that have not been set appear as empty text.
  Fmt(text, static_cast<size_t>(size),
      "%s\n\nKLD-7Q configuration tool\nVersion: %s\nBuild: %s %s\n%s\n",
      Window().toolsSoftName ? Window().toolsSoftName : "",
      Window().toolsSoftVersion ? Window().toolsSoftVersion : "", __DATE__, __TIME__,
      PlatformVersionText());
}

int BeginRecording(const char *path) {
  char error[128] = "";
  // Only 1 means started. On failure the shown state is left alone, and an error text that stayed
  // empty simply drops out of the message.
  if (StartRecording(path, error, sizeof error) != 1) {
    ShowFileResult("Recording not started - cannot write", path, error);
    return 0;
  }
  ShowFileResult("Recording to", path);
  ShowRecordingState();
  return 1;
}

void EndRecording(void) {
  // Makes a second call harmless, so CloseOperatorTools can call this whether or not a recording
  // runs.
  if (!RecordingActive()) return;
  // StopRecording runs before the body of ShowRecordingEnd, which therefore sees the final failure
  // state. The refresh afterwards removes the count and turns the menu item back to its start
  // text.
  ShowRecordingEnd(StopRecording());
  ShowRecordingState();
}

int VisibleGraph(void) {
  // The first visible graph in this order wins. If none is visible, the raw graph is the answer,
  // so callers always get a valid control.
  for (int candidate : {PANEL_GRAPHRAW, PANEL_GRAPHDATARAW, PANEL_GRAPHDATANORM}) {
    int visible = 0;
    GetCtrlAttribute(pPA, candidate, ATTR_VISIBLE, &visible);
    if (visible) return candidate;
  }
  return PANEL_GRAPHRAW;
}

int ExportVisibleGraph(const char *path) {
  const int graph = VisibleGraph();
  char error[128] = "";
  if (SaveCtrlImage(pPA, graph, path, error, sizeof error) != 1) {
    ShowFileResult("Chart not saved - cannot write", path, error);
    return 0;
  }
  ShowFileResult("Chart saved to", path);
  return 1;
}

int ExportTriggerCurves(const char *path) {
  // Each channel's buffer holds three curves one after the other: normCurve, rawCurve1, rawCurve2.
  // If CURVE_POINTS were 4, point 1 would be read from indices 1, 5 and 9.
  const unsigned short *buffers[3] = {data0, data1, data2};
  // A held reference goes beside the curves; without one the columns are as they were.
  const bool reference = ReferenceCurves(0) != nullptr;
  // Channel 0 decides for the whole file whether the reference columns exist, so every row has
  // either six or nine fields, matching the header. A new column has to be added here and in the
  // row formats below.
  std::string csv = reference ? "channel,point,x,normCurve,rawCurve1,rawCurve2,"
                                "refNormCurve,refRawCurve1,refRawCurve2\n"
                              : "channel,point,x,normCurve,rawCurve1,rawCurve2\n";
  char row[128];
  for (int ch = 0; ch < 3; ++ch) {
    for (int i = 0; i < CURVE_POINTS; ++i) {
      Fmt(row, sizeof row, "%d,%d,%g,%u,%u,%u", ch, i, xArray[i], buffers[ch][i],
          buffers[ch][CURVE_POINTS + i], buffers[ch][2 * CURVE_POINTS + i]);
      csv += row;
      if (reference) {
        // Relies on a held reference covering all three channels, because only channel 0 was
        // tested for null. The layout is the same as in the live buffers.
        const unsigned short *held = ReferenceCurves(ch);
        Fmt(row, sizeof row, ",%u,%u,%u", held[i], held[CURVE_POINTS + i],
            held[2 * CURVE_POINTS + i]);
        csv += row;
      }
      csv += '\n';
    }
  }
  std::string reason;
  // The whole text is complete in memory before the file is touched, so the target is written in
  // one step and the reason of a failure reaches the status line.
  if (!ReplaceWholeFile(path, csv, &reason)) {
    ShowFileResult("Curves not saved - cannot write", path, reason.c_str());
    return 0;
  }
  ShowFileResult("Curves saved to", path);
  return 1;
}
