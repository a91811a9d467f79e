// The gateway's reader of a client's requests: whatever a client sends, in
// whatever pieces, only sound requests come out, every byte is accounted for
// (a request, noise, a stale half, or still waiting), nothing waits beyond the
// bound, and the pieces do not matter: the same bytes one at a time give the
// same requests.
//
// Input: pieces of [control: 1 byte][bytes]; the control's low 6 bits are the
// piece's length, its top 2 bits the time before it (0, 10 ms, 1 s, 4 s: a
// half request goes stale after 3 s). As in the gateway, a request taken is in
// flight, and the next is looked for only once its reply went out: here at the
// next piece of length 0.
#include "gateway_requests.h"

#include <vector>

#include "session.h"
#include "targets.h"

namespace {

const char kName[] = "gateway_requests";
using Bytes = std::vector<unsigned char>;

void CheckRequest(const Bytes &request) {
  FUZZ_CHECK(kName, request.size() >= LINK_HEADER_SIZE);
  unsigned short length = 0;
  FUZZ_CHECK(kName, FrameHeaderSound(request.data(), &length));
  FUZZ_CHECK(kName, request.size() == LINK_HEADER_SIZE + size_t{length});
}

}  // namespace

int FuzzGatewayRequests(const uint8_t *data, size_t size) {
  static const double kSteps[4] = {0, 0.01, 1.0, 4.0};
  RequestReader reader;
  std::vector<Bytes> requests;
  Bytes fed;
  size_t taken = 0;
  bool wholeStream = true;  // nothing refused or dropped stale
  double now = 0;
  bool inFlight = false;
  auto take = [&] {
    Bytes request;
    if (!reader.Next(&request)) return false;
    CheckRequest(request);
    taken += request.size();
    requests.push_back(request);
    return true;
  };
  size_t i = 0;
  while (i < size) {
    const unsigned control = data[i++];
    const size_t length = std::min<size_t>(control & 0x3F, size - i);
    now += kSteps[control >> 6];
    if (length == 0) inFlight = false;
    if (!inFlight && reader.DropStale(now)) wholeStream = false;
    if (reader.Feed(data + i, length, now)) {
      fed.insert(fed.end(), data + i, data + i + length);
    } else {
      wholeStream = false;
    }
    i += length;
    FUZZ_CHECK(kName, reader.Waiting() <= RequestReader::kWaitingLimit);
    if (!inFlight) inFlight = take();
    FUZZ_CHECK(kName, fed.size() == taken + reader.DroppedBytes() + reader.Waiting());
  }
  while (take()) {
  }
  if (!wholeStream) return 0;
  RequestReader single;
  std::vector<Bytes> again;
  for (unsigned char byte : fed) {
    FUZZ_CHECK(kName, single.Feed(&byte, 1, 0));
    for (Bytes request; single.Next(&request);) again.push_back(request);
  }
  FUZZ_CHECK(kName, again == requests);
  return 0;
}
