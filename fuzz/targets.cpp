/*
 * Ties each target's name to its body in one table, looks bodies up by name, and ends the process
 * when a check fails.
 */
#include "targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// targets.h does not declare these, so each body must be defined outside any unnamed namespace to
// link.
int FuzzIniRoundTrip(const uint8_t *data, size_t size);
int FuzzParameterFile(const uint8_t *data, size_t size);
int FuzzPanelResource(const uint8_t *data, size_t size);
int FuzzReplyReception(const uint8_t *data, size_t size);
int FuzzGatewayRequests(const uint8_t *data, size_t size);
int FuzzBrokerRequest(const uint8_t *data, size_t size);
int FuzzMonitorRequest(const uint8_t *data, size_t size);
int FuzzMqttPackets(const uint8_t *data, size_t size);

const FuzzTarget kFuzzTargets[] = {
    {"ini_round_trip", FuzzIniRoundTrip},
    {"parameter_file", FuzzParameterFile},
    {"panel_resource", FuzzPanelResource},
    {"reply_reception", FuzzReplyReception},
    {"gateway_requests", FuzzGatewayRequests},
    {"broker_request", FuzzBrokerRequest},
    {"monitor_request", FuzzMonitorRequest},
    {"mqtt_packets", FuzzMqttPackets},
    {nullptr, nullptr},
};

const FuzzTarget *FindFuzzTarget(const char *name) {
  // The null name ends the scan before strcmp could be handed it; an entry placed after it is
  // never found.
  for (const FuzzTarget *t = kFuzzTargets; t->name != nullptr; ++t)
    if (strcmp(t->name, name) == 0) return t;
  return nullptr;
}

void FuzzFailure(const char *target, const char *what) {
  // stderr is unbuffered, so the message is out before abort, which need not flush streams.
  fprintf(stderr, "fuzz target %s: %s\n", target, what);
  abort();
}
