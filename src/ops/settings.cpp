// The tool's own settings file: connection, IP-address history and the main
// window's geometry, read once at start-up and written at close and on Accept.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "com232.h"
#include "file_io.h"
#include "gui.h"
#include "inifile.h"
#include "panel_ids.h"
#include "userint.h"
#include "utility.h"
#include "window_state.h"

namespace {

const char kConnection[] = "CONNECTION";
const char kAddresses[] = "IP ADDRESSES";
const char kApplication[] = "APPLICATION";
const char kHardware[] = "HARDWAREINFO";

constexpr int kMaxHistory = 10;

const char *FileName(const char *path) {
  if (path == nullptr) return "";
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
constexpr size_t kHistoryEntrySize = 1024;

// The connection the file holds while the link in use is one for this run only.
std::optional<LinkTarget> &HeldConnection(void) { return Window().heldConnection; }

void PutConnection(IniText ini, const LinkTarget &target) {
  Ini_PutInt(ini, kConnection, "COM PROTOCOL", target.serial ? 0 : 1);
  Ini_PutInt(ini, kConnection, "RS232 PORT", target.comPort);
  Ini_PutInt(ini, kConnection, "RS232 BAUDRATE", target.baudIndex);
  Ini_PutString(ini, kConnection, "IP ADDRESS", target.host.c_str());
  Ini_PutString(ini, kConnection, "PORT NUMBER", target.tcpPortText.c_str());
}

// History items are "IP ADDR 1" to "IP ADDR 10".
void HistoryItemName(char *name, size_t size, int number) {
  Fmt(name, size, "%s%d", "IP ADDR ", number);
}

void PutHistory(IniText ini) {
  int count = 0;
  if (GetNumListItems(pConn, CONN_STRINGIPADDRESS, &count) < 0) count = 0;
  if (count > kMaxHistory) count = kMaxHistory;
  Ini_PutInt(ini, kAddresses, "LIST ITEMS", count);
  for (int i = 0; i < count; ++i) {
    char name[32], entry[kHistoryEntrySize] = "";
    GetValueFromIndex(pConn, CONN_STRINGIPADDRESS, i, entry, sizeof entry);
    HistoryItemName(name, sizeof name, i + 1);
    Ini_PutString(ini, kAddresses, name, entry);
  }
}

// Position and size are stored in every state, also while maximised.
void PutGeometry(IniText ini) {
  int zoom = VAL_NO_ZOOM, left = 0, top = 0, width = 0, height = 0;
  GetPanelAttribute(pPA, ATTR_WINDOW_ZOOM, &zoom);
  Ini_PutInt(ini, kApplication, "Panel max", zoom == VAL_MAXIMIZE ? 1 : 0);
  GetPanelAttribute(pPA, ATTR_LEFT, &left);
  GetPanelAttribute(pPA, ATTR_TOP, &top);
  GetPanelAttribute(pPA, ATTR_WIDTH, &width);
  GetPanelAttribute(pPA, ATTR_HEIGHT, &height);
  Ini_PutInt(ini, kApplication, "Panel pos. x", left);
  Ini_PutInt(ini, kApplication, "Panel pos. y", top);
  Ini_PutInt(ini, kApplication, "Panel width ", width);
  Ini_PutInt(ini, kApplication, "Panel height", height);
}

// An item is taken only when found, a valid integer and within its range.
bool GetIntInRange(IniText ini, const char *item, int low, int high, int *value) {
  int read = 0;
  if (Ini_GetInt(ini, kConnection, item, &read) != 1 || read < low || read > high) return false;
  *value = read;
  return true;
}

// Items missing or out of range leave the target's values as they were.
void ReadConnection(IniText ini, LinkTarget *target) {
  int value = 0;
  if (GetIntInRange(ini, "COM PROTOCOL", 0, 1, &value)) target->serial = value == 0;
  if (GetIntInRange(ini, "RS232 PORT", 1, 255, &value)) target->comPort = value;
  if (GetIntInRange(ini, "RS232 BAUDRATE", 0, 4, &value)) target->baudIndex = value;
}

// Entries keep the file's order; missing numbers leave no gap.
void ReadHistory(IniText ini) {
  int count = 0;
  if (Ini_GetInt(ini, kAddresses, "LIST ITEMS", &count) != 1) return;
  if (count > kMaxHistory) count = kMaxHistory;
  int inserted = 0;
  for (int number = 1; number <= count; ++number) {
    char name[32], entry[kHistoryEntrySize];
    HistoryItemName(name, sizeof name, number);
    if (Ini_GetStringIntoBuffer(ini, kAddresses, name, entry, sizeof entry) == 1)
      Combo_InsertComboItem(pConn, CONN_STRINGIPADDRESS, inserted++, entry);
  }
}

// A missing host is empty, a missing port the default one; a text found empty
// (written as two double quotes) stays empty.
void ReadHostAndPort(IniText ini, LinkTarget *target) {
  char text[CONNECTION_TEXT_SIZE];
  target->host.clear();
  if (Ini_GetStringIntoBuffer(ini, kConnection, "IP ADDRESS", text, sizeof text) == 1)
    target->host = text;
  target->tcpPortText = WindowStartTarget().tcpPortText;
  if (Ini_GetStringIntoBuffer(ini, kConnection, "PORT NUMBER", text, sizeof text) == 1)
    target->tcpPortText = text;
}

// Maximised wins over the stored geometry; position and size each need both
// values. A stored place that no screen shows any more (a monitor that is gone)
// gives way to the centre of the primary screen.
void ReadGeometry(IniText ini) {
  int maximised = 0, left = 0, top = 0, width = 0, height = 0;
  if (Ini_GetInt(ini, kApplication, "Panel max", &maximised) != 1) return;
  if (maximised == 1) {
    SetPanelAttribute(pPA, ATTR_WINDOW_ZOOM, VAL_MAXIMIZE);
    return;
  }
  if (Ini_GetInt(ini, kApplication, "Panel pos. x", &left) == 1 &&
      Ini_GetInt(ini, kApplication, "Panel pos. y", &top) == 1)
    SetPanelPos(pPA, top, left);
  if (Ini_GetInt(ini, kApplication, "Panel width", &width) == 1 &&
      Ini_GetInt(ini, kApplication, "Panel height", &height) == 1)
    SetPanelSize(pPA, height, width);
  KeepPanelOnScreen(pPA);
}

}  // namespace

void ShowConnectionControls(const LinkTarget &target) {
  SetCtrlVal(pConn, CONN_DROPCOMPROTOCOL, target.serial ? 0 : 1);
  SetCtrlVal(pConn, CONN_NUMRS232COMPORT, target.comPort);
  SetCtrlVal(pConn, CONN_DROPBAUDRATE, target.baudIndex);
  SetCtrlVal(pConn, CONN_STRINGIPADDRESS, target.host.c_str());
  SetCtrlVal(pConn, CONN_STRINGPORTNUMBER, target.tcpPortText.c_str());
}

LinkTarget ConnectionFromControls(void) {
  // A value a control cannot give stays as the settings hold it.
  LinkTarget target = WindowTarget();
  unsigned short protocol = target.serial ? 0 : 1;
  unsigned short port = static_cast<unsigned short>(target.comPort);
  unsigned short baudIndex = static_cast<unsigned short>(target.baudIndex);
  GetCtrlVal(pConn, CONN_DROPCOMPROTOCOL, &protocol);
  GetCtrlVal(pConn, CONN_NUMRS232COMPORT, &port);
  GetCtrlVal(pConn, CONN_DROPBAUDRATE, &baudIndex);
  target.serial = protocol == 0;
  target.comPort = port;
  target.baudIndex = baudIndex;
  char text[CONNECTION_TEXT_SIZE];
  if (GetCtrlVal(pConn, CONN_STRINGIPADDRESS, text, sizeof text) >= 0) target.host = text;
  if (GetCtrlVal(pConn, CONN_STRINGPORTNUMBER, text, sizeof text) >= 0) target.tcpPortText = text;
  return target;
}

void TakeConnectionControls(void) { WindowTarget() = ConnectionFromControls(); }

void WriteToIniFile(ParameterSet * /*set*/, const char *path) {
  IniText ini = Ini_New(0);
  const std::optional<LinkTarget> &held = HeldConnection();
  PutConnection(ini, held ? *held : WindowTarget());
  PutHistory(ini);
  PutGeometry(ini);
  Ini_PutInt(ini, kHardware, "Hardware-Type", HWTYPE >= 1 && HWTYPE <= 3 ? HWTYPE : 0);
  // A failed write leaves the old file as it was and says why: in the status line
  // and, since a close takes the status line with it, on standard error.
  std::string reason;
  if (Ini_WriteToFile(ini, path, &reason) < 0) {
    char text[160];
    Fmt(text, sizeof text, "Settings not saved - cannot write %s: %s", FileName(path),
        reason.c_str());
    ShowMainStatus(text);
    std::fprintf(stderr, "Settings not saved - cannot write %s: %s\n", path ? path : "",
                 reason.c_str());
  }
  SetFileAttrs(path, -1, -1, 1, -1);
  Ini_Dispose(ini);
}

// Read once at start-up, which is also when the temporary files of a write that
// was killed half way are swept from beside the file.
void ReadFromIniFile(ParameterSet * /*set*/, const char *path) {
  HeldConnection().reset();
  RemoveLeftoverTempFiles(path);
  long size = 0;
  IniText ini = GetFileInfo(path, &size) < 0 ? nullptr : Ini_New(0);
  LinkTarget &target = WindowTarget();
  if (ini != nullptr && Ini_ReadFromFile(ini, path) >= 0) {
    ReadConnection(ini, &target);
    ReadHistory(ini);
    ReadHostAndPort(ini, &target);
    ReadGeometry(ini);
  } else {
    target = WindowStartTarget();
  }
  Ini_Dispose(ini);
  ShowConnectionControls(target);
}

void HoldStoredConnection(void) { HeldConnection() = WindowTarget(); }

void ReleaseStoredConnection(void) { HeldConnection().reset(); }
