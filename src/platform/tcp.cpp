// TCP client conversations on QTcpSocket. Data and the peer's close reach the
// conversation's callback from the socket's signals, i.e. while events are processed.
// The socket runs unbuffered: the caller's buffer is the only one, so each arrival
// costs one read from the system and nothing else.
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tcpsupp.h"

namespace {

struct Conversation {
  QTcpSocket *socket = nullptr;
  tcpFuncPtr callback = nullptr;
  void *callbackData = nullptr;
  bool inBlockingCall = false;  // a platform wait on this socket runs right now
  bool eventMissed = false;     // data arrived during it
  bool disconnectPending = false;
};

// Sessions on several threads share the table of handles, so it is locked; a
// conversation itself (its socket and callback) is used only by the thread
// that opened it.
std::map<unsigned, std::unique_ptr<Conversation>> conversations;
std::mutex conversationsLock;
thread_local std::string lastConnectFailure;  // each session opens on its own thread
unsigned lastHandle = 0;

Conversation *Find(unsigned handle) {
  std::lock_guard<std::mutex> hold(conversationsLock);
  auto it = conversations.find(handle);
  return it == conversations.end() ? nullptr : it->second.get();
}

unsigned AddConversation(std::unique_ptr<Conversation> conversation) {
  std::lock_guard<std::mutex> hold(conversationsLock);
  do {
    ++lastHandle;
  } while (lastHandle == 0 || conversations.count(lastHandle) > 0);
  conversations[lastHandle] = std::move(conversation);
  return lastHandle;
}

std::unique_ptr<Conversation> TakeConversation(unsigned handle) {
  std::lock_guard<std::mutex> hold(conversationsLock);
  auto it = conversations.find(handle);
  if (it == conversations.end()) return nullptr;
  std::unique_ptr<Conversation> taken = std::move(it->second);
  conversations.erase(it);
  return taken;
}

void Deliver(unsigned handle, int eventType);

void DeliverLater(unsigned handle, int eventType) {
  Conversation *c = Find(handle);
  if (!c) return;
  QTimer::singleShot(0, c->socket, [handle, eventType] { Deliver(handle, eventType); });
}

// Runs the callback, never nested inside one of our own blocking waits on the
// same socket (Qt signals from inside waitFor... calls are postponed).
void Deliver(unsigned handle, int eventType) {
  Conversation *c = Find(handle);
  if (!c || !c->callback) return;
  if (c->inBlockingCall) {
    if (eventType == TCP_DATAREADY) c->eventMissed = true;
    if (eventType == TCP_DISCONNECT) DeliverLater(handle, eventType);
    return;
  }
  if (eventType == TCP_DISCONNECT) {
    if (c->disconnectPending) return;
    c->disconnectPending = true;
  }
  // Data left behind gets another notice by itself once the callback has read
  // some: Qt watches the socket again after every read.
  c->callback(handle, eventType, 0, c->callbackData);  // may forget the handle
}

// An unbuffered socket that finds the peer gone on a read or write only changes
// its state; the conversation's callback still hears of it as a close.
void NoticeLostConnection(unsigned handle) {
  Conversation *c = Find(handle);
  if (c && !c->disconnectPending && c->socket->state() != QAbstractSocket::ConnectedState)
    DeliverLater(handle, TCP_DISCONNECT);
}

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

int ConnectToTCPServer(unsigned *handle, unsigned port, const char *host, tcpFuncPtr callback,
                       void *callbackData, unsigned timeoutMs) {
  if (handle == nullptr || host == nullptr || host[0] == '\0' || port == 0 || port > 65535)
    return kTCP_InvalidParameter;
  std::vector<QHostAddress> addresses;
  if (!Resolve(QString::fromLocal8Bit(host), &addresses)) {
    lastConnectFailure = "host not found";
    return kTCP_UnableToEstablishConnection;
  }
  // Each address in turn, as Qt's own connect would, within the one time budget.
  QDeadlineTimer deadline(static_cast<qint64>(timeoutMs));
  QTcpSocket *socket = nullptr;
  int code = kTCP_TimeOutErr;
  for (const QHostAddress &address : addresses) {
    socket = new QTcpSocket;
    socket->connectToHost(address, static_cast<quint16>(port),
                          QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (socket->waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
      break;
    // Still trying when the time is up counts as a time-out, whatever Qt says.
    const bool stillTrying = socket->state() != QAbstractSocket::UnconnectedState;
    code = stillTrying ? kTCP_TimeOutErr : ConnectFailure(socket->error());
    lastConnectFailure = ConnectFailureWords(*socket, stillTrying);
    socket->abort();
    delete socket;
    socket = nullptr;
    if (deadline.hasExpired()) break;
  }
  if (socket == nullptr) return code;
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // frames are tiny
  lastConnectFailure.clear();

  auto conversation = std::make_unique<Conversation>();
  conversation->socket = socket;
  conversation->callback = callback;
  conversation->callbackData = callbackData;
  const unsigned h = AddConversation(std::move(conversation));
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [h] { Deliver(h, TCP_DATAREADY); });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, [h] { Deliver(h, TCP_DISCONNECT); });
  *handle = h;
  return 0;
}

const char *LastTCPConnectFailure(void) { return lastConnectFailure.c_str(); }

int DisconnectFromTCPServer(unsigned handle) {
  std::unique_ptr<Conversation> gone = TakeConversation(handle);
  if (!gone) return kTCP_NoConnectionEstablished;
  QTcpSocket *socket = gone->socket;
  socket->disconnect();  // our own close is no event for the callback
  socket->abort();
  socket->deleteLater();  // we may be inside one of its signals
  return 0;
}

int ClientTCPWrite(unsigned handle, const void *buffer, unsigned count, unsigned /*timeoutMs*/) {
  Conversation *c = Find(handle);
  if (!c) return kTCP_NoConnectionEstablished;
  if (buffer == nullptr) return kTCP_InvalidParameter;
  if (c->socket->state() != QAbstractSocket::ConnectedState) return kTCP_ConnectionClosed;
  // Straight to the system; what it cannot take at once goes out while events run.
  qint64 written = c->socket->write(static_cast<const char *>(buffer), count);
  if (written < 0) {
    NoticeLostConnection(handle);
    return kTCP_WriteFailed;
  }
  return static_cast<int>(written);
}

int ClientTCPRead(unsigned handle, void *buffer, unsigned size, unsigned timeoutMs) {
  Conversation *c = Find(handle);
  if (!c) return kTCP_NoConnectionEstablished;
  if (buffer == nullptr) return kTCP_InvalidParameter;
  if (size == 0) return 0;
  QTcpSocket *socket = c->socket;
  qint64 got = socket->read(static_cast<char *>(buffer), size);
  if (got == 0 && timeoutMs > 0) {
    c->inBlockingCall = true;
    socket->waitForReadyRead(static_cast<int>(timeoutMs));
    c = Find(handle);  // the socket is ours alone during the wait, but be sure
    if (!c) return kTCP_ConnectionClosed;
    c->inBlockingCall = false;
    got = socket->read(static_cast<char *>(buffer), size);
  }
  if (got < 0) {
    NoticeLostConnection(handle);
    return socket->state() != QAbstractSocket::ConnectedState ? kTCP_ConnectionClosed
                                                              : kTCP_ReadFailed;
  }
  if (c->eventMissed) {
    c->eventMissed = false;
    if (socket->bytesAvailable() > 0) DeliverLater(handle, TCP_DATAREADY);
  }
  return static_cast<int>(got);
}
