// The gateway's reader of a client's requests: see the header.
#include "gateway_requests.h"

#include "session.h"

bool RequestReader::Feed(const unsigned char *bytes, size_t length, double now) {
  if (length == 0) return true;
  if (Waiting() + length > kWaitingLimit) return false;
  // Taken bytes go once they are half the buffer: appending stays linear.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  if (Waiting() == 0) halfSince_ = now;
  lastFeed_ = now;
  buffer_.insert(buffer_.end(), bytes, bytes + length);
  return true;
}

void RequestReader::Skip(size_t count, bool noise) {
  start_ += count;
  dropped_ += count;
  if (noise) noise_ += count;
}

bool RequestReader::Next(std::vector<unsigned char> *request) {
  for (;;) {
    size_t sync = start_;
    while (sync < buffer_.size() && buffer_[sync] != 0x55) ++sync;
    Skip(sync - start_, true);
    if (Waiting() < LINK_HEADER_SIZE) return false;
    const unsigned char *header = buffer_.data() + start_;
    unsigned short length = 0;
    if (!FrameHeaderSound(header, &length)) {
      Skip(1, true);
      continue;
    }
    const size_t whole = LINK_HEADER_SIZE + length;
    if (Waiting() < whole) return false;
    request->assign(header, header + whole);
    start_ += whole;
    noise_ = 0;
    // What is left came with the last piece at the latest.
    halfSince_ = lastFeed_;
    return true;
  }
}

bool RequestReader::DropStale(double now) {
  if (Waiting() == 0 || now - halfSince_ < kStaleSeconds) return false;
  Skip(Waiting(), false);
  buffer_.clear();
  start_ = 0;
  return true;
}

double RequestReader::StaleDeadline() const {
  return Waiting() == 0 ? -1.0 : halfSince_ + kStaleSeconds;
}
