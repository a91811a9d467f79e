// Qt-side read-back for the application suites.
#include <QWidget>

#include "app_fixture.h"
#include "qt_testing.h"

bool PanelShown(int panel) {
  QWidget *widget = Testing_PanelWidget(panel);
  return widget != nullptr && !widget->isHidden();
}
