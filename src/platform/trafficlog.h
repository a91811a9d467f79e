// The traffic log window: every request and reply on the link, newest last, with
// pause, clear and save as text. It keeps the last TRAFFIC_LOG_CAPACITY lines, and
// draws at display rate however fast lines arrive.
#pragma once

#include <cstddef>

enum { TRAFFIC_LOG_CAPACITY = 10000 };

struct TrafficLine {
  long long wallMs;            // wall-clock time, milliseconds since 1970 (UTC)
  int outgoing;                // 1 request, 0 reply
  const char *order;           // order code by name
  int frameLength;             // bytes of the frame (header and payload)
  const unsigned char *bytes;  // the frame's bytes as they went over the line
  int byteCount;
  const char *crc;     // CRC verdict: "ok", "bad header CRC", ... ("" for requests)
  const char *status;  // status text the exchange led to ("" when not known yet)
};

// Adds a line (ignored while paused). Returns the lines held.
int TrafficLog_Append(const TrafficLine *line);
// Gives the newest reply line its status text, unless it has one.
void TrafficLog_SetLastStatus(const char *status);
int TrafficLog_Show(void);
int TrafficLog_Hide(void);
int TrafficLog_Visible(void);
void TrafficLog_Clear(void);
// Called when the operator closes the window and when they press "Save as text...".
void TrafficLog_SetHandlers(void (*closed)(void), void (*saveRequested)(void));
int TrafficLog_Count(void);
// One line as text (the save format); 1 when the index exists.
int TrafficLog_LineText(int index, char *buffer, size_t size);
// Writes every line held as text, all or nothing. 1 on success, else 0 with the
// reason in error.
int TrafficLog_SaveText(const char *path, char *error, size_t errorSize);
