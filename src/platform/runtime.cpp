// Start-up of the run time and the event loop: every wait for the sensor
// blocks in the event dispatcher until something arrives or the deadline
// passes, so a waiting program uses no CPU.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "userint.h"
#include "utility.h"

void ApplyLook(QApplication &app);  // ui_look.cpp

namespace {

const auto g_start = std::chrono::steady_clock::now();

QEventLoop *g_mainLoop = nullptr;
int g_quitCode = 0;
int g_waitCursorDepth = 0;

QAbstractEventDispatcher *Dispatcher() { return QThread::currentThread()->eventDispatcher(); }

// One timer wakes every wait at its deadline. Re-arming it only when the wait
// needs an earlier wake keeps timer bookkeeping out of the reply path; a wake
// before the caller's deadline just ends that pass early.
struct DeadlineTimer {
  QPointer<QTimer> timer;
  double armedFor = 0;  // Timer() value at which it fires
  bool fired = false;
};
DeadlineTimer g_deadline;

void ArmDeadline(double deadline, double now) {
  if (g_deadline.timer == nullptr) {
    // Owned by the application, so it goes when the event loop goes.
    g_deadline.timer = new QTimer(QCoreApplication::instance());
    g_deadline.timer->setSingleShot(true);
    g_deadline.timer->setTimerType(Qt::PreciseTimer);  // never fires early
    QObject::connect(g_deadline.timer, &QTimer::timeout, [] { g_deadline.fired = true; });
  }
  if (g_deadline.timer->isActive() && g_deadline.armedFor <= deadline + 0.001) return;
  const double ms = std::min(std::ceil((deadline - now) * 1000.0), 24.0 * 3600 * 1000);
  g_deadline.timer->start(static_cast<int>(ms));
  g_deadline.armedFor = now + ms / 1000.0;
}

}  // namespace

int InitCVIRTE(void *, char **argv, void *) {
  if (QCoreApplication::instance() != nullptr) {
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr ? 1 : 0;
  }
  // Qt keeps argc and argv for the application's lifetime.
  static char fallbackName[] = "T-VEN-KLD-7Q-VurudA200";
  static char *fallbackArgv[] = {fallbackName, nullptr};
  static int argc = 1;
  static char *programArgv[2] = {nullptr, nullptr};
  char **args = fallbackArgv;
  if (argv != nullptr && argv[0] != nullptr) {
    programArgv[0] = argv[0];
    args = programArgv;
  }
  // Qt's own poll()-based dispatcher costs fewer system calls per event than the
  // GLib one; no part of the tool needs GLib's loop. Chosen for this process
  // only: programs we start get the environment as it was.
  const bool glibChoiceGiven = qEnvironmentVariableIsSet("QT_NO_GLIB");
  if (!glibChoiceGiven) qputenv("QT_NO_GLIB", "1");
  auto *app = new QApplication(argc, args);
  if (!glibChoiceGiven) qunsetenv("QT_NO_GLIB");
  app->setQuitOnLastWindowClosed(false);
  ApplyLook(*app);
  return 1;
}

int ProcessSystemEvents(void) {
  if (QCoreApplication::instance() == nullptr) return 0;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return 0;
}

int WaitForSystemEvents(double deadline) {
  QAbstractEventDispatcher *dispatcher = Dispatcher();
  if (QCoreApplication::instance() == nullptr || dispatcher == nullptr) {
    // Without an event loop there is nothing to wait for but the time.
    double left = deadline - Timer();
    if (left > 0) Delay(left);
    return 0;
  }
  const double now = Timer();
  QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents;
  if (deadline > now) {
    ArmDeadline(deadline, now);
    // Blocks only when nothing is pending: posted events and ready sockets run at once.
    flags |= QEventLoop::WaitForMoreEvents;
  }
  g_deadline.fired = false;
  const bool ran = dispatcher->processEvents(flags);
  return ran && !g_deadline.fired ? 1 : 0;
}

void PostDeferredCall(void (*fn)(void *), void *data, double delaySeconds) {
  if (fn == nullptr || QCoreApplication::instance() == nullptr) return;
  double ms = std::isfinite(delaySeconds) ? std::clamp(delaySeconds * 1000.0, 0.0, 2e9) : 0.0;
  QTimer::singleShot(static_cast<int>(std::ceil(ms)), Qt::PreciseTimer,
                     QCoreApplication::instance(), [fn, data] { fn(data); });
}

double Timer(void) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}

void Delay(double seconds) {
  if (!(seconds > 0)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 3600.0)));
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
