// One coalescing timer for the whole screen (see ui_display.h).
#include "ui_display.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "ui_registry.h"

namespace {

// About one picture of a 60 Hz display.
constexpr int kDisplayTickMs = 16;

// Never destroyed: controls still alive at exit leave it in their destructors.
std::vector<DisplayClient *> &Pending() {
  static auto *pending = new std::vector<DisplayClient *>;
  return *pending;
}

QPointer<QTimer> g_tick;
void (*g_afterTick)(void) = nullptr;

void StartTick() {
  if (g_tick == nullptr) {
    if (QCoreApplication::instance() == nullptr) return;
    // Owned by the application, so it goes when the event loop goes.
    g_tick = new QTimer(QCoreApplication::instance());
    g_tick->setSingleShot(true);
    g_tick->setInterval(kDisplayTickMs);
    QObject::connect(g_tick, &QTimer::timeout, [] { DisplayAllNow(); });
  }
  // A running tick is never pushed back: values arriving all the time still
  // show every tick.
  if (!g_tick->isActive()) g_tick->start();
}

}  // namespace

void DisplayClient::requestDisplay() {
  if (pending_) return;
  pending_ = true;
  Pending().push_back(this);
  StartTick();
  // Without an event loop to run the tick there is no waiting for it.
  if (g_tick == nullptr) displayNow();
}

void DisplayClient::displayNow() {
  if (!pending_) return;
  pending_ = false;
  std::vector<DisplayClient *> &pending = Pending();
  pending.erase(std::find(pending.begin(), pending.end(), this));
  CodeChange quiet;
  refreshDisplay();
}

DisplayClient::~DisplayClient() {
  if (!pending_) return;
  std::vector<DisplayClient *> &pending = Pending();
  pending.erase(std::find(pending.begin(), pending.end(), this));
}

void DisplayAllNow() {
  std::vector<DisplayClient *> &pending = Pending();
  CodeChange quiet;
  // A refresh may ask for further ones (or end a client): take them one by one.
  while (!pending.empty()) {
    DisplayClient *client = pending.front();
    pending.erase(pending.begin());
    client->pending_ = false;
    client->refreshDisplay();
  }
  if (g_afterTick != nullptr) g_afterTick();
}

void SetDisplayTickCallback(void (*afterTick)(void)) { g_afterTick = afterTick; }
