// Parameter files: the parameter set saved to and loaded from an INI file of
// the operator's choice (the file branch of SEND and GET).
#include "gui.h"
#include "inifile.h"
#include "ops_internal.h"
#include "userint.h"
#include "utility.h"

namespace {

const char kSection[] = "PARA";

// Word 18 (reserved) has no item: it is never stored.
const struct {
  const char *item;
  unsigned short ParameterSet::*field;
} kParaItems[] = {
    {"Power0", &ParameterSet::power0},        {"Power1", &ParameterSet::power1},
    {"Power2", &ParameterSet::power2},        {"Scan-Frequency", &ParameterSet::scanFrequency},
    {"Raw0-Low", &ParameterSet::raw0Low},     {"Raw0-High", &ParameterSet::raw0High},
    {"Raw1-Low", &ParameterSet::raw1Low},     {"Raw1-High", &ParameterSet::raw1High},
    {"Raw2-Low", &ParameterSet::raw2Low},     {"Raw2-High", &ParameterSet::raw2High},
    {"Trigg-Thd0", &ParameterSet::triggThd0}, {"Trigg-Thd1", &ParameterSet::triggThd1},
    {"Trigg-Thd2", &ParameterSet::triggThd2}, {"Polarity2", &ParameterSet::polarity},
    {"Hold-Time", &ParameterSet::holdTime},   {"Average", &ParameterSet::average},
    {"Dia-Check", &ParameterSet::diaCheck},   {"Baudrate", &ParameterSet::baudrate},
};

const char kSaved[] = "Parameter saved to file!";
const char kNotSaved[] = "Parameter not saved to file!";
const char kSaveFailed[] = "Parameter saving to file failed!";
const char kRead[] = "Parameter read from file!";
const char kNotRead[] = "Parameter not read from file!";

bool FileChosen(int dialogResult) { return dialogResult > 0; }

const char *SaveResultText(int writeResult) { return writeResult < 0 ? kSaveFailed : kSaved; }

}  // namespace

int SendParaToFileI(ParameterSet *set, const char *path) {
  IniText ini = Ini_New(0);
  for (const auto &entry : kParaItems) Ini_PutInt(ini, kSection, entry.item, set->*entry.field);
  int result = Ini_WriteToFile(ini, path);
  Ini_Dispose(ini);
  return result;
}

// Items missing or not valid integers keep their words; a value takes its low 16 bits.
int ReadParaFromFileI(ParameterSet *set, const char *path) {
  IniText ini = Ini_New(0);
  int result = Ini_ReadFromFile(ini, path);
  for (const auto &entry : kParaItems) {
    int value = 0;
    if (Ini_GetInt(ini, kSection, entry.item, &value) == 1)
      set->*entry.field = static_cast<unsigned short>(value & 0xFFFF);
  }
  Ini_Dispose(ini);
  return result;
}

void SaveParameterFile(void) {
  GetPanelValues();
  int chosen = FileSelectPopup(proj_dir, "KLD-7P-PARA.ini", "*.ini", "KLD-7Q-Series Parameter File",
                               VAL_OK_BUTTON, 0, 1, 1, 1, para_pathname, sizeof para_pathname);
  if (!FileChosen(chosen)) {
    ShowMainStatus(kSaveFailed);
    return;
  }
  long size = 0;
  if (GetFileInfo(para_pathname, &size) == 1 &&
      !ConfirmPopup("ATTENTION!", "Parameter-File already exists - overwrite ?")) {
    ShowMainStatus(kNotSaved);
    return;
  }
  ShowMainStatus(SaveResultText(SendParaToFileI(&pset, para_pathname)));
}

// A file that cannot be opened changes nothing; a readable one without the
// section loads nothing but counts as read.
void LoadParameterFile(void) {
  int chosen = FileSelectPopup(proj_dir, "KLD-7Q-PARA.ini", "*.ini", "KLD-7Q-Series-Parameter-File",
                               VAL_LOAD_BUTTON, 0, 1, 1, 1, para_pathname, sizeof para_pathname);
  if (!FileChosen(chosen) || ReadParaFromFileI(&pset, para_pathname) < 0) {
    ShowMainStatus(kNotRead);
    return;
  }
  ShowMainStatus(kRead);
  PushGET(DATFILE);
}
