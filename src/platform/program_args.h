// The arguments Qt keeps for the application's lifetime (internal to the platform).
#pragma once

struct ProgramArgs {
  int *argc;
  char **argv;
};
// The program's name from argv when there is one, else fallbackName; with
// allArguments the other arguments too (for Qt to take its options from). Kept
// as long as the program runs.
ProgramArgs KeepProgramArgs(char **argv, const char *fallbackName, bool allArguments = false);
