// Operator input becomes the run-time's events: a mouse press is the left
// (or right) click and arrives before the commit that the release makes; a key
// press reaches the callback before the key acts; a value the operator changes
// gives value changed, then commit. Changes made from code run no callback.
#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>

#include "ui_build.h"
#include "ui_registry.h"
#include "ui_widgets.h"
#include "userint.h"
#include "utility.h"

namespace {

QHash<QString, CtrlCallbackPtr> &ControlCallbacks() {
  static QHash<QString, CtrlCallbackPtr> table;
  return table;
}

QHash<QString, PanelCallbackPtr> &PanelCallbacks() {
  static QHash<QString, PanelCallbackPtr> table;
  return table;
}

const char *const kPanelProperty = "kldPanel";
const char *const kControlProperty = "kldControl";

// The control a widget belongs to: the widget itself or the nearest ancestor
// that carries the control's marks.
bool ControlOf(QObject *obj, int *panel, int *control, QWidget **body) {
  for (QObject *o = obj; o != nullptr; o = o->parent()) {
    QVariant c = o->property(kControlProperty);
    if (c.isValid()) {
      *panel = o->property(kPanelProperty).toInt();
      *control = c.toInt();
      *body = qobject_cast<QWidget *>(o);
      return *body != nullptr;
    }
    // Panels and pop-up windows (a drop-down's list) are no part of a control.
    if (qobject_cast<PanelWidget *>(o)) return false;
    if (o->isWidgetType() && static_cast<QWidget *>(o)->isWindow()) return false;
  }
  return false;
}

// A mouse event travels from the widget under the pointer up to its parents
// while they ignore it; each control must see it once.
struct SeenMouse {
  QEvent::Type type = QEvent::None;
  quint64 timestamp = 0;
  Qt::MouseButton button = Qt::NoButton;
  QPointF global;
  QObject *control = nullptr;
};
SeenMouse g_lastMouse;

bool AlreadySeen(QMouseEvent *e, QObject *control) {
  bool same = g_lastMouse.type == e->type() && g_lastMouse.timestamp == e->timestamp() &&
              g_lastMouse.button == e->button() && g_lastMouse.global == e->globalPosition() &&
              g_lastMouse.control == control;
  g_lastMouse = {e->type(), e->timestamp(), e->button(), e->globalPosition(), control};
  return same;
}

// The button the left mouse button (or a key) went down on, until Qt takes it
// as released (its commit) or the press turns into a press-and-hold.
struct HeldButton {
  QPointer<QAbstractButton> button;
  double since = 0;  // Timer() at the press
} g_heldButton;

double PressAndHoldSeconds() {
  return QGuiApplication::styleHints()->mousePressAndHoldInterval() / 1000.0;
}

bool ButtonHeld() {
  const QAbstractButton *b = g_heldButton.button;
  return b != nullptr && b->isDown() && b->isEnabled() && b->isVisible() &&
         Timer() < g_heldButton.since + PressAndHoldSeconds();
}

bool IsEnterKey(QKeyEvent *e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

bool IsStrictDescendant(QWidget *w, QWidget *ancestor) {
  if (w == nullptr || w == ancestor) return false;
  return ancestor->isAncestorOf(w);
}

class ControlEvents : public QObject {
 public:
  bool eventFilter(QObject *obj, QEvent *event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        return mouse(obj, static_cast<QMouseEvent *>(event));
      case QEvent::ContextMenu: {
        int panel, control;
        QWidget *body;
        // A right click is the control's own event, not a menu.
        return ControlOf(obj, &panel, &control, &body);
      }
      case QEvent::KeyPress:
        return key(obj, static_cast<QKeyEvent *>(event));
      case QEvent::FocusOut:
        focusOut(obj, static_cast<QFocusEvent *>(event));
        return false;
      case QEvent::ChildAdded: {
        auto *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType()) watch(child);
        return false;
      }
      default:
        return false;
    }
  }

  void watch(QObject *obj) {
    obj->installEventFilter(this);
    for (QObject *child : obj->children()) {
      if (child->isWidgetType()) watch(child);
    }
  }

 private:
  bool mouse(QObject *obj, QMouseEvent *e) {
    int panel, control;
    QWidget *body;
    if (!ControlOf(obj, &panel, &control, &body)) return false;
    bool right = e->button() == Qt::RightButton;
    if (AlreadySeen(e, body)) return right;
    if (!body->isEnabled()) return false;
    UiPanel *p = FindPanel(panel);
    QPoint at;  // in the panel's coordinates
    if (p != nullptr && obj->isWidgetType()) {
      at = static_cast<QWidget *>(obj)->mapTo(p->widget, e->position().toPoint());
    }
    bool dbl = e->type() == QEvent::MouseButtonDblClick;
    if (e->button() == Qt::LeftButton) {
      DispatchControlEvent(panel, control, EVENT_LEFT_CLICK, at.y(), at.x());
      if (dbl) DispatchControlEvent(panel, control, EVENT_LEFT_DOUBLE_CLICK, at.y(), at.x());
      // The button itself goes down once this filter lets the press through.
      if (auto *button = qobject_cast<QAbstractButton *>(body)) g_heldButton = {button, Timer()};
      return false;
    }
    if (right) {
      DispatchControlEvent(panel, control, dbl ? EVENT_RIGHT_DOUBLE_CLICK : EVENT_RIGHT_CLICK,
                           at.y(), at.x());
      return true;
    }
    return false;
  }

  bool key(QObject *obj, QKeyEvent *e) {
    int panel, control;
    QWidget *body;
    if (!ControlOf(obj, &panel, &control, &body)) return false;
    // Seen once, where it first lands: the focused widget inside the control.
    if (IsStrictDescendant(QApplication::focusWidget(), static_cast<QWidget *>(obj))) return false;
    if (!body->isEnabled()) return false;
    DispatchControlEvent(panel, control, EVENT_KEYPRESS, e->key(),
                         static_cast<int>(e->modifiers()));
    // The space bar clicks a button on its release, as the mouse button does.
    if (auto *button = qobject_cast<QAbstractButton *>(body)) g_heldButton = {button, Timer()};
    UiControl *c = FindControl(panel, control);
    if (c != nullptr && c->adapter->swallowsEnter() && IsEnterKey(e)) {
      // Enter commits the text; the drop-down list must not also act on it.
      DispatchTextCommit(panel, control);
      return true;
    }
    return false;
  }

  void focusOut(QObject *obj, QFocusEvent *e) {
    if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason) return;
    int panel, control;
    QWidget *body;
    if (!ControlOf(obj, &panel, &control, &body)) return;
    UiControl *c = FindControl(panel, control);
    if (c == nullptr || !c->modified || !c->adapter->commitsOnLeaving()) return;
    // Still inside the control (line edit to its combo box, say): not left yet.
    QWidget *next = QApplication::focusWidget();
    if (next != nullptr && (next == body || body->isAncestorOf(next))) return;
    DispatchTextCommit(panel, control);
  }
};

ControlEvents *Events() {
  static ControlEvents *events = new ControlEvents;
  return events;
}

}  // namespace

void FinishButtonClick(void) {
  while (ButtonHeld()) WaitForSystemEvents(g_heldButton.since + PressAndHoldSeconds());
  g_heldButton = HeldButton{};
}

void BindCallbacks(const CallbackBinding *table, int count) {
  if (table == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (table[i].name == nullptr) continue;
    QString name = QString::fromUtf8(table[i].name);
    if (table[i].control) ControlCallbacks().insert(name, table[i].control);
    if (table[i].panel) PanelCallbacks().insert(name, table[i].panel);
  }
}

void DispatchControlEvent(int panel, int control, int event, int data1, int data2) {
  if (ChangingFromCode()) return;
  UiControl *c = FindControl(panel, control);
  if (c == nullptr || !c->widget->isEnabled()) return;
  CtrlCallbackPtr callback = ControlCallbacks().value(c->callbackName, nullptr);
  if (callback == nullptr) return;
  callback(panel, control, event, nullptr, data1, data2);
}

void DispatchValueCommit(int panel, int control) {
  DispatchControlEvent(panel, control, EVENT_VAL_CHANGED, 0, 0);
  DispatchControlEvent(panel, control, EVENT_COMMIT, 0, 0);
}

void DispatchTextCommit(int panel, int control) {
  if (UiControl *c = FindControl(panel, control)) c->modified = false;
  DispatchValueCommit(panel, control);
}

void DispatchPanelEvent(int panel, int event, int data1, int data2) {
  if (ChangingFromCode()) return;
  UiPanel *p = FindPanel(panel);
  if (p == nullptr || !p->widget->isEnabled()) return;
  PanelCallbackPtr callback = PanelCallbacks().value(p->callbackName, nullptr);
  if (callback == nullptr) return;
  callback(panel, event, nullptr, data1, data2);
}

void AttachControlEvents(int panel, UiControl &c) {
  QWidget *w = c.widget;
  if (w == nullptr) return;
  w->setProperty(kPanelProperty, panel);
  w->setProperty(kControlProperty, c.id);
  Events()->watch(w);
  c.adapter->connectInput(panel, c.id, Events());
}
