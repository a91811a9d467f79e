// The sensor as the monitor sees it: five calls, each answering true or false with
// a one-line reason. The monitor polls through nothing else, so a fake stands in
// for tests and the link's per-sensor sessions slot in behind the same calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link_target.h"
#include "paramset.h"
#include "sensor.h"

class SensorLink {
 public:
  virtual ~SensorLink() = default;
  virtual bool Open(std::string *reason) = 0;
  // The firmware text of a supported sensor; another type is a failure.
  virtual bool Identify(std::string *firmware, std::string *reason) = 0;
  // The set in the sensor's RAM, as it arrived.
  virtual bool ReadParameters(ParameterSet *set, std::string *reason) = 0;
  virtual bool ReadFrame(MeasurementFrame *frame, std::string *reason) = 0;
  virtual void Close() = 0;

  // For the line's other requesters (gateway clients, broker requests); a link
  // without them says so.
  // One request as a client framed it (header and payload, CRCs as sent) and
  // the reply that answers it, byte for byte as the sensor sent it (a sound
  // error reply too). False with a reason when none came, it was corrupt or it
  // answered another request: nothing is handed on then.
  virtual bool Exchange(const unsigned char *request, int length, std::vector<unsigned char> *reply,
                        std::string *reason);
  // memory: MEMORY_RAM or MEMORY_EEPROM.
  virtual bool ReadParameters(int memory, ParameterSet *set, std::string *reason);
  virtual bool WriteParameters(int memory, const ParameterSet &set, std::string *reason);
  virtual bool ReadCurves(int channel, ChannelCurves *curves, std::string *reason);

  // An open in two halves for an event thread, which must not wait on a connect
  // (a socket link to a numeric address). kPending: wait until SocketSession's
  // socket becomes writable or `until` passes (Timer()'s clock), then FinishOpen.
  // kOpened, kFailed (*reason): it ended at once. kBlocking (the default): Open
  // where waits may block.
  enum class OpenStep { kBlocking, kPending, kOpened, kFailed };
  virtual OpenStep StartOpen(double *until, std::string *reason);
  // timedOut: `until` passed with no word from the socket.
  virtual bool FinishOpen(bool timedOut, std::string *reason);

  // A link on a plain socket (socket_link.h) whose frame polls an event thread
  // may run on the session itself, and whose calls may run on any thread, one at
  // a time. Null (the default): a thread of its own polls the link.
  virtual LinkSession *SocketSession() { return nullptr; }
};

// The sensor on a link session of its own. A serial line's calls run on one
// thread, the one that opens it (the port belongs to that thread's run time); a
// TCP sensor is on a plain socket (SocketSession) unless runTimeTcp.
std::unique_ptr<SensorLink> MakeSessionLink(const LinkTarget &target, bool runTimeTcp = false);
