// Parameter files: the file written, what loading takes, and the status texts
// of the SEND and GET file branches with their dialogs answered.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "files_fixture.h"
#include "inifile.h"

namespace {

// Saves and loads parameter sets as a [PARA] section, first through SendParaToFileI and
// ReadParaFromFileI, then through SaveParameterFile and LoadParameterFile with their dialogs
// answered from a queue. Item i of this table names word i of ParameterSet, and both the expected
// file text and the word-by-word comparisons depend on that order. The dialog tests share pset,
// the panel controls and the status line, so Show sets the first two before each load or save that
// depends on them. Answers must be queued before the call that asks for them, and the fixture's
// TearDown fails if any is left.
const char kItems[][16] = {"Power0",     "Power1",     "Power2",     "Scan-Frequency", "Raw0-Low",
                           "Raw0-High",  "Raw1-Low",   "Raw1-High",  "Raw2-Low",       "Raw2-High",
                           "Trigg-Thd0", "Trigg-Thd1", "Trigg-Thd2", "Polarity2",      "Hold-Time",
                           "Average",    "Dia-Check",  "Baudrate"};

// Treats the set as an array of 16-bit words, which holds only while its members are all of that
// size, without padding and in the order of kItems.
unsigned short *Words(ParameterSet *set) { return reinterpret_cast<unsigned short *>(set); }

// A set inside every field's limits, so showing it changes nothing.
ParameterSet ShownSet() {
  // Eighteen stored words in the order of kItems, then the reserved one. None is zero, so a word
  // missing after loading into a zeroed set is noticed.
  return ParameterSet{600, 700, 800, 30, 100, 900, 110, 910, 120,   920,
                      50,  60,  70,  1,  500, 16,  1,   2,   0x1234};
}

// Builds the exact bytes a save must produce: CRLF line ends, no reserved word and an empty line
// at the end. The copy is there because Words takes a pointer to a set that may be changed.
std::string FileTextOf(const ParameterSet &set) {
  ParameterSet copy = set;
  std::string text = "[PARA]\r\n";
  for (int i = 0; i < 18; ++i)
    text += std::string(kItems[i]) + " = " + std::to_string(Words(&copy)[i]) + "\r\n";
  return text + "\r\n";
}

class ParaFileTest : public FilesTest {
 protected:
  std::string path() const { return dir_.file("para.ini"); }
  // SetPanelValues takes no argument, so pset has to be filled before it is called.
  void Show(const ParameterSet &set) {
    pset = set;
    SetPanelValues();
  }
};

TEST_F(ParaFileTest, SaveAndLoadGiveBackEighteenWords) {
  ParameterSet saved = ShownSet();
  EXPECT_EQ(SendParaToFileI(&saved, path().c_str()), 0);
  EXPECT_EQ(ReadBytes(path()), FileTextOf(saved));

  ParameterSet loaded{};
  // Differs from the 0x1234 in the saved set, so the check below would notice if loading wrote
  // this word.
  loaded.reserved = 0x4321;
  EXPECT_EQ(ReadParaFromFileI(&loaded, path().c_str()), 0);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(Words(&loaded)[i], Words(&saved)[i]) << kItems[i];
  EXPECT_EQ(loaded.reserved, 0x4321);  // word 18 is never stored

  // As an editor that adds a byte-order mark saves it.
  WriteBytes(path(), "\xEF\xBB\xBF" + FileTextOf(saved));
  ParameterSet marked{};
  EXPECT_EQ(ReadParaFromFileI(&marked, path().c_str()), 0);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(Words(&marked)[i], Words(&saved)[i]) << kItems[i];
}

TEST_F(ParaFileTest, LoadingTakesLowBitsAndPassesOverBadItems) {
  WriteBytes(path(),
             "[para]\n  POWER0 = 70000\n power1=-1\nPower2 = 12abc\nHold-Time = \"77\"\n"
             "Average =\n[PARA]\nDia-Check = 1\n");
  ParameterSet set = ShownSet();
  ReadParaFromFileI(&set, path().c_str());
  // 70000 - 65536 = 4464, the low 16 bits; in the same way -1 becomes 65535. The item names also
  // match whatever their case.
  EXPECT_EQ(set.power0, 4464);
  EXPECT_EQ(set.power1, 65535);
  // "12abc" is not taken as 12: an item that is no number leaves the word as it was, as the empty
  // Average does below.
  EXPECT_EQ(set.power2, 800);
  EXPECT_EQ(set.holdTime, 77);
  EXPECT_EQ(set.average, 16);
  EXPECT_EQ(set.diaCheck, 1);  // only the first PARA section counts
  EXPECT_EQ(set.triggThd0, 50);
}

TEST_F(ParaFileTest, LoadShowsTheSetWithinItsLimits) {
  Show(ShownSet());
  WriteBytes(path(), "[PARA]\nPower0 = 70000\nTrigg-Thd1 = 0\n");
  Testing_QueueFileSelectAnswer(VAL_EXISTING_FILE_SELECTED, path().c_str());
  LoadParameterFile();
  EXPECT_EQ(StatusLine(), "Parameter read from file!");
  // Loading also corrects pset, not just the display: the low bits of 70000 give 4464, and 500
  // ends up in both the set and the control.
  EXPECT_EQ(pset.power0, 500);  // 4464 is above the power limit
  EXPECT_EQ(pset.triggThd1, 1);
  unsigned short shown = 0;
  GetCtrlVal(pPara0, PARA0_SLIDEPOWERCH0, &shown);
  EXPECT_EQ(shown, 500);
  EXPECT_STREQ(para_pathname, path().c_str());
}

TEST_F(ParaFileTest, SettingsFileLoadsNothingButCountsAsRead) {
  Show(ShownSet());
  WriteToIniFile(&pset, dir_.file("QN-Rizir.ini").c_str());
  Testing_QueueFileSelectAnswer(VAL_EXISTING_FILE_SELECTED, dir_.file("QN-Rizir.ini").c_str());
  LoadParameterFile();
  EXPECT_EQ(StatusLine(), "Parameter read from file!");
  ParameterSet expected = ShownSet();
  for (int i = 0; i < 18; ++i) EXPECT_EQ(Words(&pset)[i], Words(&expected)[i]) << kItems[i];
}

TEST_F(ParaFileTest, LoadThatCannotReadChangesNothing) {
  std::filesystem::create_directory(dir_.file("folder.ini"));
  ASSERT_EQ(mkfifo(dir_.file("fifo.ini").c_str(), 0600), 0);
  const std::string set = FileTextOf(ShownSet());
  // The parameters in front are valid, so only the size, past the limit by the length of that
  // text, can be the reason for refusing it.
  WriteBytes(dir_.file("large.ini"), set + std::string(INI_FILE_LIMIT, ';'));
  struct Case {
    int result;
    std::string path;
  } cases[] = {
      {VAL_NO_FILE_SELECTED, ""},
      {VAL_EXISTING_FILE_SELECTED, dir_.file("absent.ini")},
      {VAL_EXISTING_FILE_SELECTED, dir_.file("folder.ini")},
      {VAL_EXISTING_FILE_SELECTED, dir_.file("fifo.ini")},  // no writer: never waits for one
      {VAL_EXISTING_FILE_SELECTED, dir_.file("large.ini")},
  };
  for (const Case &c : cases) {
    Show(ShownSet());
    // The control now differs from pset, which still holds 600. A failed load that redrew the
    // panels would put 600 back and lose the user's unsaved 999.
    SetCtrlVal(pPara0, PARA0_SLIDEPOWERCH0, 999);
    SetCtrlVal(pPA, PANEL_STATUS, "");
    Testing_QueueFileSelectAnswer(c.result, c.path.c_str());
    LoadParameterFile();
    EXPECT_EQ(StatusLine(), "Parameter not read from file!") << c.path;
    EXPECT_EQ(pset.power0, 600) << c.path;
    unsigned short shown = 0;
    GetCtrlVal(pPara0, PARA0_SLIDEPOWERCH0, &shown);
    EXPECT_EQ(shown, 999) << c.path;
  }
}

TEST_F(ParaFileTest, SaveTakesThePanelsAndReportsTheOutcome) {
  Show(ShownSet());
  // Changes the control and not pset, so a 99 in the file shows that saving reads the panels.
  SetCtrlVal(pPara1, PARA1_TRIGGTHD, 99);
  ParameterSet expected = ShownSet();
  expected.triggThd1 = 99;

  // A new file.
  Testing_QueueFileSelectAnswer(VAL_NEW_FILE_SELECTED, path().c_str());
  SaveParameterFile();
  EXPECT_EQ(StatusLine(), "Parameter saved to file!");
  EXPECT_EQ(ReadBytes(path()), FileTextOf(expected));

  // An existing file, kept on "no".
  SetCtrlVal(pPara1, PARA1_TRIGGTHD, 42);
  Testing_QueueFileSelectAnswer(VAL_EXISTING_FILE_SELECTED, path().c_str());
  Testing_QueueConfirmAnswer(0);
  SaveParameterFile();
  EXPECT_EQ(StatusLine(), "Parameter not saved to file!");
  EXPECT_EQ(ReadBytes(path()), FileTextOf(expected));

  // And replaced on "yes".
  Testing_QueueFileSelectAnswer(VAL_EXISTING_FILE_SELECTED, path().c_str());
  Testing_QueueConfirmAnswer(1);
  SaveParameterFile();
  EXPECT_EQ(StatusLine(), "Parameter saved to file!");
  // Changed only now, because the refused save before it had to leave 99 in the file although the
  // panel already showed 42.
  expected.triggThd1 = 42;
  EXPECT_EQ(ReadBytes(path()), FileTextOf(expected));
}

TEST_F(ParaFileTest, SaveThatCannotWriteSaysSo) {
  std::filesystem::create_directory(dir_.file("gone"));
  std::string vanished = dir_.file("gone/para.ini");
  // Creating the folder and removing it again leaves a path whose parent is known to be missing.
  std::filesystem::remove(dir_.file("gone"));
  struct Case {
    int result;
    std::string path;
    const char *status;  // a failed write adds its reason
  } cases[] = {
      {VAL_NO_FILE_SELECTED, "", "Parameter saving to file failed!"},
      {VAL_NEW_FILE_SELECTED, vanished,
       "Parameter saving to file failed! (No such file or directory)"},
      {VAL_NEW_FILE_SELECTED, dir_.path().string(),
       "Parameter saving to file failed! (not a regular file)"},
  };
  for (const Case &c : cases) {
    // Leaves an older text in the status line, so a failed save that reported nothing would be
    // caught.
    SetCtrlVal(pPA, PANEL_STATUS, "Transmit...");
    Testing_QueueFileSelectAnswer(c.result, c.path.c_str());
    SaveParameterFile();
    EXPECT_EQ(StatusLine(), c.status) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(vanished));
}

}  // namespace
