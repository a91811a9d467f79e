// One command on many sensors at once: each sensor on a session of its own on a
// pool of worker threads, one result line per sensor, then a summary.
#pragma once

#include "command_line.h"
#include "command_sensor.h"

// Prints the results and returns the exit status: 0 when every sensor succeeded.
// sensors makes each target's sensor, from the worker thread that runs it.
int RunFleet(const CliOptions &options, char **argv, const SensorMaker &sensors);

// The options for one sensor: file names with {} made the sensor's own (also for
// a single sensor, so {} means its name whatever the count).
CliOptions OptionsForTarget(const CliOptions &options, const LinkTarget &target);
