// The one writer of the programs' files, on QSaveFile, with every step checked.
#include "outfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

#include "file_io.h"

// Bytes gather here and go to the temporary file when the buffer is full or
// flushed, so that streamed rows do not wait for the disk.
constexpr size_t kBufferBytes = 256 * 1024;

// QSaveFile keeps the temporary file and the rename; the bytes are written to its
// descriptor here, since QFileDevice reports a short write (a disk that fills half
// way through) as "Unknown error", and its commit renames after a failed flush.
struct OutputFileObject {
  QSaveFile file;
  std::string pending;
  bool failed = false;
  std::string reason;  // of the first failure

  int Fail(const std::string &why) {
    if (!failed) reason = why.empty() ? "write error" : why;
    failed = true;
    return -1;
  }
  int WriteOut(const char *data, size_t size);
  int WritePending() {
    int result = WriteOut(pending.data(), pending.size());
    pending.clear();
    return result;
  }
};

int OutputFileObject::WriteOut(const char *data, size_t size) {
  if (failed) return -1;
#ifdef Q_OS_UNIX
  const int fd = file.handle();
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(std::strerror(written < 0 ? errno : EIO));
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
  if (file == nullptr || file->failed) return -1;
  if (file->pending.size() + size > kBufferBytes && file->WritePending() != 0) return -1;
  if (size >= kBufferBytes) return file->WriteOut(data, size);
  file->pending.append(data, size);
  return 0;
}

int OutputFile_Flush(OutputFile file) {
  if (file == nullptr || file->failed) return -1;
  return file->WritePending();
}

int OutputFile_Commit(OutputFile file, std::string *reason) {
  if (file == nullptr) {
    Tell(reason, "no file");
    return -1;
  }
  std::unique_ptr<OutputFileObject> out(file);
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
