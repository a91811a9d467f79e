// Trigger curves: DATA with the channel selection, both graph types, colours,
// and a channel whose request fails.
#include "ops_fixture.h"

namespace {

// Fetches trigger curves from the simulated sensor and compares what the graphs show with what
// arrived. Select sets the channel switches and the graph type, PushDATA runs the transfer and
// returns once it has ended, then Plots reads the drawn curves back and Curve cuts the expected
// values out of data0, data1 or data2. Those buffers are globals shared by the tests, and a failed
// channel is drawn from whatever its buffer still holds. Callbacks that look at the state during a
// transfer have to be scheduled before PushDATA.
struct Plot {
  std::vector<double> x, y;
  int color = -1;
};

// Returns the plots in index order. The arrays start at 128 points, twice a curve's 64, and are
// then cut to the count read, so a plot with surplus points fails the comparison instead of being
// trimmed to fit.
std::vector<Plot> Plots(int graph) {
  std::vector<Plot> plots;
  int count = Testing_GetPlotCount(pPA, graph);
  for (int i = 0; i < count; ++i) {
    Plot p;
    p.x.resize(128);
    p.y.resize(128);
    int n = Testing_GetPlot(pPA, graph, i, p.x.data(), p.y.data(), 128, &p.color);
    p.x.resize(n);
    p.y.resize(n);
    plots.push_back(p);
  }
  return plots;
}

// A buffer holds three curves of 64 words: 0 is the normalised one, 1 and 2 are the raw ones.
// Curve(b, 2) therefore covers words 128 to 191. The values become doubles so that they compare
// directly with a plot's y.
std::vector<double> Curve(const unsigned short *buffer, int which) {
  return std::vector<double>(buffer + 64 * which, buffer + 64 * which + 64);
}

// The 64 points lie 2 apart, so the axis runs 0, 2, 4 up to 126.
std::vector<double> XAxis() {
  std::vector<double> x;
  for (int i = 0; i < 64; ++i) x.push_back(2.0 * i);
  return x;
}

class CurvesTest : public OpsTest {
 protected:
  // Has to come before PushDATA. Graph type 0 draws the two raw curves of a channel, 1 its single
  // normalised curve.
  void Select(int ch0, int ch1, int ch2, int graphType) {
    SetCtrlVal(pPA, PANEL_RBTCH0, ch0);
    SetCtrlVal(pPA, PANEL_RBTCH1, ch1);
    SetCtrlVal(pPA, PANEL_RBTCH2, ch2);
    SetCtrlVal(pPA, PANEL_DROPGRAPHTYPE, graphType);
  }
  void SetUp() override {
    OpsTest::SetUp();
    // The buffers outlive a test, and curves left by an earlier one could make a comparison pass
    // without any transfer.
    for (unsigned short *buffer : {data0, data1, data2})
      for (int i = 0; i < CURVE_WORDS; ++i) buffer[i] = 0;
  }
};

TEST_F(CurvesTest, NoChannelSendsNothingAndEmptiesBothGraphs) {
  ConnectTcp();
  Select(1, 0, 0, 0);
  PushDATA();
  // One raw channel gives two plots. They must exist here, or the empty graph checked below would
  // prove nothing.
  ASSERT_EQ(Plots(PANEL_GRAPHDATARAW).size(), 2u);

  Select(0, 0, 0, 0);
  FillTxBuf(5, 0, 0);  // marks the transmit buffer
  PushDATA();
  // A curve request would have put order code 9 into byte 1, so the surviving 5 shows that the
  // buffer was not touched.
  EXPECT_EQ(szWriteBuf[1], 5) << "no request was built";
  EXPECT_EQ(Testing_GetPlotCount(pPA, PANEL_GRAPHDATARAW), 0);
  EXPECT_EQ(Testing_GetPlotCount(pPA, PANEL_GRAPHDATANORM), 0);
  EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
  EXPECT_EQ(stop_flag, 1);
  EXPECT_EQ(TransferRunning(), 0);
}

TEST_F(CurvesTest, OneChannelNormalisedIsOneCurveInItsColour) {
  // Each reply waits a little, so the commands can be seen dimmed meanwhile.
  ConnectTcp({"--delay-ms", "50"});
  Select(0, 1, 0, 1);
  // Shared ownership keeps the flag alive for as long as the callback holds it.
  auto seenDuringTransfer = std::make_shared<bool>(false);
  // Fires 10 ms into the transfer, well inside the 50 ms the first reply is held back.
  Later(0.01, [seenDuringTransfer] {
    *seenDuringTransfer = TransferRunning() == 1 && stop_flag == 0 && Dimmed(PANEL_BTNSEND) == 1 &&
                          Dimmed(PANEL_BTNRUN) == 1 && Dimmed(PANEL_BTNDATA) == 1 &&
                          Dimmed(PANEL_BTNGET) == 1 && Dimmed(PANEL_BTNSTOP) == 0;
  });
  PushDATA();
  EXPECT_TRUE(*seenDuringTransfer);
  // Byte 1 is the order code 9 and byte 2 the channel. The last two bytes are the checksums of the
  // payload, empty here, and of the header.
  EXPECT_EQ(Sent(8), (std::vector<unsigned char>{0x55, 0x09, 0x01, 0, 0, 0, 0xAA, 0x8C}));

  std::vector<Plot> norm = Plots(PANEL_GRAPHDATANORM);
  ASSERT_EQ(norm.size(), 1u);
  EXPECT_EQ(norm[0].color, 0x0000E0);
  EXPECT_EQ(norm[0].x, XAxis());
  EXPECT_EQ(norm[0].y, Curve(data1, 0));
  EXPECT_EQ(Testing_GetPlotCount(pPA, PANEL_GRAPHDATARAW), 0);
  // The normalised curve is 1024 + (A - B) of the two raw curves, one way round.
  bool aMinusB = true, bMinusA = true;
  // Both directions are tracked over all 64 points, so a curve that changes sign convention
  // halfway fails both. With raw values 300 and 280 the normalised point is 1044 or 1004. The
  // arithmetic is done in int, so a negative difference does not wrap.
  for (int i = 0; i < 64; ++i) {
    aMinusB &= data1[i] == 1024 + data1[64 + i] - data1[128 + i];
    bMinusA &= data1[i] == 1024 + data1[128 + i] - data1[64 + i];
  }
  EXPECT_TRUE(aMinusB || bMinusA) << "the buffer holds norm, raw 1, raw 2 in this order";

  EXPECT_EQ(Visible(PANEL_GRAPHDATANORM), 1);
  EXPECT_EQ(Visible(PANEL_GRAPHDATARAW), 0);
  EXPECT_EQ(Visible(PANEL_GRAPHRAW), 0);
  EXPECT_EQ(Visible(PANEL_TOGGBUTTONZOOM), 0);
  EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
  for (int c : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNGET, PANEL_BTNSEND}) EXPECT_EQ(Dimmed(c), 0);
  int shown = -1;
  GetCtrlVal(pPA, PANEL_MEASVAL0, &shown);
  EXPECT_EQ(shown, raws.measValue[0]) << "the live record of the reply is shown";
}

TEST_F(CurvesTest, ThreeChannelsRawAreSixCurvesInChannelOrder) {
  ConnectTcp();
  Select(1, 1, 1, 0);
  PushDATA();
  EXPECT_EQ(szWriteBuf[2], 2) << "channel 2 was requested last";
  std::vector<Plot> raw = Plots(PANEL_GRAPHDATARAW);
  ASSERT_EQ(raw.size(), 6u);
  const struct {
    const unsigned short *buffer;
    int color1, color2;
  } channels[] = {
      {data0, 0x008000, 0x00FF00}, {data1, 0x0000FF, 0x00CCFF}, {data2, 0xFF0000, 0xA40000}};
  // Plots come in pairs per channel: channel 2 owns plots 4 and 5, the first from buffer words 64
  // on, the second from words 128 on.
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(raw[2 * ch].color, channels[ch].color1) << "channel " << ch;
    EXPECT_EQ(raw[2 * ch + 1].color, channels[ch].color2) << "channel " << ch;
    EXPECT_EQ(raw[2 * ch].y, Curve(channels[ch].buffer, 1)) << "channel " << ch;
    EXPECT_EQ(raw[2 * ch + 1].y, Curve(channels[ch].buffer, 2)) << "channel " << ch;
    EXPECT_EQ(raw[2 * ch].x, XAxis());
  }
  EXPECT_EQ(Testing_GetPlotCount(pPA, PANEL_GRAPHDATANORM), 0);
  EXPECT_EQ(Visible(PANEL_GRAPHDATARAW), 1);
  EXPECT_EQ(Visible(PANEL_GRAPHDATANORM), 0);
  EXPECT_EQ(stop_flag, 1);
}

TEST_F(CurvesTest, AFailedChannelIsDrawnFromItsPreviousCurves) {
  ConnectTcp();
  Select(1, 1, 1, 0);
  PushDATA();
  // A copy is needed because the second PushDATA may write into data0 itself.
  std::vector<unsigned short> previous(data0, data0 + CURVE_WORDS);

  sim().command("fault no-reply 1 9");  // channel 0's next request goes unanswered
  PushDATA();
  EXPECT_EQ(std::vector<unsigned short>(data0, data0 + CURVE_WORDS), previous);
  std::vector<Plot> raw = Plots(PANEL_GRAPHDATARAW);
  // The fault hits one request only, so channels 1 and 2 are fetched anew and the graph still gets
  // its full six curves.
  ASSERT_EQ(raw.size(), 6u);
  EXPECT_EQ(raw[0].y, Curve(previous.data(), 1));
  EXPECT_EQ(raw[5].y, Curve(data2, 2));
  EXPECT_EQ(StatusLine(), "Timeout TCP-Server-error!");
  // The failure of channel 0 outlasts the two good channels after it: stop_flag stays -1 and the
  // closing text is the timeout. The commands are enabled again all the same.
  EXPECT_EQ(stop_flag, -1);
  for (int c : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNGET, PANEL_BTNSEND}) EXPECT_EQ(Dimmed(c), 0);
}

TEST_F(CurvesTest, ARefusedRequestIsAFailedChannelNeverZeroCurves) {
  ConnectTcp({"--fault", "error-1", "--fault-code", "9", "--fault-count", "1"});
  data0[70] = 321;  // an earlier curve
  Select(1, 0, 0, 0);
  PushDATA();
  // Word 70 is point 6 of the first raw curve (64 + 6), which is why the same 321 is looked for in
  // raw[0].y[6] below.
  EXPECT_EQ(data0[70], 321);
  std::vector<Plot> raw = Plots(PANEL_GRAPHDATARAW);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].y[6], 321.0);
  EXPECT_EQ(stop_flag, -1);
  EXPECT_EQ(StatusLine(), "INVALIDE ORDER NUMBER!") << "the sensor's own text, not a timeout";
}

TEST_F(CurvesTest, AFailedChannelOnTheSerialLineNamesIt) {
  ConnectPty(
      {"--fault", "no-reply", "--fault-code", "9", "--fault-count", "1", "--delay-ms", "50"});
  Select(1, 1, 0, 1);
  auto channelText = std::make_shared<std::string>();
  // Waits until the request in the transmit buffer is for channel 1. The delayed reply keeps that
  // moment open long enough for a check that runs every 10 ms.
  WhenTrue([channelText] {
    if (TransferRunning() != 1 || szWriteBuf[2] != 1) return false;
    *channelText = StatusLine();  // after channel 0 failed, while channel 1 is fetched
    return true;
  });
  PushDATA();
  EXPECT_EQ(*channelText, "Timeout RS232-Line!");
  // The two texts differ on purpose in this check: the failed channel reports with a hyphen, the
  // end of the transfer without one.
  EXPECT_EQ(StatusLine(), "Timeout RS232 Line!");
  // The failed channel is still plotted, here from the buffer that SetUp cleared.
  EXPECT_EQ(Plots(PANEL_GRAPHDATANORM).size(), 2u);
}

}  // namespace
