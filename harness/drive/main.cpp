// kld7q-drive: the tool's real start-up and window, driven through its controls by
// another program (benchmark, soak) over standard input and output.
//   kld7q-drive <program folder>
// The folder plays the program's own directory: its settings file and comports.map
// are used, the resource file and bitmaps are the ones beside kld7q-drive.
// Prints "READY <status line>" once the window is shown, then answers one line per
// command; a click also reports "DONE <control> <queue ms> <callback ms>" when its
// callback has returned (RUN's only after STOP). Commands:
//   ping                 OK
//   click CONTROL        OK; posts a left click as the window system would
//   value CONTROL        OK <the control's value as text>
//   dimmed CONTROL       OK 0|1
//   close                OK; closes the main window as an operator does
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
#include "com232.h"
#include "panel_ids.h"
#include "qt_testing.h"
#include "rs232.h"
#include "testing.h"
#include "userint.h"
#include "utility.h"

namespace {

struct NamedControl {
  const char *name;
  int control;
};

// The main panel's controls an operator clicks or reads, by their labels.
const NamedControl kControls[] = {
    {"RUN", PANEL_BTNRUN},           {"STOP", PANEL_BTNSTOP},  {"DATA", PANEL_BTNDATA},
    {"SEND", PANEL_BTNSEND},         {"GET", PANEL_BTNGET},    {"RAM", PANEL_RBTRAM},
    {"EEPROM", PANEL_RBTEEPROM},     {"CH0", PANEL_RBTCH0},    {"CH1", PANEL_RBTCH1},
    {"CH2", PANEL_RBTCH2},           {"STATUS", PANEL_STATUS}, {"ZOOM", PANEL_TOGGBUTTONZOOM},
    {"TRIGGER", PANEL_TRIGGERSTATE}, {"A0", PANEL_MEASVAL0},
};

int ControlNamed(const std::string &name) {
  for (const NamedControl &c : kControls)
    if (name == c.name) return c.control;
  return 0;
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

void PostClick(const std::string &name, int control) {
  const double posted = Now();
  // Queued like any event from the window system: it waits for the loop to come round.
  QMetaObject::invokeMethod(
      qApp,
      [name, control, posted] {
        const double delivered = Now();
        if (QWidget *widget = Testing_ControlWidget(pPA, control)) Click(widget);
        const double returned = Now();
        char text[160];
        std::snprintf(text, sizeof text, "DONE %s %.3f %.3f", name.c_str(),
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
  const int control = ControlNamed(argument);
  if (command == "ping") {
    Say("OK");
  } else if (command == "close") {
    CloseMainWindow();
    Say("OK");
  } else if (!control) {
    Say("ERR unknown command or control: " + line);
  } else if (command == "click") {
    PostClick(argument, control);
    Say("OK");
  } else if (command == "value") {
    char text[300] = "";
    int number = 0;
    if (GetCtrlVal(pPA, control, text, sizeof text) < 0) {
      GetCtrlVal(pPA, control, &number);
      std::snprintf(text, sizeof text, "%d", number);
    }
    Say(std::string("OK ") + text);
  } else if (command == "dimmed") {
    int dimmed = 0;
    GetCtrlAttribute(pPA, control, ATTR_DIMMED, &dimmed);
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
