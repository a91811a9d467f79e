// The operations' own status texts, as codes: what the window's status line
// says when an operation, not the link, wrote szStatus. One table gives each
// code its text (exactly these texts); the link's codes keep the link's table
// (link_status.h).
#pragma once

#include "com232.h"

enum OpsStatus {
  OPS_NONE = 0,               // szStatus holds the link's text
  OPS_PARAMETERS_RECEIVED,    // "Parameter-frame received! - Line Ok!"
  OPS_TRANSMISSION_OK,        // "Transmission successful - Line Ok!"
  OPS_PARAMETER_READ_FAILED,  // "Timeout-RS-232...": no usable set came, whatever the cause
  OPS_BAUD_CHANGE_TIMEOUT,    // "Timeout: changing RS-232-baudrate..."
  OPS_BAUD_CHANGE_REFUSED     // "The sensor refused the baudrate-change!" (an unknown refusal)
};

const char *OpsStatusText(OpsStatus status);
// szStatus becomes the code's text, and the window's session records the code
// beside it (LINK_OPERATION_STATUS), so code and text never disagree.
void SetOpsStatus(OpsStatus status);
// The operation's code of the window's status text; OPS_NONE when the link's
// own status stands there (the session's code says which then).
OpsStatus WindowOpsStatus(void);
