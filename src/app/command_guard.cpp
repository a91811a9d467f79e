// Deferral of commands that would start a second exchange. While something waits
// in a slot, a deferred call polls every 20 ms; with nothing waiting, nothing polls.
#include "command_guard.h"

#include "com232.h"
#include "gui.h"
#include "utility.h"
#include "window_state.h"

namespace {

const double kPollSeconds = 0.02;

const char *const kCommandNames[GUARD_COMMAND_COUNT] = {
    "GET",    "SEND",    "RUN",  "DATA", "TRY TO CONNECT", "BAUDRATE CHANGE",
    "ACCEPT", "COMPARE", "CLOSE"};

// The slots, the running commands and the poll are the window's (window_state.h).
using Slot = GuardSlot;
static_assert(int{GUARD_COMMAND_COUNT} == int{WINDOW_GUARD_SLOTS}, "one slot per guarded command");

Slot (&Slots(void))[WINDOW_GUARD_SLOTS] { return Window().guardSlots; }

int AnyDeferred(void) {
  for (const Slot &slot : Slots())
    if (slot.action) return 1;
  return 0;
}

void PerformNow(GuardedAction action, int argument) {
  ++Window().runningCommands;
  action(argument);
  --Window().runningCommands;
}

// The waiting command to run next: the close alone once it is requested, otherwise
// the oldest request.
int NextDeferred(void) {
  Slot(&slots)[WINDOW_GUARD_SLOTS] = Slots();
  if (slots[GUARD_CLOSE].action) {
    for (int i = 0; i < GUARD_COMMAND_COUNT; ++i)
      if (i != GUARD_CLOSE) slots[i] = Slot{};
    return GUARD_CLOSE;
  }
  int next = -1;
  for (int i = 0; i < GUARD_COMMAND_COUNT; ++i) {
    if (!slots[i].action) continue;
    if (next < 0 || slots[i].requestNumber < slots[next].requestNumber) next = i;
  }
  return next;
}

void PollDeferred(void *);

void SchedulePoll(void) {
  int &pollScheduled = Window().pollScheduled;
  if (pollScheduled) return;
  pollScheduled = 1;
  PostDeferredCall(PollDeferred, nullptr, kPollSeconds);
}

// Runs from the event loop, possibly nested inside a reply wait: then it only
// looks again later.
void PollDeferred(void *) {
  Window().pollScheduled = 0;
  if (!AnyDeferred()) return;
  if (CommandInProgress()) {
    SchedulePoll();
    return;
  }
  const int next = NextDeferred();
  const Slot slot = Slots()[next];
  Slots()[next] = Slot{};
  PerformNow(slot.action, slot.argument);
  if (AnyDeferred()) SchedulePoll();
}

}  // namespace

int CommandInProgress(void) {
  return LinkBusy() || TransferRunning() || Window().runningCommands > 0 ? 1 : 0;
}

int CommandDeferred(GuardedCommand command) {
  if (command < 0 || command >= GUARD_COMMAND_COUNT) return 0;
  return Slots()[command].action ? 1 : 0;
}

int RunGuarded(GuardedCommand command, GuardedAction action, int argument) {
  if (command < 0 || command >= GUARD_COMMAND_COUNT || !action) return 0;
  if (!CommandInProgress() && !AnyDeferred()) {
    PerformNow(action, argument);
    return 1;
  }
  Slots()[command] = Slot{action, argument, ++Window().lastRequestNumber};
  char text[72];
  Fmt(text, sizeof text, "Busy - %s follows when the running transfer ends.",
      kCommandNames[command]);
  ShowStatusText(text);
  SchedulePoll();
  return 0;
}

void DropDeferredCommands(void) {
  for (Slot &slot : Slots()) slot = Slot{};
  // A poll still scheduled finds nothing and stops by itself.
}
