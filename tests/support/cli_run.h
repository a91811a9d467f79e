// Runs kld7q as the operator would, and keeps what it printed and its exit status.
#pragma once

#include <QProcess>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

struct CliRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// inChild runs in the child before the program starts (a resource limit, say).
inline CliRun RunProgram(const std::string &program, const std::vector<std::string> &args,
                         const std::string &workingDir = {}, int timeoutMs = 60000,
                         const std::function<void()> &inChild = {}) {
  QStringList list;
  for (const std::string &arg : args) list << QString::fromStdString(arg);
  QProcess process;
  if (!workingDir.empty()) process.setWorkingDirectory(QString::fromStdString(workingDir));
  if (inChild) process.setChildProcessModifier(inChild);
  process.start(QString::fromStdString(program), list);
  CliRun run;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

inline CliRun RunCli(const std::vector<std::string> &args, const std::string &workingDir = {}) {
  return RunProgram(KLD7Q_CLI_PATH, args, workingDir);
}

inline int CountLines(const std::string &text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}
