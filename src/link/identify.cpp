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

int CheckComLine(LinkSession &session) {
  const LinkReply reply = LinkRequest(session, ORDER_ECHO);
  int result = 0;
  if (reply.Received()) {
    session.echoAnsweredWithItsCode = reply.order == ORDER_ECHO;
    if (reply.argument == kEchoAnswer) {
      SetLinkStatus(session, LINK_ECHO_OK);
      result = 1;
    } else {
      SetLinkStatus(session, LINK_NOT_ECHO_ANSWER);
    }
  }
  ShowStatus(session);
  return result;
}

int GetVERSIONInfo(LinkSession &session) {
  ShowStatusText(session, "Waiting for firmware info ...");
  const LinkReply reply = LinkRequest(session, ORDER_FIRMWARE);
  if (!reply.Received()) {
    // A stop is no fault of the sensor's: it stays what the status says.
    if (reply.status != LINK_STOPPED) SetLinkStatus(session, LINK_FIRMWARE_TIMEOUT);
    return -1;
  }
  // The text stops at its first zero byte; the buffers keep room for their own.
  const char *text = reinterpret_cast<const char *>(reply.payload);
  memset(session.version, 0, sizeof session.version);
  memset(session.status, 0, sizeof session.status);
  CopyText(session.version, sizeof session.version, text);
  SetLinkStatus(session, LINK_IDENTIFIED);
  if (session.echoAnsweredWithItsCode && reply.order == ORDER_FIRMWARE)
    session.repliesEchoOrder = 1;
  return reply.length;
}

IdentifyResult IdentifySensor(LinkSession &session) {
  // Identification learns afresh; its own exchanges take every reply.
  ForgetReplyEcho(session);
  IdentifyResult result = IDENTIFY_NO_ECHO;
  if (CheckComLine(session) == 1) {
    Delay(kPauseAfterEcho);
    if (GetVERSIONInfo(session) < kMinFirmwareText) {
      ForgetReplyEcho(session);
      if (session.lastStatus != LINK_STOPPED) SetLinkStatus(session, LINK_FIRMWARE_BAD);
      result = IDENTIFY_BAD_FIRMWARE;
    } else {
      const bool supported = strncmp(session.version, kSupportedType, strlen(kSupportedType)) == 0;
      SetLinkStatus(session, LINK_IDENTIFIED);
      result = supported ? IDENTIFY_SUPPORTED : IDENTIFY_OTHER_TYPE;
    }
  }
  ShowStatus(session);
  return result;
}
