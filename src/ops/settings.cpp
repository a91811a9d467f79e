// The tool's own settings file: connection, IP-address history and the main
// window's geometry, read once at start-up and written at close and on Accept.
#include <cstdio>
#include <cstring>
#include <string>

#include "com232.h"
#include "file_io.h"
#include "gui.h"
#include "inifile.h"
#include "panel_ids.h"
#include "userint.h"
#include "utility.h"

namespace {

const char kConnection[] = "CONNECTION";
const char kAddresses[] = "IP ADDRESSES";
const char kApplication[] = "APPLICATION";
const char kHardware[] = "HARDWAREINFO";
const char kDefaultPortNumber[] = "10001";

constexpr int kMaxHistory = 10;

const char *FileName(const char *path) {
  if (path == nullptr) return "";
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
constexpr size_t kHistoryEntrySize = 1024;

// The connection the file holds, while the link in use is one for this run only.
struct StoredConnection {
  bool held = false;
  unsigned short protocol = 0, port = 1, baudIndex = 1;
  char host[sizeof szIPhostName] = "";
  char portText[sizeof szPortNum] = "";
};
StoredConnection stored;

void PutConnection(IniText ini) {
  const bool held = stored.held;
  Ini_PutInt(ini, kConnection, "COM PROTOCOL", held ? stored.protocol : comprotocol);
  Ini_PutInt(ini, kConnection, "RS232 PORT", held ? stored.port : rs232port);
  Ini_PutInt(ini, kConnection, "RS232 BAUDRATE", held ? stored.baudIndex : rs232baudrate);
  Ini_PutString(ini, kConnection, "IP ADDRESS", held ? stored.host : szIPhostName);
  Ini_PutString(ini, kConnection, "PORT NUMBER", held ? stored.portText : szPortNum);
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

void ApplyDefaults(void) {
  comprotocol = 0;
  rs232baudrate = 1;
  rs232port = 1;
  CopyText(szPortNum, sizeof szPortNum, kDefaultPortNumber);
  memset(szIPhostName, 0, sizeof szIPhostName);
}

// An item is taken only when found, a valid integer and within its range.
bool GetIntInRange(IniText ini, const char *item, int low, int high, int *value) {
  int read = 0;
  if (Ini_GetInt(ini, kConnection, item, &read) != 1 || read < low || read > high) return false;
  *value = read;
  return true;
}

void ReadConnection(IniText ini) {
  int value = 0;
  if (GetIntInRange(ini, "COM PROTOCOL", 0, 1, &value)) comprotocol = value;
  if (GetIntInRange(ini, "RS232 PORT", 1, 255, &value)) rs232port = value;
  if (GetIntInRange(ini, "RS232 BAUDRATE", 0, 4, &value)) rs232baudrate = value;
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

void ReadHostAndPort(IniText ini) {
  if (Ini_GetStringIntoBuffer(ini, kConnection, "IP ADDRESS", szIPhostName, sizeof szIPhostName) !=
      1)
    memset(szIPhostName, 0, sizeof szIPhostName);
  if (Ini_GetStringIntoBuffer(ini, kConnection, "PORT NUMBER", szPortNum, sizeof szPortNum) != 1)
    CopyText(szPortNum, sizeof szPortNum, kDefaultPortNumber);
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

void ShowConnectionControls(void) {
  SetCtrlVal(pConn, CONN_DROPCOMPROTOCOL, comprotocol);
  SetCtrlVal(pConn, CONN_NUMRS232COMPORT, rs232port);
  SetCtrlVal(pConn, CONN_DROPBAUDRATE, rs232baudrate);
  SetCtrlVal(pConn, CONN_STRINGIPADDRESS, szIPhostName);
  SetCtrlVal(pConn, CONN_STRINGPORTNUMBER, szPortNum);
}

void TakeConnectionControls(void) {
  GetCtrlVal(pConn, CONN_DROPCOMPROTOCOL, &comprotocol);
  GetCtrlVal(pConn, CONN_NUMRS232COMPORT, &rs232port);
  GetCtrlVal(pConn, CONN_DROPBAUDRATE, &rs232baudrate);
  GetCtrlVal(pConn, CONN_STRINGIPADDRESS, szIPhostName, sizeof szIPhostName);
  GetCtrlVal(pConn, CONN_STRINGPORTNUMBER, szPortNum, sizeof szPortNum);
}

void WriteToIniFile(ParameterSet * /*set*/, const char *path) {
  IniText ini = Ini_New(0);
  PutConnection(ini);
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
  stored.held = false;
  RemoveLeftoverTempFiles(path);
  long size = 0;
  IniText ini = GetFileInfo(path, &size) < 0 ? nullptr : Ini_New(0);
  if (ini != nullptr && Ini_ReadFromFile(ini, path) >= 0) {
    ReadConnection(ini);
    ReadHistory(ini);
    ReadHostAndPort(ini);
    ReadGeometry(ini);
  } else {
    ApplyDefaults();
  }
  Ini_Dispose(ini);
  ShowConnectionControls();
}

void HoldStoredConnection(void) {
  stored.held = true;
  stored.protocol = comprotocol;
  stored.port = rs232port;
  stored.baudIndex = rs232baudrate;
  CopyText(stored.host, sizeof stored.host, szIPhostName);
  CopyText(stored.portText, sizeof stored.portText, szPortNum);
}

void ReleaseStoredConnection(void) { stored.held = false; }
