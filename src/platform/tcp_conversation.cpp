// A TCP client conversation on QTcpSocket. Data and the peer's close reach the
// callback from the socket's signals, i.e. while events are processed. The
// socket runs unbuffered: the caller's buffer is the only one, so each arrival
// costs one read from the system and nothing else.
#include "tcp_conversation.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <vector>

#include "tcpsupp.h"

struct TcpConversation::Socket {
  QTcpSocket *socket = nullptr;
  bool inBlockingCall = false;  // a wait of ours on this socket runs right now
  bool eventMissed = false;     // data arrived during it
  bool disconnectPending = false;
};

namespace {

// Numbers conversations for whoever tells them apart; no table behind it.
std::atomic<unsigned> lastId{0};

std::string ConnectFailureWords(const QTcpSocket &socket, bool stillTrying) {
  if (stillTrying) return "timed out";
  switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
      return "connection refused";
    case QAbstractSocket::SocketTimeoutError:
      return "timed out";
    case QAbstractSocket::HostNotFoundError:
      return "host not found";
    case QAbstractSocket::NetworkError:
      return "network unreachable";
    default:
      return socket.errorString().toLower().toStdString();
  }
}

// The host's addresses, looked up here on the calling thread. A socket given a
// name looks it up on Qt's pool of look-up threads instead, and a look-up still
// running there when the program ends (a refused connection ends it early)
// crashes the exit; an address is taken as it is, without a look-up.
bool Resolve(const QString &host, std::vector<QHostAddress> *addresses) {
  QHostAddress literal;
  if (literal.setAddress(host)) {
    addresses->push_back(literal);
    return true;
  }
  const QHostInfo info = QHostInfo::fromName(host);
  for (const QHostAddress &address : info.addresses()) addresses->push_back(address);
  return info.error() == QHostInfo::NoError && !addresses->empty();
}

int ConnectFailure(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return kTCP_FailedToConnect;
    case QAbstractSocket::SocketTimeoutError:
      return kTCP_TimeOutErr;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
      return kTCP_UnableToEstablishConnection;
    case QAbstractSocket::SocketResourceError:
      return kTCP_OutOfMemory;
    default:
      return kTCP_GeneralIOErr;
  }
}

}  // namespace

TcpConversation::TcpConversation() = default;

TcpConversation::~TcpConversation() { Disconnect(); }

int TcpConversation::Fail(int code, std::string words) {
  lastError_ = code;
  lastErrorWords_ = std::move(words);
  return code;
}

int TcpConversation::Connect(const char *host, unsigned port, unsigned timeoutMs, Callback callback,
                             void *context) {
  Disconnect();
  if (host == nullptr || host[0] == '\0' || port == 0 || port > 65535)
    return Fail(kTCP_InvalidParameter, "no host or no port from 1 to 65535");
  std::vector<QHostAddress> addresses;
  if (!Resolve(QString::fromLocal8Bit(host), &addresses))
    return Fail(kTCP_UnableToEstablishConnection, "host not found");
  // Each address in turn, as Qt's own connect would, within the one time budget.
  QDeadlineTimer deadline(static_cast<qint64>(timeoutMs));
  QTcpSocket *socket = nullptr;
  for (const QHostAddress &address : addresses) {
    socket = new QTcpSocket;
    socket->connectToHost(address, static_cast<quint16>(port),
                          QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (socket->waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
      break;
    // Still trying when the time is up counts as a time-out, whatever Qt says.
    const bool stillTrying = socket->state() != QAbstractSocket::UnconnectedState;
    Fail(stillTrying ? kTCP_TimeOutErr : ConnectFailure(socket->error()),
         ConnectFailureWords(*socket, stillTrying));
    socket->abort();
    delete socket;
    socket = nullptr;
    if (deadline.hasExpired()) break;
  }
  if (socket == nullptr) return lastError_ < 0 ? lastError_ : Fail(kTCP_TimeOutErr, "timed out");
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // frames are tiny
  lastError_ = 0;
  lastErrorWords_.clear();

  socket_ = std::make_shared<Socket>();
  socket_->socket = socket;
  callback_ = callback;
  context_ = context;
  do {
    id_ = ++lastId;
  } while (id_ == 0);
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { Deliver(TCP_DATAREADY); });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { Deliver(TCP_DISCONNECT); });
  return 0;
}

void TcpConversation::Disconnect() {
  if (!socket_) return;
  QTcpSocket *socket = socket_->socket;
  socket_.reset();  // deliveries still queued for it find it gone
  id_ = 0;
  socket->disconnect();  // our own close is no event for the callback
  socket->abort();
  socket->deleteLater();  // we may be inside one of its signals
}

void TcpConversation::DeliverLater(int eventType) {
  std::weak_ptr<Socket> still = socket_;
  QTimer::singleShot(0, socket_->socket, [this, still, eventType] {
    if (!still.expired()) Deliver(eventType);
  });
}

// Runs the callback, never nested inside one of our own blocking waits on the
// socket (Qt signals from inside waitFor... calls are postponed).
void TcpConversation::Deliver(int eventType) {
  if (!socket_ || !callback_) return;
  Socket &s = *socket_;
  if (s.inBlockingCall) {
    if (eventType == TCP_DATAREADY) s.eventMissed = true;
    if (eventType == TCP_DISCONNECT) DeliverLater(eventType);
    return;
  }
  if (eventType == TCP_DISCONNECT) {
    if (s.disconnectPending) return;
    s.disconnectPending = true;
  }
  // Data left behind gets another notice by itself once the callback has read
  // some: Qt watches the socket again after every read. Last: the callback may
  // disconnect or destroy this conversation.
  callback_(context_, eventType);
}

// An unbuffered socket that finds the peer gone on a read or write only changes
// its state; the callback still hears of it as a close.
void TcpConversation::NoticeLostConnection() {
  if (socket_ && !socket_->disconnectPending &&
      socket_->socket->state() != QAbstractSocket::ConnectedState)
    DeliverLater(TCP_DISCONNECT);
}

int TcpConversation::Write(const void *buffer, unsigned count) {
  if (!socket_) return Fail(kTCP_NoConnectionEstablished, "not connected");
  if (buffer == nullptr) return Fail(kTCP_InvalidParameter, "no bytes to write");
  QTcpSocket *socket = socket_->socket;
  if (socket->state() != QAbstractSocket::ConnectedState)
    return Fail(kTCP_ConnectionClosed, "connection closed");
  // Straight to the system; what it cannot take at once goes out while events run.
  qint64 written = socket->write(static_cast<const char *>(buffer), count);
  if (written < 0) {
    NoticeLostConnection();
    return Fail(kTCP_WriteFailed, socket->errorString().toLower().toStdString());
  }
  return static_cast<int>(written);
}

int TcpConversation::Read(void *buffer, unsigned size, unsigned timeoutMs) {
  if (!socket_) return Fail(kTCP_NoConnectionEstablished, "not connected");
  if (buffer == nullptr) return Fail(kTCP_InvalidParameter, "no room to read into");
  if (size == 0) return 0;
  QTcpSocket *socket = socket_->socket;
  qint64 got = socket->read(static_cast<char *>(buffer), size);
  if (got == 0 && timeoutMs > 0) {
    socket_->inBlockingCall = true;
    socket->waitForReadyRead(static_cast<int>(timeoutMs));
    // The callback never runs in the wait, but be sure.
    if (!socket_) return Fail(kTCP_ConnectionClosed, "connection closed");
    socket_->inBlockingCall = false;
    got = socket->read(static_cast<char *>(buffer), size);
  }
  if (got < 0) {
    NoticeLostConnection();
    return socket->state() != QAbstractSocket::ConnectedState
               ? Fail(kTCP_ConnectionClosed, "connection closed")
               : Fail(kTCP_ReadFailed, socket->errorString().toLower().toStdString());
  }
  if (socket_->eventMissed) {
    socket_->eventMissed = false;
    if (socket->bytesAvailable() > 0) DeliverLater(TCP_DATAREADY);
  }
  return static_cast<int>(got);
}
