// The window's command line: settings file, link and parameter file options,
// where an installed program keeps its settings, and Qt's own options.
#include <sys/stat.h>

#include <QProcess>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"

namespace {

std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void FireClose() { CC_PANEL(pPA, EVENT_CLOSE, nullptr, 0, 0); }

// Options last for one test only.
struct OptionsScope {
  explicit OptionsScope(const std::vector<std::string> &args) {
    std::string error;
    parsed = ParseWindowOptions(args, &options, &error) == WindowParse::kRun;
    EXPECT_TRUE(parsed) << error;
    SetWindowOptions(options);
  }
  ~OptionsScope() {
    SetWindowOptions(WindowOptions{});
    Window().link.ports = SessionPortNames();
  }
  WindowOptions options;
  bool parsed = false;
};

struct ToolRun {
  int exitStatus = -1;
  std::string out, err;
};

ToolRun RunTool(const QStringList &args) {
  QProcess tool;
  tool.start(KLD7Q_TOOL_PATH, args);
  ToolRun run;
  if (!tool.waitForFinished(20000)) {
    tool.kill();
    tool.waitForFinished();
    return run;
  }
  run.exitStatus = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
  run.out = tool.readAllStandardOutput().toStdString();
  run.err = tool.readAllStandardError().toStdString();
  return run;
}

}  // namespace

TEST_F(AppTest, CommandLineLinkSettingsFileAndParametersTakeEffectAtStartUp) {
  StartSim();
  const std::string other = dir() + "/other.ini";
  const std::string parameters = dir() + "/set.ini";
  std::ofstream(parameters) << "[PARA]\nPower0 = 321\nTrigg-Thd1 = 999\n";
  OptionsScope scope({"--settings", other, "--tcp", "127.0.0.1:" + std::to_string(sim().tcpPort()),
                      "--parameters", parameters});
  Settings serial;  // the usual file names a serial port that does not exist
  serial.protocol = 0;
  Start(serial);

  EXPECT_EQ(TcpConversationOpen(), 1);
  EXPECT_EQ(std::strncmp(szVersion, "T-VEN-KLD", 9), 0) << szVersion;
  EXPECT_STREQ(appini_pathname, other.c_str());
  EXPECT_EQ(Value(pConn, CONN_DROPCOMPROTOCOL), 1);
  EXPECT_EQ(Text(pConn, CONN_STRINGPORTNUMBER), std::to_string(sim().tcpPort()));
  // The file's set is shown, repaired, after the sensor's own was read.
  EXPECT_EQ(Value(pPara0, PARA0_SLIDEPOWERCH0), 321);
  EXPECT_EQ(Value(pPara1, PARA1_TRIGGTHD), 250);
  EXPECT_EQ(Text(pPA, PANEL_STATUS), "Parameter read from file!");

  const std::string usual = FileText(dir() + "/QN-Rizir.ini");
  FireClose();
  std::string written = FileText(other);
  EXPECT_NE(written.find("[CONNECTION]"), std::string::npos) << written;
  EXPECT_EQ(written.find(std::to_string(sim().tcpPort())), std::string::npos)
      << "the link was for this run only\n"
      << written;
  EXPECT_EQ(FileText(dir() + "/QN-Rizir.ini"), usual) << "the usual file stays as it was";
}

// A link given for one run, refused or not, leaves the stored connection in the file;
// one the operator accepts on the connection panel is stored.
TEST_F(AppTest, AOneOffLinkLeavesTheStoredConnectionUntilOneIsAccepted) {
  StartSim();
  const int refused = FreeLoopbackPort();
  OptionsScope scope({"--tcp", "127.0.0.1:" + std::to_string(refused)});
  Settings serial;
  serial.protocol = 0;
  serial.comPort = 3;
  serial.baudIndex = 2;
  serial.host = "10.1.2.3";
  serial.tcpPort = "4001";
  Start(serial);
  EXPECT_EQ(TcpConversationOpen(), 0);
  EXPECT_EQ(Text(pConn, CONN_STRINGPORTNUMBER), std::to_string(refused)) << "used for this run";

  const std::string path = dir() + "/QN-Rizir.ini";
  const char *const stored[] = {"COM PROTOCOL = 0", "RS232 PORT = 3", "RS232 BAUDRATE = 2",
                                "IP ADDRESS = \"10.1.2.3\"", "PORT NUMBER = \"4001\""};
  FireClose();
  std::string written = FileText(path);
  for (const char *line : stored) EXPECT_NE(written.find(line), std::string::npos) << line;
  EXPECT_EQ(written.find(std::to_string(refused)), std::string::npos) << written;

  // Accepted on the panel: that link is the stored one from now on, at the close too.
  const std::string simPort = std::to_string(sim().tcpPort());
  SetCtrlVal(pConn, CONN_STRINGPORTNUMBER, simPort.c_str());
  SetCtrlVal(pConn, CONN_STRINGIPADDRESS, "127.0.0.1");
  Fire(CC_CBTNTryToConnect, pConn, CONN_CBTNTRYTOCONNECT, EVENT_COMMIT);
  ASSERT_EQ(TcpConversationOpen(), 1) << Text(pConn, CONN_STATUS);
  Fire(CC_CBTNAcceptComSetting, pConn, CONN_CBTNACCEPTCOMSETTING, EVENT_COMMIT);
  EXPECT_NE(FileText(path).find("PORT NUMBER = \"" + simPort + "\""), std::string::npos);
  FireClose();
  written = FileText(path);
  EXPECT_NE(written.find("COM PROTOCOL = 1"), std::string::npos) << written;
  EXPECT_NE(written.find("PORT NUMBER = \"" + simPort + "\""), std::string::npos) << written;
}

// A parameter file named on the command line that holds no parameter set changes
// nothing and says so, as the file flow does for a file it cannot read.
TEST_F(AppTest, AParameterFileThatCannotBeReadChangesNothing) {
  const std::string folder = dir() + "/set-folder.ini";
  std::filesystem::create_directory(folder);
  const struct {
    const char *name;
    std::string text;  // empty: the folder itself
  } cases[] = {
      {"folder", ""},
      {"garbled", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe[PARA\n", 23)},
      {"no parameter set", "[CONNECTION]\nCOM PROTOCOL = 1\n"},
      {"a value that is no number", "[PARA]\nPower0 = 321\nTrigg-Thd1 = lots\n"},
  };
  for (const auto &c : cases) {
    std::string path = folder;
    if (!c.text.empty()) {
      path = dir() + "/set.ini";
      std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    }
    OptionsScope scope({"--parameters", path});
    StartUnconnected();
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Parameter not read from file!") << c.name;
    EXPECT_EQ(pset.power0, 500) << c.name;
    EXPECT_NE(Value(pPara0, PARA0_SLIDEPOWERCH0), 321) << c.name;
    TeardownNow();
    PumpUntil([] { return false; }, 0.01);
  }
}

// The user's configuration folder for one test.
struct UserConfigScope {
  explicit UserConfigScope(const std::string &folder) {
    const char *old = getenv("XDG_CONFIG_HOME");
    had = old != nullptr;
    if (had) saved = old;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    std::filesystem::create_directories(folder + "/kld7q");
  }
  ~UserConfigScope() {
    if (had)
      setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    Testing_SetInstalledProgramDir(nullptr);
  }
  bool had = false;
  std::string saved;
};

// Another copy's settings in the user's folder: RS-232 on COM1 (which the
// suites map to a device that does not exist).
void WriteStaleUserSettings(const std::string &config) {
  std::ofstream(config + "/kld7q/QN-Rizir.ini", std::ios::binary)
      << "[CONNECTION]\r\nCOM PROTOCOL = 0\r\nRS232 PORT = 1\r\nRS232 BAUDRATE = 1\r\n"
         "IP ADDRESS = \"\"\r\nPORT NUMBER = \"10001\"\r\n\r\n";
}

// Seen: a program folder unpacked by an operator, with its own settings naming
// the sensor, started from another copy's settings in ~/.config instead.
TEST_F(AppTest, ACopyInAFolderOfItsOwnConnectsAsTheSettingsBesideItSay) {
  StartSim();
  const std::string program = dir() + "/copy", config = dir() + "/config";
  std::filesystem::create_directories(program);
  std::filesystem::create_directories(config + "/kld7q");
  const std::filesystem::path built = std::filesystem::path(KLD7Q_TOOL_PATH).parent_path();
  for (const char *name :
       {"T-VEN-KLD-7Q-VurudA200", "T-VEN-KLD-7Q-VurudA200.uir", "kwelo.bmp", "zunra.bmp"})
    std::filesystem::copy_file(built / name, program + "/" + name);
  Settings own;
  own.tcpPort = std::to_string(sim().tcpPort());
  WriteSettings(own);
  std::filesystem::rename(dir() + "/QN-Rizir.ini", program + "/QN-Rizir.ini");
  std::filesystem::copy_file(dir() + "/comports.map", program + "/comports.map");
  WriteStaleUserSettings(config);
  const std::string stale = FileText(config + "/kld7q/QN-Rizir.ini");

  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  tool.setProcessEnvironment(environment);
  tool.start(QString::fromStdString(program + "/T-VEN-KLD-7Q-VurudA200"), {});
  ASSERT_TRUE(tool.waitForStarted());
  // The sensor hears the firmware request once the tool has read the file beside it.
  std::string requests = "0";
  for (int tries = 0; tries < 300 && requests == "0"; ++tries) {
    if (!sim().query("count", requests)) break;
    if (requests == "0") usleep(100 * 1000);
  }
  tool.kill();
  tool.waitForFinished();
  EXPECT_NE(requests, "0") << "the tool connected as the settings beside it say";
  EXPECT_EQ(FileText(config + "/kld7q/QN-Rizir.ini"), stale);
}

// The window's own folder plays the program's here (the suites' project directory).
TEST_F(AppTest, AWritableFolderOfItsOwnKeepsTheSettingsBesideTheProgram) {
  const std::string config = dir() + "/config";
  UserConfigScope user(config);
  WriteStaleUserSettings(config);
  const std::string stale = FileText(config + "/kld7q/QN-Rizir.ini");
  StartTcp();
  EXPECT_EQ(std::string(appini_pathname), dir() + "/QN-Rizir.ini");
  EXPECT_FALSE(WindowTarget().serial);
  EXPECT_EQ(std::strncmp(szVersion, "T-VEN-KLD", 9), 0) << Text(pPA, PANEL_STATUS);

  SetCtrlVal(pConn, CONN_STRINGPORTNUMBER, "10777");
  FireClose();
  EXPECT_NE(FileText(dir() + "/QN-Rizir.ini").find("PORT NUMBER = \"10777\""), std::string::npos);
  EXPECT_EQ(FileText(config + "/kld7q/QN-Rizir.ini"), stale);
}

// Where the package installs the program (for every user): the user's folder,
// even where this user could write beside the program.
TEST_F(AppTest, AnInstalledProgramKeepsItsSettingsInTheUsersFolder) {
  StartSim();
  const std::string config = dir() + "/config";
  UserConfigScope user(config);
  Testing_SetInstalledProgramDir(dir().c_str());
  // Beside the program a link to nowhere; in the user's folder the sensor.
  Settings inUsersFolder;
  inUsersFolder.tcpPort = std::to_string(sim().tcpPort());
  WriteSettings(inUsersFolder);
  std::filesystem::rename(dir() + "/QN-Rizir.ini", config + "/kld7q/QN-Rizir.ini");
  StartUnconnected();
  const std::string beside = FileText(dir() + "/QN-Rizir.ini");

  EXPECT_EQ(std::string(appini_pathname), config + "/kld7q/QN-Rizir.ini");
  EXPECT_EQ(std::strncmp(szVersion, "T-VEN-KLD", 9), 0) << Text(pPA, PANEL_STATUS);
  SetCtrlVal(pConn, CONN_STRINGPORTNUMBER, "10777");
  FireClose();
  EXPECT_NE(FileText(config + "/kld7q/QN-Rizir.ini").find("PORT NUMBER = \"10777\""),
            std::string::npos);
  EXPECT_EQ(FileText(dir() + "/QN-Rizir.ini"), beside);
}

// The COM port map lives where the settings do: beside a copy in a folder of its
// own, and for an installed program also in the user's folder.
TEST_F(AppTest, TheComPortMapIsReadWhereTheSettingsLive) {
  const std::string config = dir() + "/config";
  UserConfigScope user(config);
  std::ofstream(config + "/kld7q/comports.map") << "COM4 = /no/such/user-device\n";
  struct Case {
    const char *name;
    bool installed, mapBeside;
    int besidePort, userPort;
  };
  for (const Case &c : {Case{"own folder with its map", false, true, 3, 0},
                        Case{"own folder without one", false, false, 0, 0},
                        Case{"installed without one", true, false, 0, 4},
                        Case{"installed with its map", true, true, 3, 0}}) {
    Testing_SetInstalledProgramDir(c.installed ? dir().c_str() : nullptr);
    std::filesystem::remove(dir() + "/comports.map");
    if (c.mapBeside) std::ofstream(dir() + "/comports.map") << "COM3 = /no/such/beside-device\n";
    SetComPortMapFile(nullptr);
    EXPECT_EQ(PortForDevice("/no/such/beside-device"), c.besidePort) << c.name;
    EXPECT_EQ(PortForDevice("/no/such/user-device"), c.userPort) << c.name;
  }
  WriteComPortMap("");
}

TEST_F(AppTest, ASerialDeviceGivenByPathIsOpenedForThisRun) {
  StartSim();
  OptionsScope scope({"--serial", sim().ptyPath(), "--baud", "19200"});
  StartUnconnected();
  EXPECT_TRUE(WindowTarget().serial);
  EXPECT_EQ(std::strncmp(szVersion, "T-VEN-KLD", 9), 0) << Text(pPA, PANEL_STATUS);
}

TEST_F(AppTest, AProgramFolderThatCannotBeWrittenKeepsSettingsInTheUsersFolder) {
  const std::string config = dir() + "/config";
  UserConfigScope user(config);
  chmod(dir().c_str(), 0555);
  StartUnconnected();
  chmod(dir().c_str(), 0755);

  EXPECT_EQ(std::string(appini_pathname), config + "/kld7q/QN-Rizir.ini");
  FireClose();
  EXPECT_NE(FileText(config + "/kld7q/QN-Rizir.ini").find("[CONNECTION]"), std::string::npos);
}

TEST(WindowCommandLine, HelpVersionAndBadOptionsEndBeforeAnyWindow) {
  ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("--parameters FILE"), std::string::npos) << help.out;
  ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_NE(version.out.find("V2.00"), std::string::npos);

  // Qt takes -platform for itself; what it leaves is ours and checked.
  struct Bad {
    QStringList args;
    const char *reason;
  };
  for (const Bad &bad :
       {Bad{{"-platform", "offscreen", "--bogus"}, "unknown option '--bogus'"},
        Bad{{"-platform", "offscreen", "--tcp", "host:0"}, "1 to 65535"},
        Bad{{"--serial", "tty0"}, "device path"},
        Bad{{"--parameters", "/nonexistent/set.ini"}, "cannot read parameter"},
        Bad{{"--settings", "/nonexistent/QN-Rizir.ini"}, "folder /nonexistent does not exist"},
        Bad{{"--settings", "/tmp"}, "is a folder"},
        Bad{{"stray"}, "unexpected argument 'stray'"}}) {
    ToolRun run = RunTool(bad.args);
    EXPECT_EQ(run.exitStatus, 2) << bad.reason;
    EXPECT_NE(run.err.find(bad.reason), std::string::npos) << run.err;
  }
}
