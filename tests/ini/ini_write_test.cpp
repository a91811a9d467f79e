// Replacing an INI file: all or nothing, never half a file, never a stray
// temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "inifile.h"
#include "temp_dir.h"

namespace {

const std::string kOldText = "[OLD]\r\nKept = 1\r\n\r\n";

// Lists one folder level by name. A set makes the comparison independent of the order in which the
// directory is read, and comparing the whole set also exposes leftover files with unforeseen
// names.
std::set<std::string> Entries(const std::filesystem::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// An object whose text is far larger than the old file.
IniText LargeObject() {
  // 2000 values of 60 characters make at least 120000 bytes, far above the 4096-byte limits set
  // below and above the size check after the successful write.
  IniText ini = Ini_New(0);
  for (int i = 0; i < 2000; ++i)
    Ini_PutString(ini, "BIG", ("Item" + std::to_string(i)).c_str(), std::string(60, 'v').c_str());
  return ini;
}

TEST(IniWrite, ReplacesTheWholeFile) {
  TempDir dir;
  std::string path = dir.file("settings.ini");
  // The old file is longer than the new text, so writing over it without cutting it would leave
  // semicolons at the end.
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
  // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
  // one again afterwards.
  limited.rlim_cur = 4096;
  // Going over the limit raises SIGXFSZ, which by default ends the process. While it is ignored,
  // the write call fails with an error instead.
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  int result = Ini_WriteToFile(ini, path.c_str());
  // Limit and handler are put back before the first check, so that nothing the test does or prints
  // later runs under them.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);

  EXPECT_LT(result, 0);
  EXPECT_EQ(ReadBytes(path), kOldText);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"settings.ini"});

  // The same object is written again, so a failed write must leave it usable.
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
  // The limit is set in a child because an ordinary process cannot raise a lowered hard limit
  // again, and because a fatal signal would then end only the child. Here SIGXFSZ is not ignored
  // by the test, so the writer itself has to cope with it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limited = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limited);
    IniText ini = LargeObject();
    // Exit code 0 means that the write was refused, as expected. _exit skips the destructors and
    // exit handlers copied from the parent, which still needs its temporary folder.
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
  // Removing the folder again leaves a path whose parent does not exist.
  std::filesystem::remove(dir.path() / "gone");
  std::filesystem::create_directory(dir.path() / "folder");
  IniText ini = Ini_New(0);
  Ini_PutInt(ini, "S", "A", 1);
  for (const std::string &path : {vanished, dir.file("folder"), std::string()})
    EXPECT_LT(Ini_WriteToFile(ini, path.c_str()), 0) << path;
  Ini_Dispose(ini);
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"folder"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder"));
}

TEST(IniWrite, ReadOnlyFileOrFolderIsLeftAlone) {
  // The super-user may write in spite of the permission bits, so both refusals below would fail to
  // happen.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  TempDir dir;
  std::string path = dir.file("settings.ini");
  WriteBytes(path, kOldText);
  IniText ini = Ini_New(0);
  Ini_PutInt(ini, "S", "A", 1);
  // The folder is still writable here, and renaming a new file over the old one needs only that.
  // The refusal therefore has to come from the file's own permission.
  chmod(path.c_str(), 0444);
  EXPECT_LT(Ini_WriteToFile(ini, path.c_str()), 0);
  chmod(path.c_str(), 0644);
  // Now the file is writable but no new file can be made beside it. The write must fail rather
  // than fall back to changing the old file in place.
  chmod(dir.path().c_str(), 0555);
  EXPECT_LT(Ini_WriteToFile(ini, path.c_str()), 0);
  // Write permission returns so that entries of the folder can be removed again.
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
  // Renaming a new file onto the given path would have replaced the link itself, so both the link
  // and the text behind it are checked.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.ini"));
  EXPECT_EQ(ReadBytes(dir.file("real/settings.ini")), "[NEW]\r\nValue = 3\r\n\r\n");
}

// A descriptor, device or FIFO is written as `cat > PATH` writes it: where the
// descriptor stands, never replaced by a new file, never truncated.
struct AsItIs {
  // Also the suffix of the test's name, so it must be unique in the table and made of letters,
  // digits or underscores.
  const char *name;
  // Makes the place; returns the path to write and the descriptor to read back
  // from or check (-1: none). before: what the place held before.
  std::function<std::string(const TempDir &, int *readBack)> make;
  // Whether the write is expected to succeed; if not, the file behind the descriptor must hold
  // just the earlier text.
  bool written;
  const char *before;  // expected ahead of the new text, in the file behind it
};

// Found by GoogleTest through argument lookup; without it a parameter would be printed as raw
// bytes.
void PrintTo(const AsItIs &c, std::ostream *os) { *os << c.name; }

class WrittenAsItIs : public testing::TestWithParam<AsItIs> {};

int OpenWithText(const TempDir &dir, int flags, const char *text) {
  WriteBytes(dir.file("behind.txt"), text);
  int fd = open(dir.file("behind.txt").c_str(), flags);
  // A file just opened stands at offset 0, where a write would cover the earlier text. With
  // O_APPEND the system moves to the end before each write, so no seek is needed.
  if ((flags & O_APPEND) == 0) lseek(fd, 0, SEEK_END);  // as after a shell's own echo
  return fd;
}

TEST_P(WrittenAsItIs, KeepsWhatWasThereAndReplacesNothing) {
  const AsItIs &c = GetParam();
  TempDir dir;
  int fd = -1;
  const std::string path = c.make(dir, &fd);
  IniText ini = Ini_New(0);
  Ini_PutInt(ini, "NEW", "Value", 3);
  const std::string text = "[NEW]\r\nValue = 3\r\n\r\n";
  const int result = Ini_WriteToFile(ini, path.c_str());
  Ini_Dispose(ini);
  EXPECT_EQ(result == 0, c.written) << path;
  // This file exists only in rows made with OpenWithText. The other rows are checked through the
  // pipe or FIFO, if they have one.
  if (std::filesystem::exists(dir.file("behind.txt"))) {
    EXPECT_EQ(ReadBytes(dir.file("behind.txt")), c.before + (c.written ? text : ""));
  } else if (c.written && fd >= 0) {
    // Zero-filled and read one byte short, so it stays terminated. The 20-byte text fits a pipe's
    // buffer, so the write does not wait for this read.
    char got[256] = {};
    EXPECT_EQ(read(fd, got, sizeof got - 1), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(got, text);
  }
  if (fd >= 0) close(fd);
  // Any other name would be a temporary file left behind by the writer.
  for (const std::string &name : Entries(dir.path()))
    EXPECT_TRUE(name == "behind.txt" || name == "fifo" || name == "link.ini") << name;
}

std::string Descriptor(const char *folder, int fd) { return folder + std::to_string(fd); }

INSTANTIATE_TEST_SUITE_P(
    Table, WrittenAsItIs,
    testing::Values(
        AsItIs{"DevNull", [](const TempDir &, int *) { return std::string("/dev/null"); }, true,
               ""},
        AsItIs{"DevFull", [](const TempDir &, int *) { return std::string("/dev/full"); }, false,
               ""},
        AsItIs{"PipeByProcSelf",
               [](const TempDir &, int *readBack) {
                 int ends[2];
                 // An empty path is refused by the writer, so a failed pipe call shows up as a
                 // failed row.
                 if (pipe(ends) != 0) return std::string();
                 *readBack = ends[0];
                 return Descriptor("/proc/self/fd/", ends[1]);  // the write end stays open
               },
               true, ""},
        AsItIs{"FileOpenedToAppend",
               [](const TempDir &dir, int *fd) {
                 *fd = OpenWithText(dir, O_WRONLY | O_APPEND, "before\n");
                 return Descriptor("/dev/fd/", *fd);
               },
               true, "before\n"},
        AsItIs{"FileOpenedAndWrittenTo",
               [](const TempDir &dir, int *fd) {
                 *fd = OpenWithText(dir, O_WRONLY, "before\n");
                 // On Linux, opening this path anew would give a separate offset of 0 and
                 // overwrite "before". The expected text needs the descriptor's own position.
                 return Descriptor("/dev/fd/", *fd);
               },
               true, "before\n"},
        AsItIs{"FileOpenedToRead",
               [](const TempDir &dir, int *fd) {
                 *fd = OpenWithText(dir, O_RDONLY, "before\n");
                 // The file itself could be opened for writing, but the descriptor cannot write,
                 // and that decides.
                 return Descriptor("/dev/fd/", *fd);
               },
               false, "before\n"},
        AsItIs{"ClosedDescriptor",
               [](const TempDir &, int *) {
                 // Duplicating and closing yields a number that was valid a moment ago and now
                 // refers to nothing.
                 int fd = dup(0);
                 close(fd);
                 return Descriptor("/dev/fd/", fd);
               },
               false, ""},
        AsItIs{"FifoWithAReader",
               [](const TempDir &dir, int *readBack) {
                 // The reader opens without blocking, since a plain open would wait for a writer
                 // that comes only later in the same thread.
                 mkfifo(dir.file("fifo").c_str(), 0600);
                 *readBack = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
                 return dir.file("fifo");
               },
               true, ""},
        AsItIs{"LinkToADescriptor",
               [](const TempDir &dir, int *fd) {
                 *fd = OpenWithText(dir, O_WRONLY | O_APPEND, "before\n");
                 // The link leads to a descriptor, not to a file name, so following it must end in
                 // appending to the open file.
                 std::filesystem::create_symlink(Descriptor("/dev/fd/", *fd),
                                                 dir.path() / "link.ini");
                 return dir.file("link.ini");
               },
               true, "before\n"}),
    [](const testing::TestParamInfo<AsItIs> &info) { return info.param.name; });

}  // namespace
