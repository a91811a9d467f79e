// The panel resource loader: whatever the resource file holds, each of the six
// panels loads or is refused with an error code, and a loaded panel is whole
// (it can be shown, read and discarded).
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <cstdio>
#include <string>

#include "targets.h"
#include "userint.h"
#include "utility.h"

namespace {

const char kName[] = "panel_resource";

bool EnsureRunTime() {
  static bool ready = [] {
    static char program[] = "fuzz_panel_resource";
    static char *argv[] = {program, nullptr};
    return InitCVIRTE(nullptr, argv, nullptr) == 1;
  }();
  return ready;
}

// One scratch file per process, so replays and fuzzers never share it.
const std::string &ScratchFile() {
  static const std::string path =
      QDir::tempPath().toStdString() + "/kld7q-fuzz-" + std::to_string(getpid()) + ".uir";
  return path;
}

}  // namespace

int FuzzPanelResource(const uint8_t *data, size_t size) {
  FUZZ_CHECK(kName, EnsureRunTime());
  const std::string &path = ScratchFile();
  FILE *file = fopen(path.c_str(), "wb");
  FUZZ_CHECK(kName, file != nullptr);
  FUZZ_CHECK(kName, fwrite(data, 1, size, file) == size);
  fclose(file);
  for (int id = 1; id <= 6; ++id) {
    int panel = LoadPanel(0, path.c_str(), id);
    if (panel < 0) continue;
    int width = 0;
    FUZZ_CHECK(kName, GetPanelAttribute(panel, ATTR_WIDTH, &width) == 0);
    FUZZ_CHECK(kName, DisplayPanel(panel) == 0);
    FUZZ_CHECK(kName, DiscardPanel(panel) == 0);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  remove(path.c_str());
  return 0;
}
