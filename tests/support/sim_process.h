// The simulated sensor as a child process of a test, and its terminal as a COM port.
#pragma once

#include <string>

#include "simulated_sensor.h"

// Writes a port map that names ptyPath for COM port `port` and makes the serial
// layer use it. Returns the map file's path.
std::string MapComPortToPty(int port, const std::string &ptyPath);
