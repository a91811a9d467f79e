// Requests and answers through the broker; see header.
#include "broker_requests.h"

#include <algorithm>
#include <cstdio>

#include "report.h"

const char kAnonymousClient[] = "anonymous";
const char kRequestsField[] = "requests";
const char kRequestsRead[] = "read";
const char kRequestsReadWrite[] = "read-write";

namespace {

struct KindEntry {
  RequestKind kind;
  const char *name;
};
const KindEntry kKinds[] = {
    {RequestKind::kIdentify, "identify"}, {RequestKind::kGet, "get"},
    {RequestKind::kSend, "send"},         {RequestKind::kCurves, "curves"},
    {RequestKind::kFrame, "frame"},
};

const char *MemoryText(int memory) { return memory == MEMORY_EEPROM ? "eeprom" : "ram"; }

bool IdCharacter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

// A client's name for logs: printable, counted in characters (UTF-8 lead bytes).
bool CheckClientName(const std::string &name) {
  size_t characters = 0;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if ((c & 0xC0) != 0x80) ++characters;
  }
  return characters >= 1 && characters <= kRequestClientLimit;
}

bool ParseTopic(const std::string &prefix, const std::string &topic, const char *direction,
                std::string *sensor, RequestKind *kind) {
  if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
      topic[prefix.size()] != '/')
    return false;
  const std::string rest = topic.substr(prefix.size() + 1);
  const size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string::npos) return false;
  const std::string middle = "/" + std::string(direction) + "/";
  if (rest.compare(slash, middle.size(), middle) != 0) return false;
  const std::string leaf = rest.substr(slash + middle.size());
  if (!RequestKindFromName(leaf, kind)) return false;
  *sensor = rest.substr(0, slash);
  return true;
}

std::string SensorLevel(const std::string &prefix, const std::string &sensor,
                        const std::string &leaf) {
  return prefix + "/" + sensor + "/" + leaf;
}

const ParameterFileItem *FindItem(const std::string &name) {
  for (const ParameterFileItem &entry : kParameterFileItems)
    if (name == entry.item) return &entry;
  return nullptr;
}

// The set's 19 words in file order, the reserved word last.
void PutWords(JsonWriter &json, const char *key, const ParameterSet &set) {
  json.BeginArray(key);
  for (const ParameterFileItem &entry : kParameterFileItems) json.Number(set.*entry.field);
  json.Number(set.reserved).EndArray();
}

// Checks of a parsed payload, each saying what is wrong in one line.
class Fields {
 public:
  Fields(const JsonValue &object, std::string *error) : object_(object), error_(error) {}

  bool Fail(const std::string &why) {
    *error_ = why;
    return false;
  }
  // "field" must be of kind; nullptr when absent (or of the wrong kind: failed).
  const JsonValue *Get(const char *key, JsonValue::Kind kind, bool *failed) {
    const JsonValue *value = object_.Find(key);
    if (value != nullptr && value->kind != kind) {
      *failed = true;
      Fail(std::string("\"") + key + "\" must be " + JsonKindName(kind) + ", not " +
           JsonKindName(value->kind));
      return nullptr;
    }
    return value;
  }
  bool Integer(const JsonValue &value, long long low, long long high, const std::string &what,
               long long *number) {
    if (value.kind != JsonValue::kNumber || !value.integer || value.whole < low ||
        value.whole > high)
      return Fail(what + " must be a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high));
    *number = value.whole;
    return true;
  }
  // Members other than those named are refused.
  bool Only(std::initializer_list<const char *> allowed, const char *kind) {
    for (const JsonMember &member : object_.members) {
      const std::string &name = member.first;
      if (std::none_of(allowed.begin(), allowed.end(), [&](const char *a) { return name == a; }))
        return Fail("unknown field " + JsonQuoted(TerminalText(name.substr(0, 64))) + " in a " +
                    kind + " request");
    }
    return true;
  }
  bool Memory(int *memory) {
    bool failed = false;
    const JsonValue *value = Get("memory", JsonValue::kString, &failed);
    if (failed) return false;
    if (value == nullptr) return true;
    if (value->text == "ram")
      *memory = MEMORY_RAM;
    else if (value->text == "eeprom")
      *memory = MEMORY_EEPROM;
    else
      return Fail("\"memory\" must be \"ram\" or \"eeprom\"");
    return true;
  }
  bool Words(const JsonValue &array, const char *key, ParameterSet *set) {
    if (array.items.size() != PSET_WORDS)
      return Fail(std::string("\"") + key + "\" must hold " + std::to_string(PSET_WORDS) +
                  " words, not " + std::to_string(array.items.size()));
    long long word = 0;
    for (size_t i = 0; i < PARAMETER_FILE_ITEMS; ++i) {
      if (!Integer(array.items[i], 0, 65535,
                   std::string("\"") + key + "\" word " + std::to_string(i + 1), &word))
        return false;
      set->*kParameterFileItems[i].field = static_cast<unsigned short>(word);
    }
    if (!Integer(array.items[PARAMETER_FILE_ITEMS], 0, 65535,
                 std::string("\"") + key + "\" word " + std::to_string(PSET_WORDS), &word))
      return false;
    set->reserved = static_cast<unsigned short>(word);
    return true;
  }

 private:
  const JsonValue &object_;
  std::string *error_;
};

bool ParseSendFields(Fields &f, BrokerRequest *request) {
  if (!f.Only({"id", "client", "memory", "words", "parameters", "verify"}, "send") ||
      !f.Memory(&request->memory))
    return false;
  bool failed = false;
  const JsonValue *words = f.Get("words", JsonValue::kArray, &failed);
  if (failed) return false;
  const JsonValue *items = f.Get("parameters", JsonValue::kObject, &failed);
  if (failed) return false;
  const JsonValue *verify = f.Get("verify", JsonValue::kBool, &failed);
  if (failed) return false;
  if (verify != nullptr) request->verify = verify->boolean;
  if ((words == nullptr) == (items == nullptr))
    return f.Fail("a send request needs either \"words\" or \"parameters\"");
  if (words != nullptr) {
    request->wholeSet = true;
    return f.Words(*words, "words", &request->words);
  }
  if (items->members.empty()) return f.Fail("\"parameters\" names no item");
  for (const auto &[name, value] : items->members) {
    const ParameterFileItem *item = FindItem(name);
    if (item == nullptr)
      return f.Fail("\"parameters\" names no item " + JsonQuoted(TerminalText(name.substr(0, 64))));
    long long number = 0;
    if (!f.Integer(value, 0, 65535, std::string("\"") + item->item + "\"", &number)) return false;
    request->fields.emplace_back(item, static_cast<unsigned short>(number));
  }
  // Kept in file order, as the set's words run.
  std::sort(request->fields.begin(), request->fields.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  return true;
}

bool ParseChannels(Fields &f, BrokerRequest *request) {
  bool failed = false;
  const JsonValue *channels = f.Get("channels", JsonValue::kArray, &failed);
  if (failed) return false;
  if (channels == nullptr) return true;
  bool seen[3] = {false, false, false};
  for (const JsonValue &item : channels->items) {
    long long channel = 0;
    if (!f.Integer(item, 0, 2, "a channel", &channel)) return false;
    if (seen[channel]) return f.Fail("channel " + std::to_string(channel) + " is named twice");
    seen[channel] = true;
  }
  if (channels->items.empty()) return f.Fail("\"channels\" names no channel");
  request->channels.clear();
  for (int c = 0; c < 3; ++c)
    if (seen[c]) request->channels.push_back(c);
  return true;
}

bool ReadObject(const std::string &payload, size_t limit, const char *what, JsonValue *value,
                std::string *error) {
  if (payload.size() > limit) {
    *error = std::string(what) + " of " + std::to_string(payload.size()) +
             " bytes is larger than " + std::to_string(limit);
    return false;
  }
  std::string why;
  if (!ReadJson(payload, value, &why)) {
    *error = std::string(what) + " is no valid JSON: " + why;
    return false;
  }
  if (value->kind != JsonValue::kObject) {
    *error = std::string(what) + " must be a JSON object, not " + JsonKindName(value->kind);
    return false;
  }
  return true;
}

// Helpers of the answer readers: a member of a kind, or a failure naming it.
const JsonValue *Member(const JsonValue &object, const char *key, JsonValue::Kind kind,
                        std::string *error) {
  const JsonValue *value = object.Find(key);
  if (value == nullptr || value->kind != kind) {
    *error = std::string("the answer's \"") + key + "\" is missing or not " + JsonKindName(kind);
    return nullptr;
  }
  return value;
}

bool Word(const JsonValue &value, unsigned short *word) {
  if (value.kind != JsonValue::kNumber || !value.integer || value.whole < 0 || value.whole > 65535)
    return false;
  *word = static_cast<unsigned short>(value.whole);
  return true;
}

bool AnswerWords(const JsonValue &data, const char *key, ParameterSet *set, std::string *error) {
  const JsonValue *words = Member(data, key, JsonValue::kArray, error);
  if (words == nullptr) return false;
  bool ok = words->items.size() == PSET_WORDS;
  for (size_t i = 0; ok && i < PARAMETER_FILE_ITEMS; ++i)
    ok = Word(words->items[i], &(set->*kParameterFileItems[i].field));
  if (ok) ok = Word(words->items[PARAMETER_FILE_ITEMS], &set->reserved);
  if (!ok)
    *error = std::string("the answer's \"") + key + "\" are not " + std::to_string(PSET_WORDS) +
             " words";
  return ok;
}

bool AnswerMemory(const JsonValue &data, int *memory, std::string *error) {
  const JsonValue *value = Member(data, "memory", JsonValue::kString, error);
  if (value == nullptr) return false;
  if (value->text != "ram" && value->text != "eeprom") {
    *error = "the answer names no memory";
    return false;
  }
  *memory = value->text == "eeprom" ? MEMORY_EEPROM : MEMORY_RAM;
  return true;
}

}  // namespace

const char *RequestKindName(RequestKind kind) {
  for (const KindEntry &entry : kKinds)
    if (entry.kind == kind) return entry.name;
  return "";
}

bool RequestKindFromName(const std::string &name, RequestKind *kind) {
  for (const KindEntry &entry : kKinds) {
    if (name == entry.name) {
      *kind = entry.kind;
      return true;
    }
  }
  return false;
}

std::string RequestTopic(const std::string &prefix, const std::string &sensor, RequestKind kind) {
  return SensorLevel(prefix, sensor, std::string("request/") + RequestKindName(kind));
}

std::string ResponseTopic(const std::string &prefix, const std::string &sensor, RequestKind kind) {
  return SensorLevel(prefix, sensor, std::string("response/") + RequestKindName(kind));
}

std::string StateTopic(const std::string &prefix, const std::string &sensor) {
  return SensorLevel(prefix, sensor, "state");
}

std::string RequestFilter(const std::string &prefix, const std::string &sensor) {
  return SensorLevel(prefix, sensor, "request/+");
}

std::string ResponseFilter(const std::string &prefix, const std::string &sensor) {
  return SensorLevel(prefix, sensor, "response/+");
}

bool ParseRequestTopic(const std::string &prefix, const std::string &topic, std::string *sensor,
                       RequestKind *kind) {
  return ParseTopic(prefix, topic, "request", sensor, kind);
}

bool ParseResponseTopic(const std::string &prefix, const std::string &topic, std::string *sensor,
                        RequestKind *kind) {
  return ParseTopic(prefix, topic, "response", sensor, kind);
}

bool CheckRequestId(const std::string &id) {
  return !id.empty() && id.size() <= kRequestIdLimit &&
         std::all_of(id.begin(), id.end(), [](char c) { return IdCharacter(c); });
}

std::string MakeRequestId(const std::string &clientId, unsigned long long counter,
                          unsigned long long random) {
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%llu-%016llx", counter, random);
  std::string head;
  for (unsigned char c : clientId) head += IdCharacter(c) ? static_cast<char>(c) : '_';
  if (head.empty()) head = "kld7q";
  const size_t room = kRequestIdLimit - std::string(tail).size();
  if (head.size() > room) head.resize(room);
  return head + tail;
}

std::string RequestPayload(const BrokerRequest &request) {
  JsonWriter j;
  j.BeginObject().Field("id", request.id).Field("client", request.client);
  switch (request.kind) {
    case RequestKind::kGet:
      j.Field("memory", MemoryText(request.memory));
      break;
    case RequestKind::kSend:
      j.Field("memory", MemoryText(request.memory));
      if (request.wholeSet) {
        PutWords(j, "words", request.words);
      } else {
        j.BeginObject("parameters");
        for (const auto &[item, value] : request.fields) j.Field(item->item, value);
        j.EndObject();
      }
      j.Field("verify", request.verify);
      break;
    case RequestKind::kCurves:
      j.BeginArray("channels");
      for (int channel : request.channels) j.Number(channel);
      j.EndArray();
      break;
    case RequestKind::kIdentify:
    case RequestKind::kFrame:
      break;
  }
  return j.EndObject().Text();
}

bool ParseRequest(RequestKind kind, const std::string &payload, bool retained,
                  BrokerRequest *request, std::string *error) {
  *request = BrokerRequest{};
  request->kind = kind;
  JsonValue object;
  if (!ReadObject(payload, kRequestPayloadLimit, "the request", &object, error)) return false;
  Fields f(object, error);
  bool failed = false;
  // The id first: every later refusal can then be answered to it.
  const JsonValue *id = f.Get("id", JsonValue::kString, &failed);
  if (failed) return false;
  if (id == nullptr) return f.Fail("the request has no \"id\"");
  if (!CheckRequestId(id->text))
    return f.Fail("\"id\" must be 1 to 64 characters of A-Z a-z 0-9 . _ : -");
  request->id = id->text;
  if (retained)
    return f.Fail("a request must not be retained: it would run again for every new subscriber");
  const JsonValue *client = f.Get("client", JsonValue::kString, &failed);
  if (failed) return false;
  if (client != nullptr) {
    if (!CheckClientName(client->text))
      return f.Fail("\"client\" must be 1 to 64 printable characters");
    request->client = client->text;
  }
  switch (kind) {
    case RequestKind::kIdentify:
      return f.Only({"id", "client"}, "identify");
    case RequestKind::kFrame:
      return f.Only({"id", "client"}, "frame");
    case RequestKind::kGet:
      return f.Only({"id", "client", "memory"}, "get") && f.Memory(&request->memory);
    case RequestKind::kSend:
      return ParseSendFields(f, request);
    case RequestKind::kCurves:
      return f.Only({"id", "client", "channels"}, "curves") && ParseChannels(f, request);
  }
  return f.Fail("unknown request");
}

void ApplyRequestToSet(const BrokerRequest &request, ParameterSet *set) {
  if (request.wholeSet) {
    *set = request.words;
    return;
  }
  for (const auto &[item, value] : request.fields) set->*item->field = value;
}

std::string OkAnswer(const std::string &id, const std::string &dataJson) {
  JsonWriter j;
  j.BeginObject().Field("id", id).Field("status", "ok").Raw("data", dataJson);
  return j.EndObject().Text();
}

std::string ErrorAnswer(const std::string &id, const std::string &error, bool offline) {
  JsonWriter j;
  j.BeginObject();
  if (id.empty())
    j.Null("id");
  else
    j.Field("id", id);
  j.Field("status", "error").Field("error", error);
  if (offline) j.Field("state", "offline");
  return j.EndObject().Text();
}

std::vector<FieldChange> ChangedFields(const ParameterSet &before, const ParameterSet &after) {
  std::vector<FieldChange> changed;
  for (const ParameterFileItem &entry : kParameterFileItems)
    if (before.*entry.field != after.*entry.field)
      changed.push_back({entry.item, before.*entry.field, after.*entry.field});
  if (before.reserved != after.reserved)
    changed.push_back({"Reserved", before.reserved, after.reserved});
  return changed;
}

std::string ReadBackDifference(const ParameterSet &written, const ParameterSet &back) {
  const std::vector<FieldChange> differ = ChangedFields(written, back);
  if (differ.empty()) return "";
  const FieldChange &first = differ.front();
  return "read-back differs: " + first.field + " written " + std::to_string(first.before) +
         ", read " + std::to_string(first.after);
}

std::string IdentifyData(const std::string &firmware, bool supported) {
  JsonWriter j;
  return j.BeginObject()
      .Field("firmware", firmware)
      .Field("supported", supported)
      .EndObject()
      .Text();
}

std::string GetData(int memory, const ParameterSet &set) {
  JsonWriter j;
  j.BeginObject().Field("memory", MemoryText(memory));
  PutWords(j, "words", set);
  PutParameterItems(j, "parameters", set);
  return j.EndObject().Text();
}

std::string SendData(int memory, const ParameterSet &written,
                     const std::vector<FieldChange> &changed,
                     const std::vector<std::string> &warnings, bool verified) {
  JsonWriter j;
  j.BeginObject().Field("memory", MemoryText(memory));
  PutWords(j, "words", written);
  j.BeginArray("changed");
  for (const FieldChange &change : changed)
    j.BeginObject()
        .Field("field", change.field)
        .Field("old", static_cast<int>(change.before))
        .Field("new", static_cast<int>(change.after))
        .EndObject();
  j.EndArray().BeginArray("warnings");
  for (const std::string &warning : warnings) j.Field(nullptr, warning);
  j.EndArray().Field("verified", verified);
  return j.EndObject().Text();
}

std::string CurvesData(const std::vector<std::pair<int, ChannelCurves>> &curves) {
  JsonWriter j;
  j.BeginObject().BeginArray("curves");
  for (const auto &[channel, c] : curves) {
    j.BeginObject().Field("channel", channel);
    for (auto [key, values] :
         {std::pair{"norm", c.norm}, std::pair{"raw1", c.raw1}, std::pair{"raw2", c.raw2}}) {
      j.BeginArray(key);
      for (int i = 0; i < CURVE_POINT_COUNT; ++i) j.Number(values[i]);
      j.EndArray();
    }
    j.EndObject();
  }
  return j.EndArray().EndObject().Text();
}

bool ParseAnswer(const std::string &payload, BrokerAnswer *answer, std::string *error) {
  *answer = BrokerAnswer{};
  JsonValue object;
  if (!ReadObject(payload, kAnswerPayloadLimit, "the answer", &object, error)) return false;
  const JsonValue *id = object.Find("id");
  if (id == nullptr || (id->kind != JsonValue::kString && id->kind != JsonValue::kNull)) {
    *error = "the answer's \"id\" is missing or not a string";
    return false;
  }
  answer->id = id->text;
  const JsonValue *status = Member(object, "status", JsonValue::kString, error);
  if (status == nullptr) return false;
  if (status->text == "ok") {
    const JsonValue *data = Member(object, "data", JsonValue::kObject, error);
    if (data == nullptr) return false;
    answer->ok = true;
    answer->data = *data;
    return true;
  }
  if (status->text != "error") {
    *error = "the answer's \"status\" is neither \"ok\" nor \"error\"";
    return false;
  }
  const JsonValue *why = Member(object, "error", JsonValue::kString, error);
  if (why == nullptr) return false;
  answer->error = why->text;
  const JsonValue *state = object.Find("state");
  answer->offline =
      state != nullptr && state->kind == JsonValue::kString && state->text == "offline";
  return true;
}

bool ParseIdentifyData(const JsonValue &data, std::string *firmware, bool *supported,
                       std::string *error) {
  const JsonValue *text = Member(data, "firmware", JsonValue::kString, error);
  const JsonValue *flag = text ? Member(data, "supported", JsonValue::kBool, error) : nullptr;
  if (flag == nullptr) return false;
  *firmware = text->text;
  *supported = flag->boolean;
  return true;
}

bool ParseGetData(const JsonValue &data, int *memory, ParameterSet *set, std::string *error) {
  return AnswerMemory(data, memory, error) && AnswerWords(data, "words", set, error);
}

bool ParseSendData(const JsonValue &data, SendOutcome *outcome, std::string *error) {
  *outcome = SendOutcome{};
  if (!AnswerMemory(data, &outcome->memory, error) ||
      !AnswerWords(data, "words", &outcome->written, error))
    return false;
  const JsonValue *changed = Member(data, "changed", JsonValue::kArray, error);
  const JsonValue *warnings =
      changed ? Member(data, "warnings", JsonValue::kArray, error) : nullptr;
  const JsonValue *verified =
      warnings ? Member(data, "verified", JsonValue::kBool, error) : nullptr;
  if (verified == nullptr) return false;
  for (const JsonValue &item : changed->items) {
    const JsonValue *field = item.Find("field");
    const JsonValue *before = item.Find("old");
    const JsonValue *after = item.Find("new");
    FieldChange change;
    if (field == nullptr || field->kind != JsonValue::kString || before == nullptr ||
        after == nullptr || !Word(*before, &change.before) || !Word(*after, &change.after)) {
      *error = "the answer's \"changed\" holds an entry that is no change";
      return false;
    }
    change.field = field->text;
    outcome->changed.push_back(change);
  }
  for (const JsonValue &item : warnings->items) {
    if (item.kind != JsonValue::kString) {
      *error = "the answer's \"warnings\" holds no text";
      return false;
    }
    outcome->warnings.push_back(item.text);
  }
  outcome->verified = verified->boolean;
  return true;
}

bool ParseCurvesData(const JsonValue &data, std::vector<std::pair<int, ChannelCurves>> *curves,
                     std::string *error) {
  const JsonValue *list = Member(data, "curves", JsonValue::kArray, error);
  if (list == nullptr) return false;
  curves->clear();
  for (const JsonValue &item : list->items) {
    const JsonValue *channel = item.Find("channel");
    ChannelCurves c{};
    bool ok = channel != nullptr && channel->kind == JsonValue::kNumber && channel->integer &&
              channel->whole >= 0 && channel->whole <= 2;
    for (auto [key, values] :
         {std::pair{"norm", c.norm}, std::pair{"raw1", c.raw1}, std::pair{"raw2", c.raw2}}) {
      const JsonValue *points = ok ? item.Find(key) : nullptr;
      ok = points != nullptr && points->kind == JsonValue::kArray &&
           points->items.size() == CURVE_POINT_COUNT;
      for (int i = 0; ok && i < CURVE_POINT_COUNT; ++i) ok = Word(points->items[i], &values[i]);
    }
    if (!ok) {
      *error = "the answer's \"curves\" holds an entry that is no channel's curves";
      return false;
    }
    curves->emplace_back(static_cast<int>(channel->whole), c);
  }
  return true;
}

bool ParseSensorState(const std::string &payload, SensorState *state, std::string *error) {
  *state = SensorState{};
  JsonValue object;
  if (!ReadObject(payload, kStatePayloadLimit, "the sensor's state", &object, error)) return false;
  const JsonValue *value = object.Find("state");
  if (value == nullptr || value->kind != JsonValue::kString ||
      (value->text != "online" && value->text != "offline")) {
    *error = "the sensor's state reads neither online nor offline";
    return false;
  }
  state->online = value->text == "online";
  auto text = [&](const char *key, std::string *out) {
    const JsonValue *member = object.Find(key);
    if (member != nullptr && member->kind == JsonValue::kString) *out = member->text;
  };
  text("reason", &state->reason);
  text("firmware", &state->firmware);
  text("monitor", &state->monitor);
  text(kRequestsField, &state->requests);
  return true;
}
