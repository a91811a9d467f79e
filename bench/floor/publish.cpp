// The broker publishes alone: one libmosquitto client on its own poll loop (as
// the monitor's network thread runs it) publishing at a steady rate to N topics.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "floor.h"

namespace floorbench {
namespace {

// Handed to the library and not yet acknowledged: beyond it the rate falls
// behind rather than the library's queue growing without end.
constexpr long long kOutstandingLimit = 100000;

struct State {
  int connack = -1;  // the CONNACK's reason code once it came
  int receiveMaximum = 65535;  // what the broker grants (65535 when it says nothing)
  bool connected = false;
  bool measuring = false;
  long long acked = 0, ackedInWindow = 0;
};

void OnConnect(mosquitto *, void *object, int rc, int, const mosquitto_property *properties) {
  State &state = *static_cast<State *>(object);
  state.connack = rc;
  state.connected = rc == 0;
  uint16_t maximum = 0;
  if (mosquitto_property_read_int16(properties, MQTT_PROP_RECEIVE_MAXIMUM, &maximum, false))
    state.receiveMaximum = maximum;
}

void OnDisconnect(mosquitto *, void *object, int) {
  static_cast<State *>(object)->connected = false;
}

// QoS 0: written to the socket; QoS 1: its PUBACK came.
void OnPublish(mosquitto *, void *object, int) {
  State &state = *static_cast<State *>(object);
  ++state.acked;
  if (state.measuring) ++state.ackedInWindow;
}

// One pass of the loop: waits for the socket or until `until`, then reads,
// writes and keeps alive. A MOSQ_ERR_ code.
int Step(mosquitto *mosq, Clock::time_point until) {
  int rc = MOSQ_ERR_SUCCESS;
  if (mosquitto_want_write(mosq)) rc = mosquitto_loop_write(mosq, 1);
  if (rc != MOSQ_ERR_SUCCESS) return rc;
  pollfd fd{mosquitto_socket(mosq),
            static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0)), 0};
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  const int ready = poll(&fd, 1, static_cast<int>(std::clamp<long long>(ms, 0, 1000)));
  if (ready < 0 && errno != EINTR) return MOSQ_ERR_ERRNO;
  if (ready > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR))) rc = mosquitto_loop_read(mosq, 1);
  if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq)) rc = mosquitto_loop_write(mosq, 1);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq);
  return rc;
}

std::string ErrorText(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

}  // namespace

int Publish(int argc, char **argv) {
  Arguments args;
  std::string error;
  double rate = 0, seconds = 0, qos = 0, payloadBytes = 0, topicCount = 0, warmUp = 0;
  if (!args.Parse(argc, argv,
                  {"--broker", "--rate", "--seconds", "--qos", "--payload-bytes", "--topics",
                   "--warm-up"},
                  {"--json"}, &error) ||
      !args.Number("--rate", 1000, 1, 10000000, &rate, &error) ||
      !args.Number("--seconds", 10, 0.1, 3600, &seconds, &error) ||
      !args.Number("--qos", 1, 0, 1, &qos, &error) ||
      !args.Number("--payload-bytes", 160, 0, 1 << 20, &payloadBytes, &error) ||
      !args.Number("--topics", 1, 1, 100000, &topicCount, &error) ||
      !args.Number("--warm-up", 1, 0, 600, &warmUp, &error) ||
      (!args.Has("--broker") && !(error = "--broker HOST:PORT is needed").empty())) {
    std::fprintf(stderr, "kld7q-floor publish: %s\n", error.c_str());
    return 2;
  }
  const std::string broker = args.Text("--broker", "");
  const size_t colon = broker.rfind(':');
  char *end = nullptr;
  const long port = colon == std::string::npos ? 0 : std::strtol(broker.c_str() + colon + 1, &end, 10);
  if (colon == std::string::npos || colon == 0 || *end != '\0' || port < 1 || port > 65535) {
    std::fprintf(stderr, "kld7q-floor publish: --broker takes HOST:PORT, not '%s'\n",
                 broker.c_str());
    return 2;
  }
  const std::string host = broker.substr(0, colon);
  const int level = static_cast<int>(qos);
  if (level != qos) {
    std::fprintf(stderr, "kld7q-floor publish: --qos takes 0 or 1\n");
    return 2;
  }
  InstallSignals();

  // A frame's size of text to N topics, named as the monitor names its frames.
  std::vector<std::string> topics;
  for (int i = 0; i < static_cast<int>(topicCount); ++i) {
    char topic[64];
    std::snprintf(topic, sizeof topic, "floor/s%05d/frame", i);
    topics.push_back(topic);
  }
  const std::string payload(static_cast<size_t>(payloadBytes), 'x');

  mosquitto_lib_init();
  State state;
  char clientId[64];
  std::snprintf(clientId, sizeof clientId, "kld7q-floor-%d", static_cast<int>(getpid()));
  mosquitto *mosq = mosquitto_new(clientId, true, &state);
  auto fail = [&](const std::string &why) {
    std::fprintf(stderr, "kld7q-floor publish: %s\n", why.c_str());
    if (mosq != nullptr) mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    return 1;
  };
  if (mosq == nullptr) return fail(std::string("cannot create the client: ") + std::strerror(errno));
  mosquitto_threaded_set(mosq, true);
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
  // The broker's receive maximum is the limit, not the library's own.
  mosquitto_max_inflight_messages_set(mosq, 65535);
  mosquitto_connect_v5_callback_set(mosq, OnConnect);
  mosquitto_disconnect_callback_set(mosq, OnDisconnect);
  mosquitto_publish_callback_set(mosq, OnPublish);
  int rc = mosquitto_connect_bind_v5(mosq, host.c_str(), static_cast<int>(port), 60, nullptr,
                                     nullptr);
  if (rc != MOSQ_ERR_SUCCESS) return fail("cannot connect to " + broker + ": " + ErrorText(rc));
  const Clock::time_point connackBy = Clock::now() + std::chrono::seconds(5);
  while (rc == MOSQ_ERR_SUCCESS && state.connack < 0 && Clock::now() < connackBy &&
         stopSignal == 0)
    rc = Step(mosq, connackBy);
  if (state.connack != 0)
    return fail(broker + " did not accept the connection: " +
                (state.connack > 0 ? mosquitto_reason_string(state.connack)
                 : rc != MOSQ_ERR_SUCCESS ? ErrorText(rc)
                                          : std::string("no answer in 5 s")));

  // Message k is due at start + k / rate; whatever is due goes in one pass.
  const auto toDuration = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  const Clock::time_point start = Clock::now(), measureFrom = start + toDuration(warmUp),
                          stopAt = measureFrom + toDuration(seconds);
  long long handed = 0, handedAtWindow = 0, outstandingPeak = 0;
  double cpu0 = 0;
  Clock::time_point measuredEnd = stopAt;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= stopAt || stopSignal != 0) {
      measuredEnd = std::min(now, stopAt);
      break;
    }
    if (!state.measuring && now >= measureFrom) {
      state.measuring = true;
      cpu0 = ProcessCpuSeconds();
      handedAtWindow = handed;
    }
    const long long due = static_cast<long long>(Seconds(now - start) * rate) + 1;
    while (handed < due && handed - state.acked < kOutstandingLimit) {
      const std::string &topic = topics[static_cast<size_t>(handed % topics.size())];
      rc = mosquitto_publish_v5(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), level, false, nullptr);
      if (rc != MOSQ_ERR_SUCCESS) break;
      ++handed;
    }
    outstandingPeak = std::max(outstandingPeak, handed - state.acked);
    if (rc == MOSQ_ERR_SUCCESS) {
      // Held back by the outstanding limit: only an acknowledgement can wake it.
      const Clock::time_point next =
          handed < due ? stopAt : start + toDuration(static_cast<double>(due) / rate);
      rc = Step(mosq, std::min({next, state.measuring ? stopAt : measureFrom}));
    }
    if (rc != MOSQ_ERR_SUCCESS || !state.connected)
      return fail("the connection to " + broker + " was lost: " +
                  (rc != MOSQ_ERR_SUCCESS ? ErrorText(rc) : std::string("broker disconnected")));
  }
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double measured = Seconds(measuredEnd - measureFrom);
  const long long window = state.ackedInWindow, handedInWindow = handed - handedAtWindow;
  state.measuring = false;
  // What is still out is let in before the goodbye; it no longer counts.
  const Clock::time_point drainBy = Clock::now() + std::chrono::seconds(2);
  while (rc == MOSQ_ERR_SUCCESS && state.acked < handed && Clock::now() < drainBy &&
         stopSignal == 0)
    rc = Step(mosq, drainBy);
  const long long unacknowledged = handed - state.acked;
  mosquitto_disconnect(mosq);
  mosquitto_loop(mosq, 100, 1);
  mosquitto_destroy(mosq);
  mosquitto_lib_cleanup();

  const double perSecond = measured > 0 ? window / measured : 0;
  const double usEach = window > 0 ? 1e6 * cpu / window : NAN;
  const double cpuPercent = measured > 0 ? 100 * cpu / measured : NAN;
  char text[2048];
  if (args.Has("--json")) {
    std::snprintf(text, sizeof text,
                  "{\"qos\":%d,\"rate\":%g,\"topics\":%zu,\"payload_bytes\":%zu,\"seconds\":%.3f,"
                  "\"receive_maximum\":%d,\"messages\":%lld,\"messages_per_s\":%.1f,"
                  "\"handed\":%lld,\"outstanding_peak\":%lld,\"unacknowledged_at_end\":%lld,"
                  "\"cpu_percent\":%.2f,\"us_per_message\":%.2f,\"interrupted\":%s}\n",
                  level, rate, topics.size(), payload.size(), measured, state.receiveMaximum,
                  window, perSecond, handedInWindow, outstandingPeak, unacknowledged, cpuPercent,
                  usEach, stopSignal != 0 ? "true" : "false");
  } else {
    std::snprintf(text, sizeof text,
                  "publish: QoS %d, %g msgs/s asked, %zu topic(s), %zu-byte payloads, %.1f s "
                  "measured%s; the broker grants a receive maximum of %d\n"
                  "  %.0f msgs/s %s (%lld handed to the library); at most %lld outstanding, "
                  "%lld not acknowledged 2 s after the end\n"
                  "  CPU %.1f %% of a core, %.2f us of CPU per message\n",
                  level, rate, topics.size(), payload.size(), measured,
                  stopSignal != 0 ? " (interrupted)" : "", state.receiveMaximum, perSecond,
                  level == 0 ? "written" : "acknowledged", handedInWindow, outstandingPeak,
                  unacknowledged, cpuPercent, usEach);
  }
  if (!Finish(text)) return 1;
  if (window == 0) {
    std::fprintf(stderr, "kld7q-floor publish: no message went through in the measured window\n");
    return 1;
  }
  return stopSignal != 0 ? 1 : 0;
}

}  // namespace floorbench
