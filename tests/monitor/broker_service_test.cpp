// Requests through the broker on their own, without MQTT: a request becomes a
// job on its sensor's queue, served here as the poller would; its answer goes to
// the response topic and the request's own; writes only when allowed; repeats
// answered once and never run twice; what no request of ours is left alone.
#include "broker_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broker_requests.h"
#include "fake_sensor.h"
#include "line_queue.h"
#include "monitor_log.h"
#include "temp_dir.h"

namespace {

// The poller's side of a job: the fake's link, what a job changed, the last frame.
class TestContext : public LineContext {
 public:
  // Keeps only a reference, so the link must outlive the context. The fixture declares link_
  // before context_ for that.
  explicit TestContext(SensorLink &link) : link_(link) {}
  SensorLink &Link() override { return link_; }
  bool ReadOnly() const override { return readOnly; }
  // Stores the fields that differ, not the two sets. Two equal sets still add an entry, one with
  // no fields. The name comes from who, which Serve() sets before it runs the job.
  void Changed(int memory, const ParameterSet &before, const ParameterSet &after) override {
    changes.push_back({who, memory, ChangedFields(before, after)});
  }
  std::string LastFrameJson() override { return frame; }

  struct Change {
    std::string who;
    int memory;
    std::vector<FieldChange> fields;
  };
  std::vector<Change> changes;
  std::string who;  // of the job being served
  // Left empty it stands for a sensor that has delivered no frame, and a frame request is then
  // answered with an error.
  std::string frame;
  bool readOnly = false;

 private:
  SensorLink &link_;
};

// One watched sensor "press-07" (and "press-08") under prefix "plant", their
// answers collected, their log in a file.
class BrokerServiceTest : public testing::Test {
 protected:
  void SetUp() override { Make({}); }

  // Builds the service and all it leans on from the given options. SetUp has already called it
  // once when a test calls it again with other options, so it must also take down what the earlier
  // call left. Prefix and sensor names are set here, whatever the caller put there. Collected
  // answers are not cleared.
  void Make(BrokerServiceOptions options) {
    // The old service was given plain pointers to the queues and a reference to the log, so it has
    // to go before either is replaced.
    service_.reset();
    options.topicPrefix = "plant";
    options.sensors = {"press-07", "press-08"};
    for (auto &line : lines_) line = std::make_unique<LineQueue>();
    logPath_ = dir_.file("monitor.log");
    if (logFile_ != nullptr) std::fclose(logFile_);
    // Opening with "w" empties the log, so Log() returns only what was written since the last
    // Make().
    logFile_ = std::fopen(logPath_.c_str(), "w");
    log_ = std::make_unique<MonitorLog>(false, logFile_);
    // The queues are passed in the order of options.sensors: lines_[0] belongs to press-07 and
    // lines_[1] to press-08.
    service_ = std::make_unique<BrokerService>(
        options, std::vector<LineQueue *>{lines_[0].get(), lines_[1].get()},
        [this](MqttMessage m) {
          std::lock_guard<std::mutex> lock(mutex_);
          answers_.push_back(std::move(m));
        },
        *log_);
  }
  void TearDown() override {
    // Closing a queue answers the requests still waiting on it, and those answers pass through the
    // service. The queues are therefore closed while the service still exists.
    for (auto &line : lines_) line->Close("the monitor stopped");
    service_.reset();
    if (logFile_ != nullptr) std::fclose(logFile_);
  }

  // Sends a request the way a client would address it: kind "get" for the default sensor arrives
  // on "plant/press-07/request/get". An empty responseTopic means the client named none.
  void Request(const std::string &kind, const std::string &payload,
               const std::string &responseTopic = {}, const std::string &correlation = {},
               const std::string &sensor = "press-07", bool retained = false) {
    service_->Take(
        {"plant/" + sensor + "/request/" + kind, payload, retained, responseTopic, correlation});
  }
  // Serves what waits on press-07's line as its poller would; the jobs run.
  int Serve() {
    int served = 0;
    // Ends when the queue has nothing more to give. The count returned is how the tests tell a
    // request that became a job from one answered without reaching the line. Requests to press-08
    // are not served here, as only the first queue is read.
    for (LineJob job; lines_[0]->Take(&job); ++served) {
      context_.who = job.who;
      job.run(context_);
    }
    return served;
  }
  // Returns a copy made under the lock, so a caller can walk the answers without holding it.
  std::vector<MqttMessage> Answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }
  // The one answer on topic; fails the test when there is none or more.
  std::string AnswerOn(const std::string &topic) {
    std::vector<std::string> found;
    for (const MqttMessage &m : Answers())
      if (m.topic == topic) found.push_back(m.payload);
    // An EXPECT rather than an ASSERT, because googletest's fatal checks can only be used in
    // functions that return void. The next line therefore has to cope with an empty list itself.
    EXPECT_EQ(found.size(), 1u) << "answers on " << topic;
    return found.empty() ? std::string() : found.front();
  }
  std::string Log() {
    // The log is read back by its path, so text still buffered in the FILE must be pushed out
    // first.
    std::fflush(logFile_);
    return ReadBytes(logPath_);
  }

  TempDir dir_;
  // Shared between the fake link and the tests: a test sets here what the sensor holds and how it
  // behaves, and reads here how often it was written. It is declared before link_, which is
  // initialised from it.
  std::shared_ptr<FakeSensorControl> sensor_ = std::make_shared<FakeSensorControl>();
  FakeSensor link_{sensor_};
  TestContext context_{link_};
  std::unique_ptr<LineQueue> lines_[2];
  std::string logPath_;
  std::FILE *logFile_ = nullptr;
  std::unique_ptr<MonitorLog> log_;
  std::unique_ptr<BrokerService> service_;
  std::mutex mutex_;
  std::vector<MqttMessage> answers_;
};

// Sets that differ in power0 alone let a test tell the memories apart: with 111 stored in RAM and
// 222 in EEPROM, the first word of an answer shows which one was read.
ParameterSet SetWithPower(unsigned short power0) {
  ParameterSet set = DefaultParameterSet();
  set.scanFrequency = 50;
  set.holdTime = 10;
  set.power0 = power0;
  return set;
}

// The answer is looked for as a part of the payload, so a text that stops after a comma, such as
// "words":[222, leaves the rest of the list unchecked.
struct ReadCase {
  const char *name;
  const char *kind;
  const char *payload;
  const char *answer;  // the answer as it must read
};
// googletest finds this by argument type and prints the case's name in its messages instead of the
// bytes of the struct.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

// Takes WithParamInterface and not TestWithParam, because BrokerServiceTest already derives from
// testing::Test and a second such base would be ambiguous.
class BrokerServiceReads : public BrokerServiceTest,
                           public testing::WithParamInterface<ReadCase> {};

TEST_P(BrokerServiceReads, AnswerOnTheResponseTopicAndOnTheRequestsOwnWithItsCorrelationData) {
  sensor_->Store(MEMORY_RAM, SetWithPower(111));
  sensor_->Store(MEMORY_EEPROM, SetWithPower(222));
  context_.frame = R"({"time":"2026-05-01T12:00:00.123Z","seq":7,"measValue":[1,2,3,4,5,6,7,8,9],)"
                   R"("inputState":1,"triggerState":2})";
  const ReadCase &c = GetParam();
  // The length is given because the correlation data begin with a zero byte. Built from the
  // literal alone, the string would end there and be empty.
  Request(c.kind, c.payload, "engineers/alice/inbox", std::string("\x00\x01corr", 6));
  EXPECT_TRUE(Answers().empty()) << "answered only once served";
  EXPECT_EQ(Serve(), 1);
  const std::string standard = AnswerOn(std::string("plant/press-07/response/") + c.kind);
  EXPECT_NE(standard.find(c.answer), std::string::npos) << standard;
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // payload begins with the id, the status and the data.
  EXPECT_EQ(standard.rfind(R"({"id":"r1","status":"ok","data":{)", 0), 0u) << standard;
  std::vector<MqttMessage> answers = Answers();
  ASSERT_EQ(answers.size(), 2u);
  for (const MqttMessage &m : answers) {
    EXPECT_TRUE(m.answer);
    EXPECT_FALSE(m.retained);
    EXPECT_EQ(m.payload, standard);
    // Only the answer on the topic the request named carries its correlation data. The one on the
    // sensor's response topic has none.
    EXPECT_EQ(m.correlationData,
              m.topic == "engineers/alice/inbox" ? std::string("\x00\x01corr", 6) : "");
  }
  EXPECT_EQ(sensor_->writes, 0);
  EXPECT_TRUE(context_.changes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, BrokerServiceReads,
    testing::Values(
        ReadCase{"identify", "identify", R"({"id":"r1"})",
                 R"("data":{"firmware":"KLD-7Q fake V1.00","supported":true}})"},
        ReadCase{"get_ram_by_default", "get", R"({"id":"r1"})",
                 R"("data":{"memory":"ram","words":[111,500,500,50,)"},
        ReadCase{"get_eeprom", "get", R"({"id":"r1","memory":"eeprom"})",
                 R"("data":{"memory":"eeprom","words":[222,)"},
        ReadCase{"curves_of_chosen_channels", "curves", R"({"id":"r1","channels":[2,0]})",
                 R"("data":{"curves":[{"channel":0,"norm":[0,1,)"},
        ReadCase{"the_last_frame_as_the_frame_topic_carries_it", "frame", R"({"id":"r1"})",
                 R"("data":{"time":"2026-05-01T12:00:00.123Z","seq":7,"measValue":[1,)"}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST_F(BrokerServiceTest, CurvesComeForTheChannelsAskedInOrderAndNoOthers) {
  Request("curves", R"({"id":"c","channels":[2,0]})");
  Serve();
  const std::string answer = AnswerOn("plant/press-07/response/curves");
  // The channels are asked for as 2, 0 and must come back as 0, 2. Both positions are checked
  // against npos first: npos is the largest size_t, so a missing channel 2 would otherwise pass
  // the comparison.
  const size_t zero = answer.find("\"channel\":0"), two = answer.find("\"channel\":2");
  EXPECT_NE(zero, std::string::npos);
  EXPECT_NE(two, std::string::npos);
  EXPECT_LT(zero, two);
  EXPECT_EQ(answer.find("\"channel\":1"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"raw2\":[202,203,"), std::string::npos) << answer;
}

TEST_F(BrokerServiceTest, AFailedReadAnswersWithItsReasonAndNoFrameYetSaysSo) {
  sensor_->answering = false;
  Request("get", R"({"id":"g"})");
  // With the sensor silent, the get fails with the link's reason, while this one is answered from
  // the context's empty frame and not with the timeout.
  Request("frame", R"({"id":"f"})");
  Serve();
  EXPECT_EQ(AnswerOn("plant/press-07/response/get"),
            R"({"id":"g","status":"error","error":"parameter read failed: Timeout"})");
  EXPECT_EQ(AnswerOn("plant/press-07/response/frame"),
            R"({"id":"f","status":"error","error":"no frame read yet"})");
}

struct RefusedWrite {
  const char *name;
  bool allowWrites, readOnly;
  const char *error;
};
void PrintTo(const RefusedWrite &c, std::ostream *os) { *os << c.name; }

class BrokerServiceRefusedWrites : public BrokerServiceTest,
                                   public testing::WithParamInterface<RefusedWrite> {};

TEST_P(BrokerServiceRefusedWrites, AreAnsweredAtOnceSaidInTheLogAndTouchNothing) {
  const RefusedWrite &c = GetParam();
  BrokerServiceOptions options;
  options.allowWrites = c.allowWrites;
  options.readOnly = c.readOnly;
  Make(options);
  // Read-only wins over allowWrites: in the second case both are set, and the service still offers
  // reads alone.
  EXPECT_STREQ(service_->Serves(), kRequestsRead);
  sensor_->Store(MEMORY_RAM, SetWithPower(111));
  Request("send", R"({"id":"w1","client":"alice","parameters":{"Power0":300}})");
  // The refusal is given while the request is taken, so the answer checked next is there although
  // no job ran.
  EXPECT_EQ(Serve(), 0) << "nothing reaches the line";
  EXPECT_EQ(AnswerOn("plant/press-07/response/send"),
            std::string(R"({"id":"w1","status":"error","error":")") + c.error + "\"}");
  EXPECT_EQ(sensor_->writes, 0);
  EXPECT_EQ(sensor_->Set(MEMORY_RAM).power0, 111);
  EXPECT_NE(Log().find("press-07: write by alice through the broker (request w1) refused"),
            std::string::npos)
      << Log();
}

INSTANTIATE_TEST_SUITE_P(
    WhenNotAllowed, BrokerServiceRefusedWrites,
    testing::Values(RefusedWrite{"without_the_option", false, false,
                                 "writes through the broker are off: this monitor was started "
                                 "without --allow-writes"},
                    RefusedWrite{"read_only_even_with_it", true, true,
                                 "writes are refused: this monitor is read-only"}),
    [](const testing::TestParamInfo<RefusedWrite> &info) { return std::string(info.param.name); });

// Replaces the base SetUp rather than adding to it, so the service is built once, with writes
// allowed.
class BrokerServiceWrites : public BrokerServiceTest {
 protected:
  void SetUp() override {
    BrokerServiceOptions options;
    options.allowWrites = true;
    Make(options);
  }
};

TEST_F(BrokerServiceWrites, FieldsGoOverTheMemorysSetRepairedWarnedVerifiedAndSeenAsAChange) {
  EXPECT_STREQ(service_->Serves(), kRequestsReadWrite);
  sensor_->Store(MEMORY_RAM, SetWithPower(111));
  sensor_->Store(MEMORY_EEPROM, SetWithPower(222));
  // Power1 above 1000 is repaired to 500 by the window's rule.
  Request(
      "send",
      R"({"id":"w1","client":"alice","memory":"eeprom","parameters":{"Power0":300,"Power1":4000}})");
  EXPECT_EQ(Serve(), 1);
  // Fields the request does not name keep what the chosen memory holds. The result is therefore
  // the stored EEPROM set with power0 going from 222 to 300 and power1 at its repaired 500.
  ParameterSet expected = SetWithPower(300);
  expected.power1 = 500;
  EXPECT_TRUE(ChangedFields(sensor_->Set(MEMORY_EEPROM), expected).empty());
  EXPECT_EQ(sensor_->Set(MEMORY_RAM).power0, 111) << "RAM untouched";
  const std::string answer = AnswerOn("plant/press-07/response/send");
  EXPECT_NE(answer.find(R"("status":"ok","data":{"memory":"eeprom","words":[300,500,500,50,)"),
            std::string::npos)
      << answer;
  // Power1 is missing from the changes because it already stood at 500 and the repair of 4000 puts
  // it at 500 again. The request's 4000 shows in the warnings only.
  EXPECT_NE(answer.find(R"("changed":[{"field":"Power0","old":222,"new":300}])"), std::string::npos)
      << answer;
  EXPECT_NE(answer.find(R"("warnings":["repaired Power1: 4000 -> 500"],"verified":true)"),
            std::string::npos)
      << answer;
  ASSERT_EQ(context_.changes.size(), 1u);
  EXPECT_EQ(context_.changes[0].who, "alice through the broker (request w1)");
  EXPECT_EQ(context_.changes[0].memory, MEMORY_EEPROM);
  ASSERT_EQ(context_.changes[0].fields.size(), 1u);
  EXPECT_EQ(context_.changes[0].fields[0].field, "Power0");
}

TEST_F(BrokerServiceWrites, AWholeSetIsWrittenAsGivenAndAReadBackThatDiffersIsAnError) {
  sensor_->Store(MEMORY_RAM, SetWithPower(111));
  sensor_->keepsWrites = false;  // answers the write, keeps the old set
  Request("send",
          R"({"id":"w2","words":[300,500,500,50,400,800,400,800,400,800,40,40,40,0,10,1,0,1,0]})");
  Serve();
  EXPECT_EQ(AnswerOn("plant/press-07/response/send"),
            R"({"id":"w2","status":"error","error":"written, but the read-back differs: )"
            R"(Power0 written 300, read 111"})");
  EXPECT_EQ(sensor_->writes, 1);
  // Either outcome will do: no report of a change, or one whose sets before and after are equal.
  // The empty check comes first so that changes[0] is not read from an empty list.
  EXPECT_TRUE(context_.changes.empty() || context_.changes[0].fields.empty())
      << "the event says what the sensor holds: nothing changed";

  // Without the verify a difference is no error: the answer says it is unverified.
  answers_.clear();
  // The sensor still drops what is written, so the same mismatch exists as above. Only the missing
  // verify turns the answer into "ok".
  Request("send", R"({"id":"w3","parameters":{"Power0":301},"verify":false})");
  Serve();
  const std::string answer = AnswerOn("plant/press-07/response/send");
  EXPECT_NE(answer.find(R"("status":"ok")"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("verified":false)"), std::string::npos) << answer;
}

TEST_F(BrokerServiceWrites,
       ARepeatedIdIsAnsweredOnceWhileWaitingAndFromTheRecordAfterNeverWrittenTwice) {
  sensor_->Store(MEMORY_RAM, SetWithPower(111));
  const std::string payload = R"({"id":"tx-1","client":"alice","parameters":{"Power0":300}})";
  Request("send", payload);
  Request("send", payload);                           // a QoS 1 duplicate
  Request("send", payload, "engineers/alice/inbox");  // asked again, naming its own topic
  EXPECT_EQ(Serve(), 1) << "one job for the three";
  EXPECT_EQ(sensor_->writes, 1);
  // AnswerOn() fails on a second answer, so this also shows that the duplicate waiting with the
  // first request added none on the shared topic.
  const std::string first = AnswerOn("plant/press-07/response/send");
  EXPECT_EQ(AnswerOn("engineers/alice/inbox"), first);

  // Someone changes the set meanwhile; the repeat must not put 300 back.
  sensor_->Store(MEMORY_RAM, SetWithPower(123));
  // Earlier answers must go before each step, since AnswerOn() accepts exactly one per topic.
  answers_.clear();
  Request("send", payload);
  EXPECT_EQ(Serve(), 0);
  EXPECT_EQ(sensor_->writes, 1);
  EXPECT_EQ(sensor_->Set(MEMORY_RAM).power0, 123);
  EXPECT_EQ(AnswerOn("plant/press-07/response/send"), first) << "the recorded answer";

  // The same id with another payload is refused, and the record stays.
  answers_.clear();
  Request("send", R"({"id":"tx-1","client":"alice","parameters":{"Power0":999}})");
  EXPECT_EQ(Serve(), 0);
  EXPECT_EQ(AnswerOn("plant/press-07/response/send"),
            R"({"id":"tx-1","status":"error","error":"id 'tx-1' was already used for another )"
            R"(send request"})");
  answers_.clear();
  // Sent once more after the refusal, to show that the refused payload did not take the place of
  // the recorded answer.
  Request("send", payload);
  EXPECT_EQ(AnswerOn("plant/press-07/response/send"), first);
  EXPECT_EQ(sensor_->writes, 1);
}

TEST_F(BrokerServiceTest, TheRecordIsBoundedOldestFirst) {
  // Ten more ids than the record can hold, so the first ten, i0 to i9, have been pushed out by the
  // end.
  for (size_t i = 0; i < kRecordedRequests + 10; ++i) {
    Request("identify", R"({"id":"i)" + std::to_string(i) + "\"}");
    if (i % 100 == 99) Serve();  // the queue holds fewer
  }
  Serve();
  EXPECT_EQ(Answers().size(), kRecordedRequests + 10);
  for (const MqttMessage &m : Answers())
    ASSERT_NE(m.payload.find(R"("status":"ok")"), std::string::npos) << m.payload;
  // The oldest were forgotten: asked again, they run again; the newest do not.
  Request("identify", R"({"id":"i0"})");
  // This is the last id the loop sent and is still recorded, so it is answered without a job. The
  // single job served below is the one for i0.
  Request("identify", R"({"id":"i)" + std::to_string(kRecordedRequests + 9) + "\"}");
  EXPECT_EQ(Serve(), 1);
}

TEST_F(BrokerServiceTest, AnOfflineSensorAnswersWithItsStateAndReasonAndAStopAnswersToo) {
  Request("get", R"({"id":"g1"})");
  // Answers what waits without running it, and the queue stays usable. This answer carries
  // "state":"offline", while the one after Close() further down carries no state.
  lines_[0]->RefuseAll(std::string(kOfflineRefusal) + "cannot connect: Connection refused");
  EXPECT_EQ(AnswerOn("plant/press-07/response/get"),
            R"({"id":"g1","status":"error","error":"the sensor is offline: cannot connect: )"
            R"(Connection refused","state":"offline"})");
  // It never ran: asked again once the sensor is back, it runs.
  answers_.clear();
  // The refusal was not kept as the answer to g1. Had it been, the repeat would get the old error
  // back and no job would run.
  Request("get", R"({"id":"g1"})");
  EXPECT_EQ(Serve(), 1);
  EXPECT_NE(AnswerOn("plant/press-07/response/get").find(R"("status":"ok")"), std::string::npos);
  answers_.clear();
  Request("get", R"({"id":"g2"})", {}, {}, "press-08");
  lines_[1]->Close("the monitor stopped");
  EXPECT_EQ(AnswerOn("plant/press-08/response/get"),
            R"({"id":"g2","status":"error","error":"the monitor stopped"})");
  answers_.clear();
  // A closed queue takes no more jobs, yet the client must still get an error and not silence.
  Request("get", R"({"id":"g3"})", {}, {}, "press-08");  // after the stop
  EXPECT_NE(AnswerOn("plant/press-08/response/get").find(R"("status":"error")"), std::string::npos);
}

struct Stray {
  const char *name;
  const char *topic;
  const char *payload;
  bool retained;
  // The cases that fill this in ask for the memory "flash", which is refused at once. The one
  // answer then shows, without serving anything, that the named topic was passed over for the
  // sensor's own.
  const char *responseTopic;
  const char *answerTopic;  // "" for none
  const char *answer;
};
void PrintTo(const Stray &c, std::ostream *os) { *os << c.name; }

class BrokerServiceStrays : public BrokerServiceTest, public testing::WithParamInterface<Stray> {};

TEST_P(BrokerServiceStrays, AreAnsweredWhenTheSensorIsOursAndIgnoredOtherwise) {
  const Stray &c = GetParam();
  // Calls Take() directly because Request() could not build these topics: some have another prefix
  // or an extra level.
  service_->Take({c.topic, c.payload, c.retained, c.responseTopic, {}});
  EXPECT_EQ(Serve(), 0) << "nothing runs";
  std::vector<MqttMessage> answers = Answers();
  if (std::string(c.answerTopic).empty()) {
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(answers.empty()) << answers.front().topic;
    return;
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].topic, c.answerTopic);
  EXPECT_EQ(answers[0].payload, c.answer);
}

// In the malformed case the payload {"id": is 6 bytes long, so the parser runs out of text at byte
// 6, counted from 0. No id was read by then, and the answer carries null in its place.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerServiceStrays,
    testing::Values(
        Stray{"another_monitors_sensor", "plant/press-99/request/get", R"({"id":"a"})", false, "",
              "", ""},
        Stray{"another_prefix", "other/press-07/request/get", R"({"id":"a"})", false, "", "", ""},
        Stray{"a_deeper_topic", "plant/press-07/request/get/x", R"({"id":"a"})", false, "", "", ""},
        Stray{"an_unknown_kind", "plant/press-07/request/reboot", R"({"id":"a"})", false, "",
              "plant/press-07/response/reboot",
              R"({"id":"a","status":"error","error":"unknown request 'reboot': identify, get, )"
              R"(send, curves or frame"})"},
        Stray{"malformed_json_with_a_null_id", "plant/press-07/request/get", "{\"id\":", false, "",
              "plant/press-07/response/get",
              R"({"id":null,"status":"error","error":"the request is no valid JSON: )"
              R"(at byte 6: the text ends where a value is due"})"},
        Stray{"a_retained_request", "plant/press-07/request/get", R"({"id":"a"})", true, "",
              "plant/press-07/response/get",
              R"({"id":"a","status":"error","error":"a request must not be retained: it would )"
              R"(run again for every new subscriber"})"},
        Stray{"a_response_topic_on_a_sensors_state_is_not_used", "plant/press-07/request/get",
              R"({"id":"a","memory":"flash"})", false, "plant/press-08/state",
              "plant/press-07/response/get",
              R"({"id":"a","status":"error","error":"\"memory\" must be \"ram\" or \"eeprom\""})"},
        Stray{"a_response_topic_on_another_sensors_answers_is_not_used",
              "plant/press-07/request/get", R"({"id":"a","memory":"flash"})", false,
              "plant/press-08/response/get", "plant/press-07/response/get",
              R"({"id":"a","status":"error","error":"\"memory\" must be \"ram\" or \"eeprom\""})"},
        Stray{"a_response_topic_with_a_wildcard_is_not_used", "plant/press-07/request/get",
              R"({"id":"a","memory":"flash"})", false, "engineers/+/inbox",
              "plant/press-07/response/get",
              R"({"id":"a","status":"error","error":"\"memory\" must be \"ram\" or \"eeprom\""})"}),
    [](const testing::TestParamInfo<Stray> &info) { return std::string(info.param.name); });

// In an MQTT filter + stands for exactly one level. The kind is thus left open, so an unknown one
// still arrives and can be answered, while deeper topics and other sensors do not match.
TEST_F(BrokerServiceTest, TheFiltersNameEachSensorsRequestsOnly) {
  EXPECT_EQ(service_->Filters(),
            (std::vector<std::string>{"plant/press-07/request/+", "plant/press-08/request/+"}));
}

}  // namespace
