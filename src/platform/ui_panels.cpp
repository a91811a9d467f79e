// Panels: loading from the resource file, showing, placing and discarding.
#include <QApplication>
#include <QScreen>
#include <QWidget>

#include "ui_build.h"
#include "ui_internal.h"
#include "ui_registry.h"
#include "ui_resource.h"
#include "ui_widgets.h"
#include "userint.h"

namespace {

// Null stands both for a missing entry and for one whose widget is gone, so callers need a single
// test. The cast holds because LoadPanel stores a PanelWidget in the entry.
PanelWidget *PanelWidgetOf(const UiPanel *p) {
  return p ? static_cast<PanelWidget *>(p->widget.data()) : nullptr;
}

// Climbs parentHandle until it is 0, the mark of a top-level panel. If a parent cannot be found
// the climb ends at the last panel reached, so a non-null argument never gives null.
UiPanel *RootOf(UiPanel *p) {
  while (p != nullptr && p->parentHandle != 0) {
    UiPanel *parent = FindPanel(p->parentHandle);
    if (parent == nullptr) break;
    p = parent;
  }
  return p;
}

// Top-level panels count in screen coordinates of their window's client area,
// child panels in their parent's coordinates. A menu bar above a panel makes its
// window that much taller; the panel's own size stays its size.
QRect PanelRect(QWidget *w) {
  QWidget *window = PanelWindow(w);
  if (window != w) return QRect(window->geometry().topLeft(), w->size());
  return w->isWindow() ? w->geometry() : QRect(w->pos(), w->size());
}

// The inverse of PanelRect: r is the panel's own size, so the menu height is added to the window
// and the panel starts below it. With a 20-pixel menu, 400 x 300 gives a window of 400 x 320 and
// the panel at (0, 20).
void SetPanelRect(QWidget *w, const QRect &r) {
  QWidget *window = PanelWindow(w);
  if (window != w) {
    const int menu = PanelMenuHeight(w);
    window->setGeometry(QRect(r.topLeft(), r.size() + QSize(0, menu)));
    w->setGeometry(0, menu, r.width(), r.height());
  } else if (w->isWindow()) {
    w->setGeometry(r);
  } else {
    w->move(r.topLeft());
    w->resize(r.size());
  }
}

// For a panel inside another the area starts at (0, 0) of the parent. For a window it is the
// screen without task bars and the like, in desktop coordinates, so its corner need not be (0, 0).
QRect CentreArea(QWidget *w) {
  w = PanelWindow(w);
  if (!w->isWindow() && w->parentWidget() != nullptr) return w->parentWidget()->rect();
  QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Brings a panel to the front. Windows are raised by the window system when
// it can (the offscreen test platform cannot and says so on every call).
void BringToFront(QWidget *w) {
  w = PanelWindow(w);
  if (!w->isWindow()) {
    w->raise();
  } else if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    w->raise();
    w->activateWindow();
  }
}

// Children go first. ChildPanels hands back a list of its own, so erasing entries during the loop
// does not disturb it. The handle is unknown as soon as this returns, although the widget lives on
// until the event loop deletes it.
void DiscardTree(int handle) {
  for (int child : ChildPanels(handle)) DiscardTree(child);
  if (PanelWidget *w = PanelWidgetOf(FindPanel(handle))) {
    w->setDiscarding();
    QWidget *window = PanelWindow(w);
    window->hide();
    // Deleted once control is back in the event loop: a callback may still be
    // running on one of its controls.
    window->deleteLater();
  }
  RemovePanel(handle);
}

}  // namespace

// ---- loading ----

int LoadPanel(int parentPanel, const char *resourceFile, int resourceId) {
  if (!UiReady()) return UIE_NOT_INITIALIZED;
  UiPanel *parent = nullptr;
  if (parentPanel != 0) {
    parent = FindPanel(parentPanel);
    if (parent == nullptr) return UIE_BAD_HANDLE;
  }
  if (resourceFile == nullptr || resourceFile[0] == '\0') return UIE_FILE_NOT_FOUND;
  PanelLayout desc;
  // The layout is read and checked in full before any entry or widget exists, so a failure here
  // leaves nothing to undo.
  int status = ReadPanelLayout(ResolveProgramFile(resourceFile), resourceId, &desc);
  if (status < 0) return status;

  CodeChange quiet;
  // The reference stays good while other panels come and go, because the registry is a std::map.
  // Only DiscardTree(handle) below ends it, and that path returns at once.
  UiPanel &panel = AddPanel();
  const int handle = panel.handle;
  auto *w = new PanelWidget(parent ? parent->widget.data() : nullptr, handle, desc.title,
                            desc.titlebar && parent != nullptr);
  w->setObjectName(desc.constant);
  // An explicit hide also keeps a child panel hidden when its parent is shown; Qt would otherwise
  // show the two together.
  w->hide();
  SetPanelRect(w, QRect(desc.left, desc.top, desc.width, desc.height));
  for (const DecorationLayout &d : desc.decorations) {
    w->addGroupFrame(QRect(d.left, d.top, d.width, d.height), d.label);
  }

  panel.resourceId = resourceId;
  panel.parentHandle = parentPanel;
  // Must be set before the controls are built: FindPanel ignores an entry without a widget, so
  // DiscardTree could not delete the panel after a failure.
  panel.widget = w;
  panel.callbackName = desc.callback;
  for (const ControlDesc &cs : desc.controls) {
    UiControl &stored = panel.controls[cs.id];
    if (!BuildControl(w, cs, &stored)) {
      // One control that cannot be built withdraws the whole panel, with the controls already
      // made.
      DiscardTree(handle);
      return UIE_BAD_RESOURCE;
    }
    AttachControlEvents(handle, stored);
  }
  OrderFocus(*RootOf(&panel), AllPanels());
  return handle;
}

int DisplayPanel(int panel) {
  UiPanel *p = FindPanel(panel);
  if (p == nullptr) return UIE_BAD_HANDLE;
  CodeChange quiet;
  QWidget *w = p->widget;
  // Both are shown because they can be different widgets: LoadPanel hid the panel itself, and
  // showing just the window around it would leave the panel hidden inside.
  w->show();
  PanelWindow(w)->show();
  BringToFront(w);
  return 0;
}

int HidePanel(int panel) {
  UiPanel *p = FindPanel(panel);
  if (p == nullptr) return UIE_BAD_HANDLE;
  CodeChange quiet;
  PanelWindow(p->widget)->hide();
  return 0;
}

int DiscardPanel(int panel) {
  if (FindPanel(panel) == nullptr) return UIE_BAD_HANDLE;
  CodeChange quiet;
  DiscardTree(panel);
  return 0;
}

// ---- geometry and attributes ----

int SetPanelPos(int panel, int top, int left) {
  UiPanel *p = FindPanel(panel);
  if (p == nullptr) return UIE_BAD_HANDLE;
  CodeChange quiet;
  QWidget *w = p->widget;
  QRect r = PanelRect(w);
  QRect area = CentreArea(w);
  // The whole window is centred, menu bar included.
  const int outerHeight = r.height() + PanelMenuHeight(w);
  // Each coordinate is centred on its own, so one may be fixed. In an area of 1920 x 1050 from (0,
  // 30), a 400 x 300 panel with a 20-pixel menu gets x = 760 and y = 30 + (1050 - 320) / 2 = 395.
  int x = left == VAL_AUTO_CENTER ? area.left() + (area.width() - r.width()) / 2 : left;
  int y = top == VAL_AUTO_CENTER ? area.top() + (area.height() - outerHeight) / 2 : top;
  if (!PanelWindow(w)->isWindow()) {
    // Centring a child panel is within its parent's own coordinates.
    if (left == VAL_AUTO_CENTER) x -= area.left();
    if (top == VAL_AUTO_CENTER) y -= area.top();
  }
  r.moveTo(x, y);
  SetPanelRect(w, r);
  return 0;
}

int SetPanelSize(int panel, int height, int width) {
  UiPanel *p = FindPanel(panel);
  if (p == nullptr) return UIE_BAD_HANDLE;
  if (height < 0 || width < 0) return UIE_BAD_VALUE;
  CodeChange quiet;
  QWidget *w = p->widget;
  SetPanelRect(w, QRect(PanelRect(w).topLeft(), QSize(width, height)));
  return 0;
}

int GetPanelAttribute(int panel, int attribute, int *value) {
  UiPanel *p = FindPanel(panel);
  if (p == nullptr) return UIE_BAD_HANDLE;
  if (value == nullptr) return UIE_BAD_VALUE;
  QWidget *w = p->widget;
  if (GetRectAttribute(PanelRect(w), attribute, value)) return 0;
  switch (attribute) {
    // A child panel reports its own setting, since isVisible() would be false for a displayed
    // child whose parent is hidden.
    case ATTR_VISIBLE:
      *value = PanelWindow(w)->isWindow() ? PanelWindow(w)->isVisible() : !w->isHidden();
      return 0;
    case ATTR_DIMMED:
      *value = !w->isEnabled();
      return 0;
    case ATTR_WINDOW_ZOOM: {
      Qt::WindowStates s = PanelWindow(w)->windowState();
      *value = (s & Qt::WindowMaximized)   ? VAL_MAXIMIZE
               : (s & Qt::WindowMinimized) ? VAL_MINIMIZE
                                           : VAL_NO_ZOOM;
      return 0;
    }
    default:
      return UIE_BAD_ATTRIBUTE;
  }
}

int SetPanelAttribute(int panel, int attribute, int value) {
  UiPanel *p = FindPanel(panel);
  if (p == nullptr) return UIE_BAD_HANDLE;
  CodeChange quiet;
  QWidget *w = p->widget;
  QRect r = PanelRect(w);
  // Tested before anything is written, so a refused value leaves the panel as it was. Attributes
  // that are not sizes may be negative.
  if (IsSizeAttribute(attribute) && value < 0) return UIE_BAD_VALUE;
  if (SetRectAttribute(&r, attribute, value)) {
    SetPanelRect(w, r);
    return 0;
  }
  switch (attribute) {
    case ATTR_VISIBLE:
      PanelWindow(w)->setVisible(value != 0);
      return 0;
    case ATTR_DIMMED:
      w->setEnabled(value == 0);
      return 0;
    case ATTR_WINDOW_ZOOM: {
      if (value != VAL_NO_ZOOM && value != VAL_MAXIMIZE && value != VAL_MINIMIZE) {
        return UIE_BAD_VALUE;
      }
      QWidget *window = PanelWindow(w);
      // Both flags are cleared first so that they never combine; other states, such as full
      // screen, are kept. VAL_NO_ZOOM then adds nothing.
      Qt::WindowStates s = window->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
      if (value == VAL_MAXIMIZE) s |= Qt::WindowMaximized;
      if (value == VAL_MINIMIZE) s |= Qt::WindowMinimized;
      window->setWindowState(s);
      return 0;
    }
    default:
      return UIE_BAD_ATTRIBUTE;
  }
}

int SetActivePanel(int panel) {
  UiPanel *p = FindPanel(panel);
  if (p == nullptr) return UIE_BAD_HANDLE;
  CodeChange quiet;
  BringToFront(p->widget);
  return 0;
}

int SetActiveCtrl(int panel, int control) {
  UiControl *c = nullptr;
  // c is set only when the status is 0, so this return has to stay ahead of its use.
  int status = CheckControl(panel, control, &c);
  if (status < 0) return status;
  CodeChange quiet;
  FocusWidgetOf(*c)->setFocus(Qt::OtherFocusReason);
  return 0;
}
