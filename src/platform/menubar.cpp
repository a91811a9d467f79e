// The window around a top-level panel that has a menu bar, the menu items and
// their shortcuts, shortcut hints in tooltips, presses made for the operator, and
// plain text windows.
#include "menubar.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <map>

#include "ui_internal.h"
#include "ui_registry.h"
#include "ui_widgets.h"

namespace {

// Holds the menu bar and, below it, the panel; closing it is the panel's close.
class PanelHost : public QWidget {
 public:
  explicit PanelHost(PanelWidget *panel) : panel_(panel) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    menuBar_ = new QMenuBar(this);
    menuBar_->setNativeMenuBar(false);  // the panel's layout is counted from below it
    menuBar_->setAccessibleName(QStringLiteral("Menu bar"));
    indicator_ = new QLabel(menuBar_);
    indicator_->setObjectName(QStringLiteral("indicator"));
    indicator_->setAccessibleName(QStringLiteral("Recording"));
    indicator_->setContentsMargins(6, 0, 8, 0);
    indicator_->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    indicator_->hide();
    menuBar_->setCornerWidget(indicator_, Qt::TopRightCorner);
    setWindowTitle(panel->title());
    setAccessibleName(panel->title());
  }

  QMenuBar *menuBar() const { return menuBar_; }
  PanelWidget *panel() const { return panel_; }
  int menuHeight() const { return menuBar_->sizeHint().height(); }

  void setSuffix(const QString &suffix) {
    if (!panel_) return;
    QString title = panel_->title();
    if (!suffix.isEmpty()) title += QStringLiteral(" - ") + suffix;
    if (windowTitle() != title) setWindowTitle(title);
  }

  void setIndicator(const QString &text) {
    if (indicator_->text() == text) return;
    indicator_->setText(text);
    indicator_->setVisible(!text.isEmpty());
    // The corner widget's room is only reckoned when the bar lays out again.
    menuBar_->adjustSize();
    layoutChildren();
  }

  // The stored size is the panel's own: when the bar's height changes (items, the
  // indicator, the style it takes when first shown) the panel keeps its size and
  // the window follows, else every start would shrink the panel by the difference.
  // A window resized by the operator or the window system gives the panel the rest.
  void layoutChildren() {
    const int h = menuHeight();
    int panelHeight = std::max(0, height() - h);
    const bool barChanged = laidMenuHeight_ >= 0 && h != laidMenuHeight_;
    laidMenuHeight_ = h;
    if (panel_ && barChanged && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
      panelHeight = panel_->height();
      resize(width(), panelHeight + h);
    }
    menuBar_->setGeometry(0, 0, width(), h);
    if (panel_) panel_->setGeometry(0, h, width(), panelHeight);
  }

 protected:
  void resizeEvent(QResizeEvent *) override { layoutChildren(); }

  void closeEvent(QCloseEvent *event) override {
    if (!panel_ || panel_->discarding()) {
      event->accept();
      return;
    }
    // The window stays; the panel's callback decides what a close means.
    event->ignore();
    DispatchPanelEvent(panel_->handle(), EVENT_CLOSE, 0, 0);
  }

 private:
  QPointer<PanelWidget> panel_;
  QMenuBar *menuBar_;
  QLabel *indicator_;
  int laidMenuHeight_ = -1;  // the bar's height at the last layout
};

struct MenuItem {
  QPointer<QAction> action;
  MenuAction callback = nullptr;
};
std::map<int, MenuItem> &Items() {
  static std::map<int, MenuItem> items;
  return items;
}

PanelHost *HostOfPanelWidget(QWidget *w) {
  return w ? dynamic_cast<PanelHost *>(w->parentWidget()) : nullptr;
}

PanelHost *HostOf(int panel) { return HostOfPanelWidget(FindPanelWidget(panel)); }

// Turns a top-level panel into the content of a host window, keeping the panel's
// place on the screen and its size.
PanelHost *EnsureHost(PanelWidget *panel) {
  if (PanelHost *host = HostOfPanelWidget(panel)) return host;
  const bool visible = panel->isVisible();
  const QRect geometry = panel->geometry();
  const Qt::WindowStates states = panel->windowState();
  auto *host = new PanelHost(panel);
  panel->setParent(host, Qt::Widget);
  panel->show();  // a child shows with its window
  host->setGeometry(QRect(geometry.topLeft(), geometry.size() + QSize(0, host->menuHeight())));
  host->layoutChildren();
  host->setWindowState(states);
  if (visible) host->show();
  return host;
}

// Shows "(F5)" after a control's tooltip without changing the tooltip itself.
class ShortcutHints : public QObject {
 public:
  bool eventFilter(QObject *obj, QEvent *event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto *w = qobject_cast<QWidget *>(obj);
    QString hint = w ? w->property(kHintProperty).toString() : QString();
    if (hint.isEmpty()) return false;
    QString tip = w->toolTip();
    tip = tip.isEmpty() ? hint : tip + QStringLiteral("  (") + hint + QLatin1Char(')');
    QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), tip, w);
    return true;
  }
  static constexpr const char *kHintProperty = "kldShortcutHint";
};

ShortcutHints *Hints() {
  static ShortcutHints *hints = new ShortcutHints;
  return hints;
}

std::map<QString, QPointer<QDialog>> &TextWindows() {
  static std::map<QString, QPointer<QDialog>> windows;
  return windows;
}

}  // namespace

QWidget *PanelWindow(QWidget *panel) {
  if (PanelHost *host = HostOfPanelWidget(panel)) return host;
  return panel;
}

int PanelMenuHeight(QWidget *panel) {
  PanelHost *host = HostOfPanelWidget(panel);
  return host ? host->menuHeight() : 0;
}

int InstallMenuBar(int panel, const MenuEntry *items, int count) {
  UiPanel *p = FindPanel(panel);
  if (p == nullptr) return UIE_BAD_HANDLE;
  auto *pw = static_cast<PanelWidget *>(p->widget.data());
  if (p->parentHandle != 0 || (!pw->isWindow() && HostOfPanelWidget(pw) == nullptr))
    return UIE_BAD_HANDLE;
  if (items == nullptr && count > 0) return UIE_BAD_VALUE;
  CodeChange quiet;
  PanelHost *host = EnsureHost(pw);
  QMenuBar *bar = host->menuBar();
  bar->clear();
  std::map<QString, QMenu *> menus;
  for (int i = 0; i < count; ++i) {
    const MenuEntry &entry = items[i];
    QString title = QString::fromUtf8(entry.menu ? entry.menu : "");
    QMenu *&menu = menus[title];
    if (menu == nullptr) {
      menu = bar->addMenu(QStringLiteral("&") + title);
      menu->menuAction()->setObjectName(title);
      menu->setAccessibleName(title);
      menu->menuAction()->setToolTip(title);
    }
    if (entry.text == nullptr) {
      menu->addSeparator();
      continue;
    }
    QString text = QString::fromUtf8(entry.text);
    QAction *action = menu->addAction(text);
    action->setObjectName(text);
    // Shortcuts work wherever the focus is inside this window, the child panels too.
    action->setShortcutContext(Qt::WindowShortcut);
    if (entry.shortcut != nullptr && entry.shortcut[0] != '\0') {
      action->setShortcuts(QKeySequence::listFromString(QString::fromUtf8(entry.shortcut)));
    }
    const int id = entry.id;
    QObject::connect(action, &QAction::triggered, action, [id] {
      auto it = Items().find(id);
      if (it != Items().end() && it->second.callback != nullptr) it->second.callback(id);
    });
    Items()[id] = MenuItem{action, entry.action};
  }
  host->layoutChildren();
  return 0;
}

int SetMenuItemText(int itemId, const char *text) {
  auto it = Items().find(itemId);
  if (it == Items().end() || !it->second.action) return UIE_BAD_CONTROL;
  QString t = QString::fromUtf8(text ? text : "");
  it->second.action->setText(t);
  it->second.action->setObjectName(t);
  return 0;
}

int SetMenuItemEnabled(int itemId, int enabled) {
  auto it = Items().find(itemId);
  if (it == Items().end() || !it->second.action) return UIE_BAD_CONTROL;
  it->second.action->setEnabled(enabled != 0);
  return 0;
}

int TriggerMenuItem(int itemId) {
  auto it = Items().find(itemId);
  if (it == Items().end() || !it->second.action) return UIE_BAD_CONTROL;
  it->second.action->trigger();  // does nothing while disabled
  return 0;
}

int MenuBarHeight(int panel) {
  PanelHost *host = HostOf(panel);
  return host ? host->menuHeight() : 0;
}

int SetWindowTitleSuffix(int panel, const char *suffix) {
  PanelHost *host = HostOf(panel);
  if (host == nullptr) return UIE_BAD_HANDLE;
  host->setSuffix(QString::fromUtf8(suffix ? suffix : ""));
  return 0;
}

int SetMenuBarIndicator(int panel, const char *text) {
  PanelHost *host = HostOf(panel);
  if (host == nullptr) return UIE_BAD_HANDLE;
  host->setIndicator(QString::fromUtf8(text ? text : ""));
  return 0;
}

int SetCtrlShortcutHint(int panel, int control, const char *shortcut) {
  UiControl *c = nullptr;
  int status = CheckControl(panel, control, &c);
  if (status < 0) return status;
  c->widget->setProperty(ShortcutHints::kHintProperty, QString::fromUtf8(shortcut ? shortcut : ""));
  c->widget->installEventFilter(Hints());
  return 0;
}

int PressCtrl(int panel, int control) {
  UiControl *c = nullptr;
  int status = CheckControl(panel, control, &c);
  if (status < 0) return status;
  QWidget *w = c->widget;
  if (!w->isEnabled() || !w->isVisibleTo(w->window())) return 0;
  DispatchControlEvent(panel, control, EVENT_LEFT_CLICK, 0, 0);
  // The left click may have dimmed, hidden or discarded the control.
  c = FindControl(panel, control);
  if (c == nullptr || !c->widget->isEnabled()) return 0;
  if (auto *button = qobject_cast<QAbstractButton *>(c->widget.data())) {
    button->click();  // a toggle changes state; clicked gives the commit
  } else {
    DispatchControlEvent(panel, control, EVENT_COMMIT, 0, 0);
  }
  return 0;
}

int ShowTextWindow(const char *title, const char *text) {
  if (!UiReady()) return UIE_NOT_INITIALIZED;
  QString t = QString::fromUtf8(title ? title : "");
  QPointer<QDialog> &window = TextWindows()[t];
  if (!window) {
    window = new QDialog(QApplication::activeWindow());
    window->setObjectName(t);
    window->setWindowTitle(t);
    window->setAccessibleName(t);
    window->setModal(false);
    auto *layout = new QVBoxLayout(window);
    auto *view = new QPlainTextEdit(window);
    view->setObjectName(QStringLiteral("text"));
    view->setAccessibleName(t);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = view->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    view->setFont(mono);
    layout->addWidget(view);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
    buttons->button(QDialogButtonBox::Close)->setAccessibleName(QStringLiteral("Close"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::hide);
    layout->addWidget(buttons);
    window->resize(520, 360);
  }
  auto *view = window->findChild<QPlainTextEdit *>(QStringLiteral("text"));
  view->setPlainText(QString::fromUtf8(text ? text : ""));
  window->show();
  window->raise();
  return 0;
}

QWidget *Testing_TextWindow(const char *title) {
  auto it = TextWindows().find(QString::fromUtf8(title ? title : ""));
  return it == TextWindows().end() ? nullptr : it->second.data();
}

QWidget *Testing_PanelWindow(int panel) {
  QWidget *w = FindPanelWidget(panel);
  return w ? PanelWindow(w) : nullptr;
}

const char *PlatformVersionText(void) {
  static const QByteArray text = QByteArray("Qt ") + qVersion();
  return text.constData();
}
