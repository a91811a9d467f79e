// Control values: rings give their item's value, numbers and bars their
// number, on/off kinds 0 or 1, text kinds their text. The value lives in the
// control's adapter and is read from there; setting it from code never runs a
// callback and brings the widget up to date.
#include <QAnyStringView>
#include <QComboBox>
#include <algorithm>
#include <climits>
#include <cmath>

#include "ui_registry.h"
#include "ui_text.h"
#include "userint.h"
#include "utility.h"

namespace {

int Lookup(int panel, int control, UiControl **c) {
  if (!UiReady()) return UIE_NOT_INITIALIZED;
  return CheckControl(panel, control, c);
}

// A text control gives back the bytes it was set to, or those of the history
// entry the operator picked, while its text is unchanged.
QByteArray TextBytes(const UiControl &c) {
  const QString text = c.adapter->text();
  QWidget *w = c.adapter->widget();
  if (auto *combo = qobject_cast<QComboBox *>(w)) {
    int index = combo->currentIndex();
    if (index >= 0 && combo->itemText(index) == text)
      return BytesFromText(text, combo->itemData(index));
  }
  return BytesFromText(text, w ? w->property(kShownBytesProperty) : QVariant());
}

int SetText(UiControl &c, const QString &text) {
  int status = c.adapter->setText(text);
  if (status < 0) return status;
  c.modified = false;
  DisplayValue(c);
  return 0;
}

int SetNumber(UiControl &c, double value) {
  if (!std::isfinite(value)) return UIE_BAD_VALUE;
  if (c.adapter->holdsText()) return SetText(c, QString::number(value, 'g', 15));
  int status = c.adapter->setNumber(value);
  if (status == 0) DisplayValue(c);
  return status;
}

}  // namespace

void DisplayValue(UiControl &c) { c.adapter->requestDisplay(); }

int GetCtrlVal(int panel, int control, double *value) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  if (value == nullptr) return UIE_BAD_VALUE;
  if (c->adapter->holdsText()) {
    bool ok = false;
    double v = c->adapter->text().trimmed().toDouble(&ok);
    if (!ok) return UIE_BAD_VALUE;
    *value = v;
    return 0;
  }
  return c->adapter->number(value);
}

int GetCtrlVal(int panel, int control, int *value) {
  double v = 0;
  int status = GetCtrlVal(panel, control, &v);
  if (status < 0) return status;
  if (value == nullptr) return UIE_BAD_VALUE;
  *value = static_cast<int>(std::lround(std::clamp(v, double(INT_MIN), double(INT_MAX))));
  return 0;
}

int GetCtrlVal(int panel, int control, unsigned short *value) {
  double v = 0;
  int status = GetCtrlVal(panel, control, &v);
  if (status < 0) return status;
  if (value == nullptr) return UIE_BAD_VALUE;
  *value = static_cast<unsigned short>(std::lround(std::clamp(v, 0.0, 65535.0)));
  return 0;
}

int GetCtrlVal(int panel, int control, char *buffer, size_t bufferSize) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  if (buffer == nullptr || bufferSize == 0) return UIE_BAD_VALUE;
  CopyText(buffer, bufferSize, TextBytes(*c).constData());
  return 0;
}

int SetCtrlVal(int panel, int control, double value) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  return SetNumber(*c, value);
}

int SetCtrlVal(int panel, int control, int value) {
  return SetCtrlVal(panel, control, static_cast<double>(value));
}

int SetCtrlVal(int panel, int control, unsigned value) {
  return SetCtrlVal(panel, control, static_cast<double>(value));
}

int SetCtrlVal(int panel, int control, const char *text) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  const char *bytes = text ? text : "";
  QWidget *w = c->adapter->widget();
  const bool remembered = w != nullptr && w->property(kShownBytesProperty).isValid();
  // The same text again (a status line per frame) changes nothing and costs no copy.
  if (c->adapter->holdsText() && !remembered &&
      QAnyStringView::equal(QUtf8StringView(bytes), c->adapter->text())) {
    c->modified = false;
    return 0;
  }
  QString t = TextFromBytes(bytes);
  // Only bytes that are no UTF-8 need remembering: UTF-8 comes back by itself.
  if (c->adapter->holdsText() && w != nullptr) {
    const QByteArray given(bytes);
    if (t.toUtf8() != given)
      w->setProperty(kShownBytesProperty, given);
    else if (remembered)
      w->setProperty(kShownBytesProperty, QVariant());
  }
  if (c->adapter->takesText()) return SetText(*c, t);
  bool ok = false;
  double v = t.trimmed().toDouble(&ok);
  return ok ? SetNumber(*c, v) : UIE_BAD_VALUE;
}

// ---- lists ----

int GetNumListItems(int panel, int control, int *count) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  if (count == nullptr) return UIE_BAD_VALUE;
  return c->adapter->listCount(count);
}

int GetValueFromIndex(int panel, int control, int index, char *buffer, size_t bufferSize) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  if (buffer == nullptr || bufferSize == 0) return UIE_BAD_VALUE;
  QString text;
  status = c->adapter->listEntry(index, &text);
  if (status < 0) return status;
  QVariant shownFrom;
  if (auto *list = qobject_cast<QComboBox *>(c->adapter->widget()))
    shownFrom = list->itemData(index);
  CopyText(buffer, bufferSize, BytesFromText(text, shownFrom).constData());
  return 0;
}
