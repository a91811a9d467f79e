// The traffic log's hook on the link: every exchange becomes a request line and a
// reply line. While the window is closed the link has no observer and pays nothing.
#include <chrono>

#include "com232.h"
#include "operator_tools.h"
#include "trafficlog.h"
#include "userint.h"

namespace {

const char *OrderName(unsigned char code) {
  switch (code) {
    case ORDER_ERROR_REPLY:
      return "ERROR REPLY (0)";
    case ORDER_WRITE_RAM:
      return "WRITE RAM (1)";
    case ORDER_READ_RAM:
      return "READ RAM (2)";
    case ORDER_WRITE_EEPROM:
      return "WRITE EEPROM (3)";
    case ORDER_READ_EEPROM:
      return "READ EEPROM (4)";
    case ORDER_ECHO:
      return "ECHO (5)";
    case ORDER_FIRMWARE:
      return "FIRMWARE (7)";
    case ORDER_MEASUREMENT:
      return "MEASUREMENT (8)";
    case ORDER_TRIGGER_CURVE:
      return "TRIGGER CURVE (9)";
    case ORDER_CHANGE_BAUDRATE:
      return "CHANGE BAUDRATE (190)";
    default:
      return "UNKNOWN";
  }
}

long long WallMs(void) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The frame length a header announces, header included.
int AnnouncedLength(const unsigned char *frame, int count) {
  // With less than a full header, bytes 4 and 5 may not have arrived, so the received count stands
  // in for the length and nothing is read past the end.
  if (count < LINK_HEADER_SIZE) return count;
  // The payload length is stored low byte first: bytes 0x10 and 0x02 give 0x10 + 0x200 = 528
  // payload bytes, to which the header is added.
  return LINK_HEADER_SIZE + (frame[4] | (frame[5] << 8));
}

// The checks run from the outside in, and each relies on the one before: header bytes are read
// only once the whole header is there, the payload only once its announced length has arrived.
const char *ReplyVerdict(const unsigned char *reply, int count) {
  if (count == 0) return "no reply";
  if (count < LINK_HEADER_SIZE) return "incomplete header";
  // The CRC taken over the complete header comes out as 0 when the header is intact. The payload's
  // CRC is compared with byte 6 instead.
  if (reply[0] != 0x55 || crc8Update(reply, 0, LINK_HEADER_SIZE, crc8Array) != 0)
    return "bad header CRC";
  const int payload = reply[4] | (reply[5] << 8);
  if (payload == 0) return "ok";
  if (count < LINK_HEADER_SIZE + payload) return "incomplete payload";
  return crc8Update(reply, LINK_HEADER_SIZE, payload, crc8Array) == reply[6] ? "ok"
                                                                             : "bad payload CRC";
}

// The first status text shown after a reply is the one that reply led to.
void NoteStatus(const LinkSession &, void *, const char *text) { TrafficLog_SetLastStatus(text); }

// Runs once per exchange, when request and reply are both in the trace. The two lines therefore
// share one time, that of the logging.
void LogExchange(const LinkSession &, void *, const ExchangeTrace *t) {
  const long long now = WallMs();
  // A request of fewer than two bytes has no order code; -1 then leaves the name empty.
  const int requestCode = t->requestLength > 1 ? t->request[1] : -1;
  TrafficLine request{now,
                      1,
                      requestCode >= 0 ? OrderName(static_cast<unsigned char>(requestCode)) : "",
                      t->requestLength,
                      t->request,
                      t->requestLength,
                      "",
                      ""};
  TrafficLog_Append(&request);
  const char *verdict = ReplyVerdict(t->reply, t->replyLength);
  TrafficLine reply{now, 0, t->replyLength > 1 ? OrderName(t->reply[1]) : "",
                    AnnouncedLength(t->reply, t->replyLength), t->reply, t->replyLength, verdict,
                    // A failed exchange's own text; a good one gets the text shown after it.
                    t->result == 1 ? "" : LinkStatusText(t->status, t->detail)};
  TrafficLog_Append(&reply);
}

// Serves as the log window's close handler and as the switch-off in ShowTrafficLog, so both ways
// detach both observers.
void LogClosed(void) {
  SetExchangeObserver(nullptr);
  SetStatusObserver(nullptr);
}

void SaveLog(void) {
  char path[260] = "";
  int chosen = FileSelectPopup("", "KLD-7Q-traffic.txt", "*.txt", "Save traffic log as text",
                               VAL_OK_BUTTON, 0, 0, 1, 1, path, sizeof path);
  if (chosen != VAL_EXISTING_FILE_SELECTED && chosen != VAL_NEW_FILE_SELECTED) return;
  char error[128] = "";
  if (TrafficLog_SaveText(path, error, sizeof error) == 1)
    ShowStatusText("Traffic log saved.");
  else
    ShowFileResult("Traffic log not saved - cannot write", path, error);
}

}  // namespace

void ShowTrafficLog(int on) {
  if (on) {
    // The handlers are set before the window shows, so that closing it detaches the observers.
    TrafficLog_SetHandlers(LogClosed, SaveLog);
    SetExchangeObserver(LogExchange);
    SetStatusObserver(NoteStatus);
    TrafficLog_Show();
  } else {
    LogClosed();
    TrafficLog_Hide();
  }
}
