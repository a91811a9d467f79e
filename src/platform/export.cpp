// Whole-file writes and control images.
#include "export.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>

#include "ui_internal.h"
#include "userint.h"
#include "utility.h"

namespace {

int Failed(char *error, size_t errorSize, const QString &reason) {
  if (error != nullptr && errorSize > 0) CopyText(error, errorSize, reason.toUtf8().constData());
  return 0;
}

}  // namespace

int WriteFileAtomically(const char *path, const void *data, size_t size, char *error,
                        size_t errorSize) {
  if (path == nullptr || path[0] == '\0') return Failed(error, errorSize, "no file name");
  const QString name = QString::fromLocal8Bit(path);
  QFileInfo info(name);
  if (info.exists() && !info.isFile()) return Failed(error, errorSize, "not a regular file");
  QSaveFile file(name);
  if (!file.open(QIODevice::WriteOnly)) return Failed(error, errorSize, file.errorString());
  if (size > 0 && file.write(static_cast<const char *>(data), static_cast<qint64>(size)) !=
                      static_cast<qint64>(size)) {
    QString reason = file.errorString();
    file.cancelWriting();
    return Failed(error, errorSize, reason);
  }
  if (!file.commit()) return Failed(error, errorSize, file.errorString());
  return 1;
}

int SaveCtrlImage(int panel, int control, const char *path, char *error, size_t errorSize) {
  if (FindPanelWidget(panel) == nullptr) return UIE_BAD_HANDLE;
  QWidget *w = FindControlWidget(panel, control);
  if (w == nullptr) return UIE_BAD_CONTROL;
  // grab() renders at the pixel ratio of the widget's screen.
  const QPixmap image = w->grab();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (image.isNull() || !image.save(&buffer, "PNG"))
    return Failed(error, errorSize, "the image could not be made");
  return WriteFileAtomically(path, png.constData(), static_cast<size_t>(png.size()), error,
                             errorSize);
}
