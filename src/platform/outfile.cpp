// The one writer of the programs' files, on QSaveFile, with every step checked.
#include "outfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#endif

#include "file_io.h"

// Bytes gather here and go to the temporary file when the buffer is full or
// flushed, so that streamed rows do not wait for the disk.
constexpr size_t kBufferBytes = 256 * 1024;

// QSaveFile keeps the temporary file and the rename; the bytes are written to its
// descriptor here, since QFileDevice reports a short write (a disk that fills half
// way through) as "Unknown error", and its commit renames after a failed flush.
// A descriptor, device or FIFO has no temporary file: its bytes go to `direct`
// as they are written.
struct OutputFileObject {
  QSaveFile file;
  int direct = -1;
  std::string pending;
  bool failed = false;
  int error = 0;       // errno of the first failure, where there was one
  std::string reason;  // of the first failure

  ~OutputFileObject() {
#ifdef Q_OS_UNIX
    if (direct >= 0) close(direct);
#endif
  }
  int Code() const { return error > 0 ? -error : -1; }
  int Fail(const std::string &why, int errorNumber = 0) {
    if (!failed) {
      reason = why.empty() ? "write error" : why;
      error = errorNumber;
    }
    failed = true;
    return Code();
  }
  int WriteOut(const char *data, size_t size);
  int WritePending() {
    int result = WriteOut(pending.data(), pending.size());
    pending.clear();
    return result;
  }
};

int OutputFileObject::WriteOut(const char *data, size_t size) {
  if (failed) return Code();
#ifdef Q_OS_UNIX
  const int fd = direct >= 0 ? direct : file.handle();
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int errorNumber = written < 0 ? errno : EIO;
      return Fail(std::strerror(errorNumber), errorNumber);
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
#else
  if (size > 0 &&
      !(file.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size) && file.flush()))
    return Fail(file.errorString().toStdString());
#endif
  return 0;
}

namespace {

// A write past a file-size limit must fail like a full disk, not end the program.
void IgnoreFileSizeSignal() {
#ifdef SIGXFSZ
  static const bool ignored = [] {
    signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
#endif
}

// The file a write replaces: a symbolic link is followed, and only a writable
// regular file (or none yet, in a folder that exists) may be replaced.
bool ReplaceableTarget(const QString &path, QString *target, std::string *reason) {
  QFileInfo info(path);
  if (info.isSymLink()) {
    *target = info.canonicalFilePath();  // empty for a dangling link
    if (target->isEmpty()) {
      *reason = std::strerror(ENOENT);
      return false;
    }
    info = QFileInfo(*target);
  } else {
    *target = path;
    if (!info.exists()) {
      if (QFileInfo(info.absolutePath()).isDir()) return true;
      *reason = std::strerror(ENOENT);
      return false;
    }
  }
  if (!info.isFile()) {
    *reason = "not a regular file";
    return false;
  }
  if (!info.isWritable()) {
    *reason = std::strerror(EACCES);
    return false;
  }
  return true;
}

// The written bytes are on disk before the rename makes them the file.
bool SyncToDisk(OutputFileObject *out) {
#ifdef Q_OS_UNIX
  // EINVAL: a file system that cannot sync; nothing more can be done there.
  if (fsync(out->file.handle()) != 0 && errno != EINVAL) {
    out->Fail(std::strerror(errno));
    return false;
  }
#else
  (void)out;
#endif
  return true;
}

// The rename of a replacement is itself on disk only once its folder is. A folder
// that cannot be opened for reading cannot be synced; the rename stands.
bool SyncFolderOf(const QString &file, std::string *reason) {
#ifdef Q_OS_UNIX
  int fd = open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  bool synced = fsync(fd) == 0 || errno == EINVAL;
  if (!synced) *reason = std::strerror(errno);
  close(fd);
  return synced;
#else
  (void)file;
  (void)reason;
  return true;
#endif
}

#ifdef Q_OS_UNIX
// "/proc/PID/fd" or "/proc/PID/task/TID/fd": a folder of a process's open
// descriptors, where /dev/fd and /dev/stdout lead.
bool DescriptorFolder(const char *folder, long *pid) {
  auto number = [](const char *&at, long *value) {
    char *end = nullptr;
    if (*at < '0' || *at > '9') return false;
    *value = std::strtol(at, &end, 10);
    at = end;
    return true;
  };
  const char *at = folder;
  if (std::strncmp(at, "/proc/", 6) != 0) return false;
  at += 6;
  if (!number(at, pid)) return false;
  if (std::strncmp(at, "/task/", 6) == 0) {
    at += 6;
    long thread = 0;
    if (!number(at, &thread)) return false;
  }
  return std::strcmp(at, "/fd") == 0;
}

// The open descriptor that path names, followed link by link (/dev/stdout ->
// /proc/self/fd/1), and the process it belongs to.
bool NamedDescriptor(std::string path, long *pid, int *fd) {
  for (int hop = 0; hop < 40; ++hop) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (!name.empty() && name.size() < 10 &&
        name.find_first_not_of("0123456789") == std::string::npos &&
        realpath(folder.c_str(), resolved) != nullptr && DescriptorFolder(resolved, pid)) {
      *fd = std::atoi(name.c_str());
      return true;
    }
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return false;
    char link[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof link) return false;
    const std::string target(link, static_cast<size_t>(length));
    path = target[0] == '/' ? target : folder + "/" + target;
  }
  return false;
}

enum class Target { kReplaced, kAsItIs, kFailed };

Target OpenPath(const char *path, int extraFlags, int *fd, std::string *reason) {
  // No retry on EINTR: Ctrl-C while a FIFO waits for its reader ends the wait.
  *fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | extraFlags);
  if (*fd >= 0) return Target::kAsItIs;
  *reason = std::strerror(errno);
  return Target::kFailed;
}

// A descriptor, device or FIFO, opened for writing as it is (no truncation, no
// temporary file); kReplaced for everything else.
Target OpenAsItIs(const char *path, int *fd, std::string *reason) {
  long pid = 0;
  int number = -1;
  struct stat status;
  if (NamedDescriptor(path, &pid, &number)) {
    if (pid != static_cast<long>(getpid())) {
      // Another process's: a regular file behind it is added to, never overwritten.
      const bool regular = stat(path, &status) == 0 && S_ISREG(status.st_mode);
      return OpenPath(path, regular ? O_APPEND : 0, fd, reason);
    }
    // Our own goes on where it stands: the same offset and append mode, as a
    // shell's `>>` set them up.
    const int flags = fcntl(number, F_GETFL);
    *fd = flags < 0 || (flags & O_ACCMODE) == O_RDONLY ? -1 : fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (*fd >= 0) return Target::kAsItIs;
    *reason = std::strerror(flags < 0 || (flags & O_ACCMODE) == O_RDONLY ? EBADF : errno);
    return Target::kFailed;
  }
  if (stat(path, &status) != 0 ||
      !(S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode)))
    return Target::kReplaced;
  return OpenPath(path, 0, fd, reason);
}
#endif

void Tell(std::string *reason, const std::string &why) {
  if (reason != nullptr) *reason = why;
}

}  // namespace

OutputFile OutputFile_Open(const char *path, std::string *reason) {
  if (path == nullptr || *path == '\0') {
    Tell(reason, "no file name");
    return nullptr;
  }
  IgnoreFileSizeSignal();
  QString target;
  std::string why;
#ifdef Q_OS_UNIX
  int fd = -1;
  switch (OpenAsItIs(path, &fd, &why)) {
    case Target::kAsItIs: {
      auto out = std::make_unique<OutputFileObject>();
      out->direct = fd;
      return out.release();
    }
    case Target::kFailed:
      Tell(reason, why);
      return nullptr;
    case Target::kReplaced:
      break;
  }
#endif
  if (!ReplaceableTarget(QFile::decodeName(path), &target, &why)) {
    Tell(reason, why);
    return nullptr;
  }
  // On Linux the temporary file has no name until the commit, so a killed write
  // leaves nothing behind; elsewhere the next start sweeps it away.
  auto out = std::make_unique<OutputFileObject>();
  out->file.setFileName(target);
  if (!out->file.open(QIODevice::WriteOnly)) {
    Tell(reason, out->file.errorString().toStdString());
    return nullptr;
  }
  return out.release();
}

int OutputFile_Write(OutputFile file, const char *data, size_t size) {
  if (file == nullptr) return -1;
  if (file->failed) return file->Code();
  if (file->direct >= 0) return file->WriteOut(data, size);  // a reader waits for it
  if (file->pending.size() + size > kBufferBytes && file->WritePending() != 0) return -1;
  if (size >= kBufferBytes) return file->WriteOut(data, size);
  file->pending.append(data, size);
  return 0;
}

int OutputFile_Flush(OutputFile file) {
  if (file == nullptr) return -1;
  if (file->failed) return file->Code();
  return file->WritePending();
}

int OutputFile_Commit(OutputFile file, std::string *reason) {
  if (file == nullptr) {
    Tell(reason, "no file");
    return -1;
  }
  std::unique_ptr<OutputFileObject> out(file);
#ifdef Q_OS_UNIX
  if (out->direct >= 0) {
    int result = out->WritePending();
    // Linux closes the descriptor also when close() says EINTR.
    if (close(out->direct) != 0 && errno != EINTR && result == 0)
      result = out->Fail(std::strerror(errno), errno);
    out->direct = -1;
    if (result != 0) Tell(reason, out->reason);
    return result;
  }
#endif
  // QSaveFile::commit() renames even when its flush at close failed, putting an
  // empty or cut file in place of the old one: so the bytes are written and synced
  // here first, and the commit runs only once both succeeded.
  if (out->WritePending() == 0 && SyncToDisk(out.get())) {
    if (!out->file.commit()) {
      Tell(reason, out->file.errorString().toStdString());
      return -1;  // the commit has removed its temporary file
    }
    std::string why;
    if (!SyncFolderOf(out->file.fileName(), &why)) {
      Tell(reason, why);
      return -1;
    }
    return 0;
  }
  Tell(reason, out->reason);
  out->file.cancelWriting();
  return -1;  // the uncommitted QSaveFile removes its temporary file as it goes
}

void OutputFile_Discard(OutputFile file) {
  if (file == nullptr) return;
  file->file.cancelWriting();
  delete file;
}

bool ReplaceWholeFile(const char *path, const std::string &bytes, std::string *reason) {
  OutputFile file = OutputFile_Open(path, reason);
  if (file == nullptr) return false;
  OutputFile_Write(file, bytes.data(), bytes.size());  // a failure shows at the commit
  return OutputFile_Commit(file, reason) == 0;
}
