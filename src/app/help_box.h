// Right-click help: a hidden text box that a right click moves beside a control,
// toggles and fills with that control's text.
#pragma once

// Moves the box to (left, top), or to the nearest place where it lies wholly
// inside its panel, optionally brings it to the front, inverts its visibility
// and writes the text (also when the box has just been hidden).
void ToggleHelpBox(int panel, int box, int left, int top, const char *text, int bringToFront);
