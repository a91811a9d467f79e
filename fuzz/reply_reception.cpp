// Reply reception and identification on the in-memory channel with its virtual
// clock: whatever the sensor sends (split, joined, corrupt, oversized, late),
// an exchange ends with a checked reply or a failure, never reads past a
// buffer, and leaves the status text whole.
//
// Input: the first byte chooses what the tool asks (identification, or one
// request of the tool's kinds); the rest is the sensor's side as pieces of
// [delay: 1 byte, 1/50 s units][length: 1 byte][bytes]. A delay byte of 0xFF
// starts the answer to the next write.
#include <cstring>
#include <vector>

#include "com232.h"
#include "memory_channel.h"
#include "targets.h"

namespace {

const char kName[] = "reply_reception";

std::vector<std::vector<MemoryPiece>> Answers(const uint8_t *data, size_t size) {
  std::vector<std::vector<MemoryPiece>> answers(1);
  size_t i = 0;
  while (i + 2 <= size) {
    if (data[i] == 0xFF) {
      answers.emplace_back();
      ++i;
      continue;
    }
    const double delay = data[i] / 50.0;
    const size_t length = std::min<size_t>(data[i + 1], size - i - 2);
    answers.back().push_back({delay, MemoryBytes(data + i + 2, data + i + 2 + length)});
    i += 2 + length;
  }
  return answers;
}

void CheckReply(const LinkReply &reply) {
  // A failure's code and the status text never disagree.
  if (!reply.Received())
    FUZZ_CHECK(kName, strcmp(szStatus, LinkStatusText(reply.status, reply.detail)) == 0);
  if (reply.Received()) {
    FUZZ_CHECK(kName, reply.length <= LINK_MAX_PAYLOAD);
    if (reply.length > 0) {
      FUZZ_CHECK(kName, reply.payload >= szReadBuf);
      FUZZ_CHECK(kName, reply.payload + reply.length <= szReadBuf + sizeof szReadBuf);
    }
  }
  FUZZ_CHECK(kName, memchr(szStatus, '\0', sizeof szStatus) != nullptr);
}

const OrderCode kRequests[] = {ORDER_READ_RAM,      ORDER_WRITE_RAM, ORDER_MEASUREMENT,
                               ORDER_TRIGGER_CURVE, ORDER_ECHO,      ORDER_FIRMWARE};

}  // namespace

int FuzzReplyReception(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  ResetWindowState();
  UseMemoryChannel();
  for (const auto &answer : Answers(data + 1, size - 1)) MemoryChannelAnswerNextWrite(answer);
  const unsigned choice = data[0] % 8;
  if (choice < 2) {
    // The identification's exchanges (without its pause, which takes real
    // time), then (choice 1) a request under what they learnt.
    if (CheckComLine() == 1) GetVERSIONInfo();
    FUZZ_CHECK(kName, memchr(szVersion, '\0', sizeof szVersion) != nullptr);
    if (choice == 1) CheckReply(LinkRequest(ORDER_MEASUREMENT));
  } else {
    const OrderCode code = kRequests[(choice - 2) % (sizeof kRequests / sizeof kRequests[0])];
    const unsigned short payload = code == ORDER_WRITE_RAM ? 38 : 0;  // a parameter set
    CheckReply(LinkRequest(code, 0, payload));
    CheckReply(LinkRequest(code, 0, payload));  // what the first one left behind
  }
  StopUsingMemoryChannel();
  return 0;
}
