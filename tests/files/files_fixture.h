// Fixture of the file suites: the six panels loaded once, the history combo box
// made once, program state and window reset per test, a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com232.h"
#include "gui.h"
#include "panel_ids.h"
#include "panels.h"
#include "temp_dir.h"
#include "testing.h"
#include "userint.h"
#include "utility.h"

// The history combo box is made once, as start-up does.
inline int UseFilePanels() {
  if (!UseTestPanels()) return 0;
  static const int combo = Combo_NewComboBox(pConn, CONN_STRINGIPADDRESS);
  return combo >= 0;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseFilePanels()) << "panels from the resource file";
    InitOpsVars();
    Combo_DeleteComboItem(pConn, CONN_STRINGIPADDRESS, 0, -1);
    SetPanelAttribute(pPA, ATTR_WINDOW_ZOOM, VAL_NO_ZOOM);
    SetCtrlVal(pPA, PANEL_STATUS, "");
  }

  void TearDown() override { EXPECT_EQ(Testing_PendingPopupAnswers(), 0) << "unasked popups"; }

  static std::string StatusLine() {
    char text[128] = "";
    GetCtrlVal(pPA, PANEL_STATUS, text, sizeof text);
    return text;
  }

  static std::vector<std::string> History() {
    std::vector<std::string> entries;
    int count = 0;
    GetNumListItems(pConn, CONN_STRINGIPADDRESS, &count);
    for (int i = 0; i < count; ++i) {
      char entry[1024] = "";
      GetValueFromIndex(pConn, CONN_STRINGIPADDRESS, i, entry, sizeof entry);
      entries.push_back(entry);
    }
    return entries;
  }

  static int PanelAttribute(int attribute) {
    int value = -1;
    GetPanelAttribute(pPA, attribute, &value);
    return value;
  }

  static std::string Control(int control) {
    char text[300] = "";
    GetCtrlVal(pConn, control, text, sizeof text);
    return text;
  }

  static int ControlValue(int control) {
    int value = -1;
    GetCtrlVal(pConn, control, &value);
    return value;
  }

  TempDir dir_;
};
