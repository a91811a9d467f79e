// Line check and identification of the sensor: echo, firmware text, and what the
// answers tell about the sensor's order numbers.
#include <cstring>

#include "com232.h"
#include "link_internal.h"
#include "utility.h"

namespace {

enum : unsigned short { kEchoAnswer = 0xAA };
enum { kMinFirmwareText = 72 };
const char kSupportedType[] = "T-VEN-KLD";
const double kPauseAfterEcho = 0.05;  // seconds

// Whether the connected sensor answers with the request's code: learnt from the
// echo and the firmware answers of the last identification.
int repliesEchoOrder = 0;
int echoAnsweredWithItsCode = 0;

}  // namespace

void ForgetReplyEcho(void) {
  repliesEchoOrder = 0;
  echoAnsweredWithItsCode = 0;
}

int ReplyEchoesOrder(void) { return repliesEchoOrder; }

bool StaleReply(unsigned char replyCode) {
  return repliesEchoOrder && expectedOrder != 0 && replyCode != ORDER_ERROR_REPLY &&
         replyCode != expectedOrder;
}

int CheckComLine(void) {
  const LinkReply reply = LinkRequest(ORDER_ECHO);
  int result = 0;
  if (reply.Received()) {
    echoAnsweredWithItsCode = reply.order == ORDER_ECHO;
    if (reply.argument == kEchoAnswer) {
      CopyText(szStatus, sizeof szStatus, "Echo Check - Line Ok!");
      result = 1;
    } else {
      CopyText(szStatus, sizeof szStatus, "read error - not sync byte 0xAA!");
    }
  }
  ShowStatus();
  return result;
}

int GetVERSIONInfo(void) {
  ShowStatusText("Waiting for firmware info ...");
  const LinkReply reply = LinkRequest(ORDER_FIRMWARE);
  if (!reply.Received()) {
    CopyText(szStatus, sizeof szStatus, "Timeout - reading firmware info!");
    return -1;
  }
  // The text stops at its first zero byte; the buffers keep room for their own.
  const char *text = reinterpret_cast<const char *>(reply.payload);
  memset(szVersion, 0, sizeof szVersion);
  memset(szStatus, 0, sizeof szStatus);
  CopyText(szVersion, sizeof szVersion, text);
  CopyText(szStatus, sizeof szStatus, text);
  if (echoAnsweredWithItsCode && reply.order == ORDER_FIRMWARE) repliesEchoOrder = 1;
  return reply.length;
}

IdentifyResult IdentifySensor(void) {
  // Identification learns afresh; its own exchanges take every reply.
  ForgetReplyEcho();
  IdentifyResult result = IDENTIFY_NO_ECHO;
  if (CheckComLine() == 1) {
    Delay(kPauseAfterEcho);
    if (GetVERSIONInfo() < kMinFirmwareText) {
      ForgetReplyEcho();
      CopyText(szStatus, sizeof szStatus, "Error reading firmware-info!");
      result = IDENTIFY_BAD_FIRMWARE;
    } else {
      const bool supported = strncmp(szVersion, kSupportedType, strlen(kSupportedType)) == 0;
      CopyText(szStatus, sizeof szStatus, szVersion);
      result = supported ? IDENTIFY_SUPPORTED : IDENTIFY_OTHER_TYPE;
    }
  }
  ShowStatus();
  return result;
}
