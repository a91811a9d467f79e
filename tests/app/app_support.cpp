// Qt-side read-back for the application suites.
#include <QAction>
#include <QWidget>

#include "app_fixture.h"
#include "qt_testing.h"

bool PanelShown(int panel) {
  QWidget *widget = Testing_PanelWidget(panel);
  // isHidden() looks at the widget's own state, where isVisible() would also need its ancestors
  // shown. No widget counts as not shown.
  return widget != nullptr && !widget->isHidden();
}

QAction *FindMenuItem(const QString &text) {
  QWidget *window = Testing_PanelWindow(pPA);
  if (window == nullptr) return nullptr;
  // The match is exact and on the present text, so an item that renames itself is no longer found
  // under its old name.
  for (QAction *a : window->findChildren<QAction *>())
    if (a->text() == text) return a;
  return nullptr;
}
