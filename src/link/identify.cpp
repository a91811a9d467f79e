// Line check and identification of the sensor: echo, firmware text, first read
// of the parameter set.
#include <cstring>

#include "com232.h"
#include "panel_ids.h"
#include "userint.h"
#include "utility.h"

namespace {

enum : unsigned char { kOrderEcho = 0x05, kOrderFirmware = 0x07 };
enum : unsigned short { kEchoAnswer = 0xAA, kSourceRam = 1 };
enum { kMinFirmwareText = 72 };
const char kSupportedType[] = "T-VEN-KLD";
const double kPauseAfterEcho = 0.05;  // seconds

}  // namespace

int CheckComLine(void) {
  orderN = kOrderEcho;
  FillTxBuf(orderN, 0, 0);
  int result = 0;
  if (DataExchange(LINK_HEADER_SIZE) == 1) {
    orderN = szReadBuf[1];
    headArg = szReadBuf[2] | (szReadBuf[3] << 8);
    if (headArg == kEchoAnswer) {
      CopyText(szStatus, sizeof szStatus, "Echo Check - Line Ok!");
      result = 1;
    } else {
      CopyText(szStatus, sizeof szStatus, "read error - not sync byte 0xAA!");
    }
  }
  ShowStatus();
  return result;
}

int GetVERSIONInfo(void) {
  orderN = kOrderFirmware;
  FillTxBuf(orderN, 0, 0);
  ShowStatusText("Waiting for firmware info ...");
  if (DataExchange(LINK_HEADER_SIZE) != 1) {
    CopyText(szStatus, sizeof szStatus, "Timeout - reading firmware info!");
    return -1;
  }
  // The text stops at its first zero byte; the buffers keep room for their own.
  const char *text = reinterpret_cast<const char *>(szReadBuf + LINK_HEADER_SIZE);
  memset(szVersion, 0, sizeof szVersion);
  memset(szStatus, 0, sizeof szStatus);
  CopyText(szVersion, sizeof szVersion, text);
  CopyText(szStatus, sizeof szStatus, text);
  return rxLen;
}

int InitDataExchange(void) {
  if (LinkBusy()) {  // never from inside another exchange's wait
    CopyText(szStatus, sizeof szStatus, "Link busy - command not sent!");
    ShowStatus();
    return 0;
  }
  int result = 0;
  if (CheckComLine() == 1) {
    Delay(kPauseAfterEcho);
    if (GetVERSIONInfo() < kMinFirmwareText) {
      CopyText(szStatus, sizeof szStatus, "Error reading firmware-info!");
    } else {
      bool supported = strncmp(szVersion, kSupportedType, strlen(kSupportedType)) == 0;
      DimmButtons(supported ? 0 : 1);
      PushGET(kSourceRam);
      CopyText(szStatus, sizeof szStatus, szVersion);
      result = 1;
    }
  } else {
    SetCtrlVal(pPA, PANEL_TOGGBTNCONNECT, 1);
    SetCtrlAttribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED, 1);
    DisplayPanel(pConn);
  }
  ShowStatus();
  return result;
}
