// Items of a ring set from code: clearing the list and inserting items.
#include "ui_registry.h"
#include "userint.h"

int ClearListCtrl(int panel, int control) {
  UiControl *c = nullptr;
  int status = CheckControl(panel, control, &c);
  if (status < 0) return status;
  CodeChange quiet;
  return c->adapter->clearList();
}

int InsertListItem(int panel, int control, int index, const char *label, int value) {
  UiControl *c = nullptr;
  int status = CheckControl(panel, control, &c);
  if (status < 0) return status;
  CodeChange quiet;
  return c->adapter->insertListItem(index, QString::fromUtf8(label ? label : ""), value);
}
