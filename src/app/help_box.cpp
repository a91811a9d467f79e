// Right-click help boxes of the main panel and the connection panel.
#include "help_box.h"

#include "userint.h"

void ToggleHelpBox(int panel, int box, int left, int top, const char *text, int bringToFront) {
  SetCtrlAttribute(panel, box, ATTR_LEFT, left);
  SetCtrlAttribute(panel, box, ATTR_TOP, top);
  if (bringToFront) SetCtrlAttribute(panel, box, ATTR_ZPLANE_POSITION, 0);
  int visible = 0;
  GetCtrlAttribute(panel, box, ATTR_VISIBLE, &visible);
  SetCtrlAttribute(panel, box, ATTR_VISIBLE, visible ? 0 : 1);
  SetCtrlVal(panel, box, text);
}
