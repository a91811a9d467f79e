// What a command-line program needs of the process: Ctrl-C and SIGTERM as a
// request to stop, a closed standard output ending the program as it ends cat,
// whether a person watches standard error, and enough open files for many sensors.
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
// How many stop requests came: a second one asks to cut short what the first
// one still lets finish.
int StopRequestCount(void);
// "SIGINT" or "SIGTERM" for the stop request; "" while there is none.
const char *StopSignalName(void);
// The exit status a stopped program gives: 128 + the signal (130, 143); 0 while
// no stop was requested.
int StopExitStatus(void);
// Sleeps up to seconds; returns at once when a stop is requested before or meanwhile.
void SleepUnlessStopped(double seconds);
// A descriptor that turns readable, and stays so, once a stop is requested;
// -1 before InstallStopSignals. The event waits of every thread watch it, so a
// wait for a sensor ends at once (WaitForSystemEvents, utility.h). Never read it.
int StopWakeDescriptor(void);

// Ends the program as a write to a closed pipe ends one that does not catch it
// (SIGPIPE, status 141 in the shell): quietly, the reader has gone.
[[noreturn]] void EndAsBrokenPipe(void);

// Whether standard error is a terminal (a person watching) rather than a pipe or
// file. (Qt has none; POSIX isatty, Windows _isatty.)
bool StandardErrorIsTerminal(void);

// Raises this process's limit of open files (sockets, ports, event loops' wake
// handles) to at least wanted, as far as the system allows; returns the limit
// now in force. (POSIX setrlimit(RLIMIT_NOFILE); Windows _setmaxstdio, though
// its sockets are not counted there.)
long RaiseOpenFileLimit(long wanted);

// This process's id, as a client name's unique part. (Qt: QCoreApplication::applicationPid.)
long ProcessId(void);
