// Reading and writing the parameter set in the sensor's RAM or EEPROM.
#include "gui.h"
#include "ops_internal.h"

void PushGET(unsigned short source) {
  if (source == DATFILE) {
    SetPanelValues();  // the caller has loaded the file and set the status line
    return;
  }
  const LinkReply reply = LinkRequest(source == EEPROM ? ORDER_READ_EEPROM : ORDER_READ_RAM);
  if (reply.Usable(PSET_BYTES)) {
    ParameterSetFromBytes(&pset, reply.payload);
    SetOpsStatus(OPS_PARAMETERS_RECEIVED);
    SetPanelValues();
  } else if (!reply.Refused()) {
    // Also a reply too short for the set: zeros must never become the set that
    // the next SEND writes to the sensor.
    SetOpsStatus(OPS_PARAMETER_READ_FAILED);
  }
  // A refusal keeps the sensor's text, which the link recorded.
  ShowMainStatus(szStatus);
}

void PushSEND(unsigned short target) {
  const LinkReply reply =
      LinkRequest(target == EEPROM ? ORDER_WRITE_EEPROM : ORDER_WRITE_RAM, 0, PSET_BYTES);
  if (reply.status == LINK_OK) SetOpsStatus(OPS_TRANSMISSION_OK);
  // A refusal or a failed exchange leaves its own text in szStatus.
  ShowMainStatus(szStatus);
}

const char *TransferFailureText(const LinkReply &reply) {
  if (reply.Refused()) return LinkStatusText(reply.status, reply.detail);
  return LinkStatusText(TransferTimeoutStatus(WindowLink()));
}
