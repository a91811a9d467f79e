// Whether the program runs installed, where it then keeps its settings, and
// whether a folder takes new files.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>

#include "utility.h"

int GetUserConfigDir(char *directory, size_t size, int create) {
  if (directory == nullptr || size == 0) return -1;
  directory[0] = '\0';
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (base.isEmpty()) return -1;
  QString folder = base + "/kld7q";
  if (create && !QDir().mkpath(folder)) return -1;
  QByteArray path = folder.toLocal8Bit();
  if (static_cast<size_t>(path.size()) >= size) return -1;
  memcpy(directory, path.constData(), static_cast<size_t>(path.size()) + 1);
  return 0;
}

// By the permission bits, not access(): root may write anywhere, yet a folder
// installed read-only is no place for a user's settings.
int FolderWritable(const char *directory) {
  struct stat info;
  if (directory == nullptr || stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
  struct statvfs volume;
  if (statvfs(directory, &volume) == 0 && (volume.f_flag & ST_RDONLY)) return 0;
  if (info.st_uid == geteuid()) return (info.st_mode & S_IWUSR) ? 1 : 0;
  if (info.st_gid == getegid()) return (info.st_mode & S_IWGRP) ? 1 : 0;
  return (info.st_mode & S_IWOTH) ? 1 : 0;
}

// The build tree is known when the program is built; anywhere else (a package's
// folder, a copy) the program counts as installed.
int ProgramInstalled(void) {
  const QString program = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
  const QString tree = QFileInfo(QStringLiteral(KLD_BUILD_TREE)).canonicalFilePath();
  if (program.isEmpty() || tree.isEmpty()) return 1;
  return program == tree || program.startsWith(tree + QLatin1Char('/')) ? 0 : 1;
}
