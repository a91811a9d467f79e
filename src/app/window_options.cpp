// Options of the window; the link texts follow the same rules as kld7q's.
#include "window_options.h"

#include <filesystem>
#include <fstream>

namespace {

// The file may be missing (it is written at the close), but its folder must be
// there: a run that cannot save would lose the operator's settings unseen.
bool SettingsFileUsable(const std::string &file, std::string *error) {
  // A bare name such as "my.ini" has no parent path, so the current folder is the one checked.
  const std::filesystem::path path(file);
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // Passing an error code keeps is_directory from throwing. A folder that cannot be examined then
  // counts as not there, which refuses the file.
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored)) {
    *error = "settings file " + file + ": folder " + folder.string() + " does not exist";
    return false;
  }
  if (std::filesystem::is_directory(path, ignored)) {
    *error = "settings file " + file + " is a folder";
    return false;
  }
  return true;
}

}  // namespace

// Works on a local copy and fills *options only on kRun, so after help, version or an error the
// caller's options are unchanged.
WindowParse ParseWindowOptions(const std::vector<std::string> &args, WindowOptions *options,
                               std::string *error) {
  WindowOptions parsed;
  // The serial target is kept as text until the loop ends, because --baud may come after --serial
  // and the rate belongs to the same link.
  std::string serialText;
  int baudIndex = DEFAULT_BAUD_INDEX;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // Arguments are taken from left to right, so --help before a wrong option shows the help,
    // while a wrong option before it is reported first.
    if (arg == "--help" || arg == "-h") return WindowParse::kHelp;
    if (arg == "--version") return WindowParse::kVersion;
    std::string name = arg, value;
    bool inlineValue = false;
    size_t equals = arg.find('=');
    // Only the first '=' splits: "--settings=a=b.ini" gives the name --settings and the value
    // "a=b.ini".
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    const bool known = name == "--settings" || name == "--tcp" || name == "--serial" ||
                       name == "--baud" || name == "--parameters";
    if (!known) {
      *error = (arg.empty() || arg[0] != '-' ? "unexpected argument '" : "unknown option '") +
               name + "'";
      return WindowParse::kUsageError;
    }
    // The next argument is taken as the value as it stands, even if it starts with '-', and ++i
    // keeps the loop from reading it again as an option.
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        *error = "option " + name + " needs a value";
        return WindowParse::kUsageError;
      }
      value = args[++i];
    }
    bool ok = true;
    if (name == "--settings") {
      parsed.settingsFile = value;
      ok = !value.empty();
      if (!ok) *error = "--settings needs a file name";
    } else if (name == "--tcp") {
      // --tcp leaves its mark in linkGiven and --serial in serialText, so both are tested to
      // refuse a second link in either order.
      if (parsed.linkGiven || !serialText.empty()) {
        *error = "give one link: --tcp or --serial, once";
        return WindowParse::kUsageError;
      }
      ok = ParseTcpTarget(value, &parsed.link, error);
      parsed.linkGiven = true;
    } else if (name == "--serial") {
      if (parsed.linkGiven || !serialText.empty()) {
        *error = "give one link: --tcp or --serial, once";
        return WindowParse::kUsageError;
      }
      serialText = value;
    } else if (name == "--baud") {
      // When repeated, the last rate counts. Without --serial the rate is still checked but goes
      // unused.
      ok = ParseBaudRate(value, &baudIndex, error);
    } else if (name == "--parameters") {
      parsed.parametersFile = value;
      ok = !value.empty();
      if (!ok) *error = "--parameters needs a file name";
    }
    if (!ok) return WindowParse::kUsageError;
  }
  if (!serialText.empty()) {
    parsed.link.baudIndex = baudIndex;
    if (!ParseSerialTarget(serialText, &parsed.link, error)) return WindowParse::kUsageError;
    parsed.linkGiven = true;
  }
  // The disk is looked at only once the whole command line has parsed.
  if (!parsed.settingsFile.empty() && !SettingsFileUsable(parsed.settingsFile, error))
    return WindowParse::kUsageError;
  // Only tests that the file opens; its contents are not examined here.
  if (!parsed.parametersFile.empty() && !std::ifstream(parsed.parametersFile)) {
    *error = "cannot read parameter file " + parsed.parametersFile;
    return WindowParse::kUsageError;
  }
  *options = parsed;
  return WindowParse::kRun;
}

// This text is kept by hand: an option added to the parser, or a changed default, must be changed
// here too.
std::string WindowUsageText(const char *program) {
  return std::string("Usage: ") + program + R"( [OPTIONS] [Qt options]

The KLD-7Q configuration window. Without options it connects as its settings
file says.

  --settings FILE          use FILE as the settings file (read at start, written
                           back at close and on Accept); its folder must exist
  --tcp HOST[:PORT]        connect over TCP (port 10001 when omitted)
  --serial COMn|DEVICE     connect over a serial port: a COM number as
                           comports.map names it, or a device path
  --baud RATE              serial rate: 9600, 19200 (default), 38400, 57600, 115200
  --parameters FILE        after identification, show FILE's parameter set on
                           the panels (not sent to the sensor)
  -h, --help               this text
  --version                program version

Qt's own options (such as -platform or -style) are understood as well.
The link given here is used for this run only: the settings file keeps its
stored connection unless one is accepted on the connection panel.
For scripts and many sensors at once, see kld7q --help.
)";
}
