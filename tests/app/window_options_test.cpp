// The window's command line: settings file, link and parameter file options,
// where an installed program keeps its settings, and Qt's own options.
#include <sys/stat.h>

#include <QProcess>
#include <cstring>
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
    ForgetSessionPorts();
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
  EXPECT_NE(written.find("COM PROTOCOL = 1"), std::string::npos) << written;
  EXPECT_NE(written.find("PORT NUMBER = \"" + std::to_string(sim().tcpPort()) + "\""),
            std::string::npos);
  EXPECT_EQ(FileText(dir() + "/QN-Rizir.ini"), usual) << "the usual file stays as it was";
}

TEST_F(AppTest, ASerialDeviceGivenByPathIsOpenedForThisRun) {
  StartSim();
  OptionsScope scope({"--serial", sim().ptyPath(), "--baud", "19200"});
  StartUnconnected();
  EXPECT_EQ(comprotocol, 0);
  EXPECT_EQ(std::strncmp(szVersion, "T-VEN-KLD", 9), 0) << Text(pPA, PANEL_STATUS);
}

TEST_F(AppTest, AProgramFolderThatCannotBeWrittenKeepsSettingsInTheUsersFolder) {
  const std::string config = dir() + "/config";
  const char *oldConfig = getenv("XDG_CONFIG_HOME");
  const std::string saved = oldConfig ? oldConfig : "";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  chmod(dir().c_str(), 0555);
  StartUnconnected();
  chmod(dir().c_str(), 0755);
  if (oldConfig)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");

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
  for (const Bad &bad : {Bad{{"-platform", "offscreen", "--bogus"}, "unknown option '--bogus'"},
                         Bad{{"-platform", "offscreen", "--tcp", "host:0"}, "1 to 65535"},
                         Bad{{"--serial", "tty0"}, "device path"},
                         Bad{{"--parameters", "/nonexistent/set.ini"}, "cannot read parameter"},
                         Bad{{"stray"}, "unexpected argument 'stray'"}}) {
    ToolRun run = RunTool(bad.args);
    EXPECT_EQ(run.exitStatus, 2) << bad.reason;
    EXPECT_NE(run.err.find(bad.reason), std::string::npos) << run.err;
  }
}
