// Connection settings panel CONN: protocol layout, Try to connect, Accept, Discard,
// the sensor's baud-rate change, the host history, the TCP port field and the help box.
#include "popup.h"

#include "com232.h"
#include "command_guard.h"
#include "connection.h"
#include "gui.h"
#include "help_box.h"
#include "panel_ids.h"
#include "userint.h"
#include "utility.h"

namespace {

const int kHistoryCapacity = 10;

// ---- Right-click help ----------------------------------------------------------------

struct ConnHelp {
  int control;
  int dx;  // box left = control left + dx
  int dy;  // box top = control top + dy
  const char *text;
};

const ConnHelp kConnHelp[] = {
    {CONN_NUMRS232COMPORT, 15, -45,
     "SELECT-COM-PORT [1..256]:\nNumerical input to select a valid port\nnumber for the RS232 COM "
     "port.\nValid COM: 1 ... 256"},
    {CONN_DROPBAUDRATE, -70, 20,
     "SELECT-BAUDRATE:\nSet the Baudrate for the rs-232 data-transfer.\nRange: 9600Baud, ... "
     "115200Baud"},
    {CONN_DROPCOMPROTOCOL, 15, 25,
     "COMUNICATION PROTOCOL:\nSelect the type of the data-transfer:\nRS-232: 3-wire serial RS-232 "
     "interface. \nTCP/IP: data transfer via network protocol."},
    {CONN_CBTNTRYTOCONNECT, 15, -65,
     "TRY TO CONNECT BUTTON:\nOutputs a serial data-frame to sensor and\nwaiting for an echo! The "
     "data-frame is sent\nwith the preset baudrate and rs232port port number."},
    {CONN_CBTNACCEPTCOMSETTING, 10, -65,
     "ACCEPT COM SETTINGS BUTTON:\nExit the CONNECT-popup-window !\nStore actual settings for "
     "baudrate and rs232port port number."},
    {CONN_CBTNDISCARDCOMSETTING, -200, -65,
     "DISCARD BUTTON:\nExit the CONNECT-popup-window !\nUse old settings for baudrate and "
     "rs232port "
     "port number."},
};

void ShowConnHelp(int control) {
  for (const ConnHelp &help : kConnHelp) {
    if (help.control != control) continue;
    int top = 0, left = 0, height = 0, width = 0;
    GetCtrlBoundingRect(pConn, control, &top, &left, &height, &width);
    ToggleHelpBox(pConn, CONN_HELPTEXT3, left + help.dx, top + help.dy, help.text, 1);
    return;
  }
}

void HideConnHelp(void) { SetCtrlAttribute(pConn, CONN_HELPTEXT3, ATTR_VISIBLE, 0); }

void DimAccept(int dimmed) {
  SetCtrlAttribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED, dimmed);
}

// Hides CONN and releases the main panel's CONNECT toggle.
void CloseConnPanel(void) {
  SetCtrlVal(pPA, PANEL_TOGGBTNCONNECT, 0);
  HidePanel(pConn);
}

// ---- Guarded commands --------------------------------------------------------------

// The panel is read once: what it shows becomes the window's settings and is the
// link that opens.
void TryToConnect(int) {
  stop_flag = 1;
  CloseLink();
  ShowStatusText("TRY TO CONNECT! ...");
  const LinkTarget target = ConnectionFromControls();
  WindowTarget() = target;
  ProcessSystemEvents();
  ApplyProtocolLayout(target.serial);
  if (!OpenLink(target)) {
    DimAccept(1);
    return;
  }
  // A failed identification has dimmed Accept and shown CONN itself.
  if (InitDataExchange() == 1) {
    DimAccept(0);
    InitGUI();
  }
}

// The status of a baud-rate change the sensor did not take. The reception has
// already named the error replies it knows (argument 1 and 2); any other refusal
// is named as what it is.
void SetBaudChangeFailure(const LinkReply &reply) {
  if (!reply.Received())
    SetOpsStatus(OPS_BAUD_CHANGE_TIMEOUT);
  else if (reply.status == LINK_SENSOR_REFUSED)
    SetOpsStatus(OPS_BAUD_CHANGE_REFUSED);
}

// The panel's COM port and baud index become the settings only once the sensor
// took the new rate; otherwise the settings keep describing the port as it is.
void ChangeBaudRate(int) {
  const LinkTarget panel = ConnectionFromControls();
  const int port = panel.comPort;
  const int baudIndex = panel.baudIndex;

  const LinkReply reply =
      LinkRequest(ORDER_CHANGE_BAUDRATE, static_cast<unsigned short>(baudIndex));
  if (!reply.Received() || reply.Refused()) {
    SetBaudChangeFailure(reply);
    ShowStatus();
    return;
  }
  LinkTarget &settings = WindowTarget();
  settings.comPort = port;
  settings.baudIndex = baudIndex;
  ShowStatusText("Baudrate-change OK!");
  SetCtrlVal(pPA, PANEL_COMPORT, port);
  InitRS232(port, baudIndex);

  // Flushed, closed and opened again at the new rate: the link's port is the
  // session's own, so the session does all of it.
  const int result = OpenSerialPort(port, baudIndex);
  if (result < 0)
    SetLinkStatus(WindowLink(), LINK_SERIAL_OPEN_FAILED, result);
  else
    SetCtrlAttribute(pConn, CONN_CBTNTRYTOCONNECT, ATTR_DIMMED, 0);
  ShowStatus();
}

// Adopts the panel's connection as the window's settings and stores them; it
// waits until no exchange is in progress.
void AcceptSettings(int) {
  TakeConnectionControls();
  ReleaseStoredConnection();
  WriteToIniFile(&pset, appini_pathname);
  HideConnHelp();
  CloseConnPanel();
}

// Accept and Try to connect: a left click ends a running stream, the commit runs
// the command once no exchange is in progress, a right click shows the help.
int ConnCommandButton(int control, int event, GuardedCommand command, GuardedAction action) {
  switch (event) {
    case EVENT_LEFT_CLICK:
      stop_flag = 1;
      break;
    case EVENT_COMMIT:
      RunGuarded(command, action, 0);
      break;
    case EVENT_RIGHT_CLICK:
      ShowConnHelp(control);
      break;
  }
  return 0;
}

}  // namespace

void ApplyProtocolLayout(bool serial) {
  if (serial) {
    Combo_SetComboAttribute(pConn, CONN_STRINGIPADDRESS, ATTR_COMBO_VISIBLE, 0);
    SetCtrlAttribute(pConn, CONN_STRINGPORTNUMBER, ATTR_VISIBLE, 0);
    SetCtrlAttribute(pPA, PANEL_IPADDRESS, ATTR_VISIBLE, 0);
    SetCtrlAttribute(pConn, CONN_DROPBAUDRATE, ATTR_VISIBLE, 1);
    SetCtrlAttribute(pConn, CONN_NUMRS232COMPORT, ATTR_VISIBLE, 1);
    SetCtrlAttribute(pConn, CONN_CBTNCHANGEBAUDRATE, ATTR_VISIBLE, 1);
    SetCtrlAttribute(pConn, CONN_RINGSERIALPORTS, ATTR_VISIBLE, 1);
    SetCtrlAttribute(pPA, PANEL_COMPORT, ATTR_VISIBLE, 1);
  } else {
    SetCtrlAttribute(pConn, CONN_DROPBAUDRATE, ATTR_VISIBLE, 0);
    SetCtrlAttribute(pConn, CONN_NUMRS232COMPORT, ATTR_VISIBLE, 0);
    SetCtrlAttribute(pConn, CONN_CBTNCHANGEBAUDRATE, ATTR_VISIBLE, 0);
    SetCtrlAttribute(pConn, CONN_RINGSERIALPORTS, ATTR_VISIBLE, 0);
    SetCtrlAttribute(pPA, PANEL_COMPORT, ATTR_VISIBLE, 0);
    SetCtrlAttribute(pConn, CONN_STRINGPORTNUMBER, ATTR_VISIBLE, 1);
    SetCtrlAttribute(pPA, PANEL_IPADDRESS, ATTR_VISIBLE, 1);
    Combo_SetComboAttribute(pConn, CONN_STRINGIPADDRESS, ATTR_COMBO_VISIBLE, 1);
  }
}

CTRL_CALLBACK(CC_DROPComProtocol) {
  switch (event) {
    case EVENT_COMMIT: {
      unsigned short protocol = 0;
      GetCtrlVal(pConn, control, &protocol);
      ApplyProtocolLayout(protocol == 0);
      break;
    }
    case EVENT_RIGHT_CLICK:
      ShowConnHelp(control);
      break;
  }
  return 0;
}

CTRL_CALLBACK(CC_ConnHelp) {
  if (event == EVENT_RIGHT_CLICK) ShowConnHelp(control);
  return 0;
}

CTRL_CALLBACK(CC_CBTNAcceptComSetting) {
  return ConnCommandButton(control, event, GUARD_ACCEPT, AcceptSettings);
}

CTRL_CALLBACK(CC_CBTNChangeBaudRate) {
  switch (event) {
    case EVENT_LEFT_CLICK:
      stop_flag = 1;
      ShowStatusText("Try to change baudrate...");
      break;
    case EVENT_COMMIT:
      RunGuarded(GUARD_CHANGE_BAUDRATE, ChangeBaudRate, 0);
      break;
  }
  return 0;
}

CTRL_CALLBACK(CC_CBTNDiscardComSetting) {
  switch (event) {
    case EVENT_LEFT_CLICK:
      stop_flag = 1;
      break;
    case EVENT_COMMIT:
      SetCtrlVal(pConn, CONN_NUMRS232COMPORT, WindowTarget().comPort);
      SetCtrlVal(pConn, CONN_DROPBAUDRATE, WindowTarget().baudIndex);
      HideConnHelp();
      DimAccept(1);
      CloseConnPanel();
      break;
    case EVENT_RIGHT_CLICK:
      ShowConnHelp(control);
      break;
  }
  return 0;
}

CTRL_CALLBACK(CC_CBTNTryToConnect) {
  return ConnCommandButton(control, event, GUARD_TRY_TO_CONNECT, TryToConnect);
}

CTRL_CALLBACK(CC_HelpText3) {
  if (event == EVENT_LEFT_CLICK || event == EVENT_RIGHT_CLICK) HideConnHelp();
  return 0;
}

CTRL_CALLBACK(CBF_StringPortNumber) {
  if (event == EVENT_COMMIT) DimAccept(1);
  return 0;
}

// Most recent host first, no duplicates, at most ten entries. An empty text is an
// address nobody can connect to, so it stays out of the history. The host becomes
// a setting only with the command that reads the panel (Try to connect, Accept).
CTRL_CALLBACK(CC_STRINGipAddress) {
  if (event != EVENT_COMMIT) return 0;
  DimAccept(1);
  char host[CONNECTION_TEXT_SIZE] = "";
  GetCtrlVal(pConn, control, host, sizeof host);
  if (host[0] == '\0') return 0;
  int index = -1;
  Combo_GetIndexFromValue(pConn, control, &index, host);
  if (index >= 0) Combo_DeleteComboItem(pConn, control, index, 1);
  Combo_InsertComboItem(pConn, control, 0, host);
  int count = 0;
  GetNumListItems(pConn, control, &count);
  if (count > kHistoryCapacity) Combo_DeleteComboItem(pConn, control, kHistoryCapacity, -1);
  return 0;
}
