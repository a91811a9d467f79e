// What a command-line program needs of the process: Ctrl-C as a request to stop,
// and child processes that each run one job of a batch in parallel.
#pragma once

#include <string>
#include <vector>

// From now on Ctrl-C (SIGINT) and SIGTERM only set a flag that InterruptRequested
// reports, so a running job can end cleanly and keep its files whole.
void CatchInterrupt(void);
int InterruptRequested(void);

struct ChildOutcome {
  int exitStatus = -1;  // the job's result; 128 + signal when killed, -1 when not started
  std::string output;   // what the job wrote to its standard output
};

// Runs job(index, context) for index 0..count-1, each in its own child process,
// all at once, and returns when every child has ended. The children are copies of
// this process (no new program is loaded), so call it before any run time
// (threads, event loop) is set up. Their standard error stays the caller's;
// meanwhile Ctrl-C reaches the children, which end cleanly, not the caller.
std::vector<ChildOutcome> RunInChildProcesses(int count, int (*job)(int index, void *context),
                                              void *context);
