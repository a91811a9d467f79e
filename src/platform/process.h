// What a command-line program needs of the process: Ctrl-C and SIGTERM as a
// request to stop, a closed standard output ending the program as it ends cat,
// and child processes that each run one job of a batch in parallel.
#pragma once

#include <string>
#include <vector>

// From now on SIGINT (Ctrl-C) and SIGTERM only note a request to stop, so a
// running job can end at its next step and keep its files whole. (Qt: a signal
// handler that wakes a QSocketNotifier; standard C: std::signal on both.) A
// write to a closed pipe then fails (EPIPE) instead of ending the program.
void InstallStopSignals(void);
// The signal that asked to stop (SIGINT, SIGTERM), or 0 while none did.
int StopRequested(void);
// "SIGINT" or "SIGTERM" for the stop request; "" while there is none.
const char *StopSignalName(void);
// The exit status a stopped program gives: 128 + the signal (130, 143); 0 while
// no stop was requested.
int StopExitStatus(void);
// Sleeps up to seconds; returns at once when a stop is requested before or meanwhile.
void SleepUnlessStopped(double seconds);

// Ends the program as a write to a closed pipe ends one that does not catch it
// (SIGPIPE, status 141 in the shell): quietly, the reader has gone.
[[noreturn]] void EndAsBrokenPipe(void);

struct ChildOutcome {
  int exitStatus = -1;  // the job's result; 128 + signal when killed, -1 when not started
  std::string output;   // what the job wrote to its standard output
};

// Runs job(index, context) for index 0..count-1, each in its own child process,
// all at once, and returns when every child has ended. The children are copies of
// this process (no new program is loaded), so call it before any run time
// (threads, event loop) is set up. Their standard error stays the caller's. A
// stop request to the caller (InstallStopSignals first) is passed on to every
// child, which stops at its next step and still reports; each child starts
// with no stop requested and installs its own handling.
std::vector<ChildOutcome> RunInChildProcesses(int count, int (*job)(int index, void *context),
                                              void *context);
