// Start-up of the windowed run time and its event loop. Waiting for events
// (events.cpp) needs only Qt Core; this part brings in the widgets.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QThread>

#include "program_args.h"
#include "ui_internal.h"
#include "userint.h"
#include "utility.h"

void ApplyLook(QApplication &app);  // ui_look.cpp

namespace {

QEventLoop *g_mainLoop = nullptr;
int g_quitCode = 0;
int g_waitCursorDepth = 0;

QAbstractEventDispatcher *Dispatcher() { return QThread::currentThread()->eventDispatcher(); }

}  // namespace

int InitCVIRTE(void *, char **argv, void *) {
  InstallAccessibility();
  if (QCoreApplication::instance() != nullptr) {
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr ? 1 : 0;
  }
  // Every argument goes to Qt, which takes its own options out; the rest are
  // the window's (ProgramArguments).
  const ProgramArgs args = KeepProgramArgs(argv, "T-VEN-KLD-7Q-VurudA200", true);
  // Qt's own poll()-based dispatcher costs fewer system calls per event than the
  // GLib one; no part of the tool needs GLib's loop. Chosen for this process
  // only: programs we start get the environment as it was.
  const bool glibChoiceGiven = qEnvironmentVariableIsSet("QT_NO_GLIB");
  if (!glibChoiceGiven) qputenv("QT_NO_GLIB", "1");
  auto *app = new QApplication(*args.argc, args.argv);
  if (!glibChoiceGiven) qunsetenv("QT_NO_GLIB");
  app->setQuitOnLastWindowClosed(false);
  ApplyLook(*app);
  return 1;
}

std::vector<std::string> ProgramArguments(void) {
  std::vector<std::string> result;
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) result.push_back(arguments[i].toStdString());
  return result;
}

int RunUserInterface(void) {
  if (QCoreApplication::instance() == nullptr) return UIE_NOT_INITIALIZED;
  QEventLoop loop;
  QEventLoop *outer = g_mainLoop;
  g_mainLoop = &loop;
  g_quitCode = 0;
  int code = loop.exec(QEventLoop::AllEvents);
  g_mainLoop = outer;
  return code;
}

int QuitUserInterface(int returnCode) {
  g_quitCode = returnCode;
  // The loop ends once the callback that asked for it (and any wait it is
  // nested in) has returned to it.
  if (g_mainLoop != nullptr) g_mainLoop->exit(returnCode);
  if (QAbstractEventDispatcher *d = Dispatcher()) d->wakeUp();
  return 0;
}

int SetWaitCursor(int busy) {
  if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return UIE_NOT_INITIALIZED;
  if (busy) {
    if (g_waitCursorDepth++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (g_waitCursorDepth > 0) {
    g_waitCursorDepth = 0;
    QApplication::restoreOverrideCursor();
  }
  return 0;
}
