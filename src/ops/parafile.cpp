// The file branch of SEND and GET: dialogs, the overwrite question and the
// status texts around the parameter file.
#include "gui.h"
#include "ops_internal.h"
#include "userint.h"
#include "utility.h"

namespace {

const char kSaved[] = "Parameter saved to file!";
const char kNotSaved[] = "Parameter not saved to file!";
const char kSaveFailed[] = "Parameter saving to file failed!";
const char kRead[] = "Parameter read from file!";
const char kNotRead[] = "Parameter not read from file!";

bool FileChosen(int dialogResult) { return dialogResult > 0; }

const char *SaveResultText(int writeResult) { return writeResult < 0 ? kSaveFailed : kSaved; }

}  // namespace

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

namespace {

void ShowReadSet(void) {
  ShowMainStatus(kRead);
  PushGET(DATFILE);
}

}  // namespace

// A file that cannot be opened changes nothing; a readable one without the
// section loads nothing but counts as read.
void LoadParameterFile(void) {
  int chosen = FileSelectPopup(proj_dir, "KLD-7Q-PARA.ini", "*.ini", "KLD-7Q-Series-Parameter-File",
                               VAL_LOAD_BUTTON, 0, 1, 1, 1, para_pathname, sizeof para_pathname);
  if (!FileChosen(chosen) || ReadParaFromFileI(&pset, para_pathname) < 0) {
    ShowMainStatus(kNotRead);
    return;
  }
  ShowReadSet();
}

int LoadParameterSetFrom(const char *path) {
  if (ReadParaSetFromFile(&pset, path) != 1) {
    ShowMainStatus(kNotRead);
    return 0;
  }
  ShowReadSet();
  return 1;
}
