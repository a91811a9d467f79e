// kld7q-drive: the tool's real start-up and window, driven through its controls by
// another program (benchmark, soak) over standard input and output.
//   kld7q-drive <program folder>
// The folder plays the program's own directory: its settings file and comports.map
// are used, the resource file and bitmaps are the ones beside kld7q-drive.
// Prints "READY <status line>" once the window is shown, then answers one line per
// command; a click also reports "DONE <control> <queue ms> <callback ms>" when its
// callback has returned (RUN's only after STOP). Commands:
//   ping [TOKEN]         OK [TOKEN]
//   click CONTROL        OK; posts a left click as the window system would (ERR when
//                        the control is not shown)
//   value CONTROL        OK <the control's value as text>
//   dimmed CONTROL       OK 0|1
//   close                OK; closes the main window as an operator does
//   file PATH            OK; the next file dialog is answered with PATH
//   confirm 0|1          OK; the next question is answered no or yes
// At the end "EXIT <code>". End of input closes the window too.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <string>

#include "T-VEN-KLD-7Q-VurudA200.h"
#include "gui.h"
#include "panel_ids.h"
#include "qt_testing.h"
#include "rs232.h"
#include "testing.h"
#include "userint.h"
#include "utility.h"

namespace {

struct NamedControl {
  const char *name;
  const int *panel;
  int control;
};

// The controls an operator clicks or reads, by their labels (CONN_ for the
// connection panel's where the main panel has one of the same name).
const NamedControl kControls[] = {
    {"RUN", &pPA, PANEL_BTNRUN},
    {"STOP", &pPA, PANEL_BTNSTOP},
    {"DATA", &pPA, PANEL_BTNDATA},
    {"SEND", &pPA, PANEL_BTNSEND},
    {"GET", &pPA, PANEL_BTNGET},
    {"RAM", &pPA, PANEL_RBTRAM},
    {"EEPROM", &pPA, PANEL_RBTEEPROM},
    {"FILE", &pPA, PANEL_RBTFILE},
    {"CH0", &pPA, PANEL_RBTCH0},
    {"CH1", &pPA, PANEL_RBTCH1},
    {"CH2", &pPA, PANEL_RBTCH2},
    {"STATUS", &pPA, PANEL_STATUS},
    {"ZOOM", &pPA, PANEL_TOGGBUTTONZOOM},
    {"TRIGGER", &pPA, PANEL_TRIGGERSTATE},
    {"A0", &pPA, PANEL_MEASVAL0},
    {"CONNECT", &pPA, PANEL_TOGGBTNCONNECT},
    {"TRY", &pConn, CONN_CBTNTRYTOCONNECT},
    {"ACCEPT", &pConn, CONN_CBTNACCEPTCOMSETTING},
    {"DISCARD", &pConn, CONN_CBTNDISCARDCOMSETTING},
    {"CONN_STATUS", &pConn, CONN_STATUS},
};

const NamedControl *ControlNamed(const std::string &name) {
  for (const NamedControl &c : kControls)
    if (name == c.name) return &c;
  return nullptr;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Say(const std::string &line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // the other side is gone; the end of input ends us
    done += static_cast<size_t>(n);
  }
}

// Press and release at the place an operator would click.
void Click(QWidget *widget) {
  QPoint at = widget->rect().center();
  if (qobject_cast<QCheckBox *>(widget) || qobject_cast<QRadioButton *>(widget))
    at = QPoint(6, widget->height() / 2);  // on the indicator
  const QPoint global = widget->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

void PostClick(const NamedControl &target) {
  const double posted = Now();
  // Queued like any event from the window system: it waits for the loop to come round.
  QMetaObject::invokeMethod(
      qApp,
      [&target, posted] {
        const double delivered = Now();
        if (QWidget *widget = Testing_ControlWidget(*target.panel, target.control)) Click(widget);
        const double returned = Now();
        char text[160];
        std::snprintf(text, sizeof text, "DONE %s %.3f %.3f", target.name,
                      (delivered - posted) * 1e3, (returned - delivered) * 1e3);
        Say(text);
      },
      Qt::QueuedConnection);
}

void CloseMainWindow() {
  QMetaObject::invokeMethod(
      qApp,
      [] {
        if (QWidget *panel = Testing_PanelWidget(pPA)) panel->close();
      },
      Qt::QueuedConnection);
}

void Handle(const std::string &line) {
  const size_t space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
  const NamedControl *target = ControlNamed(argument);
  if (command == "ping") {
    Say(argument.empty() ? "OK" : "OK " + argument);
  } else if (command == "close") {
    CloseMainWindow();
    Say("OK");
  } else if (command == "file" && !argument.empty()) {
    Testing_QueueFileSelectAnswer(1, argument.c_str());
    Say("OK");
  } else if (command == "confirm" && (argument == "0" || argument == "1")) {
    Testing_QueueConfirmAnswer(argument == "1");
    Say("OK");
  } else if (command == "history" && (argument == "0" || argument == "1")) {
    KeepRollHistory(argument == "1");  // the benchmark's streaming without history
    Say("OK");
  } else if (!target) {
    Say("ERR unknown command or control: " + line);
  } else if (command == "click") {
    // Only what an operator can reach: a control on a shown panel.
    QWidget *widget = Testing_ControlWidget(*target->panel, target->control);
    if (!widget || !widget->isVisible()) {
      Say("ERR not shown: " + argument);
      return;
    }
    PostClick(*target);
    Say("OK");
  } else if (command == "value") {
    char text[300] = "";
    int number = 0;
    if (GetCtrlVal(*target->panel, target->control, text, sizeof text) < 0) {
      GetCtrlVal(*target->panel, target->control, &number);
      std::snprintf(text, sizeof text, "%d", number);
    }
    Say(std::string("OK ") + text);
  } else if (command == "dimmed") {
    int dimmed = 0;
    GetCtrlAttribute(*target->panel, target->control, ATTR_DIMMED, &dimmed);
    Say(dimmed ? "OK 1" : "OK 0");
  } else {
    Say("ERR unknown command: " + line);
  }
}

// Commands arrive as events, so they are answered inside a reply wait as well.
void ListenForCommands() {
  auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
  auto *pending = new std::string;
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier, pending] {
    char buffer[1024];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      notifier->setEnabled(false);
      CloseMainWindow();
      return;
    }
    pending->append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending->find('\n')) != std::string::npos) {
      const std::string line = pending->substr(0, end);
      pending->erase(0, end + 1);
      Handle(line);
    }
  });
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kld7q-drive <program folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (!InitCVIRTE(nullptr, argv, nullptr)) return 1;
  Testing_SetProjectDir(folder.c_str());
  SetComPortMapFile((folder + "/comports.map").c_str());
  if (StartUp() < 0) {
    Say("FAILED");
    return 1;
  }
  char status[300] = "";
  GetCtrlVal(pPA, PANEL_STATUS, status, sizeof status);
  Say(std::string("READY ") + status);
  ListenForCommands();
  RunUserInterface();
  const int code = Teardown();
  Say("EXIT " + std::to_string(code));
  return code;
}
