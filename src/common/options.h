// What kld7q's commands and its monitor read alike: option names and their values,
// targets files and sensor names, the memory a set is read from, the version.
// Nothing here opens a file.
#pragma once

#include <string>
#include <vector>

#include "link_target.h"

// Values as the window's source/target selection names them.
enum Memory { MEMORY_RAM = 1, MEMORY_EEPROM = 2 };

// The name of an option argument: "--name=value" -> "--name"; any other argument
// is all name.
std::string OptionName(const std::string &arg);
// The value of the option at args[*i]: from "--name=value", or, when takesValue,
// the next argument (*i moves on to it). False with *error when a value is missing
// or given to an option that takes none.
bool TakeOptionValue(const std::vector<std::string> &args, size_t *i, bool takesValue,
                     std::string *value, std::string *error);

// The largest targets file read (tens of thousands of sensors), and the
// characters a sensor's name may have: it becomes part of file names and topics.
enum : size_t { TARGETS_FILE_LIMIT = 1u << 20 };
enum { kSensorNameLimit = 64 };

// A targets file, shared by every command and the monitor: one sensor a line,
// "HOST[:PORT]", "COMn" or a device path, optionally named by "NAME = " before
// it (the name then stands for the sensor in reports, {} and topics). Blank
// lines are skipped; '#' at a line's start, or after a blank in the address
// part, begins a comment (a name may hold '#', as the monitor's names always
// could: the first '=' of a line ends its name); a UTF-8 byte-order mark at the
// start is passed over. A control byte (a NUL
// included) anywhere, or a name that CheckSensorName refuses, is an error with
// its line. Serial targets take baudIndex.
bool ParseTargetsText(const std::string &text, int baudIndex, std::vector<LinkTarget> *targets,
                      std::string *error);
// A targets file of sensors reached through the broker: the same lines, each
// giving a sensor's name as its monitor publishes it: "NAME = ADDRESS" names
// NAME (a monitor's own targets file serves), any other line is the name itself.
// The same comments, blank lines, byte-order mark and refusals as
// ParseTargetsText; each target gets only its name.
bool ParseSensorNamesText(const std::string &text, std::vector<LinkTarget> *targets,
                          std::string *error);
// A sensor's name: UTF-8 text without control bytes, at most kSensorNameLimit
// characters. False with a one-line reason.
bool CheckSensorName(const std::string &name, std::string *error);

// One line with the project's version, the same for the commands and the monitor.
std::string VersionText(void);
