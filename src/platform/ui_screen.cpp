// Keeping a window where the operator can reach it: a stored position on a
// monitor that is gone must not hide the tool.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "ui_internal.h"
#include "userint.h"

namespace {

// Enough of the window to grab it: 100 x 50 pixels, or all of a smaller one.
constexpr int kGrabWidth = 100;
constexpr int kGrabHeight = 50;

bool Reachable(const QRect &window) {
  const auto screens = QGuiApplication::screens();
  return std::any_of(screens.begin(), screens.end(), [&](QScreen *screen) {
    QRect shared = window.intersected(screen->availableGeometry());
    return !shared.isEmpty() && shared.width() >= std::min(kGrabWidth, window.width()) &&
           shared.height() >= std::min(kGrabHeight, window.height());
  });
}

}  // namespace

int KeepPanelOnScreen(int panel) {
  QWidget *w = FindPanelWidget(panel);
  if (w == nullptr) return UIE_BAD_HANDLE;
  QScreen *primary = QGuiApplication::primaryScreen();
  if (!w->isWindow() || primary == nullptr || Reachable(w->geometry())) return 0;
  const QRect area = primary->availableGeometry();
  QRect r = w->geometry();
  r.moveTo(area.left() + std::max(0, (area.width() - r.width()) / 2),
           area.top() + std::max(0, (area.height() - r.height()) / 2));
  w->setGeometry(r);
  return 1;
}
