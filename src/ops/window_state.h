// The window's state as one value. Everything the window keeps between two events
// lives here, its link's part included (the session and the connection settings,
// WindowLink() and WindowTarget() in com232.h). The names the window has always
// used (szStatus, TIMEOUT, pPA, pset, stop_flag, szSoftName, ...) are references
// into this value, bound in one file (window_state.cpp); each module's own part is
// a member, so a module keeps no state of its own.
//
// One reset, ResetWindowState: every member gets the value written beside it here,
// except what lives on beyond it, named there (the panels, work on the stack, an
// open recording, a replay that plays, the session's sink and observers).
//
// The value and its names build as a library of their own without panels
// (kld_window_state), so the link's tests and fuzz targets run the window's names
// on the in-memory channel.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "link_target.h"
#include "outfile.h"
#include "paramset.h"
#include "port_names.h"
#include "record_row.h"
#include "rs232.h"
#include "sensor_data.h"
#include "session.h"

enum {
  WINDOW_HISTORY_VALUES = 100 * 6,             // the roll graph's screen: 100 samples of 6 traces
  WINDOW_CURVE_CHANNELS = 3,                   // trigger curves of CH0, CH1, CH2
  WINDOW_CURVE_WORDS = 3 * CURVE_POINT_COUNT,  // normCurve, rawCurve1, rawCurve2
  WINDOW_PATH_SIZE = 260,
  WINDOW_GUARD_SLOTS = 9,  // one per guarded command (command_guard.h)
  WINDOW_SERIAL_PORTS = 64,
  REPLAY_NORMAL_SPEED = 2,  // 1x among the replay's speeds
};

// ---- The sensor operations' part -------------------------------------------------

// What the roll graph was last set to: each frame re-applies only what changed.
struct RollGraphSetting {
  int panel = 0;
  int zoom = -1;
};

// The roll graph's history: where its samples' times come from.
enum class RollSource { None, Run, Replay };
struct RollHistoryState {
  int panel = 0;  // the panel whose roll graph has its capacity set
  RollSource source = RollSource::None;
  double runStart = 0.0;  // Timer() when RUN began
  double replayTime = 0.0;
  double lastReplayTime = -1.0;
  bool kept = true;
};

// A replay: how it plays, and where it is.
struct ReplayState {
  bool active = false;
  bool paused = false;
  int speed = REPLAY_NORMAL_SPEED;  // index into the replay's speeds
  bool fastest = false;
  bool closeAsked = false;
  double skip = 0.0;  // seconds asked for by ReplaySkip, not yet done
  bool paceChanged = false;
  double position = 0.0;
  long frames = 0;
  std::string path;
};

// A recording to a CSV file.
struct RecordingState {
  OutputFile file = nullptr;  // buffers the rows itself
  std::string path;
  long rows = 0;
  bool failed = false;
  std::string failure;
  std::chrono::steady_clock::time_point start;
  RecordClock clock;
};

// The channels the last DATA fetched, and the reference curves held from them.
struct CurveReferenceState {
  bool fetched = false;
  int fetchedSelection[WINDOW_CURVE_CHANNELS] = {0, 0, 0};
  bool held = false;
  unsigned short curves[WINDOW_CURVE_CHANNELS][WINDOW_CURVE_WORDS] = {};
};

// ---- The shell's part --------------------------------------------------------------

// A command kept until the running work has returned to the event loop.
struct GuardSlot {
  void (*action)(int argument) = nullptr;  // nullptr: empty
  int argument = 0;
  unsigned long requestNumber = 0;  // order of the requests, oldest first
};

// What the menu bar and the window title show now, so a display tick changes only
// what changed (-1: nothing shown yet).
struct ToolsShown {
  long rows = -1;
  int recording = -1;
  std::string replay;  // the replay's indicator while it shows
  int replayPaused = -1;
  int graphPaused = -1;
};

// ---- The link's part ------------------------------------------------------------------

// The start-up settings: RS-232 on COM1 at baud index 1, no host, TCP port "10001".
LinkTarget WindowStartTarget(void);

// The window's one session and its connection settings. The settings sit beside
// the session, not in it: a session is the link as it is open (kld7q's sessions
// have no settings), the settings are what the operator chose and the settings
// file stores, which the connection panel changes while the link stays open.
struct WindowLinkState {
  WindowLinkState() : session() {}
  // The session is never destroyed: at exit the run time its channel would close
  // is gone.
  ~WindowLinkState() {}
  WindowLinkState(const WindowLinkState &) = delete;
  WindowLinkState &operator=(const WindowLinkState &) = delete;

  // Never moved either: its channel calls back with its address, and the window's
  // names are bound to its fields. The reset renews it in place.
  union {
    LinkSession session;
  };
  LinkTarget target = WindowStartTarget();
  // The COM numbers this run gave devices no other number names; the serial
  // link opens the device its number was given (WindowSerialTarget).
  SessionPortNames ports;
};

// ---- The one value -------------------------------------------------------------------

// Everything but the link's part: the reset renews it by one assignment.
struct WindowValues {
  // Panels: PANEL, GEN, PARA0, PARA1, PARA2, CONN (loaded before the reset).
  int panelMain = 0, panelGen = 0, panelPara0 = 0, panelPara1 = 0, panelPara2 = 0, panelConn = 0;

  // The parameter set on the panels, and where transfers go.
  ParameterSet parameters;  // start-up values (DefaultParameterSet) by the reset
  int transferTarget = 1;   // RAM
  int stopFlag = 1;
  int sendFlag = 0;
  unsigned short hardwareType = 0;

  // The last frame shown, the roll graph's screen, the last trigger curves.
  MeasurementFrame lastFrame{};
  double rollScreen[WINDOW_HISTORY_VALUES] = {};
  unsigned short curves[WINDOW_CURVE_CHANNELS][WINDOW_CURVE_WORDS] = {};
  double curveX[CURVE_POINT_COUNT] = {};  // 2 * point, by the reset
  CurveReferenceState reference;

  // Transfers: how many are on the stack, and how the last one ended.
  int transferDepth = 0;
  char refusalText[LINK_TEXT_SIZE] = "";
  RollGraphSetting rollGraph;
  RollHistoryState rollHistory;
  ReplayState replay;
  RecordingState recording;

  // Files: the parameter file's path and folder, the settings file's connection
  // while the link in use is one for this run only.
  char parameterPath[WINDOW_PATH_SIZE] = "";
  char projectDir[WINDOW_PATH_SIZE] = "";
  std::optional<LinkTarget> heldConnection;

  // The shell: its names, folder and settings file.
  char softVersion[72] = "";
  char softName[72] = "";
  char programDir[WINDOW_PATH_SIZE] = "";
  char settingsPath[WINDOW_PATH_SIZE] = "";

  // One exchange at a time: waiting commands, commands running, a poll scheduled.
  GuardSlot guardSlots[WINDOW_GUARD_SLOTS];
  unsigned long lastRequestNumber = 0;
  int runningCommands = 0;
  int pollScheduled = 0;

  // The operator tools: what the shell handed in, what they show, the last
  // comparison, the serial ports present.
  const char *toolsSoftName = nullptr;
  const char *toolsSoftVersion = nullptr;
  void (*toolsQuit)(void) = nullptr;
  ToolsShown shown;
  std::string lastComparison;
  SerialPortEntry serialPorts[WINDOW_SERIAL_PORTS] = {};
  int serialPortCount = 0;
};

struct WindowState : WindowValues {
  WindowLinkState link;
};

// The window's state (window_state.cpp); reached through Window().
extern WindowState windowState;
inline WindowState &Window(void) { return windowState; }

// Back to start-up values, in one assignment; what lives on is named in the body.
void ResetWindowState(void);
