// Line check and identification against the simulated sensor, with the panels
// loaded: status lines, command buttons, the connection panel, the first read of
// the parameter set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "connection.h"
#include "gui.h"
#include "link_fixture.h"
#include "panel_ids.h"
#include "userint.h"

namespace {

const char kDefaultText[] = "T-VEN-KLD-7Q laser trigger sensor  FW 3.14  2026-11-02  SN 00421";
// One character more than szVersion can hold next to its terminating zero, so the expected result
// is kText71.
const char kText72[] =
    "T-VEN-KLD-7Q laser trigger sensor  FW 3.15  2026-12-01  SN 00422  rev B.";  // 72 chars
// This text and the power 123 are planted before the exchange. Finding them afterwards proves that
// a failed step left the old values alone.
const char kEarlierVersion[] = "earlier sensor";
const unsigned short kEarlierPower = 123;
const unsigned short kSimPower = 500;

// One simulator behaviour and all that must be seen after InitDataExchange: its result, the texts,
// the buttons, the parameter set and the connection panel.
struct IdentifyRow {
  const char *name;
  std::vector<std::string> simArgs;
  int result;
  const char *status;   // nullptr: the sensor's own text (szVersion)
  const char *version;  // nullptr: szVersion unchanged
  int dimmedBefore, dimmedAfter;
  bool parametersRead;
  bool connectionPanelOpened;
};

void PrintTo(const IdentifyRow &c, std::ostream *os) { *os << c.name; }

class Identification : public testing::TestWithParam<std::tuple<Channel, IdentifyRow>> {
 protected:
  // The panels are loaded once for all rows of a suite, so SetUp has to undo what the previous row
  // changed on them. The other five are children of pPA.
  static void SetUpTestSuite() {
    const char *uir = "T-VEN-KLD-7Q-VurudA200.uir";
    pPA = LoadPanel(0, uir, PANEL);
    pGen = LoadPanel(pPA, uir, GEN);
    pPara0 = LoadPanel(pPA, uir, PARA0);
    pPara1 = LoadPanel(pPA, uir, PARA1);
    pPara2 = LoadPanel(pPA, uir, PARA2);
    pConn = LoadPanel(pPA, uir, CONN);
  }
  static void TearDownTestSuite() {
    // Discarding the parent also discards its child panels, so the remaining handles are just set
    // to 0.
    DiscardPanel(pPA);
    pPA = pGen = pPara0 = pPara1 = pPara2 = pConn = 0;
  }
  void SetUp() override {
    // A failed load gives a handle that is not positive. The fatal assertion then keeps the test
    // body from running on it.
    ASSERT_GT(pPA, 0);
    ASSERT_GT(pConn, 0);
    const IdentifyRow &row = std::get<1>(GetParam());
    InitOpsVars();
    // Where a row expects the buttons to change, they start in the opposite state. Equal values
    // before and after, as in EchoAnsweredWrongly (0 and 0) and NoSensorAnswering (1 and 1), show
    // that the failure leaves them as they were.
    DimmButtons(row.dimmedBefore);
    HidePanel(pConn);
    SetCtrlVal(pPA, PANEL_TOGGBTNCONNECT, 0);
    SetCtrlAttribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED, 0);
  }
  static int Dimmed(int panel, int control) {
    // -1 matches neither expected state, so a query that stores nothing fails the comparison.
    int dimmed = -1;
    GetCtrlAttribute(panel, control, ATTR_DIMMED, &dimmed);
    return dimmed;
  }
};

TEST_P(Identification, Sequence) {
  const auto &[channel, row] = GetParam();
  SimProcess sim(row.simArgs);
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(OpenLinkToSim(sim, channel)) << szStatus;
  // Planted after OpenLinkToSim, because that call runs ResetWindowState first, and before the
  // exchange that may replace them.
  CopyText(szVersion, sizeof szVersion, kEarlierVersion);
  pset.power0 = kEarlierPower;

  EXPECT_EQ(InitDataExchange(), row.result);

  EXPECT_STREQ(szVersion, row.version ? row.version : kEarlierVersion);
  EXPECT_EQ(strnlen(szVersion, sizeof szVersion), strlen(szVersion)) << "zero-terminated";
  // Without a text of its own the row expects the status line to show the sensor's text, whatever
  // szVersion now holds.
  EXPECT_STREQ(szStatus, row.status ? row.status : szVersion);
  char shown[80] = {};
  GetCtrlVal(pPA, PANEL_STATUS, shown, sizeof shown);
  EXPECT_STREQ(shown, szStatus);
  GetCtrlVal(pConn, CONN_STATUS, shown, sizeof shown);
  EXPECT_STREQ(shown, szStatus);

  for (int button : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNSEND, PANEL_BTNGET})
    EXPECT_EQ(Dimmed(pPA, button), row.dimmedAfter) << "button " << button;
  // 500 can only have come from the simulator, as 123 was planted. An unsupported sensor has its
  // parameters read too, though its buttons end up dimmed.
  EXPECT_EQ(pset.power0, row.parametersRead ? kSimPower : kEarlierPower);

  int visible = -1, pressed = -1;
  GetPanelAttribute(pConn, ATTR_VISIBLE, &visible);
  GetCtrlVal(pPA, PANEL_TOGGBTNCONNECT, &pressed);
  // The panel, the toggle button and the dimmed accept button change together. The rows expect
  // this when the line check itself fails, not when just the firmware text cannot be read.
  EXPECT_EQ(visible, row.connectionPanelOpened ? 1 : 0);
  EXPECT_EQ(pressed, row.connectionPanelOpened ? 1 : 0);
  EXPECT_EQ(Dimmed(pConn, CONN_CBTNACCEPTCOMSETTING), row.connectionPanelOpened ? 1 : 0);
  CloseLink();
}

// Gives names such as Tcp_Supported. The channel prefix keeps them unique when the same row runs
// on both channels.
std::string RowName(const testing::TestParamInfo<std::tuple<Channel, IdentifyRow>> &info) {
  return std::string(ChannelName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// Must stand before kMoreRows, which stores its c_str() pointer. Both live until the program ends,
// so the pointer stays valid.
const std::string kText71(kText72, 71);

// ShortFirmwareText fails with result 0 yet expects the received text in szVersion, while
// FirmwareReplyBroken further down expects the earlier text to survive.
const IdentifyRow kSensorRows[] = {
    {"Supported", {}, 1, nullptr, kDefaultText, 1, 0, true, false},
    {"Unsupported",
     {"--fault", "other-type"},
     1,
     nullptr,
     "X-TEC-LMS-2 light barrier  FW 1.02  2019-04-17  SN 11873",
     0,
     1,
     true,
     false},
    {"ShortFirmwareText",
     {"--fault", "short-firmware"},
     0,
     "Error reading firmware-info!",
     kDefaultText,
     1,
     1,
     false,
     false},
};

// Two channels times three rows make six tests, each with its own simulator process.
INSTANTIATE_TEST_SUITE_P(BothChannels, Identification,
                         testing::Combine(testing::Values(Channel::kTcp, Channel::kSerial),
                                          testing::ValuesIn(kSensorRows)),
                         RowName);

// --fault-code picks the request that goes wrong. 7 lets the echo pass and breaks the firmware
// reply, while 5 spoils the echo itself, so the sequence stops one stage earlier.
const IdentifyRow kMoreRows[] = {
    // 72 characters fill the buffer: as much as it holds, still terminated.
    {"TextFillsTheBuffer",
     {"--firmware", kText72, "--firmware-length", "72"},
     1,
     nullptr,
     kText71.c_str(),
     1,
     0,
     true,
     false},
    // Eight characters of the type, then a zero byte: another sensor.
    {"TypeCutShort", {"--firmware", "T-VEN-KL"}, 1, nullptr, "T-VEN-KL", 0, 1, true, false},
    {"FirmwareReplyBroken",
     {"--fault", "bad-header-crc", "--fault-code", "7"},
     0,
     "Error reading firmware-info!",
     nullptr,
     1,
     1,
     false,
     false},
    {"EchoAnsweredWrongly",
     {"--fault", "error-1", "--fault-code", "5"},
     0,
     "read error - not sync byte 0xAA!",
     nullptr,
     0,
     0,
     false,
     true},
    {"NoSensorAnswering",
     {"--fault", "no-reply"},
     0,
     "TIMEOUT! TRY TO CONNECT AGAIN!",
     nullptr,
     1,
     1,
     false,
     true},
};

// These rows run over TCP alone.
INSTANTIATE_TEST_SUITE_P(Tcp, Identification,
                         testing::Combine(testing::Values(Channel::kTcp),
                                          testing::ValuesIn(kMoreRows)),
                         RowName);

}  // namespace
