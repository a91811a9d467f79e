// See broker_connection.h.
#include "broker_connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "file_io.h"
#include "link_target.h"

const char kDefaultTopicPrefix[] = "kld7q";
const char kBrokerPasswordVariable[] = "KLD7Q_MQTT_PASSWORD";
const char kMonitorsLevel[] = "monitor";

namespace {

// A password file holds one line; MQTT's own limit for a password is 65535 bytes.
constexpr size_t kPasswordFileLimit = 64 * 1024;

// A file an option names and another library reads: a regular file we may read.
bool CheckOptionFile(const std::string &option, const std::string &path, std::string *error) {
  std::string why;
  if (CheckReadableFile(path.c_str(), &why)) return true;
  *error = "cannot read " + option + " " + path + ": " + why;
  return false;
}

// The password file's first line; its line break is no part of the password. An
// empty first line is no password (a user the broker knows without one).
bool ReadPasswordFile(const std::string &path, std::string *password, std::string *error) {
  std::string text, why;
  if (!ReadWholeFile(path.c_str(), &text, kPasswordFileLimit, &why)) {
    *error = "cannot read --mqtt-password-file " + path + ": " + why;
    return false;
  }
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  *password = text;
  return true;
}

}  // namespace

bool ParseBrokerUrl(const std::string &url, MqttSettings *settings, std::string *error) {
  // Checked first: no message may repeat a password given in the URL.
  if (url.find('@') != std::string::npos) {
    *error = "the broker URL takes no user or password: use --mqtt-user and " +
             std::string(kBrokerPasswordVariable) + " or --mqtt-password-file";
    return false;
  }
  std::string rest;
  bool tls = false;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    tls = true;
  } else {
    *error = "broker URL '" + url + "' must begin with mqtt:// or mqtts://";
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.find_first_of("/?#") != std::string::npos) {
    *error = "broker URL '" + url + "' must read mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    return false;
  }
  // The host and port rules of a sensor's TCP address, with the broker's port.
  bool hasPort = rest.back() != ']' && rest.find(':') != std::string::npos &&
                 (rest[0] == '[' || rest.find(':') == rest.rfind(':'));
  LinkTarget target;
  if (!ParseTcpTarget(hasPort ? rest : rest + ":" + (tls ? "8883" : "1883"), &target, error)) {
    *error = "broker URL '" + url + "': " + *error;
    return false;
  }
  settings->tls = tls;
  settings->host = target.host;
  settings->port = target.TcpPort();
  return true;
}

std::string BrokerAddress(const MqttSettings &settings) {
  return std::string(settings.tls ? "mqtts://" : "mqtt://") +
         (settings.host.find(':') != std::string::npos ? "[" + settings.host + "]"
                                                       : settings.host) +
         ":" + std::to_string(settings.port);
}

bool IsBrokerOption(const std::string &name) {
  return name == "--cafile" || name == "--cert" || name == "--key" || name == "--mqtt-user" ||
         name == "--mqtt-password-file";
}

bool TakeBrokerOption(const std::string &name, const std::string &value, MqttSettings *settings,
                      std::string *passwordFile, std::string *error) {
  if (name == "--mqtt-password-file") {
    *passwordFile = value;
    return true;
  }
  if (name == "--mqtt-user") {
    settings->user = value;
    return true;
  }
  std::string &file = name == "--cafile" ? settings->caFile
                      : name == "--cert" ? settings->certFile
                                         : settings->keyFile;
  file = value;
  return CheckOptionFile(name, value, error);
}

bool IsPasswordOnCommandLine(const std::string &name, std::string *error) {
  if (name != "--mqtt-password" && name != "--password") return false;
  *error = "the MQTT password is never given on the command line: set " +
           std::string(kBrokerPasswordVariable) + " or use --mqtt-password-file FILE";
  return true;
}

bool CompleteBrokerSettings(const std::string &passwordFile, MqttSettings *settings,
                            std::string *error) {
  if (!settings->tls && !(settings->caFile + settings->certFile + settings->keyFile).empty()) {
    *error = "--cafile, --cert and --key need an mqtts:// broker";
    return false;
  }
  if (settings->certFile.empty() != settings->keyFile.empty()) {
    *error = "a client certificate needs both --cert and --key";
    return false;
  }
  // The file wins over the environment: it is the option given for this run.
  if (!passwordFile.empty()) {
    if (!ReadPasswordFile(passwordFile, &settings->password, error)) return false;
  } else if (const char *password = std::getenv(kBrokerPasswordVariable)) {
    settings->password = password;
  }
  if (!settings->password.empty() && settings->user.empty()) {
    *error = "a password needs --mqtt-user";
    return false;
  }
  return true;
}

std::string TopicSafeName(const std::string &name) {
  std::string safe;
  for (unsigned char c : name) safe += c == '+' || c == '#' || c == '/' || c < 0x20 ? '_' : c;
  return safe.empty() ? "_" : safe;
}

bool CheckTopicPrefix(const std::string &prefix, std::string *error) {
  bool emptyLevel = prefix.empty() || prefix.front() == '/' || prefix.back() == '/' ||
                    prefix.find("//") != std::string::npos;
  if (emptyLevel || prefix.find_first_of("+#") != std::string::npos) {
    *error =
        "--topic-prefix '" + prefix + "' must be topic levels without '+', '#' or empty levels";
    return false;
  }
  for (unsigned char c : prefix) {
    if (c < 0x20) {
      *error = "--topic-prefix must not hold control characters";
      return false;
    }
  }
  return true;
}

void StartMqttLibrary() {
  // The cleanup runs at exit, after every client has joined its thread.
  static std::once_flag once;
  std::call_once(once, [] {
    mosquitto_lib_init();
    std::atexit([] { mosquitto_lib_cleanup(); });
  });
}

int ConfigureMqttClient(struct mosquitto *mosq, const MqttSettings &settings) {
  int rc = mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // Requests and answers are small packets, each awaited: Nagle's wait for the
  // last packet's ACK would hold each up to 40 ms.
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
  if (rc == MOSQ_ERR_SUCCESS && !settings.willTopic.empty())
    rc = mosquitto_will_set(mosq, settings.willTopic.c_str(),
                            static_cast<int>(settings.willPayload.size()),
                            settings.willPayload.data(), 1, true);
  if (rc == MOSQ_ERR_SUCCESS && (!settings.user.empty() || !settings.password.empty()))
    rc = mosquitto_username_pw_set(mosq, settings.user.empty() ? nullptr : settings.user.c_str(),
                                   settings.password.empty() ? nullptr : settings.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && settings.tls) {
    auto orNull = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    rc = mosquitto_tls_set(mosq, orNull(settings.caFile),
                           settings.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                           orNull(settings.certFile), orNull(settings.keyFile), nullptr);
  }
  return rc;
}

std::string MqttErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  // Codes the library has no words for.
  switch (rc) {
    case MOSQ_ERR_KEEPALIVE:
      return "No answer to the keep-alive ping";
    case MOSQ_ERR_MALFORMED_PACKET:
      return "Malformed packet";
    case MOSQ_ERR_RETAIN_NOT_SUPPORTED:
      return "Retained messages not supported by the server";
    default:
      break;
  }
  std::string text = mosquitto_strerror(rc);
  if (!text.empty() && text.back() == '.') text.pop_back();  // it goes on after a ';'
  return text;
}

std::string ConnackRefusalText(int reason, bool *permanent) {
  *permanent = true;
  switch (reason) {
    case 1:
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
      return "the broker does not speak MQTT 5";
    case 2:
    case MQTT_RC_CLIENTID_NOT_VALID:
      return "client id refused: check --client-id";
    case 4:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
      return "bad user name or password: check --mqtt-user and the password";
    case 5:
    case MQTT_RC_NOT_AUTHORIZED:
      return "not authorised: check --mqtt-user and the password";
    case MQTT_RC_BANNED:
      return "banned by the broker";
    case MQTT_RC_BAD_AUTHENTICATION_METHOD:
      return "the broker wants another way to authenticate";
    default:
      break;
  }
  *permanent = false;
  return reason < 0x80 ? mosquitto_connack_string(reason) : mosquitto_reason_string(reason);
}

std::string TlsFailureText(struct mosquitto *mosq, int rc, const std::string &libraryError) {
  if (auto *ssl = static_cast<SSL *>(mosquitto_ssl_get(mosq))) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
      return std::string("the broker's certificate is not trusted: ") +
             X509_verify_cert_error_string(verify) + " (check --cafile)";
  }
  std::string text = libraryError;
  for (const char *prefix : {"Error: ", "OpenSSL Error[0]: "})
    if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text.empty() ? MqttErrorText(rc) : "TLS: " + text;
}

bool MqttBytesBuffered(struct mosquitto *mosq) {
  auto *ssl = static_cast<SSL *>(mosquitto_ssl_get(mosq));
  return ssl != nullptr && SSL_pending(ssl) > 0;
}

bool TornHandshake(const std::string &libraryError) {
  return libraryError.find("unexpected eof") != std::string::npos;
}
