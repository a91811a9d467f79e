// Where the program keeps its own files (settings, COM port map), and whether a
// folder takes new files.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>
#include <string>

#include "testing.h"
#include "utility.h"

namespace {

std::string installedDirOverride;

// The same folder however it is spelt; a folder that does not exist is compared
// as written, made absolute.
QString Canonical(const QString &directory) {
  const QFileInfo info(directory);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Where an installation puts the program for every user: the install prefix it
// was built for, and the Debian package's (which may differ from it).
bool InstalledForEveryone(const char *directory) {
  const QString folder = Canonical(QFile::decodeName(directory));
  QStringList installed = {QStringLiteral(KLD_INSTALLED_PROGRAM_DIR),
                           QStringLiteral(KLD_PACKAGE_PROGRAM_DIR)};
  if (!installedDirOverride.empty()) installed << QFile::decodeName(installedDirOverride.c_str());
  for (const QString &candidate : installed)
    if (Canonical(candidate) == folder) return true;
  return false;
}

}  // namespace

void Testing_SetInstalledProgramDir(const char *directory) {
  installedDirOverride = directory ? directory : "";
}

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

// A copy in a folder of its own (unpacked, carried from machine to machine, the
// build tree) keeps its files beside it; only an installation for every user,
// even where root could write there, or a folder the user cannot write, sends
// them to the user's folder.
int OwnFilesInUserFolder(const char *programDirectory) {
  if (programDirectory == nullptr || programDirectory[0] == '\0') return 1;
  return InstalledForEveryone(programDirectory) || !FolderWritable(programDirectory) ? 1 : 0;
}
