// kld7q's one file that speaks to the link: everything else in the tool works
// on the values these calls return.
#include "sensor.h"

#include "com232.h"
#include "options.h"
#include "rs232.h"
#include "tcpsupp.h"
#include "utility.h"

namespace {

enum { kFrameBytes = 22, kCurveReplyBytes = 406 };

std::string LinkText() { return szStatus; }

// Why a reply is of no use: the link's text, the sensor's refusal, or too few bytes.
std::string ReplyProblem(const LinkReply &reply, int minPayload) {
  if (!reply.Received()) return LinkText();
  if (reply.Refused()) {
    if (reply.argument == 1 || reply.argument == 2) return "sensor error reply: " + LinkText();
    return "sensor error reply " + std::to_string(reply.argument);
  }
  return "reply too short: " + std::to_string(reply.length) + " of " + std::to_string(minPayload) +
         " bytes";
}

bool Request(OrderCode code, unsigned short argument, unsigned short payloadLength, int minPayload,
             const std::string &what, LinkReply *reply, std::string *reason) {
  *reply = LinkRequest(code, argument, payloadLength);
  if (reply->Usable(minPayload)) return true;
  *reason = what + ": " + ReplyProblem(*reply, minPayload);
  return false;
}

}  // namespace

bool StartSensorRuntime(char **argv) { return InitCoreRunTime(argv) == 1; }

bool OpenSensorLink(const LinkTarget &target, std::string *reason) {
  InitLinkVars();
  if (target.serial) {
    int port = target.comPort;
    // A device named by path gets a port number for this run, as in the window.
    if (port == 0) port = NamePortForSession(target.device.c_str());
    if (port == 0) {
      *reason = "no free COM number for " + target.device;
      return false;
    }
    comprotocol = 0;
    rs232port = static_cast<unsigned short>(port);
    rs232baudrate = static_cast<unsigned short>(target.baudIndex);
    if (InitRS232(port, target.baudIndex) != 1) {
      *reason = "cannot open the port: " + LinkText();
      return false;
    }
    return true;
  }
  comprotocol = 1;
  CopyText(szIPhostName, sizeof szIPhostName, target.host.c_str());
  portnum = target.tcpPort;
  if (InitTCP_IP() != 1) {
    // The window's status names the run time's code; people read words.
    const std::string words = LastTCPConnectFailure();
    *reason = "cannot connect: " + (words.empty() ? LinkText() : words);
    return false;
  }
  return true;
}

void CloseSensorLink(void) { CloseLink(); }

bool IdentifyConnectedSensor(SensorIdentity *identity, std::string *reason) {
  switch (IdentifySensor()) {
    case IDENTIFY_NO_ECHO:
      *reason = "no answer to the echo check: " + LinkText();
      // On a serial line a wrong rate is the usual cause.
      if (comprotocol == 0)
        *reason += " (tried " + std::to_string(BaudFromIndex(rs232baudrate)) +
                   " baud; give the sensor's rate with --baud 9600, 19200, 38400, 57600 or 115200)";
      return false;
    case IDENTIFY_BAD_FIRMWARE:
      *reason = LinkText();
      return false;
    case IDENTIFY_SUPPORTED:
      identity->supported = true;
      break;
    case IDENTIFY_OTHER_TYPE:
      identity->supported = false;
      break;
  }
  identity->echoText = "Echo Check - Line Ok!";
  identity->firmware = szVersion;
  return true;
}

bool ReadParameterSet(int memory, ParameterSet *set, std::string *reason) {
  LinkReply reply;
  OrderCode code = memory == MEMORY_EEPROM ? ORDER_READ_EEPROM : ORDER_READ_RAM;
  if (!Request(code, 0, 0, PSET_BYTES, "parameter read failed", &reply, reason)) return false;
  ParameterSetFromBytes(set, reply.payload);
  return true;
}

bool WriteParameterSet(int memory, const ParameterSet &set, std::string *reason) {
  ParameterSetToWords(&set, paraBuf);
  LinkReply reply;
  OrderCode code = memory == MEMORY_EEPROM ? ORDER_WRITE_EEPROM : ORDER_WRITE_RAM;
  return Request(code, 0, PSET_BYTES, 0, "parameter write failed", &reply, reason);
}

bool ReadMeasurementFrame(MeasurementFrame *frame, std::string *reason) {
  LinkReply reply;
  if (!Request(ORDER_MEASUREMENT, 0, 0, kFrameBytes, "measurement frame failed", &reply, reason))
    return false;
  for (int i = 0; i < 9; ++i) frame->measValue[i] = WordAt(reply.payload, i);
  frame->inputState = WordAt(reply.payload, 9);
  frame->triggerState = WordAt(reply.payload, 10);
  return true;
}

bool ReadTriggerCurves(int channel, ChannelCurves *curves, std::string *reason) {
  LinkReply reply;
  if (!Request(ORDER_TRIGGER_CURVE, static_cast<unsigned short>(channel), 0, kCurveReplyBytes,
               "trigger curve of channel " + std::to_string(channel) + " failed", &reply, reason))
    return false;
  for (int i = 0; i < CURVE_POINT_COUNT; ++i) {
    curves->norm[i] = WordAt(reply.payload, i);
    curves->raw1[i] = WordAt(reply.payload, CURVE_POINT_COUNT + i);
    curves->raw2[i] = WordAt(reply.payload, 2 * CURVE_POINT_COUNT + i);
  }
  return true;
}

long BaudRateOfIndex(int baudIndex) { return BaudFromIndex(baudIndex); }

bool ChangeSensorBaudRate(int newIndex, std::string *reason) {
  LinkReply reply = LinkRequest(ORDER_CHANGE_BAUDRATE, static_cast<unsigned short>(newIndex));
  if (!reply.Received() || reply.Refused()) {
    *reason = "Timeout: changing RS-232-baudrate...: " + ReplyProblem(reply, 0);
    return false;
  }
  // As the connection panel does: the port reopens at the new rate.
  rs232baudrate = static_cast<unsigned short>(newIndex);
  if (InitRS232(rs232port, newIndex) != 1) {
    *reason = "Baudrate-change OK! but the port did not reopen: " + LinkText();
    return false;
  }
  return true;
}
