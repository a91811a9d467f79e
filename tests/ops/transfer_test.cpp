// Reading and writing the parameter set against the simulated sensor.
#include "ops_fixture.h"

namespace {

// A set inside every range, with a distinct value in each word.
ParameterSet SoundSet() {
  // Each value lies within the limits that GET repairs to, so the set comes back from the sensor
  // unchanged and a test can put one field out of range at a time.
  return ParameterSet{600, 610, 620, 20, 401, 801, 402, 802, 403,   803,
                      41,  42,  43,  1,  150, 8,   1,   2,   0x1234};
}

// Compares raw bytes, so the reserved word counts too. This holds only while the struct has no
// padding between its fields.
bool SameSet(const ParameterSet &a, const ParameterSet &b) { return memcmp(&a, &b, sizeof a) == 0; }

// The write frame built by hand: header, 19 words low byte first, both CRCs.
std::vector<unsigned char> WriteFrame(unsigned char code, const ParameterSet &set) {
  unsigned short words[PSET_WORDS];
  ParameterSetToWords(&set, words);
  // Byte 1 is the command code and byte 4 the payload length. Bytes 6 and 7 stay zero here until
  // the CRCs are known.
  std::vector<unsigned char> frame = {0x55, code, 0, 0, PSET_BYTES, 0, 0, 0};
  for (unsigned short w : words) {
    // The reserved word 0x1234 goes out as 0x34, then 0x12.
    frame.push_back(w & 0xFF);
    frame.push_back(w >> 8);
  }
  // The payload CRC must come first: the header CRC covers bytes 0 to 6 and so includes byte 6.
  // Swapped, it would be taken over a zero.
  frame[6] = crc8Update(frame.data(), 8, PSET_BYTES, crc8Array);
  frame[7] = crc8Update(frame.data(), 0, 7, crc8Array);
  return frame;
}

class TransferTest : public OpsTest {
 protected:
  // Puts a set into the sensor's memory as the SEND button would.
  void Store(const ParameterSet &set, unsigned short memory) {
    // PushSEND takes its words from paraBuf, not from pset, so the set has to be converted before
    // the call.
    ParameterSetToWords(&set, paraBuf);
    PushSEND(memory);
    // A fatal assertion leaves only this helper. The calling test goes on after a failed store and
    // reports its own mismatches as well.
    ASSERT_STREQ(szStatus, "Transmission successful - Line Ok!");
  }
};

TEST_F(TransferTest, SendWritesTheExactFrameAndGetReadsItBackFromTheSameMemory) {
  ConnectTcp();
  struct Memory {
    unsigned short target;
    unsigned char writeCode;
    std::vector<unsigned char> readRequest;
  };
  // A read request is a bare header of eight bytes: code 2 reads RAM and 4 reads EEPROM, with a
  // zero length and 0xAA where a write has its payload CRC.
  const Memory memories[] = {{RAM, 1, {0x55, 0x02, 0, 0, 0, 0, 0xAA, 0xB9}},
                             {EEPROM, 3, {0x55, 0x04, 0, 0, 0, 0, 0xAA, 0x0B}}};
  ParameterSet set = SoundSet();
  for (const Memory &m : memories) {
    set.power0 = static_cast<unsigned short>(700 + m.target);  // differs per memory
    Store(set, m.target);
    // 46 bytes are the 8 of the header and 38 of payload. The check has to precede PushGET, which
    // puts its own request into the same buffer.
    EXPECT_EQ(Sent(46), WriteFrame(m.writeCode, set));
    EXPECT_EQ(StatusLine(), "Transmission successful - Line Ok!");
    EXPECT_EQ(WindowOpsStatus(), OPS_TRANSMISSION_OK);

    // Cleared so that the comparison below can only succeed with values that came back from the
    // sensor.
    pset = ParameterSet{};
    PushGET(m.target);
    EXPECT_EQ(Sent(8), m.readRequest);
    EXPECT_TRUE(SameSet(pset, set)) << "target " << m.target;
    EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
    EXPECT_EQ(WindowOpsStatus(), OPS_PARAMETERS_RECEIVED);
    unsigned short shown = 0;
    GetCtrlVal(pPara0, PARA0_SLIDEPOWERCH0, &shown);
    EXPECT_EQ(shown, set.power0);
  }
  // EEPROM was written last, with a different power0. Reading RAM once more shows that the two
  // memories are separate in the sensor and not one set under two codes.
  PushGET(RAM);
  EXPECT_EQ(pset.power0, 700 + RAM) << "the EEPROM write left RAM alone";
}

TEST_F(TransferTest, SendToAnyOtherTargetWritesRam) {
  ConnectTcp();
  ParameterSet set = SoundSet();
  set.holdTime = 333;
  Store(set, DATFILE);
  // Code 1 is the RAM write, so a target that is neither RAM nor EEPROM falls back to RAM.
  EXPECT_EQ(szWriteBuf[1], 1);
  PushGET(RAM);
  EXPECT_EQ(pset.holdTime, 333);
}

TEST_F(TransferTest, WordEighteenTravelsFromReadToNextWrite) {
  ConnectTcp();
  ParameterSet set = SoundSet();
  set.reserved = 0xBEEF;
  Store(set, RAM);
  PushGET(RAM);
  ASSERT_EQ(pset.reserved, 0xBEEF);

  // Only the hold time is edited. PressSend then refills pset from the panels, and the reserved
  // word read before has to survive that. The frame is checked right after, which relies on
  // stop_flag being 1: otherwise PressSend would only set send_flag and write nothing.
  SetCtrlVal(pGen, GEN_HOLDTIME, 444u);
  PressSend();
  // Word 18 starts 36 bytes into the payload, low byte first, so 0xBEEF appears as 0xEF and then
  // 0xBE.
  EXPECT_EQ(szWriteBuf[8 + 36], 0xEF);
  EXPECT_EQ(szWriteBuf[8 + 37], 0xBE);
  pset = ParameterSet{};
  PushGET(RAM);
  EXPECT_EQ(pset.reserved, 0xBEEF);
  EXPECT_EQ(pset.holdTime, 444);
}

// One row a field rule of the repair: what the sensor holds, what GET leaves.
TEST_F(TransferTest, GetRepairsOutOfRangeFieldsAndShowsTheRepairedSet) {
  struct Row {
    const char *field;
    // A pointer to member lets one loop spoil, and later expect, a different field in each row.
    unsigned short ParameterSet::*member;
    // The address of the panel handle, not its value: the handle is read only when the row is
    // checked.
    int *panel;
    int control;
    unsigned short stored, repaired;
  };
  // Too large a value is not always cut to the limit: a power of 1001 becomes 500, a hold time of
  // 2001 becomes 100 and a baudrate of 5 becomes 1, while a threshold of 251 becomes 250. Rows
  // exactly at a limit stay as they are. Low and high raw values are not compared with each other,
  // so a raw0Low of 900 above raw0High is kept.
  const Row rows[] = {
      {"power1 above 1000", &ParameterSet::power1, &pPara1, PARA1_SLIDEPOWERCH1, 1001, 500},
      {"power0 at 1000", &ParameterSet::power0, &pPara0, PARA0_SLIDEPOWERCH0, 1000, 1000},
      {"power2 at 0", &ParameterSet::power2, &pPara2, PARA2_SLIDEPOWERCH2, 0, 0},
      {"triggThd0 above 250", &ParameterSet::triggThd0, &pPara0, PARA0_TRIGGTHD, 251, 250},
      {"triggThd2 at 0", &ParameterSet::triggThd2, &pPara2, PARA2_TRIGGTHD, 0, 1},
      {"holdTime above 2000", &ParameterSet::holdTime, &pGen, GEN_HOLDTIME, 2001, 100},
      {"holdTime below 2", &ParameterSet::holdTime, &pGen, GEN_HOLDTIME, 1, 2},
      {"scanFrequency at 0", &ParameterSet::scanFrequency, &pGen, GEN_SCANFREQUENCY, 0, 1},
      {"scanFrequency above 60", &ParameterSet::scanFrequency, &pGen, GEN_SCANFREQUENCY, 61, 60},
      {"raw1High above 1023", &ParameterSet::raw1High, &pPara1, PARA1_RAWHIGH, 1024, 1023},
      {"raw0High at 0", &ParameterSet::raw0High, &pPara0, PARA0_RAWHIGH, 0, 1},
      {"raw2Low above 1023", &ParameterSet::raw2Low, &pPara2, PARA2_RAWLOW, 5000, 1023},
      {"raw1Low at 0", &ParameterSet::raw1Low, &pPara1, PARA1_RAWLOW, 0, 1},
      {"raw0Low above raw0High", &ParameterSet::raw0Low, &pPara0, PARA0_RAWLOW, 900, 900},
      {"polarity above 1", &ParameterSet::polarity, &pGen, GEN_DROPPOLARITY, 7, 1},
      {"average above 32", &ParameterSet::average, &pGen, GEN_DROPAVERAGE, 33, 32},
      {"average at 0", &ParameterSet::average, &pGen, GEN_DROPAVERAGE, 0, 0},
      {"diaCheck above 1", &ParameterSet::diaCheck, &pGen, GEN_DIACHECK, 2, 1},
      {"baudrate above 4", &ParameterSet::baudrate, &pConn, CONN_DROPBAUDRATE, 5, 1},
      {"baudrate at 4", &ParameterSet::baudrate, &pConn, CONN_DROPBAUDRATE, 4, 4},
  };
  ConnectTcp();
  int n = 0;
  for (const Row &row : rows) {
    // Alternates the memories, starting with RAM, so that the repair is seen on reads from both.
    unsigned short memory = (n++ % 2) ? EEPROM : RAM;
    ParameterSet stored = SoundSet();
    stored.*row.member = row.stored;
    Store(stored, memory);
    PushGET(memory);
    // The expected set differs from the stored one in a single field, so a repair that touches a
    // neighbouring field fails too.
    ParameterSet expected = stored;
    expected.*row.member = row.repaired;
    EXPECT_TRUE(SameSet(pset, expected)) << row.field;
    // No row repairs to 0xFFFF, so a control that could not be read is not mistaken for a match.
    unsigned short shown = 0xFFFF;
    GetCtrlVal(*row.panel, row.control, &shown);
    EXPECT_EQ(shown, row.repaired) << row.field;
  }
}

// Replies that must not change the set: pset and the panels stay, the status
// names the failure.
TEST_F(TransferTest, RefusedOrShortReadsLeaveTheSetAndPanels) {
  struct Row {
    std::vector<std::string> fault;
    unsigned short source;
    const char *status;
    LinkStatus code;  // the code beside the text: the link's, or an operation's own
    OpsStatus ops;
  };
  // The fault code is the command code of the read it is to spoil, 2 for RAM and 4 for EEPROM, and
  // has to agree with the row's source. Error replies from the sensor set a link status and leave
  // the operation status at OPS_NONE; the other failures share one text and are told apart from
  // them by OPS_PARAMETER_READ_FAILED.
  const Row rows[] = {
      {{"--fault", "error-1", "--fault-code", "2"},
       RAM,
       "INVALIDE ORDER NUMBER!",
       LINK_SENSOR_BAD_ORDER,
       OPS_NONE},
      {{"--fault", "error-2", "--fault-code", "4"},
       EEPROM,
       "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!",
       LINK_SENSOR_LINE_ERROR,
       OPS_NONE},
      // A sound reply too short for the set: its failure has a code too.
      {{"--fault", "zero-length-param", "--fault-code", "2"},
       RAM,
       "Timeout-RS-232...",
       LINK_OPERATION_STATUS,
       OPS_PARAMETER_READ_FAILED},
      {{"--fault", "bad-payload-crc", "--fault-code", "4"},
       EEPROM,
       "Timeout-RS-232...",
       LINK_OPERATION_STATUS,
       OPS_PARAMETER_READ_FAILED},
      {{"--fault", "no-reply", "--fault-code", "2"},
       RAM,
       "Timeout-RS-232...",
       LINK_OPERATION_STATUS,
       OPS_PARAMETER_READ_FAILED},
  };
  for (const Row &row : rows) {
    InitOpsVars();
    ParameterSet before = SoundSet();
    pset = before;
    // Puts the same set on the panels, so the hold time read back later shows whether the failed
    // GET altered them.
    SetPanelValues();
    ConnectTcp(row.fault);
    PushGET(row.source);
    EXPECT_TRUE(SameSet(pset, before)) << row.status;
    EXPECT_EQ(StatusLine(), row.status);
    EXPECT_EQ(WindowLink().lastStatus, row.code) << row.status;
    EXPECT_EQ(WindowOpsStatus(), row.ops) << row.status;
    unsigned short shown = 0;
    GetCtrlVal(pGen, GEN_HOLDTIME, &shown);
    EXPECT_EQ(shown, before.holdTime) << row.status;
    // Closes this row's link before ConnectTcp replaces the simulator object. The framework calls
    // TearDown again after the test, so it has to work with the link already closed.
    TearDown();
  }
}

TEST_F(TransferTest, RefusedWriteShowsTheSensorsText) {
  struct Row {
    std::vector<std::string> fault;
    unsigned short target;
    const char *status;
    LinkStatus code;
  };
  // Here the fault codes are those of the writes, 1 for RAM and 3 for EEPROM. Without a reply a
  // write keeps the link's own timeout text and status, whereas a GET replaces them with its own.
  const Row rows[] = {
      {{"--fault", "error-1", "--fault-code", "1"},
       RAM,
       "INVALIDE ORDER NUMBER!",
       LINK_SENSOR_BAD_ORDER},
      {{"--fault", "error-2", "--fault-code", "3"},
       EEPROM,
       "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!",
       LINK_SENSOR_LINE_ERROR},
      {{"--fault", "no-reply", "--fault-code", "3"},
       EEPROM,
       "TIMEOUT! TRY TO CONNECT AGAIN!",
       LINK_HEADER_TIMEOUT},
  };
  for (const Row &row : rows) {
    ConnectTcp(row.fault);
    // Which values are sent does not matter here, as the fault alone decides the outcome.
    ParameterSetToWords(&pset, paraBuf);
    PushSEND(row.target);
    EXPECT_EQ(StatusLine(), row.status);
    EXPECT_EQ(WindowLink().lastStatus, row.code) << row.status;
    TearDown();
  }
}

TEST_F(TransferTest, GetAndSendOverTheSerialLine) {
  ConnectPty();
  ParameterSet set = SoundSet();
  // Differs from the sound set, so the EEPROM content must come from this store.
  set.triggThd1 = 99;
  Store(set, EEPROM);
  pset = ParameterSet{};
  PushGET(EEPROM);
  EXPECT_TRUE(SameSet(pset, set));
  EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
}

}  // namespace
