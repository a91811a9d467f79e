// The COM numbers the window gives devices for one run. The COM port field takes
// a number, but the operator may pick a device that neither the map file nor the
// system numbers (the connection panel's list of present ports, --serial PATH):
// it gets the first free number until the window's state is reset. Only the
// window numbers devices so; kld7q opens a device by its path. The numbers the
// map file and the system give are the platform's (rs232.h).
#pragma once

#include <map>
#include <string>

class SessionPortNames {
 public:
  // The number that names the device: this run's, else the map's or the
  // system's unless this run gave that number to another device; 0 when none.
  int PortFor(const std::string &device) const;
  // The device this run gave number n, "" when it gave it none (the number then
  // names what the platform says, DeviceOfPort).
  std::string DeviceGiven(int port) const;
  // A number for the device for the rest of the run: the one that names it,
  // else the first number free of the map, the system and this run. 0 when none
  // is free or the name is no path.
  int Name(const std::string &device);

 private:
  std::map<int, std::string> given_;  // COM number -> device
};
