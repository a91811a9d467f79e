// Whole-file reads with a bound, and what names one file however it is spelt
// (POSIX: open, fstat, read; on Windows CreateFile, GetFileType and
// GetFileInformationByHandle would stand in).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "file_io.h"

namespace {

void SetReason(std::string *reason, const std::string &text) {
  if (reason != nullptr) *reason = text;
}

// Why a file of this kind is not read; "" for a regular file.
const char *KindProblem(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "Is a folder, not a file";
  if (S_ISFIFO(mode)) return "Is a named pipe (FIFO), not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "Is a device, not a file";
  if (S_ISSOCK(mode)) return "Is a socket, not a file";
  return "Is no regular file";
}

std::string SizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Opens a regular file for reading, or gives the reason. The kind is checked
// before the open, so no FIFO, terminal or other device is ever opened on
// purpose, and again on the open file, in case the name changed in between;
// O_NONBLOCK keeps even that open from waiting for a FIFO's writer.
int OpenRegularFile(const char *path, std::string *reason) {
  if (path == nullptr || path[0] == '\0') {
    SetReason(reason, "No file name");
    return -1;
  }
  struct stat info {};
  if (stat(path, &info) != 0) {
    SetReason(reason, std::strerror(errno));
    return -1;
  }
  if (*KindProblem(info.st_mode) != '\0') {
    SetReason(reason, KindProblem(info.st_mode));
    return -1;
  }
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetReason(reason, std::strerror(errno));
    return -1;
  }
  const bool known = fstat(fd, &info) == 0;
  if (!known || *KindProblem(info.st_mode) != '\0') {
    SetReason(reason, known ? KindProblem(info.st_mode) : std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool ReadWholeFile(const char *path, std::string *bytes, size_t limit, std::string *reason) {
  bytes->clear();
  const int fd = OpenRegularFile(path, reason);
  if (fd < 0) return false;
  // The size the file says it has is not trusted (it may grow meanwhile, or be
  // a file of /proc that says 0): reading stops one byte past the limit.
  std::string read;
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const size_t room = limit + 1 - read.size();
    const ssize_t got = ::read(fd, chunk, room < sizeof chunk ? room : sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetReason(reason, std::strerror(errno));
      ok = false;
      break;
    }
    if (got == 0) break;
    read.append(chunk, static_cast<size_t>(got));
    if (read.size() > limit) {
      SetReason(reason, "Larger than " + SizeText(limit));
      ok = false;
      break;
    }
  }
  close(fd);
  if (ok) bytes->swap(read);
  return ok;
}

bool CheckReadableFile(const char *path, std::string *reason) {
  const int fd = OpenRegularFile(path, reason);
  if (fd < 0) return false;
  close(fd);
  return true;
}

namespace {

std::string IdentityOf(const struct stat &info) {
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
    return "device " + std::to_string(major(info.st_rdev)) + ":" +
           std::to_string(minor(info.st_rdev));
  return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

}  // namespace

std::string FileIdentity(const char *path) {
  if (path == nullptr) return {};
  struct stat info {};
  if (stat(path, &info) == 0) return IdentityOf(info);
  std::error_code error;
  std::filesystem::path normal = std::filesystem::weakly_canonical(path, error);
  if (error) normal = std::filesystem::absolute(path, error).lexically_normal();
  return "path " + normal.string();
}

bool IsStandardOutputFile(const char *path) {
  struct stat out {};
  if (path == nullptr || path[0] == '\0' || fstat(STDOUT_FILENO, &out) != 0) return false;
  return FileIdentity(path) == IdentityOf(out);
}
