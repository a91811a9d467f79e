// The shape of every control callback of the window, for whichever module
// implements some.
#pragma once

#include "userint.h"

// A control callback; a callback uses the parameters its job needs.
#define CTRL_CALLBACK(name)                                                                      \
  int name([[maybe_unused]] int panel, [[maybe_unused]] int control, [[maybe_unused]] int event, \
           [[maybe_unused]] void *callbackData, [[maybe_unused]] int eventData1,                 \
           [[maybe_unused]] int eventData2)
