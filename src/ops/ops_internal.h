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

// The roll graph's history (the strip chart keeps it): each sample's time counts
// from the start of its RUN, or is the replayed row's own time.
void RollHistoryStartsRun(void);
void RollHistoryStartsReplay(void);
// The time the next sample of a replay carries; a time before the last one begins
// a new run (a recording continued after a restart).
void RollHistoryReplayTime(double seconds);
// Hands the roll graph's newest sample (words 0 to 5 of the record) to its history.
void AddRollHistory(const LiveRecord &record);
