// Whole-or-nothing output files on QSaveFile.
#include "outfile.h"

#include <QFileInfo>
#include <QSaveFile>

struct OutputFileObject {
  QSaveFile file;
  bool failed = false;
};

OutputFile OutputFile_Open(const char *path) {
  if (path == nullptr || *path == '\0') return nullptr;
  QFileInfo info(QString::fromLocal8Bit(path));
  QString target = info.filePath();
  if (info.isSymLink()) target = info.symLinkTarget();  // write what the link names
  QFileInfo resolved(target);
  if (resolved.exists() && !resolved.isFile()) return nullptr;  // a device, a folder
  auto *out = new OutputFileObject;
  out->file.setFileName(target);
  if (!out->file.open(QIODevice::WriteOnly)) {
    delete out;
    return nullptr;
  }
  return out;
}

int OutputFile_Write(OutputFile file, const char *data, size_t size) {
  if (file == nullptr || file->failed) return -1;
  if (file->file.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
    file->failed = true;
    return -1;
  }
  return 0;
}

int OutputFile_Commit(OutputFile file) {
  if (file == nullptr) return -1;
  int result = -1;
  if (!file->failed && file->file.commit())
    result = 0;
  else
    file->file.cancelWriting();
  delete file;
  return result;
}

void OutputFile_Discard(OutputFile file) {
  if (file == nullptr) return;
  file->file.cancelWriting();
  delete file;  // an uncommitted QSaveFile removes its temporary file
}
