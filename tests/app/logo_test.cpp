// Logo band: layout 2 at start-up, and layouts that do not exist.
#include "logo.h"

#include <cstring>

#include "app_fixture.h"

namespace {

// Ids of the controls that exist on the main panel now.
std::vector<int> MainPanelControls() {
  // Probes ids 1 to 999 instead of asking for a list: a control counts as existing when reading
  // its visibility does not return a negative code, so hidden controls are included. The ids come
  // out in ascending order, which lets two results be compared directly as vectors.
  std::vector<int> ids;
  for (int id = 1; id < 1000; ++id) {
    int visible = 0;
    if (GetCtrlAttribute(pPA, id, ATTR_VISIBLE, &visible) >= 0) ids.push_back(id);
  }
  return ids;
}

struct BandState {
  std::vector<int> controls;
  int bandColor;
  int logoLeft;
  int logoTop;
  int logoVisible;

  // Compares the whole control list along with the four attributes, so a single label added or
  // removed makes two snapshots differ even if the band looks the same.
  bool operator==(const BandState &) const = default;
};

BandState Band() {
  return {MainPanelControls(), Attribute(pPA, PANEL_HEADER, ATTR_FRAME_COLOR),
          Attribute(pPA, PANEL_LOGO, ATTR_LEFT), Attribute(pPA, PANEL_LOGO, ATTR_TOP),
          Attribute(pPA, PANEL_LOGO, ATTR_VISIBLE)};
}

}  // namespace

TEST_F(AppTest, StartUpDrawsTheBlueBandWithFiveWhiteTexts) {
  StartUnconnected();
  EXPECT_EQ(Attribute(pPA, PANEL_HEADER, ATTR_FRAME_COLOR), VAL_BLUE_LOGO);
  EXPECT_EQ(Attribute(pPA, PANEL_LOGO, ATTR_TOP), 10);
  EXPECT_EQ(Attribute(pPA, PANEL_LOGO, ATTR_LEFT), 300);

  const struct {
    const char *text;  // nullptr: one of our own brand lines
    int left, top, pointSize;
  } expected[] = {{"Trelvan GmbH", 15, 10, 11},
                  {nullptr, 15, 25, 11},
                  {nullptr, 15, 40, 11},
                  {"T-VEN-KLD-7Q-Rizir", 300, 35, 18},
                  {"V2.00   01/Aug/12", 500, 42, 11}};
  // Each row must match exactly one control. A text drawn twice at the same place gives found == 2
  // and fails, just as a missing one gives 0.
  for (const auto &e : expected) {
    int found = 0;
    for (int id : MainPanelControls()) {
      if (Attribute(pPA, id, ATTR_LEFT) != e.left || Attribute(pPA, id, ATTR_TOP) != e.top)
        continue;
      if (e.text && Text(pPA, id) != e.text) continue;
      // For the brand lines only the position and a non-empty text are required; the wording is
      // left open.
      if (!e.text && Text(pPA, id).empty()) continue;
      ++found;
      EXPECT_EQ(Attribute(pPA, id, ATTR_TEXT_COLOR), VAL_WHITE) << Text(pPA, id);
      EXPECT_EQ(Attribute(pPA, id, ATTR_TEXT_BGCOLOR), VAL_BLUE_LOGO) << Text(pPA, id);
      EXPECT_EQ(Attribute(pPA, id, ATTR_TEXT_POINT_SIZE), e.pointSize) << Text(pPA, id);
    }
    EXPECT_EQ(found, 1) << (e.text ? e.text : "brand line") << " at " << e.left << "," << e.top;
  }
}

TEST_F(AppTest, ALayoutThatDoesNotExistChangesNothing) {
  StartUnconnected();
  const BandState before = Band();
  for (int layout : {3, -1, 100}) {
    ShowLogo(layout);
    EXPECT_TRUE(Band() == before) << "layout " << layout;
  }
  // A valid layout does change it: the neutral one hides the logo.
  ShowLogo(0);
  EXPECT_EQ(Attribute(pPA, PANEL_HEADER, ATTR_FRAME_COLOR), VAL_WHITE);
  EXPECT_EQ(Attribute(pPA, PANEL_LOGO, ATTR_VISIBLE), 0);
  // The neutral layout ends with two more controls than layout 2 had.
  EXPECT_EQ(Band().controls.size(), before.controls.size() + 2);
}
