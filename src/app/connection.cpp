// Opening the link and acting on the identification.
#include "connection.h"

#include "com232.h"
#include "gui.h"
#include "panel_ids.h"
#include "popup.h"
#include "userint.h"
#include "utility.h"

int OpenLink(const LinkTarget &target) {
  if (target.serial) {
    SetCtrlVal(pPA, PANEL_COMPORT, target.comPort);
    return OpenLink(WindowLink(), WindowSerialTarget(target)).Opened() ? 1 : 0;
  }
  SetWaitCursor(1);
  const bool opened = OpenLink(WindowLink(), target).Opened();
  SetWaitCursor(0);
  return opened ? 1 : 0;
}

int InitDataExchange(void) {
  if (LinkBusy()) {  // never from inside another exchange's wait
    SetLinkStatus(WindowLink(), LINK_BUSY);
    ShowStatus();
    return 0;
  }
  const IdentifyResult result = IdentifySensor();
  switch (result) {
    case IDENTIFY_SUPPORTED:
    case IDENTIFY_OTHER_TYPE:
      DimmButtons(result == IDENTIFY_SUPPORTED ? 0 : 1);
      PushGET(RAM);
      SetLinkStatus(WindowLink(), LINK_IDENTIFIED);  // the firmware text again
      ShowStatus();
      return 1;
    case IDENTIFY_BAD_FIRMWARE:
      return 0;  // the buttons keep their state, no set is read
    case IDENTIFY_NO_ECHO:
      break;
  }
  SetCtrlVal(pPA, PANEL_TOGGBTNCONNECT, 1);
  SetCtrlAttribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED, 1);
  DisplayPanel(pConn);
  return 0;
}
