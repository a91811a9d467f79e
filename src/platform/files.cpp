// Files: the program's folder, joined names, file information and the sweeping
// of leftovers. Reading is file_read.cpp's, writing the one writer's (outfile.cpp).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstring>
#include <string>

#include "file_io.h"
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

QString PathText(const char *path) { return QFile::decodeName(path); }

// QSaveFile's temporary files are the target's name, a dot and six letters or
// digits; earlier versions of the tool wrote ".<name>.<pid>.<n>.tmp".
bool IsLeftoverOf(const QString &candidate, const QString &target) {
  static const QRegularExpression saveFileSuffix("^\\.[A-Za-z0-9]{6}$");
  static const QRegularExpression oldSuffix("^\\.[0-9]+\\.[0-9]+\\.tmp$");
  if (candidate.startsWith(target))
    return saveFileSuffix.match(candidate.mid(target.size())).hasMatch();
  const QString oldPrefix = "." + target;
  return candidate.startsWith(oldPrefix) &&
         oldSuffix.match(candidate.mid(oldPrefix.size())).hasMatch();
}
}  // namespace

void Testing_SetProjectDir(const char *directory) {
  projectDirOverridden = directory != nullptr;
  projectDirOverride = directory ? directory : "";
}

int GetProjectDir(char *directory, size_t size) {
  std::string dir = projectDirOverridden
                        ? projectDirOverride
                        : QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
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
  QFileInfo info(PathText(path));
  if (!info.isFile()) return 0;
  if (size) *size = static_cast<long>(info.size());
  return 1;
}

int SetFileAttrs(const char *path, int /*readOnly*/, int /*system*/, int /*hidden*/,
                 int /*archive*/) {
  // No such attributes here; a leading dot would rename the file, so nothing changes.
  if (path == nullptr || !QFileInfo::exists(PathText(path))) return -1;
  return 0;
}

int RemoveLeftoverTempFiles(const char *path) {
  if (path == nullptr || path[0] == '\0') return 0;
  QFileInfo info(PathText(path));
  QDir folder = info.absoluteDir();
  const QString name = info.fileName();
  int removed = 0;
  const auto entries =
      folder.entryList({name + ".*", "." + name + ".*"}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString &entry : entries)
    if (IsLeftoverOf(entry, name) && folder.remove(entry)) ++removed;
  return removed;
}
