// The window's own COM numbers for devices of one run.
#include "port_names.h"

#include "rs232.h"

int SessionPortNames::PortFor(const std::string &device) const {
  for (const auto &[port, named] : given_)
    if (named == device) return port;
  const int port = PortForDevice(device.c_str());
  // A built-in device that appeared after its number was given keeps no number.
  return given_.count(port) ? 0 : port;
}

std::string SessionPortNames::DeviceGiven(int port) const {
  auto it = given_.find(port);
  return it == given_.end() ? std::string() : it->second;
}

int SessionPortNames::Name(const std::string &device) {
  if (device.empty() || device[0] != '/') return 0;
  if (const int port = PortFor(device); port > 0) return port;
  for (int port = NextFreePortNumber(1); port > 0; port = NextFreePortNumber(port + 1)) {
    if (given_.count(port)) continue;
    given_[port] = device;
    return port;
  }
  return 0;
}
