// The one table of the operations' own status texts.
#include "ops_status.h"

namespace {

// Looks up the fixed text of an operation's status code, and sets or reads back that code in the
// window's link session.
struct OpsText {
  OpsStatus status;
  const char *text;
};

const OpsText kTexts[] = {
    {OPS_NONE, ""},
    {OPS_PARAMETERS_RECEIVED, "Parameter-frame received! - Line Ok!"},
    {OPS_TRANSMISSION_OK, "Transmission successful - Line Ok!"},
    {OPS_PARAMETER_READ_FAILED, "Timeout-RS-232..."},
    {OPS_BAUD_CHANGE_TIMEOUT, "Timeout: changing RS-232-baudrate..."},
    {OPS_BAUD_CHANGE_REFUSED, "The sensor refused the baudrate-change!"},
};

}  // namespace

const char *OpsStatusText(OpsStatus status) {
  for (const OpsText &entry : kTexts)
    if (entry.status == status) return entry.text;
  // A code without a table row gives an empty text, not null.
  return "";
}

void SetOpsStatus(OpsStatus status) {
  SetOperationStatus(WindowLink(), status, OpsStatusText(status));
}

OpsStatus WindowOpsStatus(void) {
  const LinkSession &window = WindowLink();
  // lastDetail is an OpsStatus only under LINK_OPERATION_STATUS, so it is cast only then.
  return window.lastStatus == LINK_OPERATION_STATUS ? static_cast<OpsStatus>(window.lastDetail)
                                                    : OPS_NONE;
}
