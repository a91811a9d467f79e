// Replacing an INI file: all or nothing, never half a file, never a stray
// temporary file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "inifile.h"
#include "temp_dir.h"

namespace {

// Checks that Ini_WriteToFile either puts the complete new text in place or fails with a negative
// result and leaves the old bytes alone. The tests work in a temporary folder, and those that
// start from an existing file fill it with known bytes first. Afterwards they compare the file's
// bytes and, through Entries, the names in the folder, where a forgotten temporary file would show
// up. Failures are provoked with file-size limits, unusable paths and removed permissions.
const std::string kOldText = "[OLD]\r\nKept = 1\r\n\r\n";

// A directory is listed in no fixed order; the set makes the comparison independent of it.
// Subfolders are listed by name but not entered.
std::set<std::string> Entries(const std::filesystem::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// An object whose text is far larger than the old file.
IniText LargeObject() {
  IniText ini = Ini_New(0);
  // The values alone come to 2000 * 60 = 120000 characters, far above the 4096-byte limit used
  // below and above the 100000 expected once the write succeeds.
  for (int i = 0; i < 2000; ++i)
    Ini_PutString(ini, "BIG", ("Item" + std::to_string(i)).c_str(), std::string(60, 'v').c_str());
  return ini;
}

TEST(IniWrite, ReplacesTheWholeFile) {
  TempDir dir;
  std::string path = dir.file("settings.ini");
  // The old file is longer than the new text, so writing over it without cutting it off would
  // leave semicolons at the end.
  WriteBytes(path, kOldText + std::string(500, ';') + "\r\n");
  IniText ini = Ini_New(0);
  Ini_PutInt(ini, "NEW", "Value", 2);
  EXPECT_EQ(Ini_WriteToFile(ini, path.c_str()), 0);
  Ini_Dispose(ini);
  EXPECT_EQ(ReadBytes(path), "[NEW]\r\nValue = 2\r\n\r\n");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"settings.ini"});
}

TEST(IniWrite, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  std::string path = dir.file("settings.ini");
  WriteBytes(path, kOldText);
  IniText ini = LargeObject();

  // The file system refuses the text half way, as on a full disk.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
  // afterwards.
  limited.rlim_cur = 4096;
  // By default SIGXFSZ ends the process. Ignored, it lets the write call fail with an error
  // instead.
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  int result = Ini_WriteToFile(ini, path.c_str());
  // Restored before the checks, so that the limit covers just the one write and not the test
  // program's own output.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);

  EXPECT_LT(result, 0);
  EXPECT_EQ(ReadBytes(path), kOldText);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"settings.ini"});

  EXPECT_EQ(Ini_WriteToFile(ini, path.c_str()), 0);  // and succeeds once there is room
  Ini_Dispose(ini);
  EXPECT_GT(ReadBytes(path).size(), 100000u);
}

// Under a file-size limit (ulimit -f) the write fails as on a full disk: the
// program lives on, the old file stays, nothing is left beside it.
TEST(IniWrite, FileSizeLimitFailsTheWriteNotTheProgram) {
  TempDir dir;
  std::string path = dir.file("settings.ini");
  WriteBytes(path, kOldText);
  // The child lowers the hard limit as well, which an ordinary process cannot undo, and leaves
  // SIGXFSZ as it was, so here the writer itself has to survive the signal.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limited = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limited);
    IniText ini = LargeObject();
    // _exit skips the exit handlers and buffered output copied from the parent. Status 0 means the
    // write failed as it should, 1 that it claimed success.
    _exit(Ini_WriteToFile(ini, path.c_str()) < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
  EXPECT_EQ(ReadBytes(path), kOldText);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"settings.ini"});
}

TEST(IniWrite, UnwritablePlacesAreRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "gone");
  std::string vanished = dir.file("gone/settings.ini");
  std::filesystem::remove(dir.path() / "gone");
  std::filesystem::create_directory(dir.path() / "folder");
  // Opening a pipe for writing normally blocks until a reader comes, and none does here, so the
  // call must refuse it without waiting.
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  IniText ini = Ini_New(0);
  Ini_PutInt(ini, "S", "A", 1);
  for (const std::string &path : {vanished, dir.file("folder"), dir.file("pipe"), std::string()})
    EXPECT_LT(Ini_WriteToFile(ini, path.c_str()), 0) << path;
  Ini_Dispose(ini);
  // The removed folder must not be created again, and the pipe and the folder must still be there.
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"folder", "pipe"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder"));
}

TEST(IniWrite, ReadOnlyFileOrFolderIsLeftAlone) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  TempDir dir;
  std::string path = dir.file("settings.ini");
  WriteBytes(path, kOldText);
  IniText ini = Ini_New(0);
  Ini_PutInt(ini, "S", "A", 1);
  // Replacing a file by renaming needs write permission on the folder only, so a read-only file is
  // kept only if the writer respects the file's own mode.
  chmod(path.c_str(), 0444);
  EXPECT_LT(Ini_WriteToFile(ini, path.c_str()), 0);
  chmod(path.c_str(), 0644);
  // Now the file is writable but its folder is not, so no temporary file can be created beside it.
  chmod(dir.path().c_str(), 0555);
  EXPECT_LT(Ini_WriteToFile(ini, path.c_str()), 0);
  // Write permission is given back because entries cannot be deleted from a read-only folder.
  chmod(dir.path().c_str(), 0755);
  Ini_Dispose(ini);
  EXPECT_EQ(ReadBytes(path), kOldText);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"settings.ini"});
}

TEST(IniWrite, SymbolicLinkIsWrittenThrough) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  WriteBytes(dir.file("real/settings.ini"), kOldText);
  std::filesystem::create_symlink(dir.path() / "real/settings.ini", dir.path() / "link.ini");
  IniText ini = Ini_New(0);
  Ini_PutInt(ini, "NEW", "Value", 3);
  EXPECT_EQ(Ini_WriteToFile(ini, dir.file("link.ini").c_str()), 0);
  Ini_Dispose(ini);
  // Renaming a new file onto the link's own path would replace the link with a plain file and
  // leave the real one old.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.ini"));
  EXPECT_EQ(ReadBytes(dir.file("real/settings.ini")), "[NEW]\r\nValue = 3\r\n\r\n");
}

}  // namespace
