// The broker link kind: a sensor reached through the monitor that watches it,
// each call one request on the run's one broker connection.
#pragma once

#include <memory>

#include "broker_client.h"
#include "command_sensor.h"

// target names the sensor as its monitor publishes it (made topic-safe here).
// client must outlive the sensor; its calls may come from any thread. Without
// askIdentity, Identify answers from the sensor's online state: its monitor
// identified it as a supported sensor and polls it, so a command that only needs
// to know it is there saves the round trip; identify itself asks.
std::unique_ptr<CommandSensor> MakeBrokerSensor(BrokerClient &client, const LinkTarget &target,
                                                bool askIdentity);
