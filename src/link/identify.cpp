// Line check and identification of the sensor: echo, firmware text, and what the
// answers tell about the sensor's order numbers.
#include <cstring>

#include "link_internal.h"
#include "utility.h"

namespace {

enum : unsigned short { kEchoAnswer = 0xAA };
enum { kMinFirmwareText = 72 };
const char kSupportedType[] = "T-VEN-KLD";
const double kPauseAfterEcho = 0.05;  // seconds

}  // namespace

void ForgetReplyEcho(LinkSession &session) {
  session.repliesEchoOrder = 0;
  session.echoAnsweredWithItsCode = 0;
  session.repliesEchoArgument = 0;
}

int ReplyEchoesOrder(const LinkSession &session) { return session.repliesEchoOrder; }

namespace {

// A step's outcome as a code with its detail.
struct Step {
  LinkStatus status;
  int detail;
};

// The echo check: LINK_ECHO_OK, LINK_NOT_ECHO_ANSWER for another answer (a
// refusal included), else why no reply came. Recorded and shown.
Step EchoCheck(LinkSession &session) {
  const LinkReply reply = LinkRequest(session, ORDER_ECHO);
  Step step{reply.status, reply.detail};
  if (reply.Received()) {
    session.echoAnsweredWithItsCode = reply.order == ORDER_ECHO;
    step = {reply.argument == kEchoAnswer ? LINK_ECHO_OK : LINK_NOT_ECHO_ANSWER, 0};
    SetLinkStatus(session, step.status);
  }
  ShowStatus(session);
  return step;
}

// The firmware request: the text's length into *length (-1 when no reply came),
// LINK_IDENTIFIED with the text, else LINK_FIRMWARE_TIMEOUT or the stop that cut
// the wait short (no fault of the sensor's).
Step FirmwareRequest(LinkSession &session, int *length) {
  ShowStatusText(session, "Waiting for firmware info ...");
  const LinkReply reply = LinkRequest(session, ORDER_FIRMWARE);
  if (!reply.Received()) {
    *length = -1;
    if (reply.status == LINK_STOPPED) return {reply.status, reply.detail};
    SetLinkStatus(session, LINK_FIRMWARE_TIMEOUT);
    return {LINK_FIRMWARE_TIMEOUT, 0};
  }
  // The text stops at its first zero byte; the buffers keep room for their own.
  const char *text = reinterpret_cast<const char *>(reply.payload);
  memset(session.version, 0, sizeof session.version);
  memset(session.status, 0, sizeof session.status);
  CopyText(session.version, sizeof session.version, text);
  SetLinkStatus(session, LINK_IDENTIFIED);
  if (session.echoAnsweredWithItsCode && reply.order == ORDER_FIRMWARE)
    session.repliesEchoOrder = 1;
  *length = reply.length;
  return {LINK_IDENTIFIED, 0};
}

}  // namespace

int CheckComLine(LinkSession &session) { return EchoCheck(session).status == LINK_ECHO_OK; }

int GetVERSIONInfo(LinkSession &session) {
  int length = -1;
  FirmwareRequest(session, &length);
  return length;
}

Identification IdentifySensor(LinkSession &session) {
  // Identification learns afresh; its own exchanges take every reply.
  ForgetReplyEcho(session);
  Identification found;
  const Step echo = EchoCheck(session);
  found.status = echo.status;
  found.detail = echo.detail;
  if (echo.status == LINK_ECHO_OK) {
    Delay(kPauseAfterEcho);
    int length = -1;
    const Step firmware = FirmwareRequest(session, &length);
    if (length < kMinFirmwareText) {
      ForgetReplyEcho(session);
      found = {IDENTIFY_BAD_FIRMWARE, LINK_FIRMWARE_BAD, 0};
      if (firmware.status == LINK_STOPPED)
        found = {IDENTIFY_BAD_FIRMWARE, firmware.status, firmware.detail};
      else
        SetLinkStatus(session, LINK_FIRMWARE_BAD);
    } else {
      const bool supported = strncmp(session.version, kSupportedType, strlen(kSupportedType)) == 0;
      SetLinkStatus(session, LINK_IDENTIFIED);
      found = {supported ? IDENTIFY_SUPPORTED : IDENTIFY_OTHER_TYPE, LINK_IDENTIFIED, 0};
    }
  }
  ShowStatus(session);
  return found;
}
