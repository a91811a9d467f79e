/*
 * Talks to the simulator over one file descriptor, opened either as a loopback TCP socket or as a
 * raw terminal. A request is built by the tool's frame builder and written in full; the reply is
 * read as eight header bytes, then the payload length they announce. Reading a frame does not
 * judge it: the caller asks for header and payload soundness separately, so spoiled replies can be
 * examined too.
 */
#include "raw_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "com232.h"

bool Frame::headerSound() const {
  // The CRC over the first seven bytes, run on through the stored CRC in byte 7, leaves zero when
  // the header is intact.
  return header.size() == 8 && header[0] == 0x55 && crc8Update(header.data(), 0, 8, crc8Array) == 0;
}

bool Frame::payloadSound() const {
  return payload.size() == length() &&
         (payload.empty() ||
          crc8Update(payload.data(), 0, static_cast<int>(payload.size()), crc8Array) == header[6]);
}

Bytes RequestBytes(uint8_t code, uint16_t argument, const std::vector<uint16_t> &words) {
  // paraBuf and szWriteBuf are shared buffers, so the result is a copy that a later request cannot
  // change. Nineteen words give length 38 and a 46-byte frame.
  for (size_t i = 0; i < words.size(); ++i) paraBuf[i] = words[i];
  const unsigned short length = static_cast<unsigned short>(2 * words.size());
  FillTxBuf(code, argument, length);
  return Bytes(szWriteBuf, szWriteBuf + 8 + length);
}

RawLink RawLink::Tcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return RawLink(-1);
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return RawLink(fd);
}

RawLink RawLink::Pty(const std::string &path, speed_t speed) {
  RawLink link(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (link.ok()) link.SetSpeed(speed);
  return link;
}

// The source gives up its descriptor, so only one destructor closes it.
RawLink::RawLink(RawLink &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RawLink::~RawLink() {
  if (fd_ >= 0) close(fd_);
}

void RawLink::SetSpeed(speed_t speed) {
  termios line{};
  tcgetattr(fd_, &line);
  cfmakeraw(&line);
  line.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&line, speed);
  cfsetospeed(&line, speed);
  tcsetattr(fd_, TCSANOW, &line);
}

bool RawLink::Send(const Bytes &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool RawLink::SendRequest(uint8_t code, uint16_t argument, const std::vector<uint16_t> &words) {
  return Send(RequestBytes(code, argument, words));
}

bool RawLink::Read(size_t count, Bytes &bytes, int patienceMs) {
  bytes.assign(count, 0);
  size_t done = 0;
  while (done < count) {
    pollfd p{fd_, POLLIN, 0};
    // The patience starts anew with each wait, so a slowly trickling reply may take longer in
    // total. On failure the bytes that did come are kept.
    if (poll(&p, 1, patienceMs) <= 0) {
      bytes.resize(done);
      return false;
    }
    const ssize_t n = read(fd_, bytes.data() + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      bytes.resize(done);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool RawLink::ReadFrame(Frame &frame) {
  frame.payload.clear();
  if (!Read(8, frame.header)) return false;
  const size_t length = frame.length();
  // An oversized announcement counts as read, with the payload left empty and no wait for it.
  return length > LINK_MAX_PAYLOAD || Read(length, frame.payload);
}

bool RawLink::Exchange(uint8_t code, uint16_t argument, Frame &frame,
                       const std::vector<uint16_t> &words) {
  return SendRequest(code, argument, words) && ReadFrame(frame);
}

bool RawLink::ReachesEnd() {
  pollfd p{fd_, POLLIN, 0};
  // A closed peer makes the descriptor readable, and the read then returns 0. A byte still waiting
  // would be consumed and give false.
  if (poll(&p, 1, kPatienceMs) <= 0) return false;
  char c;
  return read(fd_, &c, 1) == 0;
}
