#include "sim_process.h"

#include <unistd.h>

#include <cstdlib>

#include "rs232.h"

std::string MapComPortToPty(int port, const std::string &ptyPath) {
  // One map file per test program, rewritten for each mapping and removed at exit.
  static const std::string path = [] {
    std::string p = "/tmp/kld7q-portmap-" + std::to_string(getpid()) + ".txt";
    std::atexit([] {
      std::string q = "/tmp/kld7q-portmap-" + std::to_string(getpid()) + ".txt";
      unlink(q.c_str());
    });
    return p;
  }();
  WriteComPortMap(path, port, ptyPath);
  SetComPortMapFile(path.c_str());
  return path;
}
