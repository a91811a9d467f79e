// Modal popups: the yes/no question and the file dialog. While a test has
// queued answers, each popup takes the next one instead of showing itself.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <deque>
#include <string>

#include "testing.h"
#include "ui_registry.h"
#include "userint.h"
#include "utility.h"

namespace {

// The path is held as a copy, so a test's own string need not outlive the queueing call.
struct FileAnswer {
  int result;
  std::string path;
};

// One queue for each kind of popup, first in, first out: a file answer is never taken by a
// question, whatever order the test queued them in.
std::deque<int> g_confirmAnswers;
std::deque<FileAnswer> g_fileAnswers;

QWidget *ActiveParent() { return QApplication::activeWindow(); }

// A path that does not fit the caller's buffer would name another file:
// nothing is chosen then.
int ReturnPath(int result, const QByteArray &path, char *out, size_t outSize) {
  if (out == nullptr || outSize == 0) return VAL_NO_FILE_SELECTED;
  // The terminating zero needs a byte too: a buffer of 10 takes a path of 9 bytes and refuses one
  // of 10. The length is in bytes, so a non-ASCII character counts more than once in UTF-8.
  if (result == VAL_NO_FILE_SELECTED || static_cast<size_t>(path.size()) >= outSize) {
    out[0] = '\0';
    return VAL_NO_FILE_SELECTED;
  }
  CopyText(out, outSize, path.constData());
  return result;
}

}  // namespace

void Testing_QueueConfirmAnswer(int answer) { g_confirmAnswers.push_back(answer); }

void Testing_QueueFileSelectAnswer(int result, const char *path) {
  g_fileAnswers.push_back({result, path ? path : ""});
}

int Testing_PendingPopupAnswers(void) {
  return static_cast<int>(g_confirmAnswers.size() + g_fileAnswers.size());
}

int ConfirmPopup(const char *title, const char *message) {
  // Looked at before UiReady, so queued answers work without an application object. Any nonzero
  // answer becomes 1.
  if (!g_confirmAnswers.empty()) {
    int answer = g_confirmAnswers.front();
    g_confirmAnswers.pop_front();
    return answer ? 1 : 0;
  }
  if (!UiReady()) return UIE_NOT_INITIALIZED;
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(title ? title : ""),
                  QString::fromUtf8(message ? message : ""), QMessageBox::Yes | QMessageBox::No,
                  ActiveParent());
  // Enter alone must not agree to anything; every outcome except Yes gives 0.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes ? 1 : 0;
}

int FileSelectPopup(const char *defaultDirectory, const char *defaultFileName,
                    const char *fileTypeList, const char *title, int buttonLabel,
                    int restrictDirectory, int restrictExtension, int allowCancel,
                    int allowMakeDirectory, char *path, size_t pathSize) {
  (void)allowCancel;  // the operator can always close the dialog
  if (!g_fileAnswers.empty()) {
    FileAnswer a = g_fileAnswers.front();
    g_fileAnswers.pop_front();
    // Queued paths take the same way out as chosen ones, so a test also meets the buffer limit.
    return ReturnPath(a.result, QByteArray::fromStdString(a.path), path, pathSize);
  }
  if (!UiReady()) return UIE_NOT_INITIALIZED;
  // Every label except VAL_LOAD_BUTTON counts as saving, which accepts a name that does not exist
  // yet; loading insists on an existing file.
  bool save = buttonLabel != VAL_LOAD_BUTTON;
  QString filter = QString::fromUtf8(fileTypeList ? fileTypeList : "");
  QString directory = QString::fromUtf8(defaultDirectory ? defaultDirectory : "");
  if (directory.isEmpty()) directory = QDir::currentPath();

  QFileDialog dialog(ActiveParent(), QString::fromUtf8(title ? title : ""), directory);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // The caller names the accepting button, not the dialog's mode.
  dialog.setLabelText(QFileDialog::Accept, save ? QStringLiteral("OK") : QStringLiteral("Load"));
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The overwrite question is the program's own.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setOption(QFileDialog::ReadOnly, !allowMakeDirectory);
  if (!filter.isEmpty()) {
    QStringList filters{filter};
    if (!restrictExtension) filters << QStringLiteral("*");
    dialog.setNameFilters(filters);
    // For "*.txt" the suffix is "txt", so a typed "report" becomes "report.txt". For "*.*" it is
    // "*", which is no real extension and is left out.
    QString suffix = QFileInfo(filter).suffix();
    if (save && restrictExtension && !suffix.isEmpty() && !suffix.contains('*')) {
      dialog.setDefaultSuffix(suffix);
    }
  }
  if (defaultFileName != nullptr && defaultFileName[0] != '\0') {
    dialog.selectFile(QString::fromUtf8(defaultFileName));
  }
  if (restrictDirectory) {
    // Entering any other folder sends the dialog back to the starting one. The lambda keeps its
    // own copy of directory, and with the dialog as context the connection ends with it.
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                     [&dialog, directory](const QString &entered) {
                       if (QDir(entered) != QDir(directory)) dialog.setDirectory(directory);
                     });
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    // Cancelling also goes through ReturnPath, so the caller's buffer is emptied instead of
    // keeping its old contents.
    return ReturnPath(VAL_NO_FILE_SELECTED, QByteArray(), path, pathSize);
  }
  QString chosen = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
  // Tested after the dialog closes: saving over a file reports it as existing, which tells the
  // caller to ask about overwriting.
  int result = QFileInfo::exists(chosen) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
  return ReturnPath(result, chosen.toUtf8(), path, pathSize);
}
