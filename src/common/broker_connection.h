// What kld7q's two MQTT clients (the monitor's publisher and kld7q over the
// broker) share: the broker's settings and URL, the broker options and the
// password's two sources, topic names, the set-up of a libmosquitto handle and
// the words for a connection the broker refused. Only this module and the two
// clients include mosquitto.h.
#pragma once

#include <cstddef>
#include <string>

struct mosquitto;

struct MqttSettings {
  bool tls = false;  // mqtts://
  std::string host;
  int port = 1883;
  std::string caFile;    // --cafile; without it the system's certificates
  std::string certFile;  // client certificate and key, both or neither
  std::string keyFile;
  std::string user;
  std::string password;  // from the environment or a file, never argv
  std::string clientId;
  int qos = 1;
  size_t bufferFrames = 100000;  // the publisher's: frames waiting; retained messages come on top
  std::string willTopic;         // published by the broker when we vanish; "" for none
  std::string willPayload;
};

extern const char kDefaultTopicPrefix[];      // "kld7q"
extern const char kBrokerPasswordVariable[];  // "KLD7Q_MQTT_PASSWORD"

// "mqtt://HOST[:PORT]" (1883) or "mqtts://HOST[:PORT]" (8883), an IPv6 address in
// brackets, a trailing '/' at most. Credentials in the URL are refused: they would
// stand in the argument list.
bool ParseBrokerUrl(const std::string &url, MqttSettings *settings, std::string *error);
// "mqtt://HOST:PORT" as messages name the broker.
std::string BrokerAddress(const MqttSettings &settings);

// The broker options besides --mqtt that both commands take alike: --cafile,
// --cert, --key (files checked readable), --mqtt-user, --mqtt-password-file
// (kept in *passwordFile, read by CompleteBrokerSettings).
bool IsBrokerOption(const std::string &name);
// False with *error for a value refused.
bool TakeBrokerOption(const std::string &name, const std::string &value, MqttSettings *settings,
                      std::string *passwordFile, std::string *error);
// "--mqtt-password" and its kin are refused with how the password is given.
bool IsPasswordOnCommandLine(const std::string &name, std::string *error);
// Once every option is read: the TLS files only with mqtts://, a certificate with
// its key, the password from passwordFile (its first line) or else the
// environment, and a password only with a user. *error never holds the password.
bool CompleteBrokerSettings(const std::string &passwordFile, MqttSettings *settings,
                            std::string *error);

// A name as one topic level: '+', '#', '/', control characters and the null
// character become '_'; an empty name is "_".
std::string TopicSafeName(const std::string &name);
// A prefix of one or more levels: not empty, no '+' or '#', no empty level.
bool CheckTopicPrefix(const std::string &prefix, std::string *error);

// The topic level the monitors' own topics stand under (PREFIX/monitor/<client
// id>); no sensor may take it.
extern const char kMonitorsLevel[];

// libmosquitto's init, once per process, before any handle; its cleanup at exit.
void StartMqttLibrary();
// Sets up a fresh handle (mosquitto_new) for settings: MQTT 5, no Nagle delay
// (TCP_NODELAY: requests and answers wait on each other), the will when
// settings name one (QoS 1, retained), user and password, TLS with the files
// or the system's certificates. A MOSQ_ERR_ code.
int ConfigureMqttClient(struct mosquitto *mosq, const MqttSettings &settings);

// A MOSQ_ERR_ code in words, without the library's final '.'.
std::string MqttErrorText(int rc);
// A CONNACK reason code (MQTT 5's, or 3.1.1's) in words; for a refusal no retry
// cures (the credentials, the client id, the protocol, a ban) with what to check,
// and *permanent set; others (server unavailable or busy) leave it false.
std::string ConnackRefusalText(int reason, bool *permanent);
// Why a TLS connection failed: the certificate check's own reason where there is
// one, else the library's first error text of the connection (libraryError, as
// its log callback told it), else rc in words.
std::string TlsFailureText(struct mosquitto *mosq, int rc, const std::string &libraryError);
// Bytes the TLS layer has read and not yet handed on: no socket event announces
// them, so a loop that waits on the socket reads again first.
bool MqttBytesBuffered(struct mosquitto *mosq);
// The connection ended mid-handshake (a broker restarting): worth a retry, not
// a refusal of the certificate.
bool TornHandshake(const std::string &libraryError);
