// The tool's settings file: what a close writes, what a start restores, and how
// hand-edited or damaged files fall back item by item.
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "inifile.h"
#include "qt_testing.h"

namespace {

// Plays closes and starts of the tool inside one process and compares the text written with what a
// read puts into the connection target, the controls, the history list and the window. Write takes
// the panel into the target and then writes the file; Read goes the other way. This state is
// global and outlives a read, so a test that plays a restart calls SetUp again, which resets it
// but leaves the scratch folder in place. Loops over cases do the same, so no case passes on
// values left by the one before.
class SettingsTest : public FilesTest {
 protected:
  std::string path() const { return dir_.file("QN-Rizir.ini"); }
  void Read() { ReadFromIniFile(&pset, path().c_str()); }
  // As Accept and the close do it.
  void Write() {
    // Has to come first: the file gets its connection items from the target, so values changed
    // only on the panel would otherwise be missing from it.
    TakeConnectionControls();
    WriteToIniFile(&pset, path().c_str());
  }
  // A hand-edited file (LF line ends) and a start that reads it.
  void ReadText(const std::string &text) {
    WriteBytes(path(), text);
    Read();
  }

  static const LinkTarget &Connection() { return WindowTarget(); }
  static int Protocol() { return Connection().serial ? 0 : 1; }
  static bool HostIsEmpty() { return Connection().host.empty(); }

  // The text a close writes for the current window and connection panel.
  static std::string ExpectedText(int protocol, int port, int baud, const std::string &host,
                                  const std::string &tcpPort,
                                  const std::vector<std::string> &history) {
    // The host and history have to come already escaped, as they go between the quotes unchanged.
    // The order of sections and items counts, since tests compare the whole file.
    std::string text = "[CONNECTION]\r\nCOM PROTOCOL = " + std::to_string(protocol) +
                       "\r\nRS232 PORT = " + std::to_string(port) +
                       "\r\nRS232 BAUDRATE = " + std::to_string(baud) + "\r\nIP ADDRESS = \"" +
                       host + "\"\r\nPORT NUMBER = \"" + tcpPort + "\"\r\n\r\n";
    text += "[IP ADDRESSES]\r\nLIST ITEMS = " + std::to_string(history.size()) + "\r\n";
    for (size_t i = 0; i < history.size(); ++i)
      text += "IP ADDR " + std::to_string(i + 1) + " = \"" + history[i] + "\"\r\n";
    // The geometry is read from the window at the time of the call, so the window must not move
    // between the write and this. x is the left edge, y the top.
    text += "\r\n[APPLICATION]\r\nPanel max = " +
            std::to_string(PanelAttribute(ATTR_WINDOW_ZOOM) == VAL_MAXIMIZE ? 1 : 0) +
            "\r\nPanel pos. x = " + std::to_string(PanelAttribute(ATTR_LEFT)) +
            "\r\nPanel pos. y = " + std::to_string(PanelAttribute(ATTR_TOP)) +
            "\r\nPanel width = " + std::to_string(PanelAttribute(ATTR_WIDTH)) +
            "\r\nPanel height = " + std::to_string(PanelAttribute(ATTR_HEIGHT)) + "\r\n\r\n";
    text += "[HARDWAREINFO]\r\nHardware-Type = 0\r\n\r\n";
    return text;
  }
};

TEST_F(SettingsTest, FirstStartGivesDefaultsAndCloseWritesThem) {
  Read();
  EXPECT_EQ(Protocol(), 0);
  EXPECT_EQ(Connection().comPort, 1);
  EXPECT_EQ(Connection().baudIndex, 1);
  EXPECT_EQ(Connection().tcpPortText, "10001");
  EXPECT_TRUE(HostIsEmpty());
  EXPECT_EQ(ControlValue(CONN_DROPCOMPROTOCOL), 0);
  EXPECT_EQ(ControlValue(CONN_NUMRS232COMPORT), 1);
  EXPECT_EQ(ControlValue(CONN_DROPBAUDRATE), 1);
  EXPECT_EQ(Control(CONN_STRINGIPADDRESS), "");
  EXPECT_EQ(Control(CONN_STRINGPORTNUMBER), "10001");
  EXPECT_TRUE(History().empty());

  Write();
  EXPECT_EQ(ReadBytes(path()), ExpectedText(0, 1, 1, "", "10001", {}));
}

TEST_F(SettingsTest, CloseAndRestartRestoreEverything) {
  // Positions are given as top, left and sizes as height, width, so the file gets x = 90, y = 70,
  // width 700 and height 500.
  SetPanelPos(pPA, 70, 90);
  SetPanelSize(pPA, 500, 700);
  SetCtrlVal(pConn, CONN_DROPCOMPROTOCOL, 1);
  SetCtrlVal(pConn, CONN_NUMRS232COMPORT, 7);
  SetCtrlVal(pConn, CONN_DROPBAUDRATE, 3);
  SetCtrlVal(pConn, CONN_STRINGIPADDRESS, "sensor \"B\"\\lab");
  SetCtrlVal(pConn, CONN_STRINGPORTNUMBER, "2000");
  // The repeated address shows that duplicates are kept; the quotes and the backslash need
  // escaping in the file.
  const std::vector<std::string> history = {"10.0.0.2", "sensor \"B\"\\lab", "10.0.0.2"};
  for (size_t i = 0; i < history.size(); ++i)
    Combo_InsertComboItem(pConn, CONN_STRINGIPADDRESS, static_cast<int>(i), history[i].c_str());

  Write();
  // Writing adopts what the connection panel shows.
  EXPECT_EQ(Protocol(), 1);
  EXPECT_EQ(Connection().comPort, 7);
  EXPECT_EQ(Connection().host, "sensor \"B\"\\lab");
  EXPECT_EQ(ReadBytes(path()), ExpectedText(1, 7, 3, "sensor \\\"B\\\"\\\\lab", "2000",
                                            {"10.0.0.2", "sensor \\\"B\\\"\\\\lab", "10.0.0.2"}));

  // A fresh start: start-up values, an empty history, the window elsewhere.
  SetUp();
  // SetUp does not touch position and size, so they are changed by hand; otherwise the old 70, 90
  // would pass as restored.
  SetPanelPos(pPA, 5, 6);
  SetPanelSize(pPA, 300, 400);
  Read();
  EXPECT_EQ(Protocol(), 1);
  EXPECT_EQ(Connection().comPort, 7);
  EXPECT_EQ(Connection().baudIndex, 3);
  EXPECT_EQ(Connection().host, "sensor \"B\"\\lab");
  EXPECT_EQ(Connection().tcpPortText, "2000");
  EXPECT_EQ(ControlValue(CONN_DROPCOMPROTOCOL), 1);
  EXPECT_EQ(ControlValue(CONN_NUMRS232COMPORT), 7);
  EXPECT_EQ(ControlValue(CONN_DROPBAUDRATE), 3);
  EXPECT_EQ(Control(CONN_STRINGIPADDRESS), "sensor \"B\"\\lab");
  EXPECT_EQ(Control(CONN_STRINGPORTNUMBER), "2000");
  EXPECT_EQ(History(), history);
  EXPECT_EQ(PanelAttribute(ATTR_TOP), 70);
  EXPECT_EQ(PanelAttribute(ATTR_LEFT), 90);
  EXPECT_EQ(PanelAttribute(ATTR_HEIGHT), 500);
  EXPECT_EQ(PanelAttribute(ATTR_WIDTH), 700);
}

TEST_F(SettingsTest, MaximisedWindowStaysMaximised) {
  SetPanelAttribute(pPA, ATTR_WINDOW_ZOOM, VAL_MAXIMIZE);
  Write();
  std::string text = ReadBytes(path());
  EXPECT_NE(text.find("Panel max = 1\r\nPanel pos. x = "), std::string::npos) << text;
  EXPECT_NE(text.find("Panel height = "), std::string::npos) << text;

  SetUp();
  SetPanelPos(pPA, 5, 6);
  ReadText("[APPLICATION]\nPanel max = 1\nPanel pos. x = 300\nPanel pos. y = 200\n");
  EXPECT_EQ(PanelAttribute(ATTR_WINDOW_ZOOM), VAL_MAXIMIZE);
  // Leaving the maximised state uncovers the position underneath: still 5, 6, so the file's 300
  // and 200 were not applied.
  SetPanelAttribute(pPA, ATTR_WINDOW_ZOOM, VAL_NO_ZOOM);
  EXPECT_EQ(PanelAttribute(ATTR_TOP), 5);
  EXPECT_EQ(PanelAttribute(ATTR_LEFT), 6);
}

TEST_F(SettingsTest, ConnectionItemsOutsideTheirRangeAreRefused) {
  struct Case {
    const char *text;
    int protocol, port, baud;
  } cases[] = {
      {"COM PROTOCOL = 1\nRS232 PORT = 255\nRS232 BAUDRATE = 4\n", 1, 255, 4},
      {"COM PROTOCOL = 2\nRS232 PORT = 256\nRS232 BAUDRATE = 5\n", 0, 1, 1},
      {"com protocol = -1\n  rs232 port = 0  \nRS232 BAUDRATE = 3x\n", 0, 1, 1},
      {"COM PROTOCOL = \"1\"\nRS232 PORT = 99999999999\nRS232 BAUDRATE = 0\n", 1, 1, 0},
  };
  // Items are taken or refused one by one: the last case takes the quoted 1 and baud index 0,
  // while its port, too large for 32 bits, falls back to 1. Ports 0 and 256 are refused and 255 is
  // taken; baud index 4 is taken and 5 falls back to 1.
  for (const Case &c : cases) {
    SetUp();
    ReadText(std::string("[CONNECTION]\n") + c.text);
    EXPECT_EQ(Protocol(), c.protocol) << c.text;
    EXPECT_EQ(Connection().comPort, c.port) << c.text;
    EXPECT_EQ(Connection().baudIndex, c.baud) << c.text;
    EXPECT_EQ(ControlValue(CONN_NUMRS232COMPORT), c.port) << c.text;
  }
}

TEST_F(SettingsTest, HostAndPortTextsFallBackWhenMissing) {
  // An empty port is a value and stays empty; only a missing item gives 10001. The host is taken
  // without quotes as well.
  ReadText("[CONNECTION]\nPORT NUMBER = \"\"\nIP ADDRESS = 10.1.1.1\n");
  EXPECT_EQ(Connection().tcpPortText, "");
  EXPECT_EQ(Connection().host, "10.1.1.1");

  // A host left in the target has to be cleared when the file names none.
  WindowTarget().host = std::string(259, 'x');
  ReadText("[CONNECTION]\nCOM PROTOCOL = 1\n");
  EXPECT_EQ(Connection().tcpPortText, "10001");
  EXPECT_TRUE(HostIsEmpty());

  // A long host (as the writer splits it into a run of lines) is cut to the buffer.
  IniText ini = Ini_New(0);
  Ini_PutString(ini, "CONNECTION", "IP ADDRESS", std::string(400, 'h').c_str());
  Ini_WriteToFile(ini, path().c_str());
  Ini_Dispose(ini);
  Read();
  EXPECT_EQ(Connection().host, std::string(259, 'h'));
}

// The TCP port stays the text the operator typed, through the file and back; the
// number a connection uses is taken from it.
TEST_F(SettingsTest, TypedPortTextSurvivesCloseAndRestart) {
  // Text that is no number gives 0. 99999999999 gives 65536, one above the highest TCP port, so an
  // oversized entry does not turn into some valid port by losing its high bits.
  const struct {
    const char *text;
    int port;
  } cases[] = {{"abc", 0}, {" 42", 42}, {"", 0}, {"99999999999", 65536}, {"2000", 2000}};
  for (const auto &c : cases) {
    SetUp();
    SetCtrlVal(pConn, CONN_DROPCOMPROTOCOL, 1);
    SetCtrlVal(pConn, CONN_STRINGPORTNUMBER, c.text);
    Write();
    EXPECT_NE(ReadBytes(path()).find("PORT NUMBER = \"" + std::string(c.text) + "\"\r\n"),
              std::string::npos)
        << c.text;

    SetUp();
    Read();
    EXPECT_EQ(Connection().tcpPortText, c.text);
    EXPECT_EQ(Connection().TcpPort(), c.port) << c.text;
    EXPECT_EQ(Control(CONN_STRINGPORTNUMBER), c.text);
  }
}

TEST_F(SettingsTest, HistoryKeepsFileOrderUpToTen) {
  std::string fifteen = "LIST ITEMS = 15\n";
  std::vector<std::string> firstTen;
  for (int i = 1; i <= 15; ++i) {
    fifteen += "IP ADDR " + std::to_string(i) + " = \"host" + std::to_string(i) + "\"\n";
    if (i <= 10) firstTen.push_back("host" + std::to_string(i));
  }
  struct Case {
    std::string text;
    std::vector<std::string> history;
  } cases[] = {
      {fifteen, firstTen},
      {"LIST ITEMS = 3\nIP ADDR 1 = \"a\"\nIP ADDR 3 = \"c\"\n", {"a", "c"}},
      {"LIST ITEMS = 2\nIP ADDR 2 = \"b\"\nIP ADDR 1 = \"a\"\nIP ADDR 3 = \"c\"\n", {"a", "b"}},
      {"LIST ITEMS = 0\nIP ADDR 1 = \"a\"\n", {}},
      {"LIST ITEMS = -4\nIP ADDR 1 = \"a\"\n", {}},
      {"LIST ITEMS = two\nIP ADDR 1 = \"a\"\n", {}},
      {"IP ADDR 1 = \"a\"\n", {}},
  };
  // LIST ITEMS is the highest entry number looked up, not the number found: with 3 and entry 2
  // missing the result is a, c, and with 2 the third entry is left out. Order follows the entry
  // numbers, not the lines, so b written before a still gives a, b. A count of 15 is cut to 10; a
  // zero, negative, unreadable or missing count gives an empty history.
  for (const Case &c : cases) {
    SetUp();
    ReadText("[IP ADDRESSES]\n" + c.text);
    EXPECT_EQ(History(), c.history) << c.text;
  }
}

TEST_F(SettingsTest, GeometryNeedsPanelMaxAndBothValuesOfAPair) {
  struct Case {
    const char *text;
    // The order differs from the file's x, y, width, height: x = 30 and y = 40 are expected as top
    // 40, left 30.
    int top, left, height, width;
  } cases[] = {
      {"Panel max = 0\nPanel pos. x = 30\nPanel pos. y = 40\nPanel width = 600\nPanel height "
       "= 450\n",
       40, 30, 450, 600},
      {"Panel max = 0\nPanel pos. x = 30\nPanel width = 600\nPanel height = 450\n", 5, 6, 450, 600},
      {"Panel max = 0\nPanel pos. x = 30\nPanel pos. y = 40\nPanel width = 600\n", 40, 30, 300,
       400},
      {"Panel pos. x = 30\nPanel pos. y = 40\nPanel width = 600\nPanel height = 450\n", 5, 6, 300,
       400},
      {"Panel max = yes\nPanel pos. x = 30\nPanel pos. y = 40\n", 5, 6, 300, 400},
  };
  // Position and size are judged apart: without y the position stays 5, 6 but the size is applied,
  // and without the height only the position is. When Panel max is missing or not a number,
  // neither is applied.
  for (const Case &c : cases) {
    SetUp();
    SetPanelPos(pPA, 5, 6);
    SetPanelSize(pPA, 300, 400);
    ReadText(std::string("[APPLICATION]\n") + c.text);
    EXPECT_EQ(PanelAttribute(ATTR_WINDOW_ZOOM), VAL_NO_ZOOM) << c.text;
    EXPECT_EQ(PanelAttribute(ATTR_TOP), c.top) << c.text;
    EXPECT_EQ(PanelAttribute(ATTR_LEFT), c.left) << c.text;
    EXPECT_EQ(PanelAttribute(ATTR_HEIGHT), c.height) << c.text;
    EXPECT_EQ(PanelAttribute(ATTR_WIDTH), c.width) << c.text;
  }
}

TEST_F(SettingsTest, UnreadableSettingsGiveTheDefaults) {
  std::filesystem::create_directory(path());  // a folder where the file belongs
  LinkTarget &target = WindowTarget();
  // These values differ from the defaults, so the checks pass only if the read sets the defaults
  // itself rather than leaving the target alone.
  target.serial = false;
  target.comPort = 9;
  target.baudIndex = 4;
  target.host = "old";
  target.tcpPortText = "1";
  Read();
  EXPECT_EQ(Protocol(), 0);
  EXPECT_EQ(Connection().comPort, 1);
  EXPECT_EQ(Connection().baudIndex, 1);
  EXPECT_TRUE(HostIsEmpty());
  EXPECT_EQ(Connection().tcpPortText, "10001");
  EXPECT_EQ(Control(CONN_STRINGPORTNUMBER), "10001");
  EXPECT_TRUE(History().empty());

  // Closing cannot replace a folder; it stays as it was.
  Write();
  EXPECT_TRUE(std::filesystem::is_directory(path()));
}

TEST_F(SettingsTest, DamagedFileKeepsStartUpValues) {
  std::string bytes(3000, '\0');
  // 131 is odd, so 256 bytes in a row take each byte value once, among them zero, line ends,
  // quotes and brackets.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 256);
  // The port stands before the damage and is still read; the list after it announces one entry but
  // holds none, so the history stays empty.
  ReadText("[CONNECTION]\nRS232 PORT = 4\n" + bytes + "\n[IP ADDRESSES]\nLIST ITEMS = 1\n");
  EXPECT_EQ(Connection().comPort, 4);
  EXPECT_EQ(Protocol(), 0);
  EXPECT_EQ(Connection().tcpPortText, "10001");
  EXPECT_TRUE(History().empty());
}

// Bytes 0x80-0xFF of a file written under an 8-bit code page are bytes: shown
// as Latin-1, written back as they stood; UTF-8 text shows and stays as UTF-8.
TEST_F(SettingsTest, TextBytesSurviveAStartAndClose) {
  const std::string golden = ReadBytes(FixturePath("ini/latin1_settings.ini"));
  WriteBytes(path(), golden);
  Read();
  // The target holds the file's raw bytes: the accented e is the single byte 0xE9 here, while the
  // combo box shows it as a character.
  EXPECT_EQ(Connection().host, "caf\xe9-\xc4\xd6\xdc\xff");
  auto *combo = qobject_cast<QComboBox *>(Testing_ControlWidget(pConn, CONN_STRINGIPADDRESS));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), QString::fromUtf8("caf\u00e9-\u00c4\u00d6\u00dc\u00ff"));
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), QString::fromUtf8("caf\u00e9"));
  EXPECT_EQ(combo->itemText(1), QString::fromUtf8("Gr\u00fc\u00dfe \u20ac"));
  EXPECT_EQ(combo->itemText(2).size(), 128);
  // Write takes the host back from the combo box, so the box has to return the original bytes.
  // Encoding the shown text as UTF-8 would turn 0xE9 into 0xC3 0xA9.
  Write();
  EXPECT_EQ(ReadBytes(path()), golden);

  // Picking a history entry keeps its bytes; typed text is UTF-8.
  combo->setCurrentIndex(0);
  EXPECT_EQ(Control(CONN_STRINGIPADDRESS), "caf\xe9");
  combo->setCurrentIndex(1);
  // The literal is split because a hex escape takes in all hex digits that follow, and the e would
  // be read as part of it.
  EXPECT_EQ(Control(CONN_STRINGIPADDRESS),
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x82\xac");
  combo->setEditText(QString::fromUtf8("caf\u00e9 \u20ac"));
  EXPECT_EQ(Control(CONN_STRINGIPADDRESS), "caf\xc3\xa9 \xe2\x82\xac");
}

// A window stored where no screen shows it opens centred on the primary screen,
// and that place is what the next close writes; a visible place is kept.
TEST_F(SettingsTest, OffScreenWindowOpensCentred) {
  struct Case {
    int left, top;
    bool kept;
  } cases[] = {{-5000, -5000, false},
               {30000, 200, false},
               {100, 9000, false},
               {-450, 40, true},
               {30, 40, true}};
  // A window partly off the screen counts as visible: at left = -450 with width 600, its right 150
  // pixels still show.
  for (const Case &c : cases) {
    SetUp();
    ReadText("[APPLICATION]\nPanel max = 0\nPanel pos. x = " + std::to_string(c.left) +
             "\nPanel pos. y = " + std::to_string(c.top) +
             "\nPanel width = 600\nPanel height = 450\n");
    const std::string where = std::to_string(c.left) + "," + std::to_string(c.top);
    EXPECT_EQ(PanelAttribute(ATTR_WIDTH), 600) << where;
    EXPECT_EQ(PanelAttribute(ATTR_HEIGHT), 450) << where;
    if (c.kept) {
      EXPECT_EQ(PanelAttribute(ATTR_LEFT), c.left) << where;
      EXPECT_EQ(PanelAttribute(ATTR_TOP), c.top) << where;
      continue;
    }
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centring goes by the available area, which leaves out task bars, and by that area's own
    // origin. With 1000 by 800 at 0, 0 it gives left 200 and top 175.
    EXPECT_EQ(PanelAttribute(ATTR_LEFT), screen.left() + (screen.width() - 600) / 2) << where;
    EXPECT_EQ(PanelAttribute(ATTR_TOP), screen.top() + (screen.height() - 450) / 2) << where;
    Write();
    EXPECT_NE(ReadBytes(path()).find(
                  "Panel pos. x = " + std::to_string(PanelAttribute(ATTR_LEFT)) +
                  "\r\nPanel pos. y = " + std::to_string(PanelAttribute(ATTR_TOP)) + "\r\n"),
              std::string::npos)
        << where;
  }
}

// A write killed half way leaves its temporary file; the next start sweeps it
// away, and nothing else.
TEST_F(SettingsTest, StartRemovesLeftoverTempFiles) {
  // Leftovers are the settings file's name plus a dot and six characters, or a leading dot, that
  // name, two numbers and tmp. The others miss by little: three or five characters instead of six,
  // another file's name, or x where a number belongs.
  const std::vector<std::string> leftovers = {"QN-Rizir.ini.a8Zk2Q", ".QN-Rizir.ini.4711.0.tmp"};
  const std::vector<std::string> others = {"QN-Rizir.ini.bak", "QN-Rizir.ini.a8Zk2",
                                           "other.ini.a8Zk2Q", ".QN-Rizir.ini.x.0.tmp"};
  WriteBytes(path(), "[CONNECTION]\nRS232 PORT = 4\n");
  for (const auto &name : leftovers) WriteBytes(dir_.file(name), "[CONNECTION]\nRS232 PO");
  for (const auto &name : others) WriteBytes(dir_.file(name), "kept");
  Read();
  EXPECT_EQ(Connection().comPort, 4);
  for (const auto &name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir_.file(name))) << name;
  for (const auto &name : others) EXPECT_TRUE(std::filesystem::exists(dir_.file(name))) << name;
}

}  // namespace
