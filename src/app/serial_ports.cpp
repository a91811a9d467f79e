// The serial ports present on this system, offered on CONN beside the COM number.
// Picking one puts the number that names it into the COM port field; a device no
// number names yet gets a free number for this session.
#include "com232.h"
#include "gui.h"
#include "operator_tools.h"
#include "panel_ids.h"
#include "rs232.h"
#include "userint.h"
#include "utility.h"
#include "window_state.h"

void RefreshSerialPortList(void) {
  WindowState &window = Window();
  const SerialPortEntry *ports = window.serialPorts;
  const int portCount = window.serialPortCount =
      ListSerialPorts(window.serialPorts, WINDOW_SERIAL_PORTS);
  // The numbers this run gave come first: a number given here opens its device.
  for (int i = 0; i < portCount; ++i) {
    SerialPortEntry &p = window.serialPorts[i];
    p.port = window.link.ports.PortFor(p.device);
  }
  ClearListCtrl(pConn, CONN_RINGSERIALPORTS);
  char label[300];
  Fmt(label, sizeof label, "Serial ports present (%d)...", portCount);
  InsertListItem(pConn, CONN_RINGSERIALPORTS, -1, label, 0);
  for (int i = 0; i < portCount; ++i) {
    const SerialPortEntry &p = ports[i];
    char number[16] = "COM ?";
    if (p.port > 0) Fmt(number, sizeof number, "COM%d", p.port);
    Fmt(label, sizeof label, "%s = %s%s%s", number, p.device, p.description[0] ? " - " : "",
        p.description);
    InsertListItem(pConn, CONN_RINGSERIALPORTS, -1, label, i + 1);
  }
}

CTRL_CALLBACK(CC_RINGSerialPorts) {
  if (event != EVENT_COMMIT) return 0;
  int chosen = 0;
  GetCtrlVal(pConn, CONN_RINGSERIALPORTS, &chosen);
  if (chosen <= 0 || chosen > Window().serialPortCount) {
    RefreshSerialPortList();  // the first entry looks again
    return 0;
  }
  const SerialPortEntry p = Window().serialPorts[chosen - 1];
  int number = p.port > 0 ? p.port : Window().link.ports.Name(p.device);
  char text[128];
  if (number <= 0) {
    ShowStatusText("No free COM number for this port!");
    return 0;
  }
  SetCtrlVal(pConn, CONN_NUMRS232COMPORT, number);
  if (p.port > 0)
    Fmt(text, sizeof text, "COM%d = %s - press TRY TO CONNECT", number, p.device);
  else
    Fmt(text, sizeof text, "COM%d = %s for this session - add this line to comports.map", number,
        p.device);
  ShowStatusText(text);
  RefreshSerialPortList();
  SetCtrlVal(pConn, CONN_RINGSERIALPORTS, chosen);
  return 0;
}
