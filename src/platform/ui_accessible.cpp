// What assistive technology sees of the controls: buttons whose press and toggle
// actions do what a click does (the left click and the commit, as the mouse gives
// them), and the value bars and lamps with their current value or state.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QRadioButton>

#include "menubar.h"
#include "ui_widgets.h"

namespace {

bool ControlIdsOf(QObject *object, int *panel, int *control) {
  QVariant c = object->property("kldControl");
  if (!c.isValid()) return false;
  *panel = object->property("kldPanel").toInt();
  *control = c.toInt();
  return true;
}

class ButtonAccessible : public QAccessibleWidget {
 public:
  explicit ButtonAccessible(QAbstractButton *button) : QAccessibleWidget(button, RoleOf(button)) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    auto *b = static_cast<QAbstractButton *>(widget());
    if (b->isCheckable()) {
      s.checkable = true;
      s.checked = b->isChecked();
    }
    s.pressed = b->isDown();
    return s;
  }

  QString text(QAccessible::Text t) const override {
    QString text = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && text.isEmpty())
      text = static_cast<QAbstractButton *>(widget())->text();
    return text;
  }

  QStringList actionNames() const override {
    auto *b = static_cast<QAbstractButton *>(widget());
    QStringList names{pressAction()};
    if (b->isCheckable()) names << toggleAction();
    return names;
  }

  // The caller (a screen reader over AT-SPI) gets its answer at once; the click
  // runs from the event loop afterwards, as Qt's own buttons do it, since a
  // callback such as RUN's returns only when its stream ends.
  void doAction(const QString &name) override {
    if (name != pressAction() && name != toggleAction()) return;
    QWidget *button = widget();
    QMetaObject::invokeMethod(
        button,
        [button] {
          int panel = 0, control = 0;
          if (ControlIdsOf(button, &panel, &control))
            PressCtrl(panel, control);
          else if (button->isEnabled())
            static_cast<QAbstractButton *>(button)->click();
        },
        Qt::QueuedConnection);
  }

 private:
  static QAccessible::Role RoleOf(QAbstractButton *b) {
    if (qobject_cast<QRadioButton *>(b)) return QAccessible::RadioButton;
    if (qobject_cast<QCheckBox *>(b)) return QAccessible::CheckBox;
    return QAccessible::Button;
  }
};

class BarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit BarAccessible(ValueBar *bar) : QAccessibleWidget(bar, QAccessible::Indicator) {}

  void *interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString::number(bar()->value());
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return bar()->value(); }
  void setCurrentValue(const QVariant &) override {}  // an indicator takes no input
  QVariant maximumValue() const override { return bar()->maximum(); }
  QVariant minimumValue() const override { return bar()->minimum(); }
  QVariant minimumStepSize() const override { return 1; }

 private:
  ValueBar *bar() const { return static_cast<ValueBar *>(widget()); }
};

class LampAccessible : public QAccessibleWidget {
 public:
  explicit LampAccessible(LedWidget *lamp) : QAccessibleWidget(lamp, QAccessible::Indicator) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = lamp()->isOn();
    s.readOnly = true;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value)
      return lamp()->isOn() ? QStringLiteral("on") : QStringLiteral("off");
    return QAccessibleWidget::text(t);
  }

 private:
  LedWidget *lamp() const { return static_cast<LedWidget *>(widget()); }
};

QAccessibleInterface *ControlAccessible(const QString &, QObject *object) {
  if (object == nullptr || !object->isWidgetType()) return nullptr;
  if (auto *bar = qobject_cast<ValueBar *>(object)) return new BarAccessible(bar);
  if (auto *lamp = qobject_cast<LedWidget *>(object)) return new LampAccessible(lamp);
  // Asked for while the control is being built, before it carries its ids: any
  // button on a panel is a control.
  auto *button = qobject_cast<QAbstractButton *>(object);
  if (button != nullptr && qobject_cast<PanelWidget *>(button->parentWidget()))
    return new ButtonAccessible(button);
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  // Factories installed later are asked first: ours goes to the end again.
  QAccessible::removeFactory(ControlAccessible);
  QAccessible::installFactory(ControlAccessible);
}

void NotifyAccessibleValue(QObject *object, double value) {
  if (!QAccessible::isActive()) return;  // nobody listens: no cost
  QAccessibleValueChangeEvent event(object, value);
  QAccessible::updateAccessibility(&event);
}

void NotifyAccessibleChecked(QObject *object) {
  if (!QAccessible::isActive()) return;
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent event(object, changed);
  QAccessible::updateAccessibility(&event);
}
