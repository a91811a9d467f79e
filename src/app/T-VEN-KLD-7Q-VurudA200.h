// Application shell: start-up, shutdown, program-wide texts and paths, and the
// callbacks of the main panel and the parameter panels.
#pragma once

extern char szSoftVersion[72];
extern char szSoftName[72];
extern char dir_name[260];
extern char appini_pathname[260];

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

#define CTRL_CALLBACK(name) \
  int name(int panel, int control, int event, void *callbackData, int eventData1, int eventData2)

// Main panel.
CTRL_CALLBACK(CC_BTNRun);
CTRL_CALLBACK(CC_BTNStop);
CTRL_CALLBACK(CC_BTNData);
CTRL_CALLBACK(CC_BTNSend);
CTRL_CALLBACK(CC_BTNGet);
CTRL_CALLBACK(CC_DROPGraphType);
CTRL_CALLBACK(CC_TOGGButtonZoom);
CTRL_CALLBACK(CC_RBTch0);
CTRL_CALLBACK(CC_RBTch1);
CTRL_CALLBACK(CC_RBTch2);
CTRL_CALLBACK(CC_RBTRam);
CTRL_CALLBACK(CC_RBTEeprom);
CTRL_CALLBACK(CC_RBTFile);
CTRL_CALLBACK(CC_TOGGBTN_ParaGeneral);
CTRL_CALLBACK(CC_TOGGBTN_Para0);
CTRL_CALLBACK(CC_TOGGBTN_Para1);
CTRL_CALLBACK(CC_TOGGBTN_Para2);
CTRL_CALLBACK(CC_TOGGBTNConnect);
CTRL_CALLBACK(CC_GRAPHRaw);
CTRL_CALLBACK(CC_GRAPHDataNorm);
CTRL_CALLBACK(CC_GRAPHDataRaw);
CTRL_CALLBACK(CC_HelpText1);
CTRL_CALLBACK(CC_HelpText2);

// Parameter panels.
CTRL_CALLBACK(CC_DROPevalmode);
CTRL_CALLBACK(CC_DROPoutmode);
CTRL_CALLBACK(CC_DROPpolarity);
CTRL_CALLBACK(CC_DROPaverage);
CTRL_CALLBACK(CC_SLIDEpowerCH0);
CTRL_CALLBACK(CC_SLIDEpowerCH1);
CTRL_CALLBACK(CC_SLIDEpowerCH2);
