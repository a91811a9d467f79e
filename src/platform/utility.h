// Run-time utility and formatting API: start-up, event processing, time, paths, files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Initialises the run time with windows (the Qt application). 1 on success, 0 on
// failure. Part of the user-interface library. argv (zero-terminated, as main
// receives it) must live as long as the program; Qt takes its own options from it.
int InitCVIRTE(void *hInstance, char **argv, void *reserved);
// Initialises the run time without windows (serial, TCP, timers, files), for
// programs that have no panels. 1 on success.
int InitCoreRunTime(char **argv);
// Lets a thread other than the main one wait for its own serial ports and TCP
// conversations: call it on that thread, after InitCoreRunTime and before it
// opens any. 1 on success.
int InitThreadEvents(void);
// 1 on the thread the run time was initialised on (the window's), 0 elsewhere.
int OnUserInterfaceThread(void);
// The arguments Qt left after taking its own options, without the program name.
std::vector<std::string> ProgramArguments(void);

// Runs pending user-interface and link events, then returns at once.
int ProcessSystemEvents(void);
// Runs pending events; when there are none, blocks until one arrives or until
// Timer() reaches deadline. Never spins. Returns 1 when events ran, 0 otherwise.
int WaitForSystemEvents(double deadline);
// A wait that knows it will idle for `seconds` (bytes still on a slow line) says
// so: periodic work due within that time (the screen's display tick) runs now,
// while the line works, instead of when the bytes are in.
void OfferIdleTime(double seconds);
void SetIdleTimeTaker(void (*taker)(double seconds));

// Runs fn(data) from the event loop once, after at least delaySeconds.
void PostDeferredCall(void (*fn)(void *), void *data, double delaySeconds);

double Timer(void);          // seconds since start-up, never decreasing
void Delay(double seconds);  // sleeps; runs no callbacks

int GetProjectDir(char *directory, size_t size);  // the program's own directory
// 1 when the program's own files (settings, COM port map) belong in the user's
// configuration folder rather than beside the program in programDirectory: the
// folder an installation for every user puts it in (the install prefix it was
// built for, the Debian package's), or one the user cannot write (FolderWritable).
int OwnFilesInUserFolder(const char *programDirectory);
// The user's configuration folder for this tool; create 1 makes it when missing.
int GetUserConfigDir(char *directory, size_t size, int create);
// 1 when new files may be made in the folder, judged by its permission bits (so
// also for root) and a read-only file system.
int FolderWritable(const char *directory);
int MakePathname(const char *directory, const char *fileName, char *path, size_t size);
int GetFileInfo(const char *path, long *size);  // 1 exists, 0 absent, negative on error
// Each flag 0 or 1, -1 leaves it unchanged. Succeeds without change where the
// file system has no such attribute.
int SetFileAttrs(const char *path, int readOnly, int system, int hidden, int archive);

// Bounded formatting: writes at most size - 1 characters and a terminating zero.
int Fmt(char *target, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Bounded copy into a fixed text buffer; always zero-terminated.
void CopyText(char *target, size_t size, const char *source);
