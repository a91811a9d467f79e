// Logo band on top of the main panel.
#pragma once

// Layout 0 neutral, 1 brand B, 2 brand A; any other value changes nothing.
void ShowLogo(int layout);
void ShowInfoText(int backgroundColor, int textColor, const char *text, int left, int top,
                  int pointSize);
