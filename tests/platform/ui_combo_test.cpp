// The combo box made from a string control, and the popups' test answers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <string>

#include "qt_testing.h"
#include "testing.h"
#include "ui_support.h"
#include "userint.h"

namespace {

// Reads the list back through the same calls a program would use: the count first, then the text
// of the entry at index 0, 1 and so on. An empty list gives an empty vector. The buffer holds 63
// characters and a terminator, ample for the short labels used here.
std::vector<std::string> ListOf(int panel, int control) {
  int count = 0;
  GetNumListItems(panel, control, &count);
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) {
    char text[64];
    GetValueFromIndex(panel, control, i, text, sizeof text);
    items.push_back(text);
  }
  return items;
}

TEST_F(KindsPanel, ComboListOperationsKeepTheText) {
  SetCtrlVal(top_, TOP_HOST, "10.0.0.7");
  // The text is set before the conversion, so reading it afterwards shows that the new combo box
  // took it over from the string control.
  ASSERT_EQ(Combo_NewComboBox(top_, TOP_HOST), 0);
  ASSERT_NE(qobject_cast<QComboBox *>(Testing_ControlWidget(top_, TOP_HOST)), nullptr);
  char text[64];
  GetCtrlVal(top_, TOP_HOST, text, sizeof text);
  EXPECT_STREQ(text, "10.0.0.7");

  // An index of -1 appends; another index puts the new entry in front of the one there. The list
  // grows as b; a, b; a, b, c; and last a, a2, b, c.
  Combo_InsertComboItem(top_, TOP_HOST, -1, "b");
  Combo_InsertComboItem(top_, TOP_HOST, 0, "a");
  Combo_InsertComboItem(top_, TOP_HOST, -1, "c");
  Combo_InsertComboItem(top_, TOP_HOST, 1, "a2");
  EXPECT_EQ(ListOf(top_, TOP_HOST), (std::vector<std::string>{"a", "a2", "b", "c"}));
  // 99 is neither expected answer, so both checks prove that the call wrote the index. A text that
  // is not listed gives -1, and "B" does not match "b".
  int index = 99;
  Combo_GetIndexFromValue(top_, TOP_HOST, &index, "b");
  EXPECT_EQ(index, 2);
  Combo_GetIndexFromValue(top_, TOP_HOST, &index, "B");
  EXPECT_EQ(index, -1);
  // The last two arguments are the first index and how many to delete. (1, 1) takes out a2; below,
  // (1, -1) deletes from index 1 to the end, b and c.
  Combo_DeleteComboItem(top_, TOP_HOST, 1, 1);
  EXPECT_EQ(ListOf(top_, TOP_HOST), (std::vector<std::string>{"a", "b", "c"}));
  Combo_DeleteComboItem(top_, TOP_HOST, 1, -1);
  EXPECT_EQ(ListOf(top_, TOP_HOST), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Combo_DeleteComboItem(top_, TOP_HOST, 5, 1), UIE_BAD_VALUE);
  GetCtrlVal(top_, TOP_HOST, text, sizeof text);
  EXPECT_STREQ(text, "10.0.0.7") << "list changes leave the text alone";

  EXPECT_EQ(Combo_SetComboAttribute(top_, TOP_HOST, ATTR_COMBO_VISIBLE, 0), 0);
  int visible = 1;
  GetCtrlAttribute(top_, TOP_HOST, ATTR_VISIBLE, &visible);
  EXPECT_EQ(visible, 0);
  EXPECT_EQ(Combo_SetComboAttribute(top_, TOP_HOST, ATTR_COMBO_FRAME_COLOR, VAL_LT_GRAY), 0);
  EXPECT_EQ(Combo_NewComboBox(top_, TOP_COMMAND), UIE_BAD_CONTROL);
  EXPECT_TRUE(RecordedEvents().empty());
}

TEST_F(KindsPanel, ComboCommitsOnEnterAndOnPicking) {
  Combo_NewComboBox(top_, TOP_HOST);
  Combo_InsertComboItem(top_, TOP_HOST, -1, "first");
  Combo_InsertComboItem(top_, TOP_HOST, -1, "second");
  auto *combo = static_cast<QComboBox *>(Testing_ControlWidget(top_, TOP_HOST));
  combo->setFocus();
  // Selecting the old text first makes the typed keys replace it instead of adding to it.
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "typed");
  RecordedEvents().clear();
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(EventsOf(TOP_HOST),
            (std::vector<int>{EVENT_KEYPRESS, EVENT_VAL_CHANGED, EVENT_COMMIT}));
  EXPECT_EQ(combo->count(), 2) << "Enter adds nothing to the list by itself";

  // Keys sent to the combo box itself (where the focus sits) act the same.
  QTest::keyClicks(combo, "z");
  RecordedEvents().clear();
  QTest::keyClick(combo, Qt::Key_Enter);
  EXPECT_EQ(EventsOf(TOP_HOST),
            (std::vector<int>{EVENT_KEYPRESS, EVENT_VAL_CHANGED, EVENT_COMMIT}));
  char text[32];
  GetCtrlVal(top_, TOP_HOST, text, sizeof text);
  EXPECT_STREQ(text, "typedz");

  RecordedEvents().clear();
  // No key is involved here, so the expected events lack EVENT_KEYPRESS.
  combo->activated(1);  // what picking an entry from the list emits
  EXPECT_EQ(EventsOf(TOP_HOST), (std::vector<int>{EVENT_VAL_CHANGED, EVENT_COMMIT}));
}

TEST(Popups, TakeQueuedAnswersInOrder) {
  // Answers queued beforehand stand in for the operator, so the popups below return without
  // waiting for input.
  Testing_QueueConfirmAnswer(1);
  Testing_QueueConfirmAnswer(0);
  Testing_QueueFileSelectAnswer(VAL_NEW_FILE_SELECTED, "/tmp/set.ini");
  Testing_QueueFileSelectAnswer(VAL_EXISTING_FILE_SELECTED, "/a/path/much/too/long/for/it.ini");
  EXPECT_EQ(Testing_PendingPopupAnswers(), 4);
  EXPECT_EQ(ConfirmPopup("Save", "Overwrite?"), 1);
  EXPECT_EQ(ConfirmPopup("Save", "Overwrite?"), 0);
  // "/tmp/set.ini" needs 13 bytes with its terminator and fits in 16; the second queued path has
  // 32 characters and does not.
  char path[16];
  EXPECT_EQ(
      FileSelectPopup("", "*.ini", "*.ini", "Save", VAL_OK_BUTTON, 0, 1, 1, 1, path, sizeof path),
      VAL_NEW_FILE_SELECTED);
  EXPECT_STREQ(path, "/tmp/set.ini");
  // A path cut short would name another file: nothing is chosen instead.
  EXPECT_EQ(
      FileSelectPopup("", "*.ini", "*.ini", "Load", VAL_LOAD_BUTTON, 0, 1, 1, 1, path, sizeof path),
      VAL_NO_FILE_SELECTED);
  EXPECT_STREQ(path, "");
  // The answer that did not fit was used up as well, so nothing is left over for a later test.
  EXPECT_EQ(Testing_PendingPopupAnswers(), 0);
}

// The file dialog's accepting button says what the caller asked for: "OK" to
// save, "Load" to load.
TEST(Popups, FileDialogAcceptsWithTheButtonTextAskedFor) {
  const struct {
    int button;
    const char *text;
  } cases[] = {{VAL_OK_BUTTON, "OK"}, {VAL_LOAD_BUTTON, "Load"}};
  for (const auto &c : cases) {
    // No answer is queued, so the real dialog opens and blocks the call. The timer must be started
    // before it: it fires inside the dialog's own event loop, while the dialog is the active modal
    // widget.
    std::string seen;
    // Looked at once the dialog runs, then cancelled.
    QTimer::singleShot(0, [&seen] {
      auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      auto *box = dialog->findChild<QDialogButtonBox *>();
      if (box == nullptr) return;
      for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
          seen = button->text().toStdString();
      }
      dialog->reject();
    });
    // The path starts as "x" so that the empty string checked below must come from the cancelled
    // popup.
    char path[260] = "x";
    EXPECT_EQ(FileSelectPopup("/tmp", "KLD-7Q-PARA.ini", "*.ini", "Parameter File", c.button, 0, 1,
                              1, 1, path, sizeof path),
              VAL_NO_FILE_SELECTED);
    EXPECT_EQ(seen, c.text);
    EXPECT_STREQ(path, "");
  }
}

}  // namespace
