// The parameter set on its own: link layout, panel mapping, command buttons.
#include "ops_fixture.h"

namespace {

// Checks the parameter set without opening a link: its conversion from link bytes and to words,
// its way to the panels and back, and the dimming of the command buttons. One table ties a control
// to its field through a member pointer, so the same rows serve both directions. SetPanelValues
// repairs the global pset before showing it, and GetPanelValues fills it from the controls.
struct Binding {
  const char *name;
  int *panel;
  int control;
  unsigned short ParameterSet::*field;
};

// Eighteen rows for nineteen words, as reserved has no control. A new field needs a row here, or
// the loops below pass without looking at it. The table holds the addresses of the panel handles,
// since the handles are read only when a test uses them.
const Binding kBindings[] = {
    {"polarity", &pGen, GEN_DROPPOLARITY, &ParameterSet::polarity},
    {"holdTime", &pGen, GEN_HOLDTIME, &ParameterSet::holdTime},
    {"average", &pGen, GEN_DROPAVERAGE, &ParameterSet::average},
    {"scanFrequency", &pGen, GEN_SCANFREQUENCY, &ParameterSet::scanFrequency},
    {"diaCheck", &pGen, GEN_DIACHECK, &ParameterSet::diaCheck},
    {"power0", &pPara0, PARA0_SLIDEPOWERCH0, &ParameterSet::power0},
    {"triggThd0", &pPara0, PARA0_TRIGGTHD, &ParameterSet::triggThd0},
    {"raw0High", &pPara0, PARA0_RAWHIGH, &ParameterSet::raw0High},
    {"raw0Low", &pPara0, PARA0_RAWLOW, &ParameterSet::raw0Low},
    {"power1", &pPara1, PARA1_SLIDEPOWERCH1, &ParameterSet::power1},
    {"triggThd1", &pPara1, PARA1_TRIGGTHD, &ParameterSet::triggThd1},
    {"raw1High", &pPara1, PARA1_RAWHIGH, &ParameterSet::raw1High},
    {"raw1Low", &pPara1, PARA1_RAWLOW, &ParameterSet::raw1Low},
    {"power2", &pPara2, PARA2_SLIDEPOWERCH2, &ParameterSet::power2},
    {"triggThd2", &pPara2, PARA2_TRIGGTHD, &ParameterSet::triggThd2},
    {"raw2High", &pPara2, PARA2_RAWHIGH, &ParameterSet::raw2High},
    {"raw2Low", &pPara2, PARA2_RAWLOW, &ParameterSet::raw2Low},
    {"baudrate", &pConn, CONN_DROPBAUDRATE, &ParameterSet::baudrate},
};

unsigned short Shown(const Binding &b) {
  // This start value matches no expected field, so a read that delivers nothing shows up as a
  // mismatch.
  unsigned short value = 0xFFFF;
  GetCtrlVal(*b.panel, b.control, &value);
  return value;
}

using ParameterSetTest = OpsTest;

TEST_F(ParameterSetTest, LinkLayoutIsLittleEndianInFieldOrder) {
  unsigned char bytes[PSET_BYTES];
  // Byte i holds i, so word k must read (2k + 1) << 8 | 2k. Word 3 comes from bytes 6 and 7 and
  // gives 0x0706.
  for (int i = 0; i < PSET_BYTES; ++i) bytes[i] = static_cast<unsigned char>(i);
  ParameterSet set{};
  ParameterSetFromBytes(&set, bytes);
  EXPECT_EQ(set.power0, 0x0100);
  EXPECT_EQ(set.scanFrequency, 0x0706);
  EXPECT_EQ(set.raw0Low, 0x0908);
  EXPECT_EQ(set.triggThd0, 0x1514);
  EXPECT_EQ(set.baudrate, 0x2322);
  EXPECT_EQ(set.reserved, 0x2524);

  unsigned short words[PSET_WORDS];
  ParameterSetToWords(&set, words);
  for (int i = 0; i < PSET_WORDS; ++i)
    EXPECT_EQ(words[i], (2 * i + 1) << 8 | 2 * i) << "word " << i;
}

TEST_F(ParameterSetTest, StartUpDefaultsAreShownRepaired) {
  EXPECT_EQ(pset.scanFrequency, 1000);
  EXPECT_EQ(pset.holdTime, 0);
  SetPanelValues();
  // The repair changes pset itself, not just the display: 1000 is cut to the upper limit 60, and 0
  // is raised to the lower limit 2.
  EXPECT_EQ(pset.scanFrequency, 60);
  EXPECT_EQ(pset.holdTime, 2);
  EXPECT_EQ(pset.power1, 500);
  EXPECT_EQ(pset.raw2High, 800);
  EXPECT_EQ(pset.reserved, 0);
  for (const Binding &b : kBindings) EXPECT_EQ(Shown(b), pset.*b.field) << b.name;
}

TEST_F(ParameterSetTest, EveryFieldHasItsOwnControlBothWays) {
  // The values lie inside the allowed ranges, so the repair in SetPanelValues leaves them as they
  // are.
  ParameterSet shown{601, 602, 603, 25, 401, 801, 402, 802, 403,   803,
                     41,  42,  43,  1,  150, 8,   1,   3,   0x4321};
  pset = shown;
  SetPanelValues();
  for (const Binding &b : kBindings) EXPECT_EQ(Shown(b), shown.*b.field) << b.name;

  // Each field with a control differs from its value in the first set, so one that GetPanelValues
  // failed to read would keep its old value and be caught. Reserved is 0 here but must stay 0x4321
  // in pset.
  ParameterSet edited{701, 702, 703, 30, 411, 811, 412, 812, 413, 813,
                      51,  52,  53,  0,  250, 16,  0,   2,   0};
  for (const Binding &b : kBindings)
    SetCtrlVal(*b.panel, b.control, static_cast<unsigned>(edited.*b.field));
  GetPanelValues();
  for (const Binding &b : kBindings) EXPECT_EQ(pset.*b.field, edited.*b.field) << b.name;
  EXPECT_EQ(pset.reserved, 0x4321) << "word 18 has no control";
}

TEST_F(ParameterSetTest, DimmButtonsSetsTheFourSensorCommands) {
  const int commands[] = {PANEL_BTNSEND, PANEL_BTNGET, PANEL_BTNDATA, PANEL_BTNRUN};
  // Any value above 0 dims. The 0 between 2 and 1 makes the second dimming a real change.
  for (unsigned short dim : {2, 0, 1, 0}) {
    DimmButtons(dim);
    for (int c : commands) EXPECT_EQ(Dimmed(c), dim > 0 ? 1 : 0) << "dim " << dim;
    EXPECT_EQ(Dimmed(PANEL_BTNSTOP), 0);
  }
}

}  // namespace
