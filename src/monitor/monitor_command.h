// `kld7q monitor`: its command line, read apart from any I/O but the files it
// names (targets, password), and the command itself.
#pragma once

#include <string>
#include <vector>

#include "monitor.h"

// True when the command word of args (without the program name) is "monitor".
bool IsMonitorCommand(const std::vector<std::string> &args);

enum class MonitorParse { kRun, kHelp, kVersion, kUsageError };
// args without the program name. Reads --targets and --mqtt-password-file, takes
// the password from KLD7Q_MQTT_PASSWORD otherwise. On kUsageError, *error holds a
// one-line reason (never the password).
MonitorParse ParseMonitorCommandLine(const std::vector<std::string> &args, MonitorOptions *options,
                                     std::string *error);

// A targets file as every kld7q command reads it (ParseTargetsText), each
// sensor's name (or address) made topic-safe.
bool ParseMonitorTargets(const std::string &text, int baudIndex,
                         std::vector<MonitorTarget> *targets, std::string *error);

std::string MonitorUsageText(void);

// The whole command: exit status 0 (stopped), 1 (failed) or 2 (usage), as
// RunMonitor says. Help and version go through WriteOut: the caller checks
// standard output before it exits.
int RunMonitorCommand(const std::vector<std::string> &args, char **argv);
