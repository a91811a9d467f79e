// One exchange with the sensor at a time. A command that would start an exchange or
// touch the link while another exchange, a transfer or such a command is in progress
// is kept in a slot of its own (a later request of the same command replaces the
// earlier one) and runs as soon as the running work has returned to the event loop.
#pragma once

enum GuardedCommand {
  GUARD_GET,
  GUARD_SEND,
  GUARD_RUN,
  GUARD_DATA,
  GUARD_TRY_TO_CONNECT,
  GUARD_CHANGE_BAUDRATE,
  GUARD_ACCEPT,
  GUARD_COMPARE,  // reading the sensor's set to compare it with the panels
  GUARD_CLOSE,    // the link-closing part of the main panel's close; drops every other slot
  GUARD_COMMAND_COUNT
};

typedef void (*GuardedAction)(int argument);

// Runs action(argument) at once when nothing is in progress and nothing waits, and
// returns 1. Otherwise keeps it in the command's slot, shows a busy text in both
// status lines and returns 0.
int RunGuarded(GuardedCommand command, GuardedAction action, int argument);

// 1 while a reply is awaited, RUN or DATA is on the stack, or a guarded command runs.
int CommandInProgress(void);
// 1 while the command waits in its slot.
int CommandDeferred(GuardedCommand command);
// Forgets every waiting command (start-up and shutdown).
void DropDeferredCommands(void);
