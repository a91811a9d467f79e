// Helpers shared by the sensor operations; not part of the module's interface.
#pragma once

// Writes a text into the main panel's status line (only when it differs, so a
// streaming loop does not repaint the line on every frame).
void ShowMainStatus(const char *text);

// 1 when an exchange delivered a usable reply: it succeeded, is no error reply
// (order number 0) and carries at least minPayload payload bytes.
int ReplyUsable(int exchangeResult, int minPayload);

// End text of a transfer whose exchange failed, naming the link in use.
const char *TransferTimeoutText(void);

// Marks PushRUN / PushDATA as running for TransferRunning().
class TransferScope {
 public:
  TransferScope();
  ~TransferScope();
  TransferScope(const TransferScope &) = delete;
  TransferScope &operator=(const TransferScope &) = delete;
};

// Little-endian 16-bit word at bytes[2 * index].
inline unsigned short WordAt(const unsigned char *bytes, int index) {
  return static_cast<unsigned short>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}
