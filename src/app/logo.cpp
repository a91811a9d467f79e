// Logo band on top of the main panel: band colour, logo picture, brand and program texts.
#include "logo.h"

#include "T-VEN-KLD-7Q-VurudA200.h"
#include "gui.h"
#include "panel_ids.h"
#include "userint.h"

namespace {

// The brands' own lines, kept together so a brand is changed in one place.
struct Brand {
  const char *company;
  const char *telephone;
  const char *web;
};
constexpr Brand kBrandA = {"Trelvan GmbH", "Tel.: +49 (0)000 555 70-0", "www.trelvan.example"};
constexpr Brand kBrandB = {"oxmira gmbh", "Tel.: +41 (0)00 555 71 00", "www.oxmira.example"};

struct BandText {
  // For szSoftName and szSoftVersion this is the address of the program-wide buffer, so the band
  // shows what the buffer holds when ShowLogo runs; it has to be filled before that call.
  const char *text;
  int left;
  int top;
  int pointSize;
};

struct LogoLayout {
  int bandColor;
  const char *bitmap;  // nullptr: no logo, the picture is hidden
  int logoTop;
  int logoLeft;
  int textColor;
  int textBackground;
  // Only the first textCount entries are filled, the rest hold null pointers. The neutral layout
  // uses 2 of the 5, so a loop over the whole array would pass null texts on.
  BandText texts[5];
  int textCount;
};

// The position in this table is the layout number ShowLogo takes. A new layout belongs at the end,
// otherwise existing numbers change their meaning.
const LogoLayout kLayouts[] = {
    // 0 neutral
    {VAL_WHITE,
     nullptr,
     0,
     0,
     VAL_GRAY,
     VAL_WHITE,
     {{szSoftName, 20, 20, 18}, {szSoftVersion, 170, 26, 11}},
     2},
    // 1 brand B
    {VAL_WHITE,
     "zunra.bmp",
     10,
     700,
     VAL_BLACK,
     VAL_WHITE,
     {{kBrandB.company, 585, 10, 12},
      {kBrandB.telephone, 549, 26, 12},
      {kBrandB.web, 622, 41, 12},
      {szSoftName, 30, 25, 18},
      {szSoftVersion, 180, 32, 12}},
     5},
    // 2 brand A
    {VAL_BLUE_LOGO,
     "kwelo.bmp",
     10,
     300,
     VAL_WHITE,
     VAL_BLUE_LOGO,
     {{kBrandA.company, 15, 10, 11},
      {kBrandA.telephone, 15, 25, 11},
      {kBrandA.web, 15, 40, 11},
      {szSoftName, 300, 35, 18},
      {szSoftVersion, 500, 42, 11}},
     5},
};
// Derived from the table, so the range check in ShowLogo follows when a row is added: three rows
// accept layouts 0 to 2.
const int kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

}  // namespace

void ShowLogo(int layout) {
  if (layout < 0 || layout >= kLayoutCount) return;
  const LogoLayout &band = kLayouts[layout];
  SetCtrlAttribute(pPA, PANEL_HEADER, ATTR_FRAME_COLOR, band.bandColor);
  if (band.bitmap) {
    SetCtrlAttribute(pPA, PANEL_LOGO, ATTR_TOP, band.logoTop);
    SetCtrlAttribute(pPA, PANEL_LOGO, ATTR_LEFT, band.logoLeft);
    DisplayImageFile(pPA, PANEL_LOGO, band.bitmap);
  } else {
    SetCtrlAttribute(pPA, PANEL_LOGO, ATTR_VISIBLE, 0);
  }
  for (int i = 0; i < band.textCount; ++i) {
    const BandText &text = band.texts[i];
    ShowInfoText(band.textBackground, band.textColor, text.text, text.left, text.top,
                 text.pointSize);
  }
}

// Creates a new control on each call and does not keep its id, so text, colours and size are
// settled here once.
void ShowInfoText(int backgroundColor, int textColor, const char *text, int left, int top,
                  int pointSize) {
  // NewCtrl takes top before left, the reverse of this function's own parameters.
  const int id = NewCtrl(pPA, CTRL_TEXT_MSG, "", top, left);
  if (id < 0) return;
  SetCtrlAttribute(pPA, id, ATTR_TEXT_FONT, "NIDialog");
  SetCtrlAttribute(pPA, id, ATTR_TEXT_BGCOLOR, backgroundColor);
  SetCtrlAttribute(pPA, id, ATTR_TEXT_COLOR, textColor);
  SetCtrlAttribute(pPA, id, ATTR_TEXT_POINT_SIZE, pointSize);
  SetCtrlVal(pPA, id, text);
}
