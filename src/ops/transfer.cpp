// Reading and writing the parameter set in the sensor's RAM or EEPROM.
#include "gui.h"
#include "ops_internal.h"
#include "utility.h"

namespace {

const char kReadFailed[] = "Timeout-RS-232...";

// A refusal by the sensor: the link names the known codes; any other code gets a
// text of ours so the line never keeps a stale success text.
void NameUnknownRefusal(const LinkReply &reply) {
  if (reply.argument != 1 && reply.argument != 2)
    CopyText(szStatus, sizeof szStatus, LinkStatusText(LINK_SENSOR_REFUSED));
}

}  // namespace

void PushGET(unsigned short source) {
  if (source == DATFILE) {
    SetPanelValues();  // the caller has loaded the file and set the status line
    return;
  }
  const LinkReply reply = LinkRequest(source == EEPROM ? ORDER_READ_EEPROM : ORDER_READ_RAM);
  if (reply.Usable(PSET_BYTES)) {
    ParameterSetFromBytes(&pset, reply.payload);
    CopyText(szStatus, sizeof szStatus, "Parameter-frame received! - Line Ok!");
    SetPanelValues();
  } else if (reply.Refused()) {
    NameUnknownRefusal(reply);
  } else {
    // Also a reply too short for the set: zeros must never become the set that
    // the next SEND writes to the sensor.
    CopyText(szStatus, sizeof szStatus, kReadFailed);
  }
  ShowMainStatus(szStatus);
}

void PushSEND(unsigned short target) {
  const LinkReply reply =
      LinkRequest(target == EEPROM ? ORDER_WRITE_EEPROM : ORDER_WRITE_RAM, 0, PSET_BYTES);
  if (reply.Refused())
    NameUnknownRefusal(reply);
  else if (reply.Received())
    CopyText(szStatus, sizeof szStatus, "Transmission successful - Line Ok!");
  // A failed exchange leaves its own text in szStatus.
  ShowMainStatus(szStatus);
}

const char *TransferFailureText(const LinkReply &reply) {
  if (!reply.Refused()) return TransferTimeoutText();
  NameUnknownRefusal(reply);
  return szStatus;
}
