// kld7q's one file that speaks to the link: everything else in the tool works
// on the values these calls return.
#include "sensor.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "file_io.h"
#include "host_address.h"
#include "options.h"
#include "rs232.h"
#include "socket_link.h"
#include "utility.h"
#include "workers.h"

namespace {

// Why a reply is of no use: the link's words, the sensor's refusal, or too few bytes.
std::string ReplyProblem(const LinkSession &link, const LinkReply &reply, int minPayload) {
  const LinkStatus problem = reply.Problem(minPayload);
  switch (problem) {
    case LINK_TCP_CONNECT_FAILED:
      // The sensor had closed the conversation, and opening it again failed.
      return "cannot connect again: " + LinkFailureWords(link, problem, reply.detail);
    case LINK_SENSOR_BAD_ORDER:
    case LINK_SENSOR_LINE_ERROR:
      return "sensor error reply: " + std::string(LinkStatusWords(problem));
    case LINK_SENSOR_REFUSED:
      return "sensor error reply " + std::to_string(reply.detail);
    case LINK_REPLY_TOO_SHORT:
      return std::string(LinkStatusWords(problem)) + ": " + std::to_string(reply.length) + " of " +
             std::to_string(minPayload) + " bytes";
    default:
      return LinkFailureWords(link, problem, reply.detail);
  }
}

SensorOutcome Failed(LinkStatus status, int detail) { return SensorOutcome{false, status, detail}; }

SensorOutcome Answered(const LinkSession &link, const LinkReply &reply, int minPayload,
                       const std::string &what, std::string *reason) {
  if (reply.Usable(minPayload)) return SensorOutcome{};
  *reason = what + ": " + ReplyProblem(link, reply, minPayload);
  return Failed(reply.Problem(minPayload), reply.ProblemDetail(minPayload));
}

SensorOutcome Request(LinkSession &link, OrderCode code, unsigned short argument,
                      unsigned short payloadLength, int minPayload, const std::string &what,
                      LinkReply *reply, std::string *reason) {
  *reply = LinkRequest(link, code, argument, payloadLength);
  return Answered(link, *reply, minPayload, what, reason);
}

const char kFrameFailed[] = "measurement frame failed";

}  // namespace

namespace {

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Host names looked up at once.
const int kLookupsAtOnce = 64;

// The addresses of each TCP target's host, each host looked up once and side
// by side: a slow resolver then costs the slowest name, not the sum of them. A
// host that does not resolve stands for itself, as written: its connection
// fails later, as its own.
std::map<std::string, std::vector<std::string>> ResolveHosts(
    const std::vector<LinkTarget> &targets) {
  std::map<std::string, std::vector<std::string>> resolved;
  std::vector<std::string> hosts;
  for (const LinkTarget &target : targets)
    if (!target.serial && resolved.try_emplace(LowerCase(target.host)).second)
      hosts.push_back(LowerCase(target.host));
  std::vector<std::vector<std::string>> addresses(hosts.size());
  RunOnWorkerThreads(
      static_cast<int>(hosts.size()), kLookupsAtOnce,
      [&](int i) {
        if (!HostAddresses(hosts[i], &addresses[i])) addresses[i] = {"name " + hosts[i]};
      },
      [](int) {});
  for (size_t i = 0; i < hosts.size(); ++i) resolved[hosts[i]] = addresses[i];
  return resolved;
}

// What two targets share when they reach the same sensor: over TCP an address
// the host resolves to, with the port (a name for several addresses has a key
// for each); on a serial line the device itself, however the path or the COM
// number names it.
std::vector<std::string> SensorKeys(
    const LinkTarget &target, const std::map<std::string, std::vector<std::string>> &resolved) {
  if (!target.serial) {
    std::vector<std::string> keys;
    for (const std::string &address : resolved.at(LowerCase(target.host)))
      keys.push_back("tcp " + address + " " + std::to_string(target.TcpPort()));
    return keys;
  }
  char device[1024] = "";
  if (target.comPort > 0 && DeviceOfPort(target.comPort, device, sizeof device) != 0)
    return {"COM" + std::to_string(target.comPort)};
  return {"serial " + FileIdentity(target.comPort > 0 ? device : target.device.c_str())};
}

// "a (127.0.0.1:10001)" for a named target, else its address.
std::string Described(const LinkTarget &target) {
  return target.name.empty() ? target.Address() : target.name + " (" + target.Address() + ")";
}

}  // namespace

bool EachSensorOnce(const std::vector<LinkTarget> &targets, std::string *error) {
  const std::map<std::string, std::vector<std::string>> resolved = ResolveHosts(targets);
  std::map<std::string, size_t> seen;
  for (size_t index = 0; index < targets.size(); ++index) {
    for (const std::string &key : SensorKeys(targets[index], resolved)) {
      auto [earlier, added] = seen.emplace(key, index);
      if (added || earlier->second == index) continue;
      const std::string first = Described(targets[earlier->second]),
                        second = Described(targets[index]);
      *error = first == second ? first + " is named twice"
                               : first + " and " + second + " name the same sensor";
      return false;
    }
  }
  return true;
}

bool StartSensorRuntime(char **argv) { return InitCoreRunTime(argv) == 1; }

SensorOutcome OpenSensorLink(LinkSession &link, const LinkTarget &target, std::string *reason) {
  // A conversation the sensor closes opens again for the next request.
  link.reopenClosedLink = true;
  const LinkOpening opening = OpenLink(link, target);
  if (opening.Opened()) return SensorOutcome{};
  *reason = (target.serial ? "cannot open the port: " : "cannot connect: ") + opening.Words();
  return Failed(opening.status, opening.detail);
}

void CloseSensorLink(LinkSession &link) { CloseLink(link); }

SensorOutcome IdentifyConnectedSensor(LinkSession &link, SensorIdentity *identity,
                                      std::string *reason, const LinkTarget *target) {
  const Identification found = IdentifySensor(link);
  const std::string words = LinkFailureWords(link, found.status, found.detail);
  switch (found.result) {
    case IDENTIFY_NO_ECHO:
      *reason = "no answer to the echo check: " + words;
      // On a serial line a wrong rate is the usual cause.
      if (target != nullptr && target->serial)
        *reason += " (tried " + std::to_string(BaudFromIndex(target->baudIndex)) +
                   " baud; give the sensor's rate with --baud 9600, 19200, 38400, 57600 or 115200)";
      return Failed(found.status, found.detail);
    case IDENTIFY_BAD_FIRMWARE:
      *reason = words;
      return Failed(found.status, found.detail);
    case IDENTIFY_SUPPORTED:
      identity->supported = true;
      break;
    case IDENTIFY_OTHER_TYPE:
      identity->supported = false;
      break;
  }
  identity->echoText = LinkStatusText(LINK_ECHO_OK);
  identity->firmware = link.version;
  return SensorOutcome{};
}

SensorOutcome ReadParameterSet(LinkSession &link, int memory, ParameterSet *set,
                               std::string *reason) {
  LinkReply reply;
  OrderCode code = memory == MEMORY_EEPROM ? ORDER_READ_EEPROM : ORDER_READ_RAM;
  const SensorOutcome read =
      Request(link, code, 0, 0, PSET_BYTES, "parameter read failed", &reply, reason);
  if (read) ParameterSetFromBytes(set, reply.payload);
  return read;
}

SensorOutcome WriteParameterSet(LinkSession &link, int memory, const ParameterSet &set,
                                std::string *reason) {
  ParameterSetToWords(&set, link.paraBuf);
  LinkReply reply;
  OrderCode code = memory == MEMORY_EEPROM ? ORDER_WRITE_EEPROM : ORDER_WRITE_RAM;
  return Request(link, code, 0, PSET_BYTES, 0, "parameter write failed", &reply, reason);
}

SensorOutcome ReadMeasurementFrame(LinkSession &link, MeasurementFrame *frame,
                                   std::string *reason) {
  LinkReply reply;
  const SensorOutcome read =
      Request(link, ORDER_MEASUREMENT, 0, 0, MEASUREMENT_BYTES, kFrameFailed, &reply, reason);
  if (read) DecodeMeasurementFrame(reply.payload, frame);
  return read;
}

bool SendMeasurementRequest(LinkSession &link) {
  link.order = ORDER_MEASUREMENT;
  FillTxBuf(link, ORDER_MEASUREMENT, 0, 0);
  return LinkSendRequest(link, LINK_HEADER_SIZE);
}

SensorOutcome TakeMeasurementFrame(LinkSession &link, MeasurementFrame *frame,
                                   std::string *reason) {
  const LinkReply reply = LinkReceiveReply(link, LINK_HEADER_SIZE);
  const SensorOutcome read = Answered(link, reply, MEASUREMENT_BYTES, kFrameFailed, reason);
  if (read) DecodeMeasurementFrame(reply.payload, frame);
  return read;
}

SensorOutcome ReadTriggerCurves(LinkSession &link, int channel, ChannelCurves *curves,
                                std::string *reason) {
  LinkReply reply;
  const SensorOutcome read =
      Request(link, ORDER_TRIGGER_CURVE, static_cast<unsigned short>(channel), 0, CURVE_REPLY_BYTES,
              "trigger curve of channel " + std::to_string(channel) + " failed", &reply, reason);
  if (read) DecodeTriggerCurves(reply.payload, curves, nullptr);
  return read;
}

long BaudRateOfIndex(int baudIndex) { return BaudFromIndex(baudIndex); }

SensorOutcome ChangeSensorBaudRate(LinkSession &link, int newIndex, std::string *reason) {
  LinkReply reply = LinkRequest(link, ORDER_CHANGE_BAUDRATE, static_cast<unsigned short>(newIndex));
  if (!reply.Received() || reply.Refused()) {
    *reason = "Timeout: changing RS-232-baudrate...: " + ReplyProblem(link, reply, 0);
    return Failed(reply.status, reply.detail);
  }
  // As the connection panel does: the port reopens at the new rate.
  LinkTarget line;
  line.serial = true;
  line.comPort = LinkSerialPort(link);
  line.device = LinkSerialDevice(link);
  line.baudIndex = newIndex;
  const LinkOpening reopened = OpenLink(link, line);
  if (!reopened.Opened()) {
    *reason = "Baudrate-change OK! but the port did not reopen: " + reopened.Words();
    return Failed(reopened.status, reopened.detail);
  }
  return SensorOutcome{};
}
