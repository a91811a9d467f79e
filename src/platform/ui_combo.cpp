// The combo box of the toolbox: a string control turned into an editable
// text field with a drop-down history list. The text field keeps its text
// whatever is done to the list.
#include <QComboBox>
#include <QLabel>

#include "ui_build.h"
#include "ui_registry.h"
#include "ui_text.h"
#include "userint.h"

namespace {

// On success *c is a combo box with no refresh waiting, so callers may read or change its widget
// directly.
int LookupCombo(int panel, int control, UiControl **c) {
  if (!UiReady()) return UIE_NOT_INITIALIZED;
  int status = CheckControl(panel, control, c);
  if (status < 0) return status;
  if ((*c)->kind != CtrlKind::Combo) return UIE_BAD_CONTROL;
  (*c)->adapter->displayNow();  // the list keeps the text the field shows
  return 0;
}

// The unchecked cast relies on the kind having been checked, as LookupCombo does.
QComboBox *ComboOf(UiControl *c) { return static_cast<QComboBox *>(c->widget.data()); }

// List changes may move the current item; the operator's text stays.
class KeepText {
 public:
  // Declare this after CodeChange: locals are destroyed in reverse order, so the text is put back
  // while the change still counts as made from code.
  explicit KeepText(QComboBox *combo) : combo_(combo), text_(combo->currentText()) {}
  ~KeepText() {
    if (combo_->currentText() != text_) combo_->setEditText(text_);
  }

 private:
  QComboBox *combo_;
  QString text_;
};

}  // namespace

// Calling it again on a combo box succeeds and changes nothing; any kind other than a string
// control is refused.
int Combo_NewComboBox(int panel, int control) {
  if (!UiReady()) return UIE_NOT_INITIALIZED;
  UiControl *c = nullptr;
  int status = CheckControl(panel, control, &c);
  if (status < 0) return status;
  if (c->kind == CtrlKind::Combo) return 0;
  if (c->kind != CtrlKind::String) return UIE_BAD_CONTROL;
  CodeChange quiet;
  QWidget *edit = c->widget;
  QWidget *combo = nullptr;
  // The new adapter is made from the old one, which must still be alive here. The control is not
  // altered until this has succeeded.
  std::unique_ptr<ControlAdapter> adapter = NewComboAdapter(*c->adapter, &combo);
  if (adapter == nullptr) return UIE_BAD_CONTROL;

  // The old field lives on until the event loop deletes it, so it is first cut off from its
  // receivers and hidden.
  edit->disconnect();
  edit->hide();
  edit->deleteLater();
  c->adapter = std::move(adapter);
  c->widget = combo;
  c->kind = CtrlKind::Combo;
  c->modified = false;
  if (c->caption) c->caption->setBuddy(combo);
  // Needs the new widget, adapter and kind in place, because it marks and watches c.widget and
  // connects through c.adapter.
  AttachControlEvents(panel, *c);
  if (UiPanel *p = FindPanel(panel)) {
    // OrderFocus works downwards from the panel it is given, so climb to the topmost one first.
    while (p->parentHandle != 0 && FindPanel(p->parentHandle) != nullptr) {
      p = FindPanel(p->parentHandle);
    }
    OrderFocus(*p, AllPanels());
  }
  return 0;
}

int Combo_SetComboAttribute(int panel, int control, int attribute, int value) {
  UiControl *c = nullptr;
  int status = LookupCombo(panel, control, &c);
  if (status < 0) return status;
  CodeChange quiet;
  switch (attribute) {
    case ATTR_COMBO_FRAME_COLOR:
      return SetCtrlAttribute(panel, control, ATTR_FRAME_COLOR, value);
    case ATTR_COMBO_VISIBLE:
      return SetCtrlAttribute(panel, control, ATTR_VISIBLE, value);
    default:
      return UIE_BAD_ATTRIBUTE;
  }
}

int Combo_InsertComboItem(int panel, int control, int index, const char *text) {
  UiControl *c = nullptr;
  int status = LookupCombo(panel, control, &c);
  if (status < 0) return status;
  CodeChange quiet;
  QComboBox *combo = ComboOf(c);
  KeepText keep(combo);
  // An index out of range appends: with three items, both -1 and 7 become 3.
  if (index < 0 || index > combo->count()) index = combo->count();
  // The caller's original bytes are stored as item data beside the decoded text.
  combo->insertItem(index, TextFromBytes(text), QByteArray(text ? text : ""));
  return 0;
}

int Combo_DeleteComboItem(int panel, int control, int index, int count) {
  UiControl *c = nullptr;
  int status = LookupCombo(panel, control, &c);
  if (status < 0) return status;
  QComboBox *combo = ComboOf(c);
  // An index just past the end, including 0 on an empty list, is accepted with nothing to delete.
  if (index < 0 || index >= combo->count()) return index == combo->count() ? 0 : UIE_BAD_VALUE;
  CodeChange quiet;
  KeepText keep(combo);
  // A negative count deletes to the end. With five items, index 1 and count 2 give last = 3.
  int last = count < 0 ? combo->count() : std::min(combo->count(), index + count);
  // Going backwards keeps the remaining indexes valid: item 2 goes, then item 1.
  for (int i = last - 1; i >= index; --i) combo->removeItem(i);
  return 0;
}

// Text that is not in the list still returns 0 and sets *index to -1, so callers must check the
// index as well.
int Combo_GetIndexFromValue(int panel, int control, int *index, const char *text) {
  UiControl *c = nullptr;
  int status = LookupCombo(panel, control, &c);
  if (status < 0) return status;
  if (index == nullptr) return UIE_BAD_VALUE;
  *index = ComboOf(c)->findText(TextFromBytes(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
  return 0;
}
