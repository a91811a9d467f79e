// The window's command line: another settings file, the link to use, a parameter
// file to show after identification. Parsed from the arguments Qt leaves.
#pragma once

#include <string>
#include <vector>

#include "link_target.h"

struct WindowOptions {
  std::string settingsFile;  // read at start-up and written back, instead of the usual one
  bool linkGiven = false;    // the link below replaces the settings file's for this run
  LinkTarget link;
  std::string parametersFile;  // loaded into the panels after identification, not sent
};

enum class WindowParse { kRun, kHelp, kVersion, kUsageError };

WindowParse ParseWindowOptions(const std::vector<std::string> &args, WindowOptions *options,
                               std::string *error);
std::string WindowUsageText(const char *program);
