// A name for a monitor thread as top -H, ps -L and a debugger show it.
#pragma once

#include <pthread.h>

#include <cstdio>

// Linux keeps 15 characters; the index tells threads of one kind apart.
inline void NameThisThread(const char *name, int index = -1) {
#if defined(__linux__)
  char text[32];
  if (index >= 0)
    std::snprintf(text, sizeof text, "%s%d", name, index);
  else
    std::snprintf(text, sizeof text, "%s", name);
  text[15] = '\0';
  pthread_setname_np(pthread_self(), text);
#else
  (void)name;
  (void)index;
#endif
}
