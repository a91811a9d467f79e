// Reading and writing the parameter set in the sensor's RAM or EEPROM.
#include <cstring>

#include "com232.h"
#include "gui.h"
#include "ops_internal.h"
#include "panel_ids.h"
#include "userint.h"
#include "utility.h"

namespace {

const char kReadFailed[] = "Timeout-RS-232...";
constexpr int kWriteFrameBytes = static_cast<int>(LINK_HEADER_SIZE) + PSET_BYTES;

// An error reply (order number 0) is a refusal by the sensor. The link names
// the known codes; any other code gets a text of ours so the line never keeps
// a stale success text.
bool IsErrorReply(int exchangeResult) { return exchangeResult == 1 && orderN == 0; }

void NameUnknownErrorReply(void) {
  if (headArg != 1 && headArg != 2) CopyText(szStatus, sizeof szStatus, "SENSOR ERROR REPLY!");
}

}  // namespace

void ShowMainStatus(const char *text) {
  char shown[sizeof szStatus] = "";
  if (GetCtrlVal(pPA, PANEL_STATUS, shown, sizeof shown) >= 0 && strcmp(shown, text) == 0) return;
  SetCtrlVal(pPA, PANEL_STATUS, text);
}

int ReplyUsable(int exchangeResult, int minPayload) {
  return exchangeResult == 1 && orderN != 0 && rxLen >= minPayload;
}

void PushGET(unsigned short source) {
  if (source == DATFILE) {
    SetPanelValues();  // the caller has loaded the file and set the status line
    return;
  }
  orderN = source == EEPROM ? 4 : 2;
  FillTxBuf(orderN, 0, 0);
  int result = DataExchange(LINK_HEADER_SIZE);
  if (ReplyUsable(result, PSET_BYTES)) {
    ParameterSetFromBytes(&pset, szReadBuf + LINK_HEADER_SIZE);
    CopyText(szStatus, sizeof szStatus, "Parameter-frame received! - Line Ok!");
    SetPanelValues();
  } else if (IsErrorReply(result)) {
    NameUnknownErrorReply();
  } else {
    // Also a reply too short for the set: zeros must never become the set that
    // the next SEND writes to the sensor.
    CopyText(szStatus, sizeof szStatus, kReadFailed);
  }
  ShowMainStatus(szStatus);
}

void PushSEND(unsigned short target) {
  orderN = target == EEPROM ? 3 : 1;
  FillTxBuf(orderN, 0, PSET_BYTES);
  int result = DataExchange(kWriteFrameBytes);
  if (IsErrorReply(result))
    NameUnknownErrorReply();
  else if (result == 1)
    CopyText(szStatus, sizeof szStatus, "Transmission successful - Line Ok!");
  // A failed exchange leaves its own text in szStatus.
  ShowMainStatus(szStatus);
}
