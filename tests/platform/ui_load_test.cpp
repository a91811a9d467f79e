// Loading panels from the resource file: the tool's own six panels, and
// damaged files that must fail cleanly.
#include <gtest/gtest.h>

#include <QWidget>

#include "panel_ids.h"
#include "qt_testing.h"
#include "testing.h"
#include "ui_support.h"
#include "userint.h"

namespace {

// Loads panels through LoadPanel, which returns a positive handle on success and a UIE_ code on
// failure. The first test loads the main panel, hangs the five others under it, reads back
// positions, sizes, first values and graph axes, then discards the parent and expects every handle
// to go dead. The rest feed it damaged files, absent panel ids, an unknown parent and empty names,
// and each case must give its exact error code.
const char *const kUir = "T-VEN-KLD-7Q-VurudA200.uir";

TEST(LoadPanel, LoadsAndPlacesTheSixPanelsHidden) {
  int main = LoadPanel(0, kUir, PANEL);
  ASSERT_GT(main, 0);
  struct Child {
    int id, top, left;
  } children[] = {
      {GEN, 105, 8}, {PARA0, 105, 8}, {PARA1, 105, 8}, {PARA2, 105, 8}, {CONN, 316, 337}};
  // Filled in load order and indexed by position below: 0 is the main panel, 1 GEN, 2 PARA0, 3
  // PARA1, 4 PARA2, 5 CONN. Reordering the children array shifts these indexes.
  std::vector<int> handles{main};
  for (const Child &c : children) {
    int h = LoadPanel(main, kUir, c.id);
    ASSERT_GT(h, 0) << "panel " << c.id;
    handles.push_back(h);
    EXPECT_EQ(Testing_PanelWidget(h)->parentWidget(), Testing_PanelWidget(main));
    EXPECT_EQ(SetPanelPos(h, c.top, c.left), 0);
    // Each start value differs from the expected one, so a getter that writes nothing fails the
    // checks below.
    int top = 0, left = 0, visible = 1;
    GetPanelAttribute(h, ATTR_TOP, &top);
    GetPanelAttribute(h, ATTR_LEFT, &left);
    GetPanelAttribute(h, ATTR_VISIBLE, &visible);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(visible, 0) << "panels load hidden";
  }
  int width = 0, height = 0, visible = 1;
  GetPanelAttribute(main, ATTR_WIDTH, &width);
  GetPanelAttribute(main, ATTR_HEIGHT, &height);
  GetPanelAttribute(main, ATTR_VISIBLE, &visible);
  EXPECT_EQ(width, 780);
  EXPECT_EQ(height, 548);
  EXPECT_EQ(visible, 0);
  // Loaded with parent 0, the main panel is a top-level window, while the children are widgets
  // inside it.
  EXPECT_TRUE(Testing_PanelWidget(main)->isWindow());
  EXPECT_EQ(Testing_PanelWidget(main)->accessibleName().toStdString(), "T-VEN-KLD-7Q-Rizir");

  // A few controls of each panel, with the values the operator sees first.
  int value = -1;
  EXPECT_EQ(GetCtrlVal(handles[1], GEN_DROPAVERAGE, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(GetCtrlVal(handles[5], CONN_DROPBAUDRATE, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(GetCtrlVal(handles[3], PARA1_SLIDEPOWERCH1, &value), 0);
  EXPECT_EQ(value, 500);
  char text[32];
  EXPECT_EQ(GetCtrlVal(handles[5], CONN_STRINGPORTNUMBER, text, sizeof text), 0);
  EXPECT_STREQ(text, "10001");
  // Graphs come with the axes the resource gives them.
  double low = 0, high = 0;
  EXPECT_EQ(Testing_GetAxisRange(main, PANEL_GRAPHRAW, VAL_LEFT_YAXIS, &low, &high), 0);
  EXPECT_EQ(high, 1023);
  EXPECT_EQ(Testing_GetAxisRange(main, PANEL_GRAPHDATANORM, VAL_LEFT_YAXIS, &low, &high), 0);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 2048);
  EXPECT_EQ(Testing_GetAxisRange(main, PANEL_GRAPHDATARAW, VAL_BOTTOM_XAXIS, &low, &high), 0);
  EXPECT_EQ(high, 126);
  EXPECT_EQ(Testing_ControlWidget(main, PANEL_STATUS)->accessibleName().toStdString(), "Status");

  DiscardPanel(main);
  // Only the parent was discarded, yet its own handle and the five child handles must all look up
  // to null.
  for (int h : handles) EXPECT_EQ(Testing_PanelWidget(h), nullptr) << "children go with it";
}

struct BrokenCase {
  const char *file;
  int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BrokenCase; failures then print the file name instead of raw bytes.
void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.file; }

class BrokenResource : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenResource, FailsWithoutACrash) {
  const BrokenCase &c = GetParam();
  // Panel id 1 is requested from every file, so the fault in the file alone decides the code.
  EXPECT_EQ(LoadPanel(0, UirFixture(c.file).c_str(), 1), c.expected) << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenResource,
    ::testing::Values(BrokenCase{"missing.uir", UIE_FILE_NOT_FOUND},
                      BrokenCase{"not_json.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"root_is_array.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"panels_not_array.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"id_is_text.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"top_is_text.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"huge_width.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"duplicate_control.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"duplicate_panel.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"unknown_kind.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"ring_item_without_value.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"control_without_constant.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"min_above_max.uir", UIE_BAD_RESOURCE},
                      BrokenCase{"controls_not_array.uir", UIE_BAD_RESOURCE}));

TEST(LoadPanel, PanelAbsentFromTheFile) {
  EXPECT_EQ(LoadPanel(0, kUir, 99), UIE_PANEL_NOT_FOUND);
  // Not UIE_BAD_RESOURCE: the file itself is accepted and only panel 7 is absent.
  EXPECT_EQ(LoadPanel(0, UirFixture("kinds.uir").c_str(), 7), UIE_PANEL_NOT_FOUND);
}

TEST(LoadPanel, UnknownParentOrEmptyName) {
  // GEN loads from this file in the first test, so the parent handle is the only thing wrong here.
  EXPECT_EQ(LoadPanel(12345, kUir, GEN), UIE_BAD_HANDLE);
  EXPECT_EQ(LoadPanel(0, "", PANEL), UIE_FILE_NOT_FOUND);
  EXPECT_EQ(LoadPanel(0, nullptr, PANEL), UIE_FILE_NOT_FOUND);
}

}  // namespace
