// Right-click help boxes of the main panel and the connection panel.
#include "help_box.h"

#include <algorithm>

#include "userint.h"

namespace {

// The nearest place to `wanted` where the box lies wholly inside the panel;
// a box larger than the panel keeps its left or top edge in view.
int Inside(int wanted, int boxSize, int panelSize) {
  return std::max(0, std::min(wanted, panelSize - boxSize));
}

}  // namespace

void ToggleHelpBox(int panel, int box, int left, int top, const char *text, int bringToFront) {
  int panelWidth = 0, panelHeight = 0, boxWidth = 0, boxHeight = 0;
  if (GetPanelAttribute(panel, ATTR_WIDTH, &panelWidth) >= 0 &&
      GetPanelAttribute(panel, ATTR_HEIGHT, &panelHeight) >= 0 &&
      GetCtrlAttribute(panel, box, ATTR_WIDTH, &boxWidth) >= 0 &&
      GetCtrlAttribute(panel, box, ATTR_HEIGHT, &boxHeight) >= 0) {
    left = Inside(left, boxWidth, panelWidth);
    top = Inside(top, boxHeight, panelHeight);
  }
  SetCtrlAttribute(panel, box, ATTR_LEFT, left);
  SetCtrlAttribute(panel, box, ATTR_TOP, top);
  if (bringToFront) SetCtrlAttribute(panel, box, ATTR_ZPLANE_POSITION, 0);
  int visible = 0;
  GetCtrlAttribute(panel, box, ATTR_VISIBLE, &visible);
  SetCtrlAttribute(panel, box, ATTR_VISIBLE, visible ? 0 : 1);
  SetCtrlVal(panel, box, text);
}
