// The control kinds, one adapter each: widget, value, display, operator input
// and the kind's own attributes (see ui_kinds.h).
#include "ui_kinds.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui_graph.h"
#include "ui_registry.h"
#include "ui_resource.h"
#include "ui_widgets.h"

// ---- defaults -------------------------------------------------------------------

int ControlAdapter::number(double *) const { return UIE_BAD_VALUE; }
// Refusing is the default, so a kind overrides only what it supports. A number set on a
// StringAdapter ends here with UIE_BAD_VALUE, because that class overrides setText alone.
int ControlAdapter::setNumber(double) { return UIE_BAD_VALUE; }
int ControlAdapter::setText(const QString &) { return UIE_BAD_VALUE; }
// A kind without a list refuses with UIE_BAD_CONTROL. UIE_BAD_VALUE is kept for a bad index on a
// kind that has one, as in RingAdapter and ComboAdapter.
int ControlAdapter::listCount(int *) const { return UIE_BAD_CONTROL; }
int ControlAdapter::listEntry(int, QString *) const { return UIE_BAD_CONTROL; }

// Buttons, sliders and lamps take their text from here, so a lamp that is on reads "1". Where
// number() fails, as for a picture, the result is a null string.
QString ControlAdapter::text() const {
  double v = 0;
  if (number(&v) < 0) return QString();
  return QString::number(v, 'f', 0);
}

namespace {

// Colours are kept as 0xRRGGBB without alpha; the OR makes them opaque, so 0x00FF00 becomes
// 0xFF00FF00. Callers test for a negative colour first, since -1 would come out as white.
QColor Rgb(int rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb) | 0xFF000000u); }

// ---- buttons ----------------------------------------------------------------------

// Push button (commit on release), latching button, radio button, check box
// and slide switch. All but the push button hold 0 or 1.
class ButtonAdapter : public ControlAdapter {
 public:
  explicit ButtonAdapter(CtrlKind kind) : kind_(kind) {}

  QWidget *build(QWidget *panel, const ControlDesc &desc) override {
    QAbstractButton *b = nullptr;
    switch (kind_) {
      case CtrlKind::Radio: {
        auto *radio = new QRadioButton(desc.label, panel);
        // The program decides which of a group is on; the operator may switch
        // any of them off.
        radio->setAutoExclusive(false);
        b = radio;
        break;
      }
      case CtrlKind::Check:
        b = new QCheckBox(desc.label, panel);
        break;
      case CtrlKind::Switch:
        // This kind gets no label text, which is why drawsOwnLabel() is false for it alone among
        // the buttons.
        b = new SwitchButton(panel);
        break;
      default: {
        auto *push = new QPushButton(desc.label, panel);
        // An auto-default button inside a dialog can be pressed by Enter while another field has
        // the focus.
        push->setAutoDefault(false);
        push->setFocusPolicy(Qt::StrongFocus);
        // This has to come before setChecked() below, which does nothing on a button that is not
        // checkable.
        push->setCheckable(kind_ == CtrlKind::Toggle);
        b = push;
        break;
      }
    }
    // A push button starts at 0 even when its description carries a value.
    on_ = latching() && desc.value != 0;
    b->setChecked(on_);
    widget_ = b;
    return b;
  }

  bool drawsOwnLabel() const override { return kind_ != CtrlKind::Switch; }

  // Reads the stored state and not the widget, so a value that was set but not yet displayed is
  // already returned.
  int number(double *value) const override {
    *value = on_ ? 1 : 0;
    return 0;
  }
  // A push button accepts the call and returns 0, but its value stays 0. For the others any
  // non-zero number means on.
  int setNumber(double value) override {
    if (latching()) on_ = value != 0;
    return 0;
  }
  // setChecked() does not emit clicked, so showing a value from code does not come back through
  // connectInput() as operator input.
  void display() override {
    if (latching()) button()->setChecked(on_);
  }

  QString ownLabel() const override { return button()->text(); }
  bool setOwnLabel(const QString &text) override {
    button()->setText(text);
    return true;
  }

  // The lambda holds a pointer to this adapter, so the adapter must not go away while both the
  // button and the context still exist.
  void connectInput(int panel, int id, QObject *context) override {
    QAbstractButton *b = button();
    bool commitOnly = kind_ == CtrlKind::Command || kind_ == CtrlKind::Toggle;
    QObject::connect(b, &QAbstractButton::clicked, context, [this, panel, id, commitOnly, b] {
      // The state is stored before the event goes out, so a callback that reads the value gets the
      // new one.
      if (latching()) on_ = b->isChecked();
      if (commitOnly) {
        DispatchControlEvent(panel, id, EVENT_COMMIT, 0, 0);
      } else {
        DispatchValueCommit(panel, id);
      }
    });
  }

 private:
  bool latching() const { return kind_ != CtrlKind::Command; }
  // The cast is unchecked; it holds because build() stores only QAbstractButton objects in
  // widget_.
  QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget_.data()); }

  CtrlKind kind_;
  bool on_ = false;
};

// ---- ring ---------------------------------------------------------------------------

// Drop-down list of (label, value) items. A ring may show a value outside its
// items (from the sensor, say) as an extra last entry, so that reading it back
// gives that value unchanged; setting a listed value again removes the entry.
class RingAdapter : public ControlAdapter {
 public:
  QWidget *build(QWidget *panel, const ControlDesc &desc) override {
    items_ = desc.items;
    otherValues_ = desc.otherValues;
    auto *r = new QComboBox(panel);
    r->setFocusPolicy(Qt::StrongFocus);
    // A ring with items starts on its first one, an empty ring on none (-1).
    index_ = items_.empty() ? -1 : 0;
    // The loop goes on after a match, so among equal values the last is shown. A start value that
    // no item has leaves the first item shown.
    for (size_t i = 0; i < items_.size(); ++i) {
      r->addItem(items_[i].label, items_[i].value);
      if (desc.hasValue && items_[i].value == desc.value) index_ = static_cast<int>(i);
    }
    if (index_ >= 0) r->setCurrentIndex(index_);
    widget_ = r;
    return r;
  }

  // The extra entry is tested first because its index equals listed(), which the range check below
  // rejects. With three items, index 3 gives otherValue_ if hasOther_ is set and UIE_BAD_VALUE if
  // not.
  int number(double *value) const override {
    if (index_ == listed() && hasOther_) {
      *value = otherValue_;
      return 0;
    }
    if (index_ < 0 || index_ >= listed()) return UIE_BAD_VALUE;
    *value = items_[index_].value;
    return 0;
  }

  int setNumber(double value) override {
    for (size_t i = 0; i < items_.size(); ++i) {
      // The tolerance lets a computed value find its item: 0.1 + 0.2 still matches an item of 0.3.
      // The first match wins.
      if (std::fabs(items_[i].value - value) < 1e-9) {
        index_ = static_cast<int>(i);
        hasOther_ = false;
        return 0;
      }
    }
    // Nothing has been changed up to here, so a refused value leaves the shown entry as it was.
    if (!otherValues_) return UIE_BAD_VALUE;
    hasOther_ = true;
    otherValue_ = value;
    // The extra entry sits one past the items: with values 10 and 20, setting 15 gives index 2.
    // The box itself gets the entry only in display().
    index_ = listed();
    return 0;
  }

  bool takesText() const override { return true; }
  QString text() const override { return entryLabel(index_); }
  // The extra entry can be chosen by its text too. hasOther_ is not touched, so picking a listed
  // label this way keeps the extra entry in the list; only setNumber() with a listed value, or
  // clearList(), drops it.
  int setText(const QString &text) override {
    int count = listed() + (hasOther_ ? 1 : 0);
    for (int i = 0; i < count; ++i) {
      if (entryLabel(i) == text) {
        index_ = i;
        return 0;
      }
    }
    return UIE_BAD_VALUE;
  }

  void display() override {
    QComboBox *r = ring();
    int entries = listed() + (hasOther_ ? 1 : 0);
    // The entry is added blank once and relabelled on the next line at each display, so a stream
    // of unlisted values reuses one entry and does not lengthen the list.
    if (hasOther_ && r->count() == listed()) r->addItem(QString());
    if (hasOther_) r->setItemText(listed(), entryLabel(listed()));
    while (r->count() > entries) r->removeItem(r->count() - 1);
    // Set last, because adding and removing entries can move the box's current index. This does
    // not emit activated, so no event follows.
    r->setCurrentIndex(index_);
  }

  int listCount(int *count) const override {
    *count = listed() + (hasOther_ ? 1 : 0);
    return 0;
  }
  // A ring's entries stand for their values.
  int listEntry(int index, QString *text) const override {
    if (index < 0 || index >= listed() + (hasOther_ ? 1 : 0)) return UIE_BAD_VALUE;
    *text = QString::number(index < listed() ? items_[index].value : otherValue_, 'g', 15);
    return 0;
  }

  // Unlike setNumber(), this changes the box at once. With no entry shown, number() gives
  // UIE_BAD_VALUE until an item is inserted or an unlisted value is accepted.
  int clearList() override {
    items_.clear();
    hasOther_ = false;
    index_ = -1;
    ring()->clear();
    return 0;
  }
  int insertListItem(int index, const QString &label, double value) override {
    if (hasOther_) return UIE_BAD_VALUE;  // the shown value is none of the items
    // An index out of range, such as -1, means append at the end.
    if (index < 0 || index > listed()) index = listed();
    items_.insert(items_.begin() + index, RingItem{label, value});
    // The box and items_ must change together: the index that activated delivers is used directly
    // as an index into items_.
    ring()->insertItem(index, label, value);
    // An item put at or before the shown one pushes it down: with index 1 shown, inserting at 0
    // makes it 2 and the same item stays shown. In an empty ring -1 becomes 0, so the first item
    // inserted is shown.
    if (index_ < 0 || index <= index_) ++index_;
    ring()->setCurrentIndex(index_);
    return 0;
  }

  void connectInput(int panel, int id, QObject *context) override {
    // activated comes only from the operator and also when the same entry is picked again. Such a
    // pick sends EVENT_COMMIT without EVENT_VAL_CHANGED. The index is stored before either event,
    // so callbacks read the new value.
    QObject::connect(ring(), &QComboBox::activated, context, [this, panel, id](int index) {
      bool changed = index_ != index;
      index_ = index;
      if (changed) DispatchControlEvent(panel, id, EVENT_VAL_CHANGED, 0, 0);
      DispatchControlEvent(panel, id, EVENT_COMMIT, 0, 0);
    });
  }

 private:
  int listed() const { return static_cast<int>(items_.size()); }
  // Fifteen significant digits show 0.1 as "0.1" without binary rounding residue. An index with no
  // entry, such as -1 in an empty ring, gives a null string.
  QString entryLabel(int index) const {
    if (index >= 0 && index < listed()) return items_[index].label;
    if (index == listed() && hasOther_) return QString::number(otherValue_, 'g', 15);
    return QString();
  }
  QComboBox *ring() const { return static_cast<QComboBox *>(widget_.data()); }

  std::vector<RingItem> items_;
  bool otherValues_ = false;
  int index_ = -1;  // the entry shown; listed() for the extra entry
  bool hasOther_ = false;
  double otherValue_ = 0;
};

// ---- numbers ------------------------------------------------------------------------

// Number field (or indicator): values are rounded to its decimals and kept in
// its range, as the field itself would show them.
class NumericAdapter : public ControlAdapter {
 public:
  QWidget *build(QWidget *panel, const ControlDesc &desc) override {
    auto *n = new QDoubleSpinBox(panel);
    // Decimals, range and value must be set in this order. The spin box rounds to its current
    // decimals, two by default, so 1.234 set first would become 1.23; and its default range ends
    // at 99.99, so 500 set before the range would be cut.
    n->setDecimals(desc.decimals);
    if (desc.hasRange) {
      n->setRange(desc.minimum, desc.maximum);
    } else {
      n->setRange(-1e9, 1e9);
    }
    n->setValue(desc.value);
    // The operator's number counts once it is complete (Enter, arrows, leaving).
    n->setKeyboardTracking(false);
    n->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    n->setAccelerated(true);
    // An indicator shows values only: no arrows, no typing and no place in the tab order.
    if (desc.indicator) {
      n->setReadOnly(true);
      n->setButtonSymbols(QAbstractSpinBox::NoButtons);
      n->setFocusPolicy(Qt::NoFocus);
    }
    // Read back from the field and not taken from the description, so the stored value is already
    // rounded and limited as the field did it.
    decimals_ = n->decimals();
    minimum_ = n->minimum();
    maximum_ = n->maximum();
    value_ = n->value();
    widget_ = n;
    return n;
  }

  int number(double *value) const override {
    *value = value_;
    return 0;
  }
  // Rounds first, then limits. With two decimals 1.234 becomes 123.4, then 123, then 1.23; with
  // none, 2.5 becomes 2 and 3.5 becomes 4. A value out of range is no error: it is moved to the
  // nearest limit and the call returns 0.
  int setNumber(double value) override {
    double scale = std::pow(10.0, decimals_);
    // Halves go to even, as the field's own text conversion does.
    value_ = std::clamp(std::nearbyint(value * scale) / scale, minimum_, maximum_);
    return 0;
  }
  QString text() const override { return QString::number(value_, 'f', decimals_); }
  void display() override {
    QDoubleSpinBox *n = spinBox();
    // Leaves the field's text and cursor alone when there is nothing new to show.
    if (n->value() == value_) return;
    // setValue() emits valueChanged for changes from code as well; unblocked, a value set by the
    // program would be dispatched as a commit by the operator.
    QSignalBlocker block(n);
    n->setValue(value_);
  }

  void connectInput(int panel, int id, QObject *context) override {
    QObject::connect(spinBox(), &QDoubleSpinBox::valueChanged, context,
                     [this, panel, id](double value) {
                       // Stored without rounding again, since the field has already applied its
                       // decimals and range.
                       value_ = value;
                       DispatchValueCommit(panel, id);
                     });
  }

 private:
  QDoubleSpinBox *spinBox() const { return static_cast<QDoubleSpinBox *>(widget_.data()); }

  int decimals_ = 0;
  double minimum_ = 0, maximum_ = 0, value_ = 0;
};

// Numeric indicator drawn as a bar.
class BarAdapter : public ControlAdapter {
 public:
  QWidget *build(QWidget *panel, const ControlDesc &desc) override {
    auto *b = new ValueBar(panel);
    // Without a range in the description the bar runs from 0 to 100.
    b->setRange(desc.hasRange ? desc.minimum : 0, desc.hasRange ? desc.maximum : 100);
    b->setDecimals(desc.decimals);
    b->setValue(desc.value);
    // A negative colour means none was given, and the bar keeps its own.
    if (desc.barColor >= 0) b->setBarColor(Rgb(desc.barColor));
    decimals_ = desc.decimals;
    value_ = desc.value;
    widget_ = b;
    return b;
  }

  int number(double *value) const override {
    *value = value_;
    return 0;
  }
  // Kept exactly as given, neither rounded nor limited, unlike in NumericAdapter: 120 on a bar
  // that ends at 100 reads back as 120. The decimals affect only the text, where 3.14159 with two
  // decimals reads "3.14".
  int setNumber(double value) override {
    value_ = value;
    return 0;
  }
  QString text() const override { return QString::number(value_, 'f', decimals_); }
  void display() override { static_cast<ValueBar *>(widget_.data())->setValue(value_); }

 private:
  int decimals_ = 0;
  double value_ = 0;
};

// Horizontal slider with a digital readout; whole numbers within its range.
class SliderAdapter : public ControlAdapter {
 public:
  QWidget *build(QWidget *panel, const ControlDesc &desc) override {
    auto *s = new SliderControl(panel);
    // The casts cut toward zero, so a minimum of 0.9 becomes 0.
    s->setRange(static_cast<int>(desc.hasRange ? desc.minimum : 0),
                static_cast<int>(desc.hasRange ? desc.maximum : 100));
    s->setValue(static_cast<int>(desc.value));
    // Taken from the control after the range is set, so the stored value is what the control
    // really holds.
    value_ = s->value();
    widget_ = s;
    return s;
  }

  // The inner QSlider takes the keyboard, not the control built around it.
  QWidget *focusWidget() const override { return slider()->slider(); }

  int number(double *value) const override {
    *value = value_;
    return 0;
  }
  int setNumber(double value) override {
    QSlider *s = slider()->slider();
    // The inner clamp comes before the conversion so that a huge value cannot overflow the
    // integer: 1e12 becomes 1e9 and then, on a range of 0 to 100, 100. Halves round away from
    // zero, so 2.5 gives 3.
    value_ = std::clamp(static_cast<int>(std::lround(std::clamp(value, -1e9, 1e9))), s->minimum(),
                        s->maximum());
    return 0;
  }
  void display() override { slider()->setValue(value_); }

  void connectInput(int panel, int id, QObject *context) override {
    QObject::connect(slider()->slider(), &QSlider::valueChanged, context,
                     [this, panel, id](int value) {
                       // Stored ahead of the dispatch, so a callback already reads the new
                       // position.
                       value_ = value;
                       DispatchValueCommit(panel, id);
                     });
  }

 private:
  SliderControl *slider() const { return static_cast<SliderControl *>(widget_.data()); }

  int value_ = 0;
};

// Round on/off lamp; its caption sits on the right.
class LedAdapter : public ControlAdapter {
 public:
  QWidget *build(QWidget *panel, const ControlDesc &desc) override {
    auto *l = new LedWidget(panel);
    on_ = desc.value != 0;
    l->setOn(on_);
    if (desc.onColor >= 0) l->setOnColor(Rgb(desc.onColor));
    widget_ = l;
    return l;
  }

  QString defaultCaptionPos() const override { return QStringLiteral("right"); }

  int number(double *value) const override {
    *value = on_ ? 1 : 0;
    return 0;
  }
  // The number is reduced to on or off: setting 0.5 lights the lamp and reads back as 1.
  int setNumber(double value) override {
    on_ = value != 0;
    return 0;
  }
  void display() override { static_cast<LedWidget *>(widget_.data())->setOn(on_); }

 private:
  bool on_ = false;
};

// ---- text -------------------------------------------------------------------------

// One-line text (or indicator). The operator's edits are its value at once;
// they commit on Enter or on leaving the field.
class StringAdapter : public ControlAdapter {
 public:
  QWidget *build(QWidget *panel, const ControlDesc &desc) override {
    auto *e = new QLineEdit(desc.text, panel);
    // Without a positive limit QLineEdit's own default limit stays in force.
    if (desc.maxLength > 0) e->setMaxLength(desc.maxLength);
    if (desc.indicator) {
      e->setReadOnly(true);
      e->setFocusPolicy(Qt::NoFocus);
    }
    // Read back because the limit may have cut the text: "abcdef" with a limit of 4 is held as
    // "abcd".
    text_ = e->text();
    widget_ = e;
    return e;
  }

  bool holdsText() const override { return true; }
  QString text() const override { return text_; }
  int setText(const QString &text) override {
    // Cut here as the field would cut it, so text() agrees with the field even before display()
    // has run.
    text_ = text.left(edit()->maxLength());
    return 0;
  }
  void display() override {
    QLineEdit *e = edit();
    if (e->text() != text_) e->setText(text_);
    // Puts the start of a text that is too long for the field in view, not its end.
    e->setCursorPosition(0);
  }

  void connectInput(int panel, int id, QObject *context) override {
    QLineEdit *e = edit();
    QObject::connect(e, &QLineEdit::textChanged, context, [this](const QString &text) {
      // textChanged also fires when the program sets the text; only the operator's changes may
      // overwrite text_.
      if (!ChangingFromCode()) text_ = text;
    });
    // textEdited is not emitted by setText(), so only the operator's typing marks the control as
    // modified. The control is looked up anew at each edit, and a control no longer found is
    // passed over.
    QObject::connect(e, &QLineEdit::textEdited, context, [panel, id] {
      if (UiControl *ctl = FindControl(panel, id)) ctl->modified = true;
    });
    // Nothing needs fetching here: text_ has followed each keystroke through textChanged.
    QObject::connect(e, &QLineEdit::returnPressed, context,
                     [panel, id] { DispatchTextCommit(panel, id); });
  }
  bool commitsOnLeaving() const override { return true; }

 private:
  QLineEdit *edit() const { return static_cast<QLineEdit *>(widget_.data()); }

  QString text_;
};

// The toolbox's combo box: an editable text with a drop-down history list that
// only the program fills. The list never changes the text by itself.
class ComboAdapter : public ControlAdapter {
 public:
  // Replaces the line edit of a string control, taking over its look and text.
  ComboAdapter(QLineEdit *edit, const QString &text) {
    // The combo gets the same parent as the edit, so the copied geometry means the same place. The
    // edit itself is only read: hiding or deleting it is left to the caller.
    auto *combo = new QComboBox(edit->parentWidget());
    // Must come before the lineEdit() calls below, since a combo box has no line edit until it is
    // editable.
    combo->setEditable(true);
    // Entries come only from the program (the history), never from Enter.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMaxVisibleItems(10);
    combo->setObjectName(edit->objectName());
    combo->setGeometry(edit->geometry());
    combo->setFont(edit->font());
    combo->setPalette(edit->palette());
    combo->setToolTip(edit->toolTip());
    combo->setAccessibleName(edit->accessibleName());
    combo->setAccessibleDescription(edit->accessibleDescription());
    combo->lineEdit()->setAccessibleName(edit->accessibleName());
    // Set before the text goes in, so a text that is too long is cut; text_ then takes the cut
    // form.
    combo->lineEdit()->setMaxLength(edit->maxLength());
    combo->setEditText(text);
    combo->setEnabled(edit->isEnabled());
    // Keeps the edit's place in the stacking order; a new child widget would otherwise lie on top
    // of its siblings.
    combo->stackUnder(edit);
    // isHidden() tells whether the edit itself was hidden. isVisible() is also false while the
    // panel is not yet on screen, and copying that would keep the combo hidden when the panel
    // appears.
    combo->setVisible(!edit->isHidden());
    text_ = combo->currentText();
    widget_ = combo;
  }

  // The constructor has already made the widget, so the panel and description are ignored.
  QWidget *build(QWidget *, const ControlDesc &) override { return widget_; }

  bool holdsText() const override { return true; }
  QString text() const override { return text_; }
  int setText(const QString &text) override {
    text_ = text.left(combo()->lineEdit()->maxLength());
    return 0;
  }
  void display() override {
    if (combo()->currentText() != text_) combo()->setEditText(text_);
  }

  // The box is the only store of the history; unlike RingAdapter, this class keeps no list of its
  // own that could get out of step.
  int listCount(int *count) const override {
    *count = combo()->count();
    return 0;
  }
  // The history list stands for its texts.
  int listEntry(int index, QString *text) const override {
    if (index < 0 || index >= combo()->count()) return UIE_BAD_VALUE;
    *text = combo()->itemText(index);
    return 0;
  }

  void connectInput(int panel, int id, QObject *context) override {
    QComboBox *c = combo();
    QObject::connect(c, &QComboBox::editTextChanged, context, [this](const QString &text) {
      if (!ChangingFromCode()) text_ = text;
    });
    // QComboBox has no signal for typed edits alone, so this one is taken from its line edit.
    QObject::connect(c->lineEdit(), &QLineEdit::textEdited, context, [panel, id] {
      if (UiControl *ctl = FindControl(panel, id)) ctl->modified = true;
    });
    // Picking an entry from the list commits it.
    QObject::connect(c, &QComboBox::activated, context, [this, c, panel, id] {
      // Taken directly from the box, so the commit carries the picked text whatever the signal
      // above has stored.
      text_ = c->currentText();
      DispatchTextCommit(panel, id);
    });
  }
  bool commitsOnLeaving() const override { return true; }
  bool swallowsEnter() const override { return true; }

 private:
  QComboBox *combo() const { return static_cast<QComboBox *>(widget_.data()); }

  QString text_;
};

// Multi-line text (the help boxes).
class TextBoxAdapter : public ControlAdapter {
 public:
  QWidget *build(QWidget *panel, const ControlDesc &desc) override {
    auto *t = new QPlainTextEdit(panel);
    t->setPlainText(desc.text);
    t->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    if (desc.indicator) {
      t->setReadOnly(true);
      t->setFocusPolicy(Qt::NoFocus);
      // Also stops selecting with the mouse. It has to follow setReadOnly(), which sets the
      // interaction flags itself.
      t->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    // Read back so that text_ has the form in which toPlainText() will return later edits.
    text_ = t->toPlainText();
    widget_ = t;
    return t;
  }

  bool holdsText() const override { return true; }
  QString text() const override { return text_; }
  int setText(const QString &text) override {
    text_ = text;
    return 0;
  }
  // Sets the text even when it is unchanged, which resets the cursor and the undo history.
  void display() override { textEdit()->setPlainText(text_); }

  // Edits update the value but send no event, so the panel and id go unused.
  void connectInput(int, int, QObject *context) override {
    QObject::connect(textEdit(), &QPlainTextEdit::textChanged, context, [this] {
      if (!ChangingFromCode()) text_ = textEdit()->toPlainText();
    });
  }

 private:
  QPlainTextEdit *textEdit() const { return static_cast<QPlainTextEdit *>(widget_.data()); }

  QString text_;
};

// Plain text without caption, sized to its text; its label is its value.
class TextMsgAdapter : public ControlAdapter {
 public:
  QWidget *build(QWidget *panel, const ControlDesc &desc) override {
    auto *l = new QLabel(desc.label, panel);
    // The value starts from the label; the description's text field is not used for this kind.
    text_ = desc.label;
    widget_ = l;
    return l;
  }

  bool drawsOwnLabel() const override { return true; }
  bool holdsText() const override { return true; }
  QString text() const override { return text_; }
  int setText(const QString &text) override {
    text_ = text;
    return 0;
  }
  void display() override {
    label()->setText(text_);
    // Must follow setText(), since the new size is worked out from the new text.
    label()->adjustSize();
  }

  // Label and value are one text here, so text() returns the new label as well.
  bool setOwnLabel(const QString &text) override {
    text_ = text;
    requestDisplay();
    displayNow();
    return true;
  }
  void adjustPalette(QPalette &, const UiControl &c) const override {
    // A label does not paint its background by default; without this a background colour in the
    // palette would not show.
    if (c.bgColor >= 0) widget_->setAutoFillBackground(true);
  }
  void fitToContent() override { label()->adjustSize(); }

 private:
  QLabel *label() const { return static_cast<QLabel *>(widget_.data()); }

  QString text_;
};

// ---- pictures and decorations ----------------------------------------------------

// Coloured area; its frame colour fills it.
class DecorationAdapter : public ControlAdapter {
 public:
  QWidget *build(QWidget *panel, const ControlDesc &) override {
    auto *f = new QFrame(panel);
    f->setFrameStyle(QFrame::NoFrame);
    // The fill is the whole drawing: it paints the palette's Window colour, the role
    // adjustPalette() sets from the frame colour.
    f->setAutoFillBackground(true);
    widget_ = f;
    return f;
  }
  bool drawsOwnLabel() const override { return true; }
  void adjustPalette(QPalette &pal, const UiControl &c) const override {
    if (c.frameColor >= 0) pal.setColor(QPalette::Window, Rgb(c.frameColor));
  }
};

// Bitmap, scaled down to fit its area when larger.
class PictureAdapter : public ControlAdapter {
 public:
  QWidget *build(QWidget *panel, const ControlDesc &) override {
    auto *l = new QLabel(panel);
    l->setAlignment(Qt::AlignCenter);
    widget_ = l;
    return l;
  }
  bool drawsOwnLabel() const override { return true; }
  void adjustPalette(QPalette &, const UiControl &c) const override {
    if (c.bgColor >= 0) widget_->setAutoFillBackground(true);
  }
  int showImage(const QString &file) override {
    QPixmap image;
    // A file that cannot be loaded leaves the picture shown before in place.
    if (!image.load(file)) return UIE_FILE_NOT_FOUND;
    auto *picture = static_cast<QLabel *>(widget_.data());
    // The label's size at the time of the call counts, so the control must have its final size
    // first; a later resize does not scale the image again.
    QSize room = picture->size();
    if (image.width() > room.width() || image.height() > room.height()) {
      // The proportions are kept: a 400 by 200 image in a 100 by 100 area becomes 100 by 50. A
      // smaller image keeps its size and is centred.
      image = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    picture->setPixmap(image);
    return 0;
  }
};

// ---- graphs -----------------------------------------------------------------------

// x/y graph or strip chart; their data calls live in ui_graph.cpp.
class GraphAdapter : public ControlAdapter {
 public:
  explicit GraphAdapter(bool stripChart) : stripChart_(stripChart) {}

  QWidget *build(QWidget *panel, const ControlDesc &desc) override {
    QWidget *g = CreateGraphWidget(panel, stripChart_);
    // Leaves before widget_ is set; the caller has to expect a null widget.
    if (g == nullptr) return nullptr;
    // Settings are passed on only when the description gives them; otherwise the graph keeps its
    // own defaults.
    if (desc.traces > 0) SetGraphAttribute(g, ATTR_NUM_TRACES, desc.traces);
    if (desc.pointsPerScreen > 0) {
      SetGraphAttribute(g, ATTR_POINTS_PER_SCREEN, desc.pointsPerScreen);
    }
    if (!desc.xName.isEmpty() || !desc.yName.isEmpty()) {
      // The converted names are temporaries, so the pointers are good only until the end of this
      // statement. One name is enough to get here; the other is then passed as an empty string.
      SetGraphCaptions(g, desc.xName.toUtf8().constData(), desc.yName.toUtf8().constData());
    }
    if (desc.hasYRange) SetGraphAxisScaling(g, VAL_LEFT_YAXIS, VAL_MANUAL, desc.yMin, desc.yMax);
    // A strip chart would answer this call with UIE_BAD_CONTROL, as its x axis follows the points
    // per screen.
    if (desc.hasXRange && !stripChart_) {
      SetGraphAxisScaling(g, VAL_BOTTOM_XAXIS, VAL_MANUAL, desc.xMin, desc.xMax);
    }
    widget_ = g;
    return g;
  }

  int setKindAttribute(int attribute, int value) override {
    return IsGraphAttribute(attribute) ? SetGraphAttribute(widget_, attribute, value)
                                       : UIE_BAD_ATTRIBUTE;
  }
  int getKindAttribute(int attribute, int *value) const override {
    return IsGraphAttribute(attribute) ? GetGraphAttribute(widget_, attribute, value)
                                       : UIE_BAD_ATTRIBUTE;
  }

 private:
  // Both attribute calls filter through this list, so a new graph attribute must be added here
  // too, or it is refused with UIE_BAD_ATTRIBUTE before it reaches the graph.
  static bool IsGraphAttribute(int attribute) {
    return attribute == ATTR_REFRESH_GRAPH || attribute == ATTR_NUM_TRACES ||
           attribute == ATTR_POINTS_PER_SCREEN || attribute == ATTR_SCROLL_MODE;
  }

  bool stripChart_;
};

}  // namespace

// The adapter comes back without a widget; build() must run before calls that use widget_, such as
// display(). The result is null for Combo, so callers need to check it.
std::unique_ptr<ControlAdapter> NewControlAdapter(CtrlKind kind) {
  switch (kind) {
    case CtrlKind::Command:
    case CtrlKind::Toggle:
    case CtrlKind::Radio:
    case CtrlKind::Check:
    case CtrlKind::Switch:
      return std::make_unique<ButtonAdapter>(kind);
    case CtrlKind::Ring:
      return std::make_unique<RingAdapter>();
    case CtrlKind::Numeric:
      return std::make_unique<NumericAdapter>();
    case CtrlKind::Bar:
      return std::make_unique<BarAdapter>();
    case CtrlKind::Slider:
      return std::make_unique<SliderAdapter>();
    case CtrlKind::Led:
      return std::make_unique<LedAdapter>();
    case CtrlKind::String:
      return std::make_unique<StringAdapter>();
    case CtrlKind::TextBox:
      return std::make_unique<TextBoxAdapter>();
    case CtrlKind::TextMsg:
      return std::make_unique<TextMsgAdapter>();
    case CtrlKind::Decoration:
      return std::make_unique<DecorationAdapter>();
    case CtrlKind::Picture:
      return std::make_unique<PictureAdapter>();
    case CtrlKind::Graph:
    case CtrlKind::StripChart:
      return std::make_unique<GraphAdapter>(kind == CtrlKind::StripChart);
    case CtrlKind::Combo:
      break;  // made from a string control only
  }
  return nullptr;
}

// Gives null, with comboWidget unwritten, when the given adapter's widget is no QLineEdit. The
// text comes from the adapter and not from the field, so a value set but not yet displayed is
// carried over.
std::unique_ptr<ControlAdapter> NewComboAdapter(const ControlAdapter &string,
                                                QWidget **comboWidget) {
  auto *edit = qobject_cast<QLineEdit *>(string.widget());
  if (edit == nullptr) return nullptr;
  auto adapter = std::make_unique<ComboAdapter>(edit, string.text());
  *comboWidget = adapter->widget();
  return adapter;
}

// There is no name for Combo, matching NewControlAdapter(), which cannot make one.
bool ControlKindFromName(const QString &name, CtrlKind *kind) {
  static const std::pair<const char *, CtrlKind> kinds[] = {
      {"command", CtrlKind::Command},       {"toggle", CtrlKind::Toggle},
      {"radio", CtrlKind::Radio},           {"check", CtrlKind::Check},
      {"switch", CtrlKind::Switch},         {"ring", CtrlKind::Ring},
      {"numeric", CtrlKind::Numeric},       {"bar", CtrlKind::Bar},
      {"slider", CtrlKind::Slider},         {"led", CtrlKind::Led},
      {"string", CtrlKind::String},         {"textbox", CtrlKind::TextBox},
      {"decoration", CtrlKind::Decoration}, {"picture", CtrlKind::Picture},
      {"graph", CtrlKind::Graph},           {"stripchart", CtrlKind::StripChart},
      {"textmsg", CtrlKind::TextMsg}};
  for (const auto &[n, k] : kinds) {
    // The whole name must match, including case: "Ring" is not found.
    if (name == QLatin1String(n)) {
      *kind = k;
      return true;
    }
  }
  // For an unknown name the caller's kind is left unwritten.
  return false;
}
