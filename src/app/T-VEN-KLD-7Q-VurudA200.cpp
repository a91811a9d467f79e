// Start-up, shutdown, program-wide texts and paths, the main panel's own callback
// and the one table that binds every callback name of the resource file.
#include "T-VEN-KLD-7Q-VurudA200.h"

#include <cstdio>

#include "com232.h"
#include "command_guard.h"
#include "connection.h"
#include "gui.h"
#include "logo.h"
#include "operator_tools.h"
#include "panel_ids.h"
#include "popup.h"
#include "rs232.h"
#include "userint.h"
#include "utility.h"
#include "window_options.h"

const char kSoftVersion[] = "V2.00   01/Aug/12";
const char kSoftName[] = "T-VEN-KLD-7Q-Rizir";
const char kProgramName[] = "T-VEN-KLD-7Q-VurudA200";

// szSoftVersion, szSoftName, dir_name and appini_pathname are bound with the
// window's other names (src/ops/state.cpp).

namespace {

const char *const kResourceFile = "T-VEN-KLD-7Q-VurudA200.uir";
const char *const kSettingsFileName = "QN-Rizir.ini";

void *programInstance = nullptr;
char **programArgv = nullptr;
WindowOptions windowOptions;

// ---- Tooltips -------------------------------------------------------------------

struct Tooltip {
  const int *panel;
  int control;
  const char *text;
};

const Tooltip kTooltips[] = {
    {&pPA, PANEL_BTNRUN, "Start serial measurement-value-transfer..."},
    {&pPA, PANEL_BTNSTOP, "Stop serial measurement-transfer..."},
    {&pPA, PANEL_BTNDATA, "Start serial data-curve-transfer..."},
    {&pPA, PANEL_BTNSEND, "Save actual parameter to hardware..."},
    {&pPA, PANEL_BTNGET, "Read actual parameter from hardware..."},
    {&pPA, PANEL_TOGGBTN_PARAGENERAL, "Show general parameter set"},
    {&pPA, PANEL_TOGGBTN_PARA0, "Show parameter set CH0"},
    {&pPA, PANEL_TOGGBTN_PARA1, "Show parameter set CH1"},
    {&pPA, PANEL_TOGGBTN_PARA2, "Show parameter set CH2"},
    {&pPA, PANEL_RBTRAM, "Set source/target of data transfer to RAM memory"},
    {&pPA, PANEL_RBTEEPROM, "Set source/target of data transfer to nonvolatile EEPROM memory"},
    {&pPA, PANEL_RBTFILE, "Set source/target of data transfer to DATA-FILE transfer"},
    {&pPA, PANEL_TOGGBTNCONNECT, "Open connection-settings window for serial-data-transfer"},
    {&pPA, PANEL_TRIGGERSTATE, "Trigger-state info"},
    {&pPA, PANEL_IN0, "State of digital input IN0/Pin3"},
    {&pPA, PANEL_IN1, "State of digital input IN1/Pin4"},
    {&pPA, PANEL_DROPGRAPHTYPE, "Select raw-data / norm-data for graphics-output-window"},
    {&pGen, GEN_DROPEVALMODE, "Select evaluation mode at hardware"},
    {&pGen, GEN_SCANFREQUENCY, "Select scan-frequency at hardware"},
    {&pGen, GEN_DIACHECK, "Enable/Disable diameter-check at hardware"},
    {&pGen, GEN_DROPOUTMODE, "Set mode for digital outputs"},
    {&pGen, GEN_DROPPOLARITY, "Select output polarity of OUT0,OUT1,OUT2 and OUT3"},
    {&pGen, GEN_DROPAVERAGE, "Select size of average-ring-buffer"},
    {&pPara0, PARA0_SLIDEPOWERCH0, "Set the laser power at CH0 transmitter"},
    {&pPara0, PARA0_TRIGGTHD, "Set the trigger-threshold at CH0 transmitter"},
    {&pPara0, PARA0_RAWHIGH, "Set the upper-adc-raw-limit for CH0 diameter-check"},
    {&pPara0, PARA0_RAWLOW, "Set the lower-adc-raw-limit for CH0 diameter-check"},
    {&pPara1, PARA1_SLIDEPOWERCH1, "Set the laser power at CH1 transmitter"},
    {&pPara1, PARA1_TRIGGTHD, "Set the trigger-threshold at CH1 transmitter"},
    {&pPara1, PARA1_RAWHIGH, "Set the upper-adc-raw-limit for CH1 diameter-check"},
    {&pPara1, PARA1_RAWLOW, "Set the lower-adc-raw-limit for CH1 diameter-check"},
    {&pPara2, PARA2_SLIDEPOWERCH2, "Set the laser power at CH2 transmitter"},
    {&pPara2, PARA2_TRIGGTHD, "Set the trigger-threshold at CH2 transmitter"},
    {&pPara2, PARA2_RAWHIGH, "Set the upper-adc-raw-limit for CH2 diameter-check"},
    {&pPara2, PARA2_RAWLOW, "Set the lower-adc-raw-limit for CH2 diameter-check"},
};
static_assert(sizeof kTooltips / sizeof kTooltips[0] == 35, "one tooltip per listed control");

// ---- Callback table ---------------------------------------------------------------

#define CONTROL_BINDING(name) \
  { #name, name, nullptr }

const CallbackBinding kCallbacks[] = {
    {"CC_PANEL", nullptr, CC_PANEL},
    // Main panel.
    CONTROL_BINDING(CC_BTNRun),
    CONTROL_BINDING(CC_BTNStop),
    CONTROL_BINDING(CC_BTNData),
    CONTROL_BINDING(CC_BTNSend),
    CONTROL_BINDING(CC_BTNGet),
    CONTROL_BINDING(CC_DROPGraphType),
    CONTROL_BINDING(CC_TOGGButtonZoom),
    CONTROL_BINDING(CC_TOGGBTNConnect),
    // Shared by several controls (main panel, parameter panels, CONN).
    CONTROL_BINDING(CC_RBTch0),
    CONTROL_BINDING(CC_RBTch1),
    CONTROL_BINDING(CC_RBTch2),
    CONTROL_BINDING(CC_RBTRam),
    CONTROL_BINDING(CC_RBTEeprom),
    CONTROL_BINDING(CC_RBTFile),
    CONTROL_BINDING(CC_TOGGBTN_ParaGeneral),
    CONTROL_BINDING(CC_TOGGBTN_Para0),
    CONTROL_BINDING(CC_TOGGBTN_Para1),
    CONTROL_BINDING(CC_TOGGBTN_Para2),
    CONTROL_BINDING(CC_GRAPHRaw),
    CONTROL_BINDING(CC_GRAPHDataNorm),
    CONTROL_BINDING(CC_GRAPHDataRaw),
    CONTROL_BINDING(CC_HelpText1),
    CONTROL_BINDING(CC_HelpText2),
    CONTROL_BINDING(CC_DROPevalmode),
    CONTROL_BINDING(CC_DROPoutmode),
    CONTROL_BINDING(CC_DROPpolarity),
    CONTROL_BINDING(CC_DROPaverage),
    CONTROL_BINDING(CC_SLIDEpowerCH0),
    CONTROL_BINDING(CC_SLIDEpowerCH1),
    CONTROL_BINDING(CC_SLIDEpowerCH2),
    CONTROL_BINDING(CC_DROPBaudRate),
    CONTROL_BINDING(CC_NUMrs232comport),
    // Connection settings panel.
    CONTROL_BINDING(CC_DROPComProtocol),
    CONTROL_BINDING(CC_CBTNAcceptComSetting),
    CONTROL_BINDING(CC_CBTNChangeBaudRate),
    CONTROL_BINDING(CC_CBTNDiscardComSetting),
    CONTROL_BINDING(CC_CBTNTryToConnect),
    CONTROL_BINDING(CC_HelpText3),
    CONTROL_BINDING(CBF_StringPortNumber),
    CONTROL_BINDING(CC_STRINGipAddress),
    CONTROL_BINDING(CC_RINGSerialPorts),
};

#undef CONTROL_BINDING

// ---- Start-up and close steps -------------------------------------------------------

// Loads one panel; a negative handle ends the start-up.
int LoadPanelInto(int *handle, int parent, int resourceId) {
  *handle = LoadPanel(parent, kResourceFile, resourceId);
  return *handle >= 0 ? 1 : 0;
}

// A link given on the command line is used for this run, shown on the connection
// panel as if chosen there; the settings file keeps its stored connection unless
// the operator accepts one on that panel. The given protocol's values replace the
// settings' ones; the other protocol's stay as the file had them.
void ApplyCommandLineLink(void) {
  if (!windowOptions.linkGiven) return;
  const LinkTarget &given = windowOptions.link;
  LinkTarget target = WindowTarget();
  target.serial = given.serial;
  if (given.serial) {
    // A device named by path gets a number for this session, as when picked from
    // the connection panel's list; with none free the stored link stays.
    target.comPort = given.comPort > 0 ? given.comPort : Window().link.ports.Name(given.device);
    if (target.comPort == 0) return;
    target.baudIndex = given.baudIndex;
  } else {
    target.host = given.host;
    target.tcpPortText = given.tcpPortText;
  }
  HoldStoredConnection();
  WindowTarget() = target;
  ShowConnectionControls(target);
}

// The close's link part: runs once no exchange and no transfer is on the stack.
void CloseLinkAndQuit(int) {
  Delay(0.2);
  CloseLink();
  QuitUserInterface(0);
}

}  // namespace

void SetProgramArgv(char **argv) { programArgv = argv; }

void SetWindowOptions(const WindowOptions &options) { windowOptions = options; }

int WinMain(void *hInstance, void * /*hPrevInstance*/, char * /*lpszCmdLine*/, int /*nCmdShow*/) {
  programInstance = hInstance;
  if (InitCVIRTE(programInstance, programArgv, nullptr) == 0) return -1;
  // What Qt left of the command line is ours.
  WindowOptions options;
  std::string error;
  if (ParseWindowOptions(ProgramArguments(), &options, &error) != WindowParse::kRun) {
    std::fprintf(stderr, "%s: %s\nTry '--help' for more information.\n", kProgramName,
                 error.c_str());
    return 2;
  }
  SetWindowOptions(options);
  if (StartUp() < 0) return -1;
  RunUserInterface();
  return Teardown();
}

int StartUp(void) {
  if (InitCVIRTE(programInstance, programArgv, nullptr) == 0) return -1;
  BindAppCallbacks();
  if (!LoadPanelInto(&pPA, 0, PANEL)) return -1;
  if (!LoadPanelInto(&pGen, pPA, GEN)) return -1;
  if (!LoadPanelInto(&pPara0, pPA, PARA0)) return -1;
  if (!LoadPanelInto(&pPara1, pPA, PARA1)) return -1;
  if (!LoadPanelInto(&pPara2, pPA, PARA2)) return -1;
  if (!LoadPanelInto(&pConn, pPA, CONN)) return -1;

  SetPanelPos(pGen, 105, 8);
  SetPanelPos(pPara0, 105, 8);
  SetPanelPos(pPara1, 105, 8);
  SetPanelPos(pPara2, 105, 8);
  SetPanelPos(pConn, 316, 337);

  InitVars();
  ApplyCommandLineLink();
  // A link that cannot open leaves its own failure text in the status line.
  if (OpenLink(WindowTarget())) InitDataExchange();
  if (!windowOptions.parametersFile.empty())
    LoadParameterSetFrom(windowOptions.parametersFile.c_str());
  InitGUI();
  InstallOperatorTools({szSoftName, szSoftVersion, CloseMainWindow});

  DisplayPanel(pPA);
  DisplayPanel(pGen);
  SetActivePanel(pPA);
  SetActiveCtrl(pPA, PANEL_BTNSTOP);
  return 0;
}

int Teardown(void) {
  DropDeferredCommands();
  CloseLink();  // nothing to do when the close has already shut it
  DiscardPanel(pGen);
  DiscardPanel(pPara0);
  DiscardPanel(pPara1);
  DiscardPanel(pPara2);
  DiscardPanel(pConn);
  DiscardPanel(pPA);
  return 0;
}

void InitVars(void) {
  // The window's state in one reset (window_state.h): the link's part (a fresh
  // session, the connection settings RS-232 on COM1 at baud index 1, TCP port
  // 10001), parameter defaults, target RAM, stop_flag 1, send_flag 0, HWTYPE 0,
  // xArray, no command waiting.
  InitOpsVars();

  CopyText(szSoftVersion, sizeof szSoftVersion, kSoftVersion);
  CopyText(szSoftName, sizeof szSoftName, kSoftName);
  ShowLogo(2);

  // Beside the program, where operators who copy it expect them; in the user's
  // configuration folder when it runs installed for every user or its folder
  // cannot be written. A settings file named on the command line wins over both.
  GetProjectDir(dir_name, sizeof dir_name);
  if (!windowOptions.settingsFile.empty()) {
    CopyText(appini_pathname, sizeof appini_pathname, windowOptions.settingsFile.c_str());
  } else {
    if (OwnFilesInUserFolder(dir_name)) GetUserConfigDir(dir_name, sizeof dir_name, 1);
    MakePathname(dir_name, kSettingsFileName, appini_pathname, sizeof appini_pathname);
  }

  // The history list must exist before the settings fill it.
  Combo_NewComboBox(pConn, CONN_STRINGIPADDRESS);
  Combo_SetComboAttribute(pConn, CONN_STRINGIPADDRESS, ATTR_COMBO_FRAME_COLOR, VAL_LT_GRAY);
  ReadFromIniFile(&pset, appini_pathname);
}

void InitGUI(void) {
  for (const Tooltip &tooltip : kTooltips)
    SetCtrlToolTipAttribute(*tooltip.panel, tooltip.control, CTRL_TOOLTIP_ATTR_TEXT, tooltip.text);

  const LinkTarget &target = WindowTarget();
  ApplyProtocolLayout(target.serial);
  SetCtrlVal(pPA, PANEL_COMPORT, target.comPort);
  SetCtrlVal(pPA, PANEL_IPADDRESS, target.host.c_str());

  SetCtrlAttribute(pPA, PANEL_HELPTEXT1, ATTR_LEFT, 10);
  SetCtrlAttribute(pPA, PANEL_HELPTEXT1, ATTR_TOP, 110);
  SetCtrlAttribute(pPA, PANEL_HELPTEXT1, ATTR_VISIBLE, 0);
  SetCtrlAttribute(pPA, PANEL_HELPTEXT2, ATTR_LEFT, 10);
  SetCtrlAttribute(pPA, PANEL_HELPTEXT2, ATTR_TOP, 110);
  SetCtrlAttribute(pPA, PANEL_HELPTEXT2, ATTR_VISIBLE, 0);
  SetCtrlAttribute(pConn, CONN_HELPTEXT3, ATTR_VISIBLE, 0);

  SetCtrlVal(pPA, PANEL_HELPTEXT1, "HELPTEXT1");
  SetCtrlVal(pPA, PANEL_HELPTEXT2, "HELPTEXT2");
  SetCtrlVal(pConn, CONN_HELPTEXT3, "HELPTEXT3");
}

void BindAppCallbacks(void) {
  BindCallbacks(kCallbacks, static_cast<int>(sizeof kCallbacks / sizeof kCallbacks[0]));
}

void CloseMainWindow(void) {
  TakeConnectionControls();
  WriteToIniFile(&pset, appini_pathname);
  CloseOperatorTools();
  stop_flag = 1;  // a running stream ends after its current exchange
  RunGuarded(GUARD_CLOSE, CloseLinkAndQuit, 0);
}

int CC_PANEL(int panel, int event, void *, int, int) {
  switch (event) {
    case EVENT_CLOSE:
      CloseMainWindow();
      break;
    case EVENT_RIGHT_DOUBLE_CLICK:
      SetPanelSize(panel, 548, 780);
      SetPanelPos(panel, VAL_AUTO_CENTER, VAL_AUTO_CENTER);
      break;
  }
  return 0;
}
