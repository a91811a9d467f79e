/*
 * Converts between stored bytes and displayed text; the way back repeats the forward conversion to
 * find out whether the text was edited.
 */
#include "ui_text.h"

#include <QStringDecoder>

QString TextFromBytes(const char *bytes) {
  const QByteArray raw(bytes ? bytes : "");
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(raw);
  return utf8.hasError() ? QString::fromLatin1(raw) : text;
}

QByteArray BytesFromText(const QString &text, const QVariant &shownFrom) {
  if (shownFrom.typeId() == QMetaType::QByteArray) {
    const QByteArray bytes = shownFrom.toByteArray();
    // A lone byte E9 shows as Latin-1 é; unedited, it returns as E9, not as the UTF-8 pair C3 A9.
    if (TextFromBytes(bytes.constData()) == text) return bytes;
  }
  return text.toUtf8();
}
