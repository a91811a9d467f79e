// Callbacks of the main panel (commands, source/target, channels, graphs, parameter
// panel selection, CONNECT, help boxes) and the right-click help of the parameter panels.
#include "T-VEN-KLD-7Q-VurudA200.h"
#include "com232.h"
#include "command_guard.h"
#include "gui.h"
#include "help_box.h"
#include "panel_ids.h"
#include "userint.h"

namespace {

// ---- Right-click help of the main panel ----------------------------------------

struct MainPanelHelp {
  int control;
  int box;
  // With a rightGap and lift of 20, a button at left 100, top 300 and 80 wide gets its box at left
  // 100 + 80 + 20 = 200, top 300 - 20 = 280, before ToggleHelpBox pulls it inside the panel.
  int rightGap;  // box left = control left + width + rightGap
  int lift;      // box top = control top - lift
  const char *text;
};

// ShowButtonHelp searches these rows by control id. A button without a row shows no help, and a
// row has an effect only if the button's callback passes its right click on.
const MainPanelHelp kButtonHelp[] = {
    {PANEL_BTNRUN, PANEL_HELPTEXT1, 10, 10,
     "RUN-BUTTON:\nStart the continuosly serial data-transfer\nbetween PC and KLD-7Q "
     "sensor...\nA frame of 16 meas.-values is transferred!"},
    {PANEL_BTNSTOP, PANEL_HELPTEXT1, 10, 10,
     "STOP-BUTTON:\nStops the serial data-transfer\nbetween PC and KLD-7Q sensor."},
    {PANEL_BTNDATA, PANEL_HELPTEXT1, 10, 10,
     "DATA-BUTTON:\nTransfer data-curve information\n(= trigger-event-data), via\nserial "
     "data-transfer to PC."},
    {PANEL_TOGGBUTTONZOOM, PANEL_HELPTEXT1, 10, 10,
     "ZOOM-TOGGLE-BUTTON:\nActivate / Deactivate automatic\nzoom function for y-axis of "
     "\nmeasurement-values."},
    {PANEL_BTNSEND, PANEL_HELPTEXT1, 20, 20,
     "SEND-BUTTON:\nSend parameter-frame to EEPROM- or\nRAM-memory of the KLD-7Q-sensor!"},
    {PANEL_BTNGET, PANEL_HELPTEXT1, 20, 40,
     "GET-BUTTON:\nGet parameter-frame of KLD-7Q sensor\nfrom EEPROM- or RAM-memory ..."},
    {PANEL_TOGGBTNCONNECT, PANEL_HELPTEXT1, 10, 60,
     "CONNECT-BUTTON:\nOpens a popup-window to preset some\nsettings for the serial rs232 and "
     "\nTCP/IP data-transfer"},
};

// The three graphs share one place; their box is placed from the roll graph.
struct GraphHelp {
  int control;
  const char *text;
};

const GraphHelp kGraphHelp[] = {
    {PANEL_GRAPHRAW,
     "ROLL-GRAPH-WINDOW:\nVisualizes the actual adc-raw-data values\nThe Graph is displayed in "
     "a 'roll-mode',\nthe latest value is rolling from\nthe left (index=100) to the right.\nThe "
     "baudrate of the serial rs232-interface\nlimits the update-rate of this graph."},
    {PANEL_GRAPHDATANORM,
     "GRAPH-DATA-NORM-WINDOW:\nVisualizes the actual normalized\ntrigger-curves: \nNORM = 1024 + "
     "(A - B) \nBecause of the limited baudrate of the\nserial RS232 interface, the graph "
     "is\nrefreshed slowly.\n"},
    {PANEL_GRAPHDATARAW,
     "GRAPH-DATA-RAW-WINDOW:\nVisualizes the actual raw-data\ntrigger curves of KLD-7Q sensor. "
     "The raw-data\ncurves represents 10-bit adc-values.\nBecause of the limited baudrate of "
     "the\nserial RS232 interface, the graph is\nrefreshed slowly.\n"},
};
// Offsets from the top left corner of the roll graph, not from its right edge as with the buttons:
// a graph at left 10, top 70 puts the box at left 90, top 110, over the graph.
const int kGraphHelpRight = 80;
const int kGraphHelpDown = 40;

// The buttons share one box and ToggleHelpBox inverts its visibility. A right click on a second
// button while the box is showing therefore moves and refills it but also hides it; the next right
// click shows it again.
void ShowButtonHelp(int control) {
  for (const MainPanelHelp &help : kButtonHelp) {
    if (help.control != control) continue;
    int top = 0, left = 0, height = 0, width = 0;
    GetCtrlBoundingRect(pPA, control, &top, &left, &height, &width);
    ToggleHelpBox(pPA, help.box, left + width + help.rightGap, top - help.lift, help.text, 0);
    return;
  }
}

void ShowGraphHelp(int control) {
  for (const GraphHelp &help : kGraphHelp) {
    if (help.control != control) continue;
    int top = 0, left = 0, height = 0, width = 0;
    // The clicked control selects only the text; the rectangle is the roll graph's for all three,
    // so the box appears in the same spot whichever graph is visible.
    GetCtrlBoundingRect(pPA, PANEL_GRAPHRAW, &top, &left, &height, &width);
    ToggleHelpBox(pPA, PANEL_HELPTEXT2, left + kGraphHelpRight, top + kGraphHelpDown, help.text, 0);
    return;
  }
}

// Hides both boxes without asking which one is open, because graph help and the AVERAGE help use
// the second box while the other texts use the first.
void HideMainHelpBoxes(void) {
  SetCtrlAttribute(pPA, PANEL_HELPTEXT1, ATTR_VISIBLE, 0);
  SetCtrlAttribute(pPA, PANEL_HELPTEXT2, ATTR_VISIBLE, 0);
}

// ---- Right-click help of the parameter panels ------------------------------------

const char *const kPowerHelp =
    "POWER:\nWith this slider, the power of the light-\nsource at the M-ORB-sensor can be set.";
const int kDropDownGap = 20;
const int kSliderGap = 160;

struct ParameterHelp {
  const int *panel;  // handle variable, read when the help is asked for
  int control;
  int box;
  int gap;  // box left = control right edge + gap
  const char *text;
};

// The box ids belong to the main panel although the controls sit on parameter panels, so each row
// mixes ids of two panels.
const ParameterHelp kParameterHelp[] = {
    {&pGen, GEN_DROPEVALMODE, PANEL_HELPTEXT1, kDropDownGap,
     "EVALUATION-MODE:\nDrop-down element to select an\nevaluation mode at the KLD-7Q-sensor."},
    {&pGen, GEN_DROPOUTMODE, PANEL_HELPTEXT1, kDropDownGap,
     "OUT-MODE:\nDrop-down element to select a working mode\nfor the digital outputs "
     "OUT0,OUT1,OUT2,\nand OUT3 of the KLD-7Q-sensor."},
    {&pGen, GEN_DROPPOLARITY, PANEL_HELPTEXT1, kDropDownGap,
     "POLARITY:\nDrop-down element to change the polarity\n(0V,+24VDC) of the digital outputs "
     "OUTx,\nof the KLD-7Q-sensor."},
    {&pGen, GEN_DROPAVERAGE, PANEL_HELPTEXT2, kDropDownGap,
     "AVERAGE:\nNumber of CCD-scans which are stored\nin a ring-buffer. On each "
     "main-loop-cycle\na mean-value is calculated out of the\nthe ring-buffer.\nThe switching "
     "frequency is not reduced!\nAveraging affects the analog output\nvoltage "
     "(lowpass-behaviour)."},
    {&pPara0, PARA0_SLIDEPOWERCH0, PANEL_HELPTEXT1, kSliderGap, kPowerHelp},
    {&pPara1, PARA1_SLIDEPOWERCH1, PANEL_HELPTEXT1, kSliderGap, kPowerHelp},
    {&pPara2, PARA2_SLIDEPOWERCH2, PANEL_HELPTEXT1, kSliderGap, kPowerHelp},
};

// The box lives on the main panel; the control's panel is a child placed inside it.
void ShowParameterHelp(int panel, int control) {
  for (const ParameterHelp &help : kParameterHelp) {
    // Control ids are unique only within their panel, so the panel handle has to match as well;
    // the id alone could pick another panel's row.
    if (*help.panel != panel || help.control != control) continue;
    int panelLeft = 0, panelTop = 0;
    GetPanelAttribute(panel, ATTR_LEFT, &panelLeft);
    GetPanelAttribute(panel, ATTR_TOP, &panelTop);
    int top = 0, left = 0, height = 0, width = 0;
    GetCtrlBoundingRect(panel, control, &top, &left, &height, &width);
    // The control's rectangle is relative to its own panel, so the panel's position is added to
    // get main-panel coordinates. A panel at left 400, top 100 with a drop-down at left 30, top
    // 50, 120 wide and a gap of 20 gives left 570, top 140.
    ToggleHelpBox(pPA, help.box, panelLeft + left + width + help.gap, panelTop + top - 10,
                  help.text, 0);
    return;
  }
}

// ---- Commands ----------------------------------------------------------------

void RunAction(int) { PushRUN(); }

// The switch to RAM is part of the guarded action, so a deferred DATA leaves the chosen target
// alone until it really starts.
void DataAction(int) {
  ForceTargetRam();
  PushDATA();
}

// The source was fixed when GET was pressed, since RunGuarded keeps it as the argument. Changing
// the radio buttons while GET waits does not redirect it.
void GetAction(int source) {
  if (source == DATFILE)
    LoadParameterFile();
  else
    PushGET(static_cast<unsigned short>(source));
}

void SaveFileAction(int) { SaveParameterFile(); }

// paraBuf was filled when SEND was pressed, so a deferred write sends those values.
void WriteAction(int memory) {
  PushSEND(static_cast<unsigned short>(memory));
  // Cleared after the write so that a request set for the measurement loop does not remain once
  // paraBuf has been sent.
  send_flag = 0;
}

// ---- Source/target radio buttons ------------------------------------------------

struct TargetButton {
  int control;
  int target;
};
const TargetButton kTargetButtons[] = {
    {PANEL_RBTRAM, RAM}, {PANEL_RBTEEPROM, EEPROM}, {PANEL_RBTFILE, DATFILE}};

// Exactly one button stays on; switching one off falls back to RAM.
void ChooseTarget(int control) {
  // Reads the state the button has after the change. Switching EEPROM on chooses EEPROM and clears
  // the other two; switching EEPROM off leaves chosen at RAM, and switching RAM off turns it
  // straight back on.
  int on = 0;
  GetCtrlVal(pPA, control, &on);
  int chosen = RAM;
  if (on) {
    for (const TargetButton &button : kTargetButtons)
      if (button.control == control) chosen = button.target;
  }
  // SEND and GET read this variable rather than the buttons, so it has to change together with
  // them.
  target = chosen;
  for (const TargetButton &button : kTargetButtons)
    SetCtrlVal(pPA, button.control, button.target == chosen ? 1 : 0);
}

// ---- Channel switches -------------------------------------------------------------

// Each channel switch shows or hides its channel's two traces of the roll graph.
struct ChannelSwitch {
  int control;
  // The channel's second trace is firstTrace + 1, which gives the pairs 1 and 2, 3 and 4, 5 and 6.
  // No pair starts at 0, so ShowChannelTraces can use 0 for "no such switch".
  int firstTrace;
};
const ChannelSwitch kChannelSwitches[] = {{PANEL_RBTCH0, 1}, {PANEL_RBTCH1, 3}, {PANEL_RBTCH2, 5}};

void ShowChannelTraces(int control) {
  int firstTrace = 0;
  for (const ChannelSwitch &channel : kChannelSwitches)
    if (channel.control == control) firstTrace = channel.firstTrace;
  if (firstTrace == 0) return;
  int on = 0;
  GetCtrlVal(pPA, control, &on);
  const int visible = on == 1 ? 1 : 0;
  SetTraceAttribute(pPA, PANEL_GRAPHRAW, firstTrace, ATTR_TRACE_VISIBLE, visible);
  SetTraceAttribute(pPA, PANEL_GRAPHRAW, firstTrace + 1, ATTR_TRACE_VISIBLE, visible);
}

// ---- Parameter-panel toggles ------------------------------------------------------

struct ParameterPanelToggle {
  int control;
  const int *panel;
};
const ParameterPanelToggle kPanelToggles[] = {
    {PANEL_TOGGBTN_PARAGENERAL, &pGen},
    {PANEL_TOGGBTN_PARA0, &pPara0},
    {PANEL_TOGGBTN_PARA1, &pPara1},
    {PANEL_TOGGBTN_PARA2, &pPara2},
};

// Works in two steps. The left click releases the other toggles; the commit presses the clicked
// one and swaps the panels. Panels change only on the commit.
int SelectParameterPanel(int control, int event) {
  if (event == EVENT_LEFT_CLICK) {
    for (const ParameterPanelToggle &toggle : kPanelToggles)
      if (toggle.control != control) SetCtrlVal(pPA, toggle.control, 0);
  } else if (event == EVENT_COMMIT) {
    // A click on the toggle that is already on would release it. Writing 1 back keeps one toggle
    // pressed and its panel on display.
    SetCtrlVal(pPA, control, 1);
    // The other panels are hidden before the chosen one is displayed, so two parameter panels are
    // not left showing together.
    for (const ParameterPanelToggle &toggle : kPanelToggles)
      if (toggle.control != control) HidePanel(*toggle.panel);
    for (const ParameterPanelToggle &toggle : kPanelToggles)
      if (toggle.control == control) DisplayPanel(*toggle.panel);
  }
  return 0;
}

}  // namespace

// ---- Command buttons ------------------------------------------------------------------

CTRL_CALLBACK(CC_BTNRun) {
  switch (event) {
    case EVENT_LEFT_CLICK:
      SetCtrlVal(pPA, PANEL_DROPGRAPHTYPE, 0);
      break;
    case EVENT_COMMIT:
      // Runs at once when nothing is in progress or waiting; otherwise the request stays in its
      // slot and starts later from the event loop. This callback returns either way, so code
      // placed after the call must not assume that RUN has taken place.
      RunGuarded(GUARD_RUN, RunAction, 0);
      break;
    case EVENT_RIGHT_CLICK:
      ShowButtonHelp(control);
      break;
  }
  return 0;
}

// STOP does not go through RunGuarded: a running transfer counts as a command in progress, so a
// guarded STOP would wait for the very transfer it is meant to end. The flag is raised as early as
// the press, and the commit then calls PushSTOP.
CTRL_CALLBACK(CC_BTNStop) {
  switch (event) {
    case EVENT_LEFT_CLICK:
    case EVENT_KEYPRESS:
      stop_flag = 1;
      break;
    case EVENT_COMMIT:
      stop_flag = 1;
      PushSTOP();
      break;
    case EVENT_RIGHT_CLICK:
      ShowButtonHelp(control);
      break;
  }
  return 0;
}

CTRL_CALLBACK(CC_BTNData) {
  switch (event) {
    case EVENT_COMMIT:
      RunGuarded(GUARD_DATA, DataAction, 0);
      break;
    case EVENT_RIGHT_CLICK:
      ShowButtonHelp(control);
      break;
  }
  return 0;
}

CTRL_CALLBACK(CC_BTNSend) {
  switch (event) {
    case EVENT_LEFT_CLICK:
      ShowMainStatus("Transmit parameter-frame ...");
      break;
    case EVENT_COMMIT:
      ShowMainStatus("Transmit...");
      // With the file as target nothing is written to the sensor, but saving still takes the SEND
      // slot, so it replaces a SEND that is waiting there.
      if (target == DATFILE) {
        RunGuarded(GUARD_SEND, SaveFileAction, 0);
        break;
      }
      // The panel values are frozen in paraBuf now, before it is known when the write will run.
      // Edits made while it waits are not sent unless SEND is pressed again, which refills the
      // buffer.
      GetPanelValues();
      ParameterSetToWords(&pset, paraBuf);
      // stop_flag at 1 means no measurement is to go on, so the write can use the guard. During a
      // measurement the guard would hold it back until RUN ends, hence the flag for the loop
      // instead.
      if (stop_flag == 1)
        RunGuarded(GUARD_SEND, WriteAction, target);
      else
        send_flag = 1;  // the running measurement loop writes it after its exchange
      break;
    case EVENT_RIGHT_CLICK:
      ShowButtonHelp(control);
      break;
  }
  return 0;
}

CTRL_CALLBACK(CC_BTNGet) {
  switch (event) {
    case EVENT_LEFT_CLICK:
      ShowMainStatus("Waiting for parameter-frame ...");
      break;
    case EVENT_COMMIT:
      RunGuarded(GUARD_GET, GetAction, target);
      break;
    case EVENT_RIGHT_CLICK:
      ShowButtonHelp(control);
      break;
  }
  return 0;
}

// ---- Graphs -------------------------------------------------------------------------

CTRL_CALLBACK(CC_DROPGraphType) {
  if (event != EVENT_COMMIT) return 0;
  int graphType = 0;
  GetCtrlVal(pPA, PANEL_DROPGRAPHTYPE, &graphType);
  // Entry 0 selects the raw graph and every other value the normalized one, so exactly one of the
  // two is made visible.
  const int raw = graphType == 0 ? 1 : 0;
  SetCtrlAttribute(pPA, PANEL_GRAPHDATARAW, ATTR_VISIBLE, raw);
  SetCtrlAttribute(pPA, PANEL_GRAPHDATANORM, ATTR_VISIBLE, raw ? 0 : 1);
  return 0;
}

CTRL_CALLBACK(CC_TOGGButtonZoom) {
  switch (event) {
    case EVENT_COMMIT: {
      int zoom = 0;
      GetCtrlVal(pPA, PANEL_TOGGBUTTONZOOM, &zoom);
      // Both positions set a fixed range: off shows 1 to 2048, on narrows it to 750 to 1250,
      // around the 1024 at which the normalized curve lies when A equals B. Only the normalized
      // graph is affected.
      if (zoom == 0)
        SetAxisScalingMode(pPA, PANEL_GRAPHDATANORM, VAL_LEFT_YAXIS, VAL_MANUAL, 1.0, 2048.0);
      else
        SetAxisScalingMode(pPA, PANEL_GRAPHDATANORM, VAL_LEFT_YAXIS, VAL_MANUAL, 750.0, 1250.0);
      break;
    }
    case EVENT_RIGHT_CLICK:
      ShowButtonHelp(control);
      break;
  }
  return 0;
}

// The three graphs share one place and one help box.
CTRL_CALLBACK(CC_GraphHelp) {
  if (event == EVENT_RIGHT_CLICK) ShowGraphHelp(control);
  return 0;
}

// ---- Channels and source/target ------------------------------------------------------

CTRL_CALLBACK(CC_ChannelSwitch) {
  if (event == EVENT_VAL_CHANGED) ShowChannelTraces(control);
  return 0;
}

CTRL_CALLBACK(CC_TargetButton) {
  if (event == EVENT_VAL_CHANGED) ChooseTarget(control);
  return 0;
}

// ---- Parameter-panel toggles and CONNECT -----------------------------------------------

CTRL_CALLBACK(CC_ParameterPanelToggle) { return SelectParameterPanel(control, event); }

CTRL_CALLBACK(CC_TOGGBTNConnect) {
  switch (event) {
    case EVENT_LEFT_CLICK:
      // Asks a running measurement to stop on the press, before the commit opens the connection
      // panel.
      stop_flag = 1;
      break;
    case EVENT_COMMIT: {
      int pressed = 0;
      GetCtrlVal(pPA, control, &pressed);
      // The toggle has already flipped when the commit arrives, so its value is read first and
      // then set back to 1. Reversing the two lines would lose the difference between a press and
      // a release.
      SetCtrlVal(pPA, control, 1);
      if (pressed == 0) return 1;  // the click released it: CONN is already open
      // ACCEPT starts out dimmed each time the panel is opened from here, while DISCARD is made
      // available so that the panel can be left without a change.
      SetCtrlAttribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED, 1);
      SetCtrlAttribute(pConn, CONN_CBTNDISCARDCOMSETTING, ATTR_DIMMED, 0);
      DisplayPanel(pConn);
      break;
    }
    case EVENT_RIGHT_CLICK:
      ShowButtonHelp(control);
      break;
  }
  return 0;
}

// ---- Help boxes -------------------------------------------------------------------

CTRL_CALLBACK(CC_MainHelpBox) {
  if (event == EVENT_LEFT_CLICK || event == EVENT_RIGHT_CLICK) HideMainHelpBoxes();
  return 0;
}

// ---- Parameter panels ---------------------------------------------------------------

CTRL_CALLBACK(CC_ParameterHelp) {
  if (event == EVENT_RIGHT_CLICK) ShowParameterHelp(panel, control);
  return 0;
}
