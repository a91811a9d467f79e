// Control images, written through the one writer.
#include "export.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "file_io.h"
#include "ui_internal.h"
#include "userint.h"
#include "utility.h"

namespace {

// Renders a control to PNG bytes in memory and only then passes them to ReplaceWholeFile, so a
// failed grab or encoding never touches the file at path. Both kinds of failure leave through
// Failed, which fills error when there is room and supplies the 0 to return.
int Failed(char *error, size_t errorSize, const QString &reason) {
  if (error != nullptr && errorSize > 0) CopyText(error, errorSize, reason.toUtf8().constData());
  return 0;
}

}  // namespace

int SaveCtrlImage(int panel, int control, const char *path, char *error, size_t errorSize) {
  // The two lookup failures return their code without writing to error.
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
  std::string reason;
  if (!ReplaceWholeFile(path, std::string(png.constData(), static_cast<size_t>(png.size())),
                        &reason))
    return Failed(error, errorSize, QString::fromStdString(reason));
  return 1;
}
