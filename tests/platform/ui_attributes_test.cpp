// Attributes of controls and panels, run-time text messages, pictures,
// tooltips, and what keyboard and assistive-technology users get.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "panel_ids.h"
#include "qt_testing.h"
#include "ui_support.h"
#include "userint.h"

namespace {

// Sets attributes by panel handle and control id, then checks them by reading them back and by
// looking at the Qt widget behind the control. Attr is the shared reader and itself reports a read
// that fails. The KindsPanel tests work on a panel top_ and its child child_. ToolPanels instead
// loads the main panel with five child panels under it, and its tests walk the resulting widgets
// for accessible names and Tab order.
int Attr(int panel, int control, int attribute) {
  // An unlikely start value, so that a read which writes nothing does not pass for a real result.
  int value = -12345;
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
  // returning void.
  EXPECT_EQ(GetCtrlAttribute(panel, control, attribute, &value), 0) << "attribute " << attribute;
  return value;
}

TEST_F(KindsPanel, GeometryVisibilityAndDimmingRoundTrip) {
  const int controls[] = {TOP_COMMAND, TOP_RING, TOP_NUMERIC, TOP_BAR,   TOP_SLIDER,
                          TOP_LED,     TOP_HELP, TOP_PICTURE, TOP_GRAPH, TOP_STRIP};
  for (int c : controls) {
    // Four different numbers, so that two attributes mixed up with each other show in the checks
    // below.
    SetCtrlAttribute(top_, c, ATTR_LEFT, 33);
    SetCtrlAttribute(top_, c, ATTR_TOP, 44);
    SetCtrlAttribute(top_, c, ATTR_WIDTH, 55);
    SetCtrlAttribute(top_, c, ATTR_HEIGHT, 66);
    // Hidden and dimmed before anything is read back: neither state may disturb the stored
    // geometry or the other state.
    SetCtrlAttribute(top_, c, ATTR_VISIBLE, 0);
    SetCtrlAttribute(top_, c, ATTR_DIMMED, 1);
    EXPECT_EQ(Attr(top_, c, ATTR_LEFT), 33) << c;
    EXPECT_EQ(Attr(top_, c, ATTR_TOP), 44) << c;
    EXPECT_EQ(Attr(top_, c, ATTR_WIDTH), 55) << c;
    EXPECT_EQ(Attr(top_, c, ATTR_HEIGHT), 66) << c;
    EXPECT_EQ(Attr(top_, c, ATTR_VISIBLE), 0) << c;
    EXPECT_EQ(Attr(top_, c, ATTR_DIMMED), 1) << c;
    int t = 0, l = 0, h = 0, w = 0;
    GetCtrlBoundingRect(top_, c, &t, &l, &h, &w);
    // The rectangle comes as top, left, height, width, so the values set above return as 44, 33,
    // 66, 55.
    EXPECT_EQ((std::vector<int>{t, l, h, w}), (std::vector<int>{44, 33, 66, 55})) << c;
  }
  // A hidden control takes its caption with it.
  QWidget *number = Testing_ControlWidget(top_, TOP_NUMERIC);
  // A caption is a label of its own, found by its object name under the same parent and tied to
  // its control by buddy(). The loop above left the numeric control hidden.
  for (QLabel *caption :
       number->parentWidget()->findChildren<QLabel *>(QStringLiteral("caption"))) {
    if (caption->buddy() == number) {
      // isHidden() tells the label's own state; isVisible() would also be false just because a
      // parent is not shown.
      EXPECT_TRUE(caption->isHidden());
    }
  }
  EXPECT_EQ(SetCtrlAttribute(top_, TOP_COMMAND, ATTR_TITLE, 1), UIE_BAD_ATTRIBUTE);
}

TEST_F(KindsPanel, ColoursFontsAndLabel) {
  SetCtrlAttribute(top_, TOP_DECORATION, ATTR_FRAME_COLOR, VAL_BLUE_LOGO);
  EXPECT_EQ(Attr(top_, TOP_DECORATION, ATTR_FRAME_COLOR), VAL_BLUE_LOGO);
  // rgb() carries alpha in its top byte; the mask leaves the 0xRRGGBB form that the attribute
  // uses.
  EXPECT_EQ(Testing_ControlWidget(top_, TOP_DECORATION)->palette().color(QPalette::Window).rgb() &
                0xFFFFFF,
            static_cast<unsigned>(VAL_BLUE_LOGO));
  SetCtrlAttribute(top_, TOP_STATUS, ATTR_TEXT_COLOR, VAL_WHITE);
  SetCtrlAttribute(top_, TOP_STATUS, ATTR_TEXT_BGCOLOR, VAL_BLUE_LOGO);
  EXPECT_EQ(Attr(top_, TOP_STATUS, ATTR_TEXT_COLOR), VAL_WHITE);
  EXPECT_EQ(Attr(top_, TOP_STATUS, ATTR_TEXT_BGCOLOR), VAL_BLUE_LOGO);

  // A family the system lacks falls back to the default user-interface font.
  SetCtrlAttribute(top_, TOP_STATUS, ATTR_TEXT_FONT, "NIDialog");
  SetCtrlAttribute(top_, TOP_STATUS, ATTR_TEXT_POINT_SIZE, 18);
  QWidget *status = Testing_ControlWidget(top_, TOP_STATUS);
  EXPECT_EQ(status->font().family(), QApplication::font().family());
  EXPECT_EQ(Attr(top_, TOP_STATUS, ATTR_TEXT_POINT_SIZE), 18);

  SetCtrlAttribute(top_, TOP_COMMAND, ATTR_LABEL_TEXT, "AGAIN");
  auto *button = static_cast<QPushButton *>(Testing_ControlWidget(top_, TOP_COMMAND));
  EXPECT_EQ(button->text().toStdString(), "AGAIN");
  // The label is also the name a screen reader speaks, so a new text has to reach both.
  EXPECT_EQ(button->accessibleName().toStdString(), "AGAIN");
}

TEST_F(KindsPanel, ZPlaneZeroBringsToTheFront) {
  SetCtrlAttribute(top_, TOP_DECORATION, ATTR_ZPLANE_POSITION, 0);
  EXPECT_EQ(Attr(top_, TOP_DECORATION, ATTR_ZPLANE_POSITION), 0);
  // Positions count up from 0 at the front, so a control that is not in front must report more
  // than 0.
  EXPECT_GT(Attr(top_, TOP_COMMAND, ATTR_ZPLANE_POSITION), 0);
}

TEST_F(KindsPanel, TextMessagesCreatedAtRunTime) {
  // The position is given top first: 12 comes back as ATTR_TOP and 300 as ATTR_LEFT.
  int first = NewCtrl(top_, CTRL_TEXT_MSG, "", 12, 300);
  int second = NewCtrl(top_, CTRL_TEXT_MSG, "", 30, 300);
  ASSERT_GT(first, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(SetCtrlVal(top_, first, "Trelvan GmbH"), 0);
  char text[32];
  GetCtrlVal(top_, first, text, sizeof text);
  EXPECT_STREQ(text, "Trelvan GmbH");
  EXPECT_EQ(Attr(top_, first, ATTR_TOP), 12);
  EXPECT_EQ(Attr(top_, first, ATTR_LEFT), 300);
  EXPECT_EQ(Attr(top_, first, ATTR_VISIBLE), 1);
  // The control was created with an empty text, so this width can only come from the SetCtrlVal
  // above.
  EXPECT_GT(Attr(top_, first, ATTR_WIDTH), 40) << "sized to its text";
  EXPECT_EQ(NewCtrl(top_, 999, "", 0, 0), UIE_BAD_VALUE);
  EXPECT_EQ(NewCtrl(4242, CTRL_TEXT_MSG, "", 0, 0), UIE_BAD_HANDLE);
}

TEST_F(KindsPanel, PictureFromABitmapBesideTheProgram) {
  EXPECT_EQ(DisplayImageFile(top_, TOP_PICTURE, "kwelo.bmp"), 0);
  auto *picture = static_cast<QLabel *>(Testing_ControlWidget(top_, TOP_PICTURE));
  EXPECT_FALSE(picture->pixmap().isNull());
  EXPECT_LT(DisplayImageFile(top_, TOP_PICTURE, "no-such-logo.bmp"), 0);
  EXPECT_FALSE(picture->pixmap().isNull()) << "a missing file leaves the picture as it was";
  EXPECT_EQ(DisplayImageFile(top_, TOP_COMMAND, "kwelo.bmp"), UIE_BAD_CONTROL);
}

TEST_F(KindsPanel, TooltipIsAlsoTheAccessibleDescription) {
  ASSERT_EQ(SetCtrlToolTipAttribute(top_, TOP_SLIDER, CTRL_TOOLTIP_ATTR_TEXT,
                                    "Set the laser power at CH0 transmitter"),
            0);
  QWidget *slider = Testing_ControlWidget(top_, TOP_SLIDER);
  EXPECT_EQ(slider->toolTip().toStdString(), "Set the laser power at CH0 transmitter");
  EXPECT_EQ(slider->accessibleDescription().toStdString(),
            "Set the laser power at CH0 transmitter");
  EXPECT_EQ(SetCtrlToolTipAttribute(top_, TOP_SLIDER, 99, "x"), UIE_BAD_ATTRIBUTE);
}

TEST_F(KindsPanel, PanelSizePositionAndZoom) {
  // Height comes before width here: 548 high, 780 wide.
  EXPECT_EQ(SetPanelSize(top_, 548, 780), 0);
  EXPECT_EQ(SetPanelPos(top_, VAL_AUTO_CENTER, VAL_AUTO_CENTER), 0);
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  int top = 0, left = 0, width = 0, height = 0;
  GetPanelAttribute(top_, ATTR_TOP, &top);
  GetPanelAttribute(top_, ATTR_LEFT, &left);
  GetPanelAttribute(top_, ATTR_WIDTH, &width);
  GetPanelAttribute(top_, ATTR_HEIGHT, &height);
  EXPECT_EQ(width, 780);
  EXPECT_EQ(height, 548);
  // Centred in the available area, whose own origin counts because a task bar may shift it. With
  // an area 1920 wide starting at 0, left is (1920 - 780) / 2 = 570.
  EXPECT_EQ(left, screen.left() + (screen.width() - 780) / 2);
  EXPECT_EQ(top, screen.top() + (screen.height() - 548) / 2);

  EXPECT_EQ(SetPanelAttribute(top_, ATTR_WINDOW_ZOOM, VAL_MAXIMIZE), 0);
  int zoom = -1;
  GetPanelAttribute(top_, ATTR_WINDOW_ZOOM, &zoom);
  EXPECT_EQ(zoom, VAL_MAXIMIZE);
  SetPanelAttribute(top_, ATTR_WINDOW_ZOOM, VAL_NO_ZOOM);
  GetPanelAttribute(top_, ATTR_WINDOW_ZOOM, &zoom);
  EXPECT_EQ(zoom, VAL_NO_ZOOM);

  // A child panel is placed in its parent's coordinates.
  SetPanelPos(child_, 316, 337);
  // SetPanelPos takes top before left, so 316 is the top and 337 the left.
  GetPanelAttribute(child_, ATTR_TOP, &top);
  GetPanelAttribute(child_, ATTR_LEFT, &left);
  EXPECT_EQ(top, 316);
  EXPECT_EQ(left, 337);
  // Sizing, moving and zooming a panel from code must not show up as recorded events.
  EXPECT_TRUE(RecordedEvents().empty());
}

// The tool's own panels, loaded as the program loads them.
class ToolPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *uir = "T-VEN-KLD-7Q-VurudA200.uir";
    main_ = LoadPanel(0, uir, PANEL);
    ASSERT_GT(main_, 0);
    // The order matters: the tests pick children by index, children_[0] being GEN and children_[4]
    // CONN.
    const int ids[] = {GEN, PARA0, PARA1, PARA2, CONN};
    for (int id : ids) {
      int h = LoadPanel(main_, uir, id);
      ASSERT_GT(h, 0);
      children_.push_back(h);
    }
    SetPanelPos(children_[4], 316, 337);
  }
  // The children were loaded with main_ as their parent, and only the parent is discarded here.
  void TearDown() override { DiscardPanel(main_); }
  int main_ = 0;
  std::vector<int> children_;
};

TEST_F(ToolPanels, EveryControlHasAnAccessibleNameAndEveryPanelItsTitle) {
  std::vector<int> panels{main_};
  panels.insert(panels.end(), children_.begin(), children_.end());
  for (int p : panels) {
    QWidget *panel = Testing_PanelWidget(p);
    EXPECT_FALSE(panel->accessibleName().isEmpty());
    // Direct children only, which leaves out the inner widgets Qt builds inside a compound
    // control.
    for (QWidget *w : panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
      // property() gives an invalid QVariant where the property was never set, so widgets without
      // a control id are passed over.
      QVariant id = w->property("kldControl");
      if (!id.isValid()) continue;
      EXPECT_FALSE(w->accessibleName().isEmpty())
          << panel->accessibleName().toStdString() << " control " << id.toInt();
    }
  }
  EXPECT_EQ(Testing_PanelWidget(children_[4])->accessibleName().toStdString(),
            "Connection settings");
}

TEST_F(ToolPanels, KeyboardFocusFollowsTheLayout) {
  auto w = [this](int control) { return Testing_ControlWidget(main_, control); };
  // Next control that takes focus by Tab, hidden ones included.
  auto next = [](QWidget *from) {
    // The focus chain is a ring. The walk skips widgets that Tab does not reach and stops at the
    // start again if there is no other, so it cannot run forever.
    QWidget *n = from->nextInFocusChain();
    while (n != from && !(n->focusPolicy() & Qt::TabFocus)) n = n->nextInFocusChain();
    return n;
  };
  EXPECT_EQ(next(w(PANEL_TOGGBTN_PARAGENERAL)), w(PANEL_TOGGBTN_PARA0));
  EXPECT_EQ(next(w(PANEL_TOGGBTN_PARA0)), w(PANEL_TOGGBTN_PARA1));
  EXPECT_EQ(next(w(PANEL_TOGGBTN_PARA2)), w(PANEL_TOGGBTNCONNECT));
  EXPECT_EQ(next(w(PANEL_TOGGBTNCONNECT)), w(PANEL_DROPGRAPHTYPE)) << "a row, even if not flush";
  // The chain crosses from the main panel into a child panel here, so the two panels must share
  // one Tab order.
  EXPECT_EQ(next(w(PANEL_TOGGBUTTONZOOM)), Testing_ControlWidget(children_[0], GEN_DROPEVALMODE))
      << "the parameter panel comes where it sits";
  // Each check names two direct neighbours, so a focusable control slipping in between fails it
  // even if the rest keeps its order.
  EXPECT_EQ(next(w(PANEL_BTNRUN)), w(PANEL_BTNSTOP));
  EXPECT_EQ(next(w(PANEL_BTNSTOP)), w(PANEL_BTNDATA));
  EXPECT_EQ(next(w(PANEL_BTNDATA)), w(PANEL_RBTCH0)) << "same row, further right";
  EXPECT_EQ(next(w(PANEL_BTNSEND)), w(PANEL_BTNGET));
  EXPECT_EQ(next(w(PANEL_BTNGET)), w(PANEL_RBTRAM));
  EXPECT_EQ(next(w(PANEL_RBTRAM)), w(PANEL_RBTEEPROM));
  EXPECT_EQ(next(w(PANEL_RBTEEPROM)), w(PANEL_RBTFILE));
}

}  // namespace
