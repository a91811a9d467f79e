// Helpers shared by the sensor operations; not part of the module's interface.
#pragma once

#include "com232.h"

// Marks PushRUN / PushDATA as running for TransferRunning().
class TransferScope {
 public:
  TransferScope();
  ~TransferScope();
  TransferScope(const TransferScope &) = delete;
  TransferScope &operator=(const TransferScope &) = delete;
};

// The status text a failed exchange of a transfer leaves: the sensor's own text
// when it refused, else the transport's timeout text.
const char *TransferFailureText(const LinkReply &reply);
// A transfer (RUN, DATA) begins: stop_flag 0. Its exchange failed: the failure
// text in the main status line, stop_flag -1, and STOP's end text remembered.
void TransferStarts(void);
void TransferFailed(const LinkReply &reply);
