// kld7q's commands on one sensor: each opens the link, identifies the sensor and
// does its job, and hands back what to print and the exit status.
#pragma once

#include "command_line.h"
#include "command_sensor.h"
#include "report.h"

// Checks what can be checked before any sensor is reached (the parameter file
// of send): a failure is a usage error, exit status 2.
CommandResult CheckCommandInput(const CliOptions &options);

// Runs the command on one sensor. outputFile/csvFile are already the names for
// this sensor. The sensor run time must be started.
CommandResult RunCommand(const CliOptions &options, const LinkTarget &target);
// The same on the sensor that sensors makes of target.
CommandResult RunCommand(const CliOptions &options, const LinkTarget &target,
                         const SensorMaker &sensors);
