// Right-click help of the main panel, the parameter panels and the connection panel:
// positions and texts of every help box, its toggling and the shared boxes.
#include <algorithm>

#include "app_fixture.h"
#include "popup.h"

namespace {

// Tells the test which rectangle the offsets start from. With kFromRollGraph it is the bounds of
// PANEL_GRAPHRAW whichever graph was clicked, and its width is not added, so the box opens over
// the graph instead of beside it.
enum Anchor { kFromControl, kFromRollGraph };

// One right click on the main panel and the box it must produce. The callback is called directly
// through Fire, so control has to be the one that callback serves: it also supplies the rectangle
// for the expected position.
struct MainHelpCase {
  CtrlCallbackPtr callback;
  int control;
  int box;
  Anchor anchor;
  int dx;  // box left = anchor left (+ width for a control) + dx
  int dy;  // box top = anchor top + dy
  const char *text;
};

// Rows share two boxes, and a right click toggles a box, so the order is harmless only because the
// test clicks each row twice and leaves its box hidden for the next. The texts are compared in
// full, including spelling, spaces and line breaks.
const MainHelpCase kMainHelp[] = {
    {CC_BTNRun, PANEL_BTNRUN, PANEL_HELPTEXT1, kFromControl, 10, -10,
     "RUN-BUTTON:\nStart the continuosly serial data-transfer\nbetween PC and KLD-7Q sensor...\nA "
     "frame of 16 meas.-values is transferred!"},
    {CC_BTNStop, PANEL_BTNSTOP, PANEL_HELPTEXT1, kFromControl, 10, -10,
     "STOP-BUTTON:\nStops the serial data-transfer\nbetween PC and KLD-7Q sensor."},
    {CC_BTNData, PANEL_BTNDATA, PANEL_HELPTEXT1, kFromControl, 10, -10,
     "DATA-BUTTON:\nTransfer data-curve information\n(= trigger-event-data), via\nserial "
     "data-transfer to PC."},
    {CC_TOGGButtonZoom, PANEL_TOGGBUTTONZOOM, PANEL_HELPTEXT1, kFromControl, 10, -10,
     "ZOOM-TOGGLE-BUTTON:\nActivate / Deactivate automatic\nzoom function for y-axis of "
     "\nmeasurement-values."},
    {CC_BTNSend, PANEL_BTNSEND, PANEL_HELPTEXT1, kFromControl, 20, -20,
     "SEND-BUTTON:\nSend parameter-frame to EEPROM- or\nRAM-memory of the KLD-7Q-sensor!"},
    {CC_BTNGet, PANEL_BTNGET, PANEL_HELPTEXT1, kFromControl, 20, -40,
     "GET-BUTTON:\nGet parameter-frame of KLD-7Q sensor\nfrom EEPROM- or RAM-memory ..."},
    {CC_TOGGBTNConnect, PANEL_TOGGBTNCONNECT, PANEL_HELPTEXT1, kFromControl, 10, -60,
     "CONNECT-BUTTON:\nOpens a popup-window to preset some\nsettings for the serial rs232 and "
     "\nTCP/IP data-transfer"},
    {CC_GRAPHRaw, PANEL_GRAPHRAW, PANEL_HELPTEXT2, kFromRollGraph, 80, 40,
     "ROLL-GRAPH-WINDOW:\nVisualizes the actual adc-raw-data values\nThe Graph is displayed in a "
     "'roll-mode',\nthe latest value is rolling from\nthe left (index=100) to the right.\nThe "
     "baudrate of the serial rs232-interface\nlimits the update-rate of this graph."},
    {CC_GRAPHDataNorm, PANEL_GRAPHDATANORM, PANEL_HELPTEXT2, kFromRollGraph, 80, 40,
     "GRAPH-DATA-NORM-WINDOW:\nVisualizes the actual normalized\ntrigger-curves: \nNORM = 1024 + "
     "(A - B) \nBecause of the limited baudrate of the\nserial RS232 interface, the graph "
     "is\nrefreshed slowly.\n"},
    {CC_GRAPHDataRaw, PANEL_GRAPHDATARAW, PANEL_HELPTEXT2, kFromRollGraph, 80, 40,
     "GRAPH-DATA-RAW-WINDOW:\nVisualizes the actual raw-data\ntrigger curves of KLD-7Q sensor. The "
     "raw-data\ncurves represents 10-bit adc-values.\nBecause of the limited baudrate of "
     "the\nserial RS232 interface, the graph is\nrefreshed slowly.\n"},
};

// Shared by the rows for channels 1 and 2; the channel 0 row spells out the same words, so a
// change of wording has to be made in both places.
const char *const kPower =
    "POWER:\nWith this slider, the power of the light-\nsource at the M-ORB-sensor can be set.";

// A control on a parameter panel whose help opens in a box of the main panel, so two panels take
// part: the one behind the pointer for the click, and pPA for the box.
struct ParameterHelpCase {
  CtrlCallbackPtr callback;
  // A pointer, because this table is filled before a test starts the program; the handle is read
  // through it only after StartUnconnected.
  const int *panel;
  int control;
  int box;
  // Pixels between the right edge of the control and the box; the vertical offset is the same for
  // every row and stands in the test.
  int gap;
  const char *text;
};

const ParameterHelpCase kParameterHelp[] = {
    {CC_DROPevalmode, &pGen, GEN_DROPEVALMODE, PANEL_HELPTEXT1, 20,
     "EVALUATION-MODE:\nDrop-down element to select an\nevaluation mode at the KLD-7Q-sensor."},
    {CC_DROPoutmode, &pGen, GEN_DROPOUTMODE, PANEL_HELPTEXT1, 20,
     "OUT-MODE:\nDrop-down element to select a working mode\nfor the digital outputs "
     "OUT0,OUT1,OUT2,\nand OUT3 of the KLD-7Q-sensor."},
    {CC_DROPpolarity, &pGen, GEN_DROPPOLARITY, PANEL_HELPTEXT1, 20,
     "POLARITY:\nDrop-down element to change the polarity\n(0V,+24VDC) of the digital outputs "
     "OUTx,\nof the KLD-7Q-sensor."},
    {CC_DROPaverage, &pGen, GEN_DROPAVERAGE, PANEL_HELPTEXT2, 20,
     "AVERAGE:\nNumber of CCD-scans which are stored\nin a ring-buffer. On each main-loop-cycle\na "
     "mean-value is calculated out of the\nthe ring-buffer.\nThe switching frequency is not "
     "reduced!\nAveraging affects the analog output\nvoltage (lowpass-behaviour)."},
    {CC_SLIDEpowerCH0, &pPara0, PARA0_SLIDEPOWERCH0, PANEL_HELPTEXT1, 160,
     "POWER:\nWith this slider, the power of the light-\nsource at the M-ORB-sensor can be set."},
    {CC_SLIDEpowerCH1, &pPara1, PARA1_SLIDEPOWERCH1, PANEL_HELPTEXT1, 160, kPower},
    {CC_SLIDEpowerCH2, &pPara2, PARA2_SLIDEPOWERCH2, PANEL_HELPTEXT1, 160, kPower},
};

// Needs no box field, since all rows use CONN_HELPTEXT3 on the connection panel.
struct ConnHelpCase {
  CtrlCallbackPtr callback;
  int control;
  // Counted from the left edge of the control, without its width, unlike the main panel's dx for
  // controls. A negative value puts the box's left edge to the left of the control's: left 300
  // with dx -200 gives 100.
  int dx;
  int dy;
  const char *text;
};

const ConnHelpCase kConnHelp[] = {
    {CC_NUMrs232comport, CONN_NUMRS232COMPORT, 15, -45,
     "SELECT-COM-PORT [1..256]:\nNumerical input to select a valid port\nnumber for the RS232 COM "
     "port.\nValid COM: 1 ... 256"},
    {CC_DROPBaudRate, CONN_DROPBAUDRATE, -70, 20,
     "SELECT-BAUDRATE:\nSet the Baudrate for the rs-232 data-transfer.\nRange: 9600Baud, ... "
     "115200Baud"},
    {CC_DROPComProtocol, CONN_DROPCOMPROTOCOL, 15, 25,
     "COMUNICATION PROTOCOL:\nSelect the type of the data-transfer:\nRS-232: 3-wire serial RS-232 "
     "interface. \nTCP/IP: data transfer via network protocol."},
    {CC_CBTNTryToConnect, CONN_CBTNTRYTOCONNECT, 15, -65,
     "TRY TO CONNECT BUTTON:\nOutputs a serial data-frame to sensor and\nwaiting for an echo! The "
     "data-frame is sent\nwith the preset baudrate and rs232port port number."},
    {CC_CBTNAcceptComSetting, CONN_CBTNACCEPTCOMSETTING, 10, -65,
     "ACCEPT COM SETTINGS BUTTON:\nExit the CONNECT-popup-window !\nStore actual settings for "
     "baudrate and rs232port port number."},
    {CC_CBTNDiscardComSetting, CONN_CBTNDISCARDCOMSETTING, -200, -65,
     "DISCARD BUTTON:\nExit the CONNECT-popup-window !\nUse old settings for baudrate and "
     "rs232port port number."},
};

// A copy of the box at one moment; it does not follow later clicks, so the tests take a new one
// after each event they check.
struct BoxState {
  int visible;
  int left;
  int top;
  std::string text;
};

// Attribute starts from -12345, so a read that stores nothing shows up as a mismatch with 0 or 1
// and not as a hidden box.
BoxState Box(int panel, int box) {
  return {Attribute(panel, box, ATTR_VISIBLE), Attribute(panel, box, ATTR_LEFT),
          Attribute(panel, box, ATTR_TOP), Text(panel, box)};
}

}  // namespace

// Walks the table with two right clicks per row: the first must show, place and fill the box, the
// second must hide it. A control at left 50, 80 wide, with dx 10 expects its box at 140, unless
// the panel's width less the box's width is smaller.
TEST_F(AppTest, MainPanelHelpBoxesAppearBesideTheirControlAndToggle) {
  StartUnconnected();
  // Read once before the loop, as the three graph rows all measure from this rectangle.
  const Rect roll = Bounds(pPA, PANEL_GRAPHRAW);
  for (const MainHelpCase &help : kMainHelp) {
    SCOPED_TRACE(help.text);
    const Rect r = help.anchor == kFromRollGraph ? roll : Bounds(pPA, help.control);
    // Beside the control, moved inside the panel where it would leave it.
    const int left =
        std::min(r.left + (help.anchor == kFromControl ? r.width : 0) + help.dx,
                 PanelAttribute(pPA, ATTR_WIDTH) - Attribute(pPA, help.box, ATTR_WIDTH));
    // The same limit downwards: the box's top may be at most the panel's height less the box's
    // height. Both limits are worked out before the click, so they rely on the click not resizing
    // the box.
    const int top = std::min(
        r.top + help.dy, PanelAttribute(pPA, ATTR_HEIGHT) - Attribute(pPA, help.box, ATTR_HEIGHT));

    Fire(help.callback, pPA, help.control, EVENT_RIGHT_CLICK);
    BoxState box = Box(pPA, help.box);
    EXPECT_EQ(box.visible, 1);
    EXPECT_EQ(box.left, left);
    EXPECT_EQ(box.top, top);
    EXPECT_EQ(box.text, help.text);

    // The same control again, now with its box visible, which must turn it off.
    Fire(help.callback, pPA, help.control, EVENT_RIGHT_CLICK);
    box = Box(pPA, help.box);
    EXPECT_EQ(box.visible, 0) << "a second right click hides it";
    // Hiding changes visibility only; the text stays in the box.
    EXPECT_EQ(box.text, help.text);
  }
}

// Checks the limit at the right edge by itself, with a control known to need it, so that the case
// does not depend on the min() in the table test. In a panel 1000 wide, a box 250 wide must end up
// at left 750.
TEST_F(AppTest, AHelpBoxThatWouldLeaveThePanelIsMovedInsideIt) {
  StartUnconnected();
  // The zoom toggle sits near the right edge: 10 pixels right of it there is
  // no room for the box.
  const Rect zoom = Bounds(pPA, PANEL_TOGGBUTTONZOOM);
  const int panelWidth = PanelAttribute(pPA, ATTR_WIDTH);
  const int boxWidth = Attribute(pPA, PANEL_HELPTEXT1, ATTR_WIDTH);
  // Guards the premise: if a new layout left room for the box, the test would no longer exercise
  // the move, so it stops here.
  ASSERT_GT(zoom.left + zoom.width + 10 + boxWidth, panelWidth);

  Fire(CC_TOGGButtonZoom, pPA, PANEL_TOGGBUTTONZOOM, EVENT_RIGHT_CLICK);
  BoxState box = Box(pPA, PANEL_HELPTEXT1);
  EXPECT_EQ(box.visible, 1);
  EXPECT_EQ(box.left + boxWidth, panelWidth) << "against the right edge, as near as it fits";
  // Only the horizontal position is corrected; the vertical offset of -10 is kept.
  EXPECT_EQ(box.top, zoom.top - 10);
  // rfind with start 0 can match only at the beginning, so 0 means that the text starts with this
  // heading.
  EXPECT_EQ(box.text.rfind("ZOOM-TOGGLE-BUTTON:", 0), 0u);
}

// Visibility belongs to the box and not to the control that opened it. A click on a second control
// therefore hides a box the first one opened, yet still gives it the second control's place and
// text.
TEST_F(AppTest, AHelpBoxSharedByTwoControlsIsHiddenMovedAndRefilled) {
  StartUnconnected();
  Fire(CC_BTNRun, pPA, PANEL_BTNRUN, EVENT_RIGHT_CLICK);
  ASSERT_EQ(Attribute(pPA, PANEL_HELPTEXT1, ATTR_VISIBLE), 1);

  // The box is visible from the RUN click, so this one toggles it off; position and text must
  // already be those of GET.
  Fire(CC_BTNGet, pPA, PANEL_BTNGET, EVENT_RIGHT_CLICK);
  const Rect get = Bounds(pPA, PANEL_BTNGET);
  BoxState box = Box(pPA, PANEL_HELPTEXT1);
  EXPECT_EQ(box.visible, 0);
  EXPECT_EQ(box.left, get.left + get.width + 20);
  EXPECT_EQ(box.top, get.top - 40);
  EXPECT_EQ(box.text.rfind("GET-BUTTON:", 0), 0u);

  // From hidden, the next click on the same control shows the box again.
  Fire(CC_BTNGet, pPA, PANEL_BTNGET, EVENT_RIGHT_CLICK);
  EXPECT_EQ(Attribute(pPA, PANEL_HELPTEXT1, ATTR_VISIBLE), 1);

  // The parameter panels use the same box.
  Fire(CC_DROPpolarity, pGen, GEN_DROPPOLARITY, EVENT_RIGHT_CLICK);
  EXPECT_EQ(Attribute(pPA, PANEL_HELPTEXT1, ATTR_VISIBLE), 0);
  EXPECT_EQ(Text(pPA, PANEL_HELPTEXT1).rfind("POLARITY:", 0), 0u);
}

// Either box's own callback has to hide both boxes, so each pass opens both and clicks just one of
// them.
TEST_F(AppTest, AClickOnEitherMainHelpBoxHidesBoth) {
  StartUnconnected();
  // Pairs each box with a different mouse button, so that both kinds of click are covered in two
  // passes.
  const struct {
    CtrlCallbackPtr callback;
    int box;
    int event;
  } clicks[] = {{CC_HelpText1, PANEL_HELPTEXT1, EVENT_LEFT_CLICK},
                {CC_HelpText2, PANEL_HELPTEXT2, EVENT_RIGHT_CLICK}};
  for (const auto &click : clicks) {
    // These clicks open the boxes only if both are hidden, which holds at the start and again
    // after each pass.
    Fire(CC_BTNRun, pPA, PANEL_BTNRUN, EVENT_RIGHT_CLICK);
    Fire(CC_GRAPHRaw, pPA, PANEL_GRAPHRAW, EVENT_RIGHT_CLICK);
    // Without both being visible first, the checks for hidden boxes below would pass even if the
    // click did nothing.
    ASSERT_EQ(Attribute(pPA, PANEL_HELPTEXT1, ATTR_VISIBLE), 1);
    ASSERT_EQ(Attribute(pPA, PANEL_HELPTEXT2, ATTR_VISIBLE), 1);
    Fire(click.callback, pPA, click.box, click.event);
    EXPECT_EQ(Attribute(pPA, PANEL_HELPTEXT1, ATTR_VISIBLE), 0);
    EXPECT_EQ(Attribute(pPA, PANEL_HELPTEXT2, ATTR_VISIBLE), 0);
  }
}

// Checks that only a right click opens help here, then where the box appears on the main panel,
// then that a second click hides it.
TEST_F(AppTest, ParameterPanelHelpBoxesAppearBesideTheirControlOnTheMainPanel) {
  StartUnconnected();
  for (const ParameterHelpCase &help : kParameterHelp) {
    SCOPED_TRACE(help.text);
    const int panel = *help.panel;
    // Other events do nothing.
    const std::string before = Text(pPA, help.box);
    // The box is hidden at this point because the previous row closed it, so an event that toggled
    // it would be seen as 1. Its text may still be the previous row's, hence the comparison with
    // the copy taken above.
    for (int event : {EVENT_LEFT_CLICK, EVENT_COMMIT, EVENT_VAL_CHANGED}) {
      Fire(help.callback, panel, help.control, event);
      EXPECT_EQ(Attribute(pPA, help.box, ATTR_VISIBLE), 0);
      EXPECT_EQ(Text(pPA, help.box), before);
    }

    // These bounds belong to the parameter panel, while the box is placed on the main panel; the
    // sums below add 8 and 105 to get from one to the other.
    const Rect r = Bounds(panel, help.control);
    Fire(help.callback, panel, help.control, EVENT_RIGHT_CLICK);
    BoxState box = Box(pPA, help.box);
    EXPECT_EQ(box.visible, 1);
    // For a control at left 20, 100 wide, with gap 20, this is 8 + 20 + 100 + 20 = 148; with gap
    // 160 it is 288.
    EXPECT_EQ(box.left, 8 + r.left + r.width + help.gap);
    // A control at top 30 expects 105 + 30 - 10 = 125.
    EXPECT_EQ(box.top, 105 + r.top - 10);
    EXPECT_EQ(box.text, help.text);

    // Also prepares the next row, which expects to find its box hidden.
    Fire(help.callback, panel, help.control, EVENT_RIGHT_CLICK);
    EXPECT_EQ(Attribute(pPA, help.box, ATTR_VISIBLE), 0);
  }
}

// First the position, text and toggling for each control, then closing the box by a click on the
// box itself.
TEST_F(AppTest, ConnHelpBoxAppearsBesideItsControlAndAClickHidesIt) {
  StartUnconnected();
  for (const ConnHelpCase &help : kConnHelp) {
    SCOPED_TRACE(help.text);
    const Rect r = Bounds(pConn, help.control);
    Fire(help.callback, pConn, help.control, EVENT_RIGHT_CLICK);
    BoxState box = Box(pConn, CONN_HELPTEXT3);
    EXPECT_EQ(box.visible, 1);
    // No limit to the panel's size is applied to the expected place, so a new row needs offsets
    // that keep the box where they put it.
    EXPECT_EQ(box.left, r.left + help.dx);
    EXPECT_EQ(box.top, r.top + help.dy);
    EXPECT_EQ(box.text, help.text);

    Fire(help.callback, pConn, help.control, EVENT_RIGHT_CLICK);
    EXPECT_EQ(Attribute(pConn, CONN_HELPTEXT3, ATTR_VISIBLE), 0);
  }
  // Both mouse buttons must close the box. It is opened anew in each pass, and the assertion makes
  // sure that there is something to close.
  for (int event : {EVENT_LEFT_CLICK, EVENT_RIGHT_CLICK}) {
    Fire(CC_NUMrs232comport, pConn, CONN_NUMRS232COMPORT, EVENT_RIGHT_CLICK);
    ASSERT_EQ(Attribute(pConn, CONN_HELPTEXT3, ATTR_VISIBLE), 1);
    Fire(CC_HelpText3, pConn, CONN_HELPTEXT3, event);
    EXPECT_EQ(Attribute(pConn, CONN_HELPTEXT3, ATTR_VISIBLE), 0);
  }
}
