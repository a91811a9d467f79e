// Parameter files of growing length through kld7q's check before a send: the
// time must grow with the length, not with its square (every item once).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "figures.h"

namespace {

// n lines of items, most of them named many times and some misspelt, as a
// hand-edited or generated file may be.
std::string ParameterText(long lines) {
  std::string text = "[PARA]\n";
  for (long i = 0; i < lines; ++i)
    text += (i % 7 == 0 ? "Powr" : "Power") + std::to_string(i % 3) + " = " +
            std::to_string(i % 1000) + "\n";
  return text;
}

// kld7q send FILE against a loopback port nothing listens on: the file is read
// and checked in full, then the connection is refused at once.
double SecondsToCheck(const std::string &path) {
  ChildOptions options;
  options.argv = {KLD7Q_CLI_PATH, "--tcp", "127.0.0.1:1", "send", path};
  options.quiet = true;
  Child child;
  const auto start = std::chrono::steady_clock::now();
  if (!child.Start(options) || !child.WaitExit(600000)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

InputFigures MeasureParameterFiles(void) {
  InputFigures figures;
  char pattern[] = "/tmp/kld7q-input-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    figures.error = "no scratch folder";
    return figures;
  }
  const std::string dir = pattern;
  for (long lines : {8000L, 16000L, 64000L}) {
    const std::string path = dir + "/p" + std::to_string(lines) + ".ini";
    const std::string text = ParameterText(lines);
    std::ofstream(path, std::ios::binary) << text;
    const double seconds = SecondsToCheck(path);
    std::remove(path.c_str());
    if (seconds < 0) {
      figures.error = "kld7q did not end on " + std::to_string(lines) + " lines";
      break;
    }
    figures.sizes.push_back({lines, static_cast<long>(text.size()), seconds});
  }
  rmdir(dir.c_str());
  figures.ok = figures.error.empty();
  return figures;
}
