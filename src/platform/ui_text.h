// Texts in the program are bytes (settings, history, host names). Shown, they
// are UTF-8 where the bytes are valid UTF-8 and Latin-1, one character a byte,
// where not; read back unchanged, they give the very bytes they came from.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

QString TextFromBytes(const char *bytes);
// The bytes shownFrom (a QByteArray) while they still show as text; otherwise,
// for text the operator typed, its UTF-8.
QByteArray BytesFromText(const QString &text, const QVariant &shownFrom = QVariant());

// Where a text control keeps the bytes it was last set to.
inline constexpr char kShownBytesProperty[] = "kldShownBytes";
