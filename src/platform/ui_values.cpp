// Control values: rings give their item's value, numbers and bars their
// number, on/off kinds 0 or 1, text kinds their text. Setting a value from
// code never runs a callback.
#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <climits>
#include <cmath>

#include "ui_model.h"
#include "ui_widgets.h"
#include "userint.h"
#include "utility.h"

namespace {

bool IsOnOff(CtrlKind k) {
  return k == CtrlKind::Toggle || k == CtrlKind::Radio || k == CtrlKind::Check ||
         k == CtrlKind::Switch;
}

int RingIndexOfValue(const UiControl &c, double value) {
  for (size_t i = 0; i < c.items.size(); ++i) {
    if (std::fabs(c.items[i].value - value) < 1e-9) return static_cast<int>(i);
  }
  return -1;
}

void SelectRingIndex(UiControl &c, int index) {
  auto *ring = static_cast<QComboBox *>(c.widget.data());
  ring->setCurrentIndex(index);
  ring->setProperty("kldLastIndex", index);
}

// Shows a value that none of the ring's items has, as an extra last entry;
// setting a listed value again removes it.
int SetRingValue(UiControl &c, double value) {
  auto *ring = static_cast<QComboBox *>(c.widget.data());
  int listed = static_cast<int>(c.items.size());
  int index = RingIndexOfValue(c, value);
  if (index < 0 && !c.otherValues) return UIE_BAD_VALUE;
  if (index >= 0) {
    SelectRingIndex(c, index);
    if (c.hasOther) ring->removeItem(listed);
    c.hasOther = false;
    return 0;
  }
  QString label = QString::number(value, 'g', 15);
  if (c.hasOther) {
    ring->setItemText(listed, label);
  } else {
    ring->addItem(label);
  }
  c.hasOther = true;
  c.otherValue = value;
  SelectRingIndex(c, listed);
  return 0;
}

bool IsText(CtrlKind k) {
  return k == CtrlKind::String || k == CtrlKind::Combo || k == CtrlKind::TextBox ||
         k == CtrlKind::TextMsg;
}

int GetNumber(const UiControl &c, double *out) {
  QWidget *w = c.widget;
  if (IsOnOff(c.kind)) {
    *out = static_cast<QAbstractButton *>(w)->isChecked() ? 1 : 0;
    return 0;
  }
  switch (c.kind) {
    case CtrlKind::Command:
      *out = 0;
      return 0;
    case CtrlKind::Ring: {
      int index = static_cast<QComboBox *>(w)->currentIndex();
      int listed = static_cast<int>(c.items.size());
      if (index == listed && c.hasOther) {
        *out = c.otherValue;
        return 0;
      }
      if (index < 0 || index >= listed) return UIE_BAD_VALUE;
      *out = c.items[index].value;
      return 0;
    }
    case CtrlKind::Numeric:
      *out = static_cast<QDoubleSpinBox *>(w)->value();
      return 0;
    case CtrlKind::Bar:
      *out = static_cast<ValueBar *>(w)->value();
      return 0;
    case CtrlKind::Slider:
      *out = static_cast<SliderControl *>(w)->value();
      return 0;
    case CtrlKind::Led:
      *out = static_cast<LedWidget *>(w)->isOn() ? 1 : 0;
      return 0;
    default:
      return UIE_BAD_VALUE;
  }
}

QString GetText(const UiControl &c) {
  QWidget *w = c.widget;
  switch (c.kind) {
    case CtrlKind::String:
      return static_cast<QLineEdit *>(w)->text();
    case CtrlKind::Combo:
      return static_cast<QComboBox *>(w)->currentText();
    case CtrlKind::TextBox:
      return static_cast<QPlainTextEdit *>(w)->toPlainText();
    case CtrlKind::TextMsg:
      return static_cast<QLabel *>(w)->text();
    case CtrlKind::Ring:
      return static_cast<QComboBox *>(w)->currentText();
    default: {
      double v = 0;
      if (GetNumber(c, &v) < 0) return QString();
      return QString::number(v, 'f', c.decimals);
    }
  }
}

int SetText(UiControl &c, const QString &text) {
  QWidget *w = c.widget;
  switch (c.kind) {
    case CtrlKind::String: {
      auto *e = static_cast<QLineEdit *>(w);
      if (e->text() != text) e->setText(text);
      e->setCursorPosition(0);
      c.modified = false;
      return 0;
    }
    case CtrlKind::Combo:
      static_cast<QComboBox *>(w)->setEditText(text);
      c.modified = false;
      return 0;
    case CtrlKind::TextBox:
      static_cast<QPlainTextEdit *>(w)->setPlainText(text);
      return 0;
    case CtrlKind::TextMsg: {
      auto *l = static_cast<QLabel *>(w);
      l->setText(text);
      l->adjustSize();
      return 0;
    }
    case CtrlKind::Ring: {
      int index = static_cast<QComboBox *>(w)->findText(text);
      if (index < 0) return UIE_BAD_VALUE;
      SelectRingIndex(c, index);
      return 0;
    }
    default:
      return UIE_BAD_VALUE;
  }
}

int SetNumber(UiControl &c, double value) {
  if (!std::isfinite(value)) return UIE_BAD_VALUE;
  QWidget *w = c.widget;
  if (IsOnOff(c.kind)) {
    static_cast<QAbstractButton *>(w)->setChecked(value != 0);
    return 0;
  }
  switch (c.kind) {
    case CtrlKind::Ring:
      return SetRingValue(c, value);
    case CtrlKind::Numeric: {
      auto *n = static_cast<QDoubleSpinBox *>(w);
      if (n->value() == value) return 0;
      QSignalBlocker block(n);
      n->setValue(value);  // coerced into the control's range
      return 0;
    }
    case CtrlKind::Bar:
      static_cast<ValueBar *>(w)->setValue(value);
      return 0;
    case CtrlKind::Slider:
      static_cast<SliderControl *>(w)->setValue(
          static_cast<int>(std::lround(std::clamp(value, -1e9, 1e9))));
      return 0;
    case CtrlKind::Led:
      static_cast<LedWidget *>(w)->setOn(value != 0);
      return 0;
    case CtrlKind::Command:
      return 0;
    default:
      if (IsText(c.kind)) return SetText(c, QString::number(value, 'g', 15));
      return UIE_BAD_VALUE;
  }
}

int Lookup(int panel, int control, UiControl **c) {
  if (!UiReady()) return UIE_NOT_INITIALIZED;
  return CheckControl(panel, control, c);
}

}  // namespace

int GetCtrlVal(int panel, int control, double *value) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  if (value == nullptr) return UIE_BAD_VALUE;
  if (IsText(c->kind)) {
    bool ok = false;
    double v = GetText(*c).trimmed().toDouble(&ok);
    if (!ok) return UIE_BAD_VALUE;
    *value = v;
    return 0;
  }
  return GetNumber(*c, value);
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
  CopyText(buffer, bufferSize, GetText(*c).toUtf8().constData());
  return 0;
}

int SetCtrlVal(int panel, int control, double value) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  CodeChange quiet;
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
  CodeChange quiet;
  QString t = QString::fromUtf8(text ? text : "");
  if (IsText(c->kind) || c->kind == CtrlKind::Ring) return SetText(*c, t);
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
  if (c->kind != CtrlKind::Ring && c->kind != CtrlKind::Combo) return UIE_BAD_CONTROL;
  *count = static_cast<QComboBox *>(c->widget.data())->count();
  return 0;
}

int GetValueFromIndex(int panel, int control, int index, char *buffer, size_t bufferSize) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  if (buffer == nullptr || bufferSize == 0) return UIE_BAD_VALUE;
  if (c->kind != CtrlKind::Ring && c->kind != CtrlKind::Combo) return UIE_BAD_CONTROL;
  auto *list = static_cast<QComboBox *>(c->widget.data());
  if (index < 0 || index >= list->count()) return UIE_BAD_VALUE;
  // A ring's entries stand for their values; the combo box's list for its texts.
  QString text = list->itemText(index);
  if (c->kind == CtrlKind::Ring) {
    double value =
        index < static_cast<int>(c->items.size()) ? c->items[index].value : c->otherValue;
    text = QString::number(value, 'g', 15);
  }
  CopyText(buffer, bufferSize, text.toUtf8().constData());
  return 0;
}
