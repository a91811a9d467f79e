// The request protocol both sides share: topics, requests read as any client of
// the broker may publish them, answers read back as kld7q takes them.
#include "broker_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "json_reader.h"

namespace {

// One payload that ParseRequest must refuse. errorPart is a fragment of the message, so the
// wording around it may change. name also becomes the test's name, so it must be unique and hold
// letters and digits only.
struct BadRequest {
  const char *name;
  RequestKind kind;
  std::string payload;
  const char *errorPart;
  bool idKept;  // the answer can name the request's id
};

// googletest finds this overload by the argument's namespace and prints the name instead of the
// struct's raw bytes.
void PrintTo(const BadRequest &c, std::ostream *out) { *out << c.name; }

class RefusedRequest : public ::testing::TestWithParam<BadRequest> {};

// Runs a refusal through both directions: the payload is parsed and refused, then the error answer
// built from that result is parsed as a client would.
TEST_P(RefusedRequest, IsAnsweredWithWhatIsWrong) {
  const BadRequest &c = GetParam();
  BrokerRequest request;
  std::string error;
  EXPECT_FALSE(ParseRequest(c.kind, c.payload, false, &request, &error));
  EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  // ParseRequest fills in the id even when it returns false, provided the id itself was
  // acceptable. For an id such as a/b the field stays empty, so a malformed id is never echoed.
  EXPECT_EQ(request.id.empty(), !c.idKept) << request.id;
  // The error answer is itself a valid answer.
  BrokerAnswer answer;
  std::string why;
  // With an empty id this still has to parse: a refusal that cannot name its request is an answer
  // too.
  ASSERT_TRUE(ParseAnswer(ErrorAnswer(request.id, error), &answer, &why)) << why;
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, error);
}

// Numbers 1 to 18, one short of the 19 words a whole set needs. It is defined above the table so
// that it is initialised before anything in this file uses it.
const std::string kWords18 = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]";

// The rows follow the order of the checks. Up to LoneSurrogate the text as a whole or its id is
// refused, so no id survives, even where one is readable as in TrailingText. From UnknownField on
// the id has been accepted and is kept. Several rows sit one past a limit: 65 characters against
// 64, 65536 against 65535, 18 words against 19. Words are counted from 1 in messages, so the first
// array element is reported as word 1.
INSTANTIATE_TEST_SUITE_P(
    Payloads, RefusedRequest,
    ::testing::Values(
        BadRequest{"NotJson", RequestKind::kGet, "{\"id\":\"a\"", "no valid JSON", false},
        BadRequest{"NotAnObject", RequestKind::kGet, "[1]", "must be a JSON object", false},
        BadRequest{"NoId", RequestKind::kIdentify, "{}", "has no \"id\"", false},
        BadRequest{"IdOfWrongType", RequestKind::kIdentify, "{\"id\":7}", "must be a string",
                   false},
        BadRequest{"IdWithSlash", RequestKind::kIdentify, "{\"id\":\"a/b\"}", "1 to 64", false},
        BadRequest{"IdTooLong", RequestKind::kIdentify, "{\"id\":\"" + std::string(65, 'x') + "\"}",
                   "1 to 64", false},
        BadRequest{"DuplicateKey", RequestKind::kGet, "{\"id\":\"a\",\"id\":\"b\"}", "stands twice",
                   false},
        BadRequest{"TrailingText", RequestKind::kGet, "{\"id\":\"a\"} x", "text after", false},
        BadRequest{"TooLarge", RequestKind::kGet,
                   "{\"id\":\"a\",\"client\":\"" + std::string(70000, 'c') + "\"}",
                   "larger than 65536", false},
        BadRequest{"TooDeep", RequestKind::kGet,
                   "{\"id\":\"a\",\"x\":" + std::string(40, '[') + std::string(40, ']') + "}",
                   "nested deeper", false},
        BadRequest{"InvalidUtf8", RequestKind::kGet, "{\"id\":\"a\",\"client\":\"\xff\"}",
                   "invalid UTF-8", false},
        BadRequest{"LoneSurrogate", RequestKind::kGet, "{\"id\":\"a\",\"client\":\"\\ud800\"}",
                   "lone surrogate", false},
        BadRequest{"UnknownField", RequestKind::kIdentify, "{\"id\":\"a\",\"memory\":\"ram\"}",
                   "unknown field \"memory\" in a identify", true},
        BadRequest{"ClientWithControl", RequestKind::kGet,
                   "{\"id\":\"a\",\"client\":\"x\\u001b[2J\"}", "printable", true},
        BadRequest{"ClientTooLong", RequestKind::kGet,
                   "{\"id\":\"a\",\"client\":\"" + std::string(65, 'c') + "\"}", "printable", true},
        BadRequest{"BadMemory", RequestKind::kGet, "{\"id\":\"a\",\"memory\":\"flash\"}",
                   "\"ram\" or \"eeprom\"", true},
        BadRequest{"SendWithoutSet", RequestKind::kSend, "{\"id\":\"a\"}", "either", true},
        BadRequest{"SendWithBoth", RequestKind::kSend,
                   "{\"id\":\"a\",\"words\":" + kWords18 + ",\"parameters\":{\"Power0\":1}}",
                   "either", true},
        BadRequest{"EighteenWords", RequestKind::kSend, "{\"id\":\"a\",\"words\":" + kWords18 + "}",
                   "19 words, not 18", true},
        BadRequest{"WordTooLarge", RequestKind::kSend,
                   "{\"id\":\"a\",\"words\":[65536,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,"
                   "19]}",
                   "word 1 must be a whole number from 0 to 65535", true},
        BadRequest{"WordFraction", RequestKind::kSend,
                   "{\"id\":\"a\",\"words\":[1.5,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]}",
                   "word 1", true},
        BadRequest{"UnknownItem", RequestKind::kSend, "{\"id\":\"a\",\"parameters\":{\"Powr0\":1}}",
                   "names no item \"Powr0\"", true},
        BadRequest{"ItemNegative", RequestKind::kSend,
                   "{\"id\":\"a\",\"parameters\":{\"Power0\":-1}}", "\"Power0\" must be", true},
        BadRequest{"VerifyNotBool", RequestKind::kSend,
                   "{\"id\":\"a\",\"parameters\":{\"Power0\":1},\"verify\":1}",
                   "\"verify\" must be true or false", true},
        BadRequest{"NoChannel", RequestKind::kCurves, "{\"id\":\"a\",\"channels\":[]}",
                   "names no channel", true},
        BadRequest{"ChannelTwice", RequestKind::kCurves, "{\"id\":\"a\",\"channels\":[1,1]}",
                   "named twice", true},
        BadRequest{"ChannelThree", RequestKind::kCurves, "{\"id\":\"a\",\"channels\":[3]}",
                   "from 0 to 2", true}),
    [](const auto &info) { return std::string(info.param.name); });

// The third argument marks the message as retained. A broker hands a retained message to each
// later subscriber, so a retained request could be carried out again long after it was made. The
// payload is otherwise valid, which is why its id can still be named.
TEST(BrokerRequest, RetainedIsRefusedWithItsId) {
  BrokerRequest request;
  std::string error;
  EXPECT_FALSE(ParseRequest(RequestKind::kIdentify, "{\"id\":\"r-1\"}", true, &request, &error));
  EXPECT_EQ(request.id, "r-1");
  EXPECT_NE(error.find("must not be retained"), std::string::npos);
}

// Writes requests with RequestPayload and reads them with ParseRequest. One read object is reused
// throughout, so a value left over from an earlier parse would show up in a later check.
TEST(BrokerRequest, EveryKindBuiltByKld7qIsReadBackAsBuilt) {
  BrokerRequest send;
  send.kind = RequestKind::kSend;
  send.id = MakeRequestId("kld7q-host-42", 7, 0x0123456789abcdefULL);
  // The client name holds a two-byte UTF-8 letter: text beyond ASCII is allowed, while control
  // characters are refused.
  send.client = "kld7q J\xc3\xb6rg";
  send.memory = MEMORY_EEPROM;
  send.wholeSet = true;
  // Each item gets its own multiple of 1000, so two fields swapped on the way cannot compare
  // equal.
  for (int i = 0; i < PARAMETER_FILE_ITEMS; ++i)
    send.words.*kParameterFileItems[i].field = i * 1000;
  // reserved is not among the file items, so the loop does not reach it. 65535 is the largest
  // value a word may have.
  send.words.reserved = 65535;
  // The opposite of the default, so a false read back proves that the field was really sent.
  send.verify = false;

  BrokerRequest read;
  std::string error;
  ASSERT_TRUE(ParseRequest(RequestKind::kSend, RequestPayload(send), false, &read, &error))
      << error;
  EXPECT_EQ(read.id, send.id);
  EXPECT_EQ(read.client, send.client);
  EXPECT_EQ(read.memory, MEMORY_EEPROM);
  EXPECT_FALSE(read.verify);
  // Starts from zeros: with wholeSet the request alone must supply the values, whatever the set
  // held before.
  ParameterSet set{};
  ApplyRequestToSet(read, &set);
  EXPECT_TRUE(ChangedFields(set, send.words).empty());

  BrokerRequest some;
  some.kind = RequestKind::kSend;
  some.id = "x";
  // A partial set, given out of item order: item 2 first, then item 0.
  some.fields = {{&kParameterFileItems[2], 9}, {&kParameterFileItems[0], 4}};
  ASSERT_TRUE(ParseRequest(RequestKind::kSend, RequestPayload(some), false, &read, &error))
      << error;
  // read still held false from the first parse, so true also shows that defaults are put back.
  EXPECT_TRUE(read.verify);  // the default
  ParameterSet base{};
  // The set a partial request is laid over. 77 in power1 must survive, as the request names power0
  // and power2 only.
  base.power1 = 77;
  ApplyRequestToSet(read, &base);
  EXPECT_EQ(base.power0, 4);
  EXPECT_EQ(base.power1, 77);  // not named: kept
  EXPECT_EQ(base.power2, 9);

  BrokerRequest curves;
  curves.kind = RequestKind::kCurves;
  curves.id = "c";
  curves.channels = {2};
  ASSERT_TRUE(ParseRequest(RequestKind::kCurves, RequestPayload(curves), false, &read, &error));
  EXPECT_EQ(read.channels, std::vector<int>{2});
  // Defaults for the others, and a client's own order of channels made ascending.
  ASSERT_TRUE(ParseRequest(RequestKind::kCurves, "{\"id\":\"c\",\"channels\":[2,0]}", false, &read,
                           &error));
  EXPECT_EQ(read.channels, (std::vector<int>{0, 2}));
  // Blanks around the object are allowed. memory and client are not named here, so they fall back
  // to RAM and anonymous.
  ASSERT_TRUE(ParseRequest(RequestKind::kGet, " {\"id\":\"g\"} ", false, &read, &error));
  EXPECT_EQ(read.memory, MEMORY_RAM);
  EXPECT_EQ(read.client, "anonymous");
}

TEST(BrokerRequest, IdsAreSafeUniqueAndBounded) {
  // The longest input for each part but the last: after cleaning, the counter's 20 digits, 16 hex
  // digits and two dashes take 38 characters, which leaves 26 of the 64 for the prefix. The slash,
  // plus and hash have a meaning in MQTT topics and must not reach the id.
  const std::string id = MakeRequestId(std::string(100, 'h') + "/+#", 18446744073709551615ULL, 1);
  EXPECT_TRUE(CheckRequestId(id)) << id;
  // The counter alone has to make ids differ, even when prefix and random part are equal.
  EXPECT_NE(MakeRequestId("a b", 1, 2), MakeRequestId("a b", 2, 2));
  EXPECT_EQ(MakeRequestId("a b", 1, 2), "a_b-1-0000000000000002");
}

// The prefix may itself hold a slash, as plant/k does, but a sensor name is exactly one level.
TEST(BrokerTopics, AreBuiltAndReadBackOnlyInTheirShape) {
  EXPECT_EQ(RequestTopic("plant/k", "press-07", RequestKind::kSend),
            "plant/k/press-07/request/send");
  // The plus is MQTT's wildcard for one level, so one subscription receives the responses of each
  // request kind.
  EXPECT_EQ(ResponseFilter("kld7q", "s"), "kld7q/s/response/+");
  EXPECT_EQ(StateTopic("kld7q", "s"), "kld7q/s/state");
  std::string sensor;
  RequestKind kind;
  ASSERT_TRUE(ParseRequestTopic("plant/k", "plant/k/press-07/request/curves", &sensor, &kind));
  EXPECT_EQ(sensor, "press-07");
  EXPECT_EQ(kind, RequestKind::kCurves);
  ASSERT_TRUE(ParseResponseTopic("kld7q", "kld7q/s/response/get", &sensor, &kind));
  EXPECT_EQ(kind, RequestKind::kGet);
  // Refused in turn: an unknown kind, an empty kind, an empty sensor, a sensor of two levels, a
  // prefix that merely begins alike, a response, a foreign prefix and a topic that ends early.
  for (const char *topic :
       {"kld7q/s/request/baud", "kld7q/s/request/", "kld7q//request/get", "kld7q/a/b/request/get",
        "kld7qx/s/request/get", "kld7q/s/response/get", "other/s/request/get", "kld7q"})
    EXPECT_FALSE(ParseRequestTopic("kld7q", topic, &sensor, &kind)) << topic;
}

TEST(BrokerAnswer, EachKindsDataIsReadBackAsTheMonitorWroteIt) {
  BrokerAnswer answer;
  std::string error;
  // A sensor's text keeps every byte through the JSON (\u00XX and back).
  const std::string firmware = "KLD-7Q V1.2 \xb5\x01\"\\";
  ASSERT_TRUE(ParseAnswer(OkAnswer("i", IdentifyData(firmware, true)), &answer, &error)) << error;
  EXPECT_EQ(answer.id, "i");
  std::string text;
  bool supported = false;
  ASSERT_TRUE(ParseIdentifyData(answer.data, &text, &supported, &error)) << error;
  EXPECT_EQ(text, firmware);
  EXPECT_TRUE(supported);

  ParameterSet set{};
  // Item i holds 100 + i, so Power0 is 100 and Power2 is 102, the numbers expected below.
  for (int i = 0; i < PARAMETER_FILE_ITEMS; ++i) set.*kParameterFileItems[i].field = 100 + i;
  set.reserved = 4242;
  ASSERT_TRUE(ParseAnswer(OkAnswer("g", GetData(MEMORY_EEPROM, set)), &answer, &error));
  int memory = 0;
  ParameterSet got{};
  ASSERT_TRUE(ParseGetData(answer.data, &memory, &got, &error)) << error;
  EXPECT_EQ(memory, MEMORY_EEPROM);
  EXPECT_TRUE(ChangedFields(set, got).empty());
  EXPECT_EQ(answer.data.Find("parameters")->Find("Power0")->whole, 100);

  ParameterSet after = set;
  after.power2 = 5;
  const std::vector<FieldChange> changed = ChangedFields(set, after);
  ASSERT_EQ(changed.size(), 1u);
  // The written set comes first and the one read back second; swapping them would swap 5 and 102
  // in the message.
  EXPECT_EQ(ReadBackDifference(after, set), "read-back differs: Power2 written 5, read 102");
  ASSERT_TRUE(ParseAnswer(OkAnswer("s", SendData(MEMORY_RAM, after, changed, {"w1"}, true)),
                          &answer, &error));
  SendOutcome outcome;
  ASSERT_TRUE(ParseSendData(answer.data, &outcome, &error)) << error;
  EXPECT_TRUE(outcome.verified);
  ASSERT_EQ(outcome.changed.size(), 1u);
  EXPECT_EQ(outcome.changed[0].field, "Power2");
  EXPECT_EQ(outcome.changed[0].before, 102);
  EXPECT_EQ(outcome.changed[0].after, 5);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"w1"});

  ChannelCurves curves{};
  // Point i holds three times i, so the last one, point 63, must read 63 * 3 = 189.
  for (int i = 0; i < CURVE_POINT_COUNT; ++i) curves.raw2[i] = static_cast<unsigned short>(i * 3);
  ASSERT_TRUE(ParseAnswer(OkAnswer("c", CurvesData({{1, curves}})), &answer, &error));
  std::vector<std::pair<int, ChannelCurves>> read;
  ASSERT_TRUE(ParseCurvesData(answer.data, &read, &error)) << error;
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].first, 1);
  EXPECT_EQ(read[0].second.raw2[63], 189);

  // The third argument marks the sensor as offline, and an empty id is allowed in an error answer.
  ASSERT_TRUE(ParseAnswer(ErrorAnswer("", "sensor lost", true), &answer, &error));
  EXPECT_TRUE(answer.id.empty());
  EXPECT_TRUE(answer.offline);
  EXPECT_EQ(answer.error, "sensor lost");
}

TEST(BrokerAnswer, ShapesOfAnotherProtocolAreRefused) {
  BrokerAnswer answer;
  std::string error;
  // Besides empty text and null: an ok answer without id, ok without data, an unknown status, and
  // an error without its reason.
  for (const char *payload :
       {"", "null", "{\"status\":\"ok\",\"data\":{}}", "{\"id\":\"a\",\"status\":\"ok\"}",
        "{\"id\":\"a\",\"status\":\"done\"}", "{\"id\":\"a\",\"status\":\"error\"}"})
    EXPECT_FALSE(ParseAnswer(payload, &answer, &error)) << payload;
  // ParseAnswer checks just the outer shape. Data that lacks its parameters passes here and is
  // refused by ParseGetData.
  ASSERT_TRUE(ParseAnswer("{\"id\":\"a\",\"status\":\"ok\",\"data\":{\"memory\":\"ram\"}}", &answer,
                          &error));
  int memory = 0;
  ParameterSet set{};
  EXPECT_FALSE(ParseGetData(answer.data, &memory, &set, &error));
}

TEST(SensorStateTopic, TellsWhatTheMonitorServes) {
  SensorState state;
  std::string error;
  ASSERT_TRUE(ParseSensorState(
      "{\"state\":\"online\",\"firmware\":\"KLD\",\"since\":\"t\",\"monitor\":\"m1\","
      "\"requests\":\"read-write\"}",
      &state, &error));
  EXPECT_TRUE(state.online);
  EXPECT_EQ(state.monitor, "m1");
  EXPECT_EQ(state.requests, kRequestsReadWrite);
  ASSERT_TRUE(ParseSensorState("{\"state\":\"offline\",\"reason\":\"no reply\"}", &state, &error));
  // state was online from the first parse, so this also shows that the old value is replaced.
  EXPECT_FALSE(state.online);
  EXPECT_EQ(state.reason, "no reply");
  EXPECT_FALSE(ParseSensorState("{\"state\":\"maybe\"}", &state, &error));
}

TEST(JsonReader, TakesStandardJsonAndNumbersAsWritten) {
  JsonValue value;
  std::string error;
  ASSERT_TRUE(ReadJson("{\"a\":[0,-12,1.5e3,true,false,null,\"\\u00e9\\ud83d\\ude00\\n\"]}", &value,
                       &error))
      << error;
  // Refers into value, so it may be used only until value is read into again below.
  const JsonValue &a = *value.Find("a");
  EXPECT_TRUE(a.items[1].integer);
  EXPECT_EQ(a.items[1].whole, -12);
  // 1.5e3 equals 1500, but a number written with a fraction and an exponent does not count as an
  // integer.
  EXPECT_FALSE(a.items[2].integer);
  EXPECT_EQ(a.items[6].text, "\xe9\xf0\x9f\x98\x80\n");
  // The last entry joins an oversized number with stray text: being too large must not hide the
  // syntax error.
  for (const char *bad : {"01", "1.", "-", "+1", "{\"a\" 1}", "[1,]", "\"\t\"", "nul", "\"\\x\"",
                          "99999999999999999999x"})
    EXPECT_FALSE(ReadJson(bad, &value, &error)) << bad;
  ASSERT_TRUE(ReadJson("99999999999999999999", &value, &error));
  EXPECT_FALSE(value.integer);  // too large for a whole number: no value is mistaken
}

}  // namespace
