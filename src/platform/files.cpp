// Paths and file information: the program's folder, joined names, existence and size.
#include <sys/stat.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <string>

#include "testing.h"
#include "utility.h"

namespace {
std::string projectDirOverride;
bool projectDirOverridden = false;

// Copies the whole text or nothing: a cut path would name another file.
int CopyWhole(char *target, size_t size, const std::string &text) {
  if (target == nullptr || size == 0) return -1;
  if (text.size() >= size) {
    target[0] = '\0';
    return -1;
  }
  memcpy(target, text.c_str(), text.size() + 1);
  return 0;
}
}  // namespace

void Testing_SetProjectDir(const char *directory) {
  projectDirOverridden = directory != nullptr;
  projectDirOverride = directory ? directory : "";
}

int GetProjectDir(char *directory, size_t size) {
  std::string dir = projectDirOverridden
                        ? projectDirOverride
                        : QCoreApplication::applicationDirPath().toLocal8Bit().toStdString();
  return CopyWhole(directory, size, dir);
}

int MakePathname(const char *directory, const char *fileName, char *path, size_t size) {
  if (directory == nullptr || fileName == nullptr) {
    CopyWhole(path, size, "");
    return -1;
  }
  std::string joined = directory;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += fileName;
  return CopyWhole(path, size, joined);
}

int GetFileInfo(const char *path, long *size) {
  if (size) *size = 0;
  if (path == nullptr || path[0] == '\0') return 0;
  struct stat info;
  if (stat(path, &info) != 0) return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
  if (!S_ISREG(info.st_mode)) return 0;
  if (size) *size = static_cast<long>(info.st_size);
  return 1;
}

int SetFileAttrs(const char *path, int /*readOnly*/, int /*system*/, int /*hidden*/,
                 int /*archive*/) {
  // No such attributes here; a leading dot would rename the file, so nothing changes.
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) return -1;
  return 0;
}
