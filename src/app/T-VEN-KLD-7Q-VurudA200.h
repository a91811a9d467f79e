// Application shell: start-up, shutdown, program-wide texts and paths, and the
// callbacks of the main panel and the parameter panels.
#pragma once

#include "ctrl_callback.h"
#include "userint.h"
#include "window_options.h"
#include "window_state.h"

extern const char kSoftVersion[];  // program version and date, as the logo band shows them
extern const char kSoftName[];
extern const char kProgramName[];

// References into the window's state (window_state.h).
extern char (&szSoftVersion)[72];
extern char (&szSoftName)[72];
extern char (&dir_name)[WINDOW_PATH_SIZE];
extern char (&appini_pathname)[WINDOW_PATH_SIZE];

// The entry point takes its command line from here: the arguments as main got
// them (Qt takes its own options, then the window's are parsed).
void SetProgramArgv(char **argv);
// Options that StartUp applies: settings file, link, parameter file.
void SetWindowOptions(const WindowOptions &options);
int WinMain(void *hInstance, void *hPrevInstance, char *lpszCmdLine, int nCmdShow);
// The start-up sequence up to the event loop; 0 on success, -1 when the run time
// or a panel cannot be set up. WinMain = StartUp + RunUserInterface + Teardown.
int StartUp(void);
int Teardown(void);
void InitVars(void);
void InitGUI(void);
// Registers the callback table with the platform (before any panel loads).
void BindAppCallbacks(void);

int CC_PANEL(int panel, int event, void *callbackData, int eventData1, int eventData2);
// The one close of the main window, whatever asks for it (its close button, the
// Quit menu item): stores the settings, ends recording and traffic log, stops a
// running stream and closes the link once no exchange is on the stack, then
// ends the event loop.
void CloseMainWindow(void);

// Main panel.
CTRL_CALLBACK(CC_BTNRun);
CTRL_CALLBACK(CC_BTNStop);
CTRL_CALLBACK(CC_BTNData);
CTRL_CALLBACK(CC_BTNSend);
CTRL_CALLBACK(CC_BTNGet);
CTRL_CALLBACK(CC_DROPGraphType);
CTRL_CALLBACK(CC_TOGGButtonZoom);
CTRL_CALLBACK(CC_TOGGBTNConnect);

// One callback per job, bound to the controls that share it (the resource file
// names each control's callback; the table in the app binds those names here).
CTRL_CALLBACK(CC_ChannelSwitch);         // CC_RBTch0, CC_RBTch1, CC_RBTch2
CTRL_CALLBACK(CC_TargetButton);          // CC_RBTRam, CC_RBTEeprom, CC_RBTFile
CTRL_CALLBACK(CC_ParameterPanelToggle);  // CC_TOGGBTN_ParaGeneral, _Para0, _Para1, _Para2
CTRL_CALLBACK(CC_GraphHelp);             // CC_GRAPHRaw, CC_GRAPHDataNorm, CC_GRAPHDataRaw
CTRL_CALLBACK(CC_MainHelpBox);           // CC_HelpText1, CC_HelpText2
// Parameter panels: CC_DROPevalmode, CC_DROPoutmode, CC_DROPpolarity, CC_DROPaverage,
// CC_SLIDEpowerCH0, CC_SLIDEpowerCH1, CC_SLIDEpowerCH2.
CTRL_CALLBACK(CC_ParameterHelp);

// The resource file's names of the shared callbacks.
inline constexpr CtrlCallbackPtr CC_RBTch0 = CC_ChannelSwitch;
inline constexpr CtrlCallbackPtr CC_RBTch1 = CC_ChannelSwitch;
inline constexpr CtrlCallbackPtr CC_RBTch2 = CC_ChannelSwitch;
inline constexpr CtrlCallbackPtr CC_RBTRam = CC_TargetButton;
inline constexpr CtrlCallbackPtr CC_RBTEeprom = CC_TargetButton;
inline constexpr CtrlCallbackPtr CC_RBTFile = CC_TargetButton;
inline constexpr CtrlCallbackPtr CC_TOGGBTN_ParaGeneral = CC_ParameterPanelToggle;
inline constexpr CtrlCallbackPtr CC_TOGGBTN_Para0 = CC_ParameterPanelToggle;
inline constexpr CtrlCallbackPtr CC_TOGGBTN_Para1 = CC_ParameterPanelToggle;
inline constexpr CtrlCallbackPtr CC_TOGGBTN_Para2 = CC_ParameterPanelToggle;
inline constexpr CtrlCallbackPtr CC_GRAPHRaw = CC_GraphHelp;
inline constexpr CtrlCallbackPtr CC_GRAPHDataNorm = CC_GraphHelp;
inline constexpr CtrlCallbackPtr CC_GRAPHDataRaw = CC_GraphHelp;
inline constexpr CtrlCallbackPtr CC_HelpText1 = CC_MainHelpBox;
inline constexpr CtrlCallbackPtr CC_HelpText2 = CC_MainHelpBox;
inline constexpr CtrlCallbackPtr CC_DROPevalmode = CC_ParameterHelp;
inline constexpr CtrlCallbackPtr CC_DROPoutmode = CC_ParameterHelp;
inline constexpr CtrlCallbackPtr CC_DROPpolarity = CC_ParameterHelp;
inline constexpr CtrlCallbackPtr CC_DROPaverage = CC_ParameterHelp;
inline constexpr CtrlCallbackPtr CC_SLIDEpowerCH0 = CC_ParameterHelp;
inline constexpr CtrlCallbackPtr CC_SLIDEpowerCH1 = CC_ParameterHelp;
inline constexpr CtrlCallbackPtr CC_SLIDEpowerCH2 = CC_ParameterHelp;
