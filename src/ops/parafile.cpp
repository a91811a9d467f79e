// The file branch of SEND and GET: dialogs, the overwrite question and the
// status texts around the parameter file.
#include <string>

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
  std::string reason;
  if (SendParaToFileI(&pset, para_pathname, &reason) >= 0) {
    ShowMainStatus(kSaved);
    return;
  }
  // A file that cannot be written says so, and why; the old file stays as it was.
  char text[160];
  Fmt(text, sizeof text, "%s (%s)", kSaveFailed, reason.c_str());
  ShowMainStatus(text);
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
