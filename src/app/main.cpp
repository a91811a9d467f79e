// Systems without a WinMain enter here and hand over to it. Help and version
// are answered before the run time starts, so they need no display.
#include <cstdio>
#include <cstring>

#include "T-VEN-KLD-7Q-VurudA200.h"

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(WindowUsageText(kProgramName).c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", kSoftName, kSoftVersion);
      return 0;
    }
  }
  SetProgramArgv(argv);
  return WinMain(nullptr, nullptr, nullptr, 1);
}
