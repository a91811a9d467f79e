// Items of a ring set from code: clearing the list and inserting items.
#include <QComboBox>

#include "ui_model.h"
#include "userint.h"

int ClearListCtrl(int panel, int control) {
  UiControl *c = nullptr;
  int status = CheckControl(panel, control, &c);
  if (status < 0) return status;
  if (c->kind != CtrlKind::Ring) return UIE_BAD_CONTROL;
  CodeChange quiet;
  c->items.clear();
  c->hasOther = false;
  static_cast<QComboBox *>(c->widget.data())->clear();
  return 0;
}

int InsertListItem(int panel, int control, int index, const char *label, int value) {
  UiControl *c = nullptr;
  int status = CheckControl(panel, control, &c);
  if (status < 0) return status;
  if (c->kind != CtrlKind::Ring) return UIE_BAD_CONTROL;
  CodeChange quiet;
  auto *ring = static_cast<QComboBox *>(c->widget.data());
  const int count = static_cast<int>(c->items.size());
  if (index < 0 || index > count) index = count;
  RingItem item{QString::fromUtf8(label ? label : ""), static_cast<double>(value)};
  c->items.insert(c->items.begin() + index, item);
  ring->insertItem(index, item.label, item.value);
  return 0;
}
