// Connection settings panel: Try to connect, Accept, Discard, the sensor's baud-rate
// change, the host history and the protocol layout.
#include <cstring>
#include <fstream>
#include <sstream>

#include "app_fixture.h"

namespace {

// The toggle is set before its callback fires, so the callback meets the button already pressed,
// as it would after an operator's click.
void OpenConn() {
  SetCtrlVal(pPA, PANEL_TOGGBTNCONNECT, 1);
  Fire(CC_TOGGBTNConnect, pPA, PANEL_TOGGBTNCONNECT, EVENT_COMMIT);
}

// Sends the two events of a mouse click in their order. The left click matters on its own: during
// streaming it asks the stream to end, and for the baud-rate button it announces the change before
// the commit carries it out.
void Click(CtrlCallbackPtr callback, int control) {
  Fire(callback, pConn, control, EVENT_LEFT_CLICK);
  Fire(callback, pConn, control, EVENT_COMMIT);
}

void TryToConnect() { Click(CC_CBTNTryToConnect, CONN_CBTNTRYTOCONNECT); }

// Protocol 1 is TCP, 0 in EnterSerial is RS-232. The port is taken as text so that letters can be
// entered too. Only values are set; CC_DROPComProtocol is not fired.
void EnterTcp(const std::string &host, const std::string &port) {
  SetCtrlVal(pConn, CONN_DROPCOMPROTOCOL, 1);
  SetCtrlVal(pConn, CONN_STRINGIPADDRESS, host.c_str());
  SetCtrlVal(pConn, CONN_STRINGPORTNUMBER, port.c_str());
}

// baudIndex is a position in the baud-rate ring, not a rate: index 4 stands for 115200 baud.
void EnterSerial(int port, int baudIndex) {
  SetCtrlVal(pConn, CONN_DROPCOMPROTOCOL, 0);
  SetCtrlVal(pConn, CONN_NUMRS232COMPORT, port);
  SetCtrlVal(pConn, CONN_DROPBAUDRATE, baudIndex);
}

int AcceptDimmed() { return Attribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED); }

// Returns the hosts in list order, so front() is the top entry of the drop-down.
std::vector<std::string> History() {
  std::vector<std::string> entries;
  int count = 0;
  GetNumListItems(pConn, CONN_STRINGIPADDRESS, &count);
  for (int i = 0; i < count; ++i) {
    char text[300] = "";
    GetValueFromIndex(pConn, CONN_STRINGIPADDRESS, i, text, sizeof text);
    entries.push_back(text);
  }
  return entries;
}

void CommitHost(const std::string &host) {
  SetCtrlVal(pConn, CONN_STRINGIPADDRESS, host.c_str());
  Fire(CC_STRINGipAddress, pConn, CONN_STRINGIPADDRESS, EVENT_COMMIT);
}

}  // namespace

TEST_F(AppTest, TryToConnectOverTcpUndimsAcceptAndAcceptSavesAndCloses) {
  StartUnconnected();
  StartSim();
  OpenConn();
  // The port is known only once the simulator runs, so StartSim has to come first.
  EnterTcp("127.0.0.1", std::to_string(sim().tcpPort()));
  TryToConnect();

  EXPECT_EQ(TcpConversationOpen(), 1);
  EXPECT_EQ(WindowTarget().TcpPort(), sim().tcpPort());
  EXPECT_EQ(AcceptDimmed(), 0);
  // The version text in the status field shows that the sensor was identified, not merely that the
  // socket opened.
  EXPECT_EQ(Text(pConn, CONN_STATUS), szVersion);
  EXPECT_EQ(Text(pPA, PANEL_IPADDRESS), "127.0.0.1");
  EXPECT_TRUE(PanelShown(pConn));

  Click(CC_CBTNAcceptComSetting, CONN_CBTNACCEPTCOMSETTING);
  EXPECT_FALSE(PanelShown(pConn));
  // Accept also releases the toggle that OpenConn pressed; otherwise the main panel would show it
  // down with CONN closed.
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTNCONNECT), 0);
  // The file is read back from disk, because the accepted port has to be stored at once and not
  // only when the program closes.
  std::ifstream in(dir() + "/QN-Rizir.ini");
  std::stringstream settings;
  settings << in.rdbuf();
  EXPECT_NE(settings.str().find("PORT NUMBER = \"" + std::to_string(sim().tcpPort()) + "\""),
            std::string::npos)
      << settings.str();
}

TEST_F(AppTest, TryToConnectOverAPseudoTerminalUndimsAccept) {
  StartUnconnected();
  StartSim();
  OpenConn();
  EnterSerial(kSimComPort, 1);
  TryToConnect();

  EXPECT_TRUE(WindowTarget().serial);
  EXPECT_EQ(WindowTarget().comPort, kSimComPort);
  EXPECT_EQ(AcceptDimmed(), 0);
  EXPECT_EQ(std::strncmp(szVersion, "T-VEN-KLD", 9), 0);
  EXPECT_EQ(Value(pPA, PANEL_COMPORT), kSimComPort);
  // EnterSerial fires no ring callback, so the switch to the serial layout has to come from the
  // connection attempt itself.
  EXPECT_EQ(Attribute(pPA, PANEL_COMPORT, ATTR_VISIBLE), 1);
  EXPECT_EQ(Attribute(pConn, CONN_CBTNCHANGEBAUDRATE, ATTR_VISIBLE), 1);
  EXPECT_EQ(Attribute(pConn, CONN_STRINGPORTNUMBER, ATTR_VISIBLE), 0);
}

// Each failure ends with its status text, CONN open for another attempt and Accept
// dimmed; nothing else stays dimmed.
TEST_F(AppTest, FailedConnectionAttemptsReportAndLeaveThePanelUsable) {
  StartUnconnected();
  // The simulator runs but withholds its reply, which only the last case meets: there the port
  // opens and the echo fails. The other cases fail before a sensor is reached.
  StartSim({"--fault", "no-reply", "--fault-code", "5"});
  const std::string closedPort = std::to_string(FreeLoopbackPort());
  const struct {
    const char *name;
    std::function<void()> enter;
    // The text depends on the step at which opening fails, so several are accepted, but the status
    // must equal one of them exactly.
    std::vector<std::string> texts;  // one of these
  } cases[] = {
      {"letters as TCP port",
       [] { EnterTcp("127.0.0.1", "abc"); },
       {"InvalidParameter", "UnableToEstablishConnection", "FailedToConnect",
        "Connection to server failed"}},
      {"empty host",
       [&] { EnterTcp("", closedPort); },
       {"InvalidParameter", "UnableToEstablishConnection", "FailedToConnect",
        "Connection to server failed"}},
      {"nothing listens",
       [&] { EnterTcp("127.0.0.1", closedPort); },
       {"UnableToEstablishConnection", "FailedToConnect", "Connection to server failed"}},
      {"COM port without a device",
       [] { EnterSerial(3, 1); },
       {"Unknown system error", "Invalid port number", "No serial port found", "Cannot open port",
        "RS-232 error!"}},
      {"sensor does not answer the echo",
       [] { EnterSerial(kSimComPort, 1); },
       {"TIMEOUT! TRY TO CONNECT AGAIN!"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    OpenConn();
    // Undimmed before each attempt. Without this, Accept could still be dimmed from the previous
    // case and the check below would pass whatever the attempt did.
    SetCtrlAttribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED, 0);
    c.enter();
    TryToConnect();
    const std::string status = Text(pConn, CONN_STATUS);
    bool known = false;
    for (const std::string &text : c.texts) known = known || status == text;
    EXPECT_TRUE(known) << status;
    EXPECT_EQ(Text(pPA, PANEL_STATUS), status);
    EXPECT_EQ(AcceptDimmed(), 1);
    EXPECT_TRUE(PanelShown(pConn));
    EXPECT_EQ(Attribute(pConn, CONN_CBTNTRYTOCONNECT, ATTR_DIMMED), 0);
    EXPECT_EQ(Attribute(pConn, CONN_CBTNDISCARDCOMSETTING, ATTR_DIMMED), 0);
    EXPECT_FALSE(CommandInProgress());
  }
  // Start-up leaves stop_flag at 1 as well, so the failed attempts have not left it cleared.
  EXPECT_EQ(stop_flag, 1);
}

TEST_F(AppTest, LettersInTheTcpPortFieldConnectToPortZero) {
  StartUnconnected();
  OpenConn();
  EnterTcp("127.0.0.1", "abc");
  TryToConnect();
  EXPECT_EQ(WindowTarget().TcpPort(), 0);
  EXPECT_EQ(TcpConversationOpen(), 0);
  // The typed text is kept as it was, beside the number 0 derived from it.
  EXPECT_EQ(WindowTarget().tcpPortText, "abc");
  // Leading blanks are skipped, and empty or negative text gives 0. A number too large for a port
  // gives 65536, one above the highest port, instead of wrapping round to one that looks valid:
  // 99999999999 becomes 65536. OpenLink refuses both 0 and 65536.
  const struct {
    const char *text;
    int port;
  } numbers[] = {{"10001", 10001}, {" 42", 42}, {"", 0}, {"-5", 0}, {"99999999999", 65536}};
  for (const auto &n : numbers) EXPECT_EQ(PortNumberFromText(n.text), n.port) << n.text;
}

TEST_F(AppTest, DiscardRestoresPortAndBaudAndClosesConn) {
  StartPty();
  OpenConn();
  // Differs from the running link in both values (StartPty uses kSimComPort and index 1), so the
  // checks below can tell a restored control from an untouched one.
  EnterSerial(5, 4);
  // Undimmed by hand so that the dimming seen afterwards is the work of Discard.
  SetCtrlAttribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED, 0);
  Click(CC_CBTNDiscardComSetting, CONN_CBTNDISCARDCOMSETTING);
  EXPECT_EQ(Value(pConn, CONN_NUMRS232COMPORT), kSimComPort);
  EXPECT_EQ(Value(pConn, CONN_DROPBAUDRATE), 1);
  EXPECT_EQ(WindowTarget().comPort, kSimComPort);
  EXPECT_EQ(AcceptDimmed(), 1);
  EXPECT_FALSE(PanelShown(pConn));
  EXPECT_EQ(Value(pPA, PANEL_TOGGBTNCONNECT), 0);
}

TEST_F(AppTest, BaudRateChangeAnsweredReopensThePortAtTheNewRate) {
  // With this option the simulated sensor understands only its current baud rate, so a port left
  // at another rate gets no valid answer.
  StartPty({"--check-baud"});
  OpenConn();
  SetCtrlVal(pConn, CONN_DROPBAUDRATE, 4);
  // The two events are fired separately here, not through Click, because the text set by the left
  // click is replaced as soon as the commit finishes.
  Fire(CC_CBTNChangeBaudRate, pConn, CONN_CBTNCHANGEBAUDRATE, EVENT_LEFT_CLICK);
  EXPECT_EQ(Text(pConn, CONN_STATUS), "Try to change baudrate...");
  Fire(CC_CBTNChangeBaudRate, pConn, CONN_CBTNCHANGEBAUDRATE, EVENT_COMMIT);
  EXPECT_EQ(Text(pConn, CONN_STATUS), "RS232-Init successful!");
  EXPECT_EQ(WindowTarget().baudIndex, 4);
  EXPECT_EQ(Attribute(pConn, CONN_CBTNTRYTOCONNECT, ATTR_DIMMED), 0);

  // The sensor now understands only 115200 baud: a read proves both ends moved.
  Fire(CC_BTNGet, pPA, PANEL_BTNGET, EVENT_COMMIT);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Parameter-frame received! - Line Ok!");
  // pset was filled by the read just made, so this is the rate the sensor itself reports.
  EXPECT_EQ(pset.baudrate, 4);
}

// No reply and a refusal alike: the failure's text, and port and sensor stay at the
// old rate (a read at it still works).
TEST_F(AppTest, BaudRateChangeNotTakenKeepsTheOldRate) {
  StartPty({"--check-baud"});
  OpenConn();
  const struct {
    const char *fault;
    const char *text;
    // A missing reply is recorded as LINK_OPERATION_STATUS with the actual reason in the operation
    // status. A refusal sent by the sensor has its own link code, and the operation status stays
    // OPS_NONE.
    LinkStatus code;  // beside the text: the link's, or the operation's own
    OpsStatus ops;
  } cases[] = {
      {"no-reply", "Timeout: changing RS-232-baudrate...", LINK_OPERATION_STATUS,
       OPS_BAUD_CHANGE_TIMEOUT},
      {"error-1", "INVALIDE ORDER NUMBER!", LINK_SENSOR_BAD_ORDER, OPS_NONE},
      {"error-2", "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!", LINK_SENSOR_LINE_ERROR,
       OPS_NONE},
  };
  for (const auto &c : cases) {
    // The fault is armed anew in each pass and must hit the baud-rate change only: the parameter
    // read at the end of the same pass has to succeed.
    sim().command(std::string("fault ") + c.fault + " 1 0xBE");
    // Selected again for each case, so that every attempt asks for a change away from index 1, the
    // rate in use.
    SetCtrlVal(pConn, CONN_DROPBAUDRATE, 4);
    Click(CC_CBTNChangeBaudRate, CONN_CBTNCHANGEBAUDRATE);
    EXPECT_EQ(Text(pConn, CONN_STATUS), c.text) << c.fault;
    EXPECT_EQ(Text(pPA, PANEL_STATUS), c.text) << c.fault;
    EXPECT_EQ(WindowLink().lastStatus, c.code) << c.fault;
    EXPECT_EQ(WindowOpsStatus(), c.ops) << c.fault;
    EXPECT_EQ(WindowTarget().baudIndex, 1) << c.fault << ": the port is still at the old rate";
    EXPECT_TRUE(PanelShown(pConn));

    // Since the sensor checks the baud rate, a good read shows that port and sensor still agree;
    // pset.baudrate then shows that they agree on the old rate.
    Fire(CC_BTNGet, pPA, PANEL_BTNGET, EVENT_COMMIT);
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Parameter-frame received! - Line Ok!") << c.fault;
    EXPECT_EQ(pset.baudrate, 1) << c.fault << ": the sensor kept its rate";
  }
}

TEST_F(AppTest, HostHistoryMovesACommittedHostToTheTopAndKeepsTen) {
  Settings s;
  s.tcpPort = std::to_string(FreeLoopbackPort());
  s.history = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  Start(s);
  ASSERT_EQ(History(), s.history);

  // Undimmed first, so that the commit below is what dims it: a changed host has not been tried
  // yet and must not be accepted.
  SetCtrlAttribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED, 0);
  const std::string stored = WindowTarget().host;
  CommitHost("127.0.0.3");
  // A known host is moved, not added again: 3 goes to the top, while 1 and 2 keep their order and
  // the list stays at three entries.
  EXPECT_EQ(History(), (std::vector<std::string>{"127.0.0.3", "127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(ConnectionFromControls().host, "127.0.0.3") << "the next command reads it";
  EXPECT_EQ(WindowTarget().host, stored) << "a setting only once a command takes the panel";
  EXPECT_EQ(AcceptDimmed(), 1);

  // Eleven new hosts on top of three make 14, and the list keeps ten. With the newest first, .20
  // down to .11 remain; .10 and the three older hosts drop off the end.
  for (int i = 10; i <= 20; ++i) CommitHost("127.0.0." + std::to_string(i));
  const std::vector<std::string> history = History();
  ASSERT_EQ(history.size(), 10u);
  EXPECT_EQ(history.front(), "127.0.0.20");
  EXPECT_EQ(history.back(), "127.0.0.11");

  CommitHost("");  // an empty host is no address worth keeping
  EXPECT_EQ(History(), history);
}

TEST_F(AppTest, TcpPortCommitDimsAcceptAndTheProtocolRingSwitchesTheLayout) {
  StartUnconnected();
  SetCtrlAttribute(pConn, CONN_CBTNACCEPTCOMSETTING, ATTR_DIMMED, 0);
  Fire(CBF_StringPortNumber, pConn, CONN_STRINGPORTNUMBER, EVENT_COMMIT);
  EXPECT_EQ(AcceptDimmed(), 1);

  const struct {
    int protocol;
    int serialVisible;
  } layouts[] = {{0, 1}, {1, 0}};
  // Serial comes first because the panel starts in the TCP layout, so each pass has to change
  // something.
  for (const auto &layout : layouts) {
    SetCtrlVal(pConn, CONN_DROPCOMPROTOCOL, layout.protocol);
    Fire(CC_DROPComProtocol, pConn, CONN_DROPCOMPROTOCOL, EVENT_COMMIT);
    for (int control : {CONN_DROPBAUDRATE, CONN_NUMRS232COMPORT, CONN_CBTNCHANGEBAUDRATE})
      EXPECT_EQ(Attribute(pConn, control, ATTR_VISIBLE), layout.serialVisible);
    EXPECT_EQ(Attribute(pConn, CONN_STRINGPORTNUMBER, ATTR_VISIBLE), !layout.serialVisible);
    EXPECT_EQ(Attribute(pPA, PANEL_COMPORT, ATTR_VISIBLE), layout.serialVisible);
    EXPECT_EQ(Attribute(pPA, PANEL_IPADDRESS, ATTR_VISIBLE), !layout.serialVisible);
  }
  EXPECT_FALSE(WindowTarget().serial) << "the ring alone changes no setting";
}

TEST_F(AppTest, TryToConnectDuringStreamingWaitsUntilTheStreamHasEnded) {
  StartTcp();
  bool deferred = false;
  // Fire(CC_BTNRun) returns only when the stream has ended, so the click has to be scheduled
  // beforehand and runs from within the streaming loop.
  Later(0.3, [&] {
    TryToConnect();  // its left click asks the stream to end
    // Recorded here, while the stream is still running; the flag is cleared again once the
    // postponed command has been carried out.
    deferred = CommandDeferred(GUARD_TRY_TO_CONNECT) == 1;
    EXPECT_EQ(TcpConversationOpen(), 1) << "the link is not touched while the exchange runs";
  });
  // If the click does not end the stream, this does after 30 seconds, so that the run fails in the
  // checks below instead of hanging.
  Later(30.0, [] { stop_flag = 1; });
  Fire(CC_BTNRun, pPA, PANEL_BTNRUN, EVENT_COMMIT);

  EXPECT_TRUE(deferred);
  // Has to be checked before events are pumped: the postponed connection attempt then overwrites
  // this status with the sensor's version.
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Transmission successful - Line Ok!")
      << "the last pass ended normally";
  // The postponed attempt runs from the event loop. Waiting for both conditions matters, as the
  // deferral may be cleared while the command itself is still in progress.
  ASSERT_TRUE(
      PumpUntil([] { return CommandDeferred(GUARD_TRY_TO_CONNECT) == 0 && !CommandInProgress(); }));
  EXPECT_EQ(TcpConversationOpen(), 1);
  EXPECT_EQ(AcceptDimmed(), 0);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), szVersion);
}
