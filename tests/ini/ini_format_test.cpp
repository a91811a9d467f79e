// The INI text: the exact bytes written, and what the reader makes of sample
// files edited by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "inifile.h"
#include "temp_dir.h"

namespace {

// Stored as it is and with one X appended, this gives values of 80 and 81 characters. The second
// is read back both whole and under the name of a possible continuation item.
const std::string kDigits80 =
    "01234567890123456789012345678901234567890123456789012345678901234567890123456789";

// An object read from a fixture file, disposed at the end of the test.
struct ReadIni {
  // The read runs inside the initializer list and its code is only stored, so each test decides
  // whether to assert on result before it looks at values.
  explicit ReadIni(const std::string &path)
      : ini(Ini_New(0)), result(Ini_ReadFromFile(ini, path.c_str())) {}
  ~ReadIni() { Ini_Dispose(ini); }
  // Any result other than 1 becomes "<missing>", which keeps an absent item apart from one that
  // exists with an empty value. A caller that needs the raw code passes found. Values must stay
  // under 1024 characters, since a longer one would come back cut.
  std::string text(const char *section, const char *item, int *found = nullptr) const {
    char buffer[1024];
    int r = Ini_GetStringIntoBuffer(ini, section, item, buffer, sizeof buffer);
    if (found) *found = r;
    return r == 1 ? std::string(buffer) : "<missing>";
  }
  // Must stay declared ahead of result: members are initialized in declaration order, and the read
  // that fills result already needs this object.
  IniText ini;
  int result;
};

// Each put here has its counterpart in ini/golden.ini, which is compared byte for byte, so a
// changed value, name or order needs the fixture changed too. The puts jump between sections on
// purpose: the text must still come out grouped by section. The caller disposes the object.
IniText GoldenObject() {
  IniText ini = Ini_New(0);
  Ini_PutInt(ini, "CONNECTION", "COM PROTOCOL", 1);
  Ini_PutString(ini, "TEXTS", "Quote", "say \"hi\" in C:\\temp");
  Ini_PutString(ini, "CONNECTION", "IP ADDRESS", "192.168.0.10");
  Ini_PutString(ini, "CONNECTION", "PORT NUMBER", "");
  Ini_PutInt(ini, "CONNECTION", "RS232 PORT", 3);
  // The literal is split after \x01 because a hex escape takes every hex digit that follows;
  // joined, \x01e would be read as one escape and the letter e would be lost.
  Ini_PutString(ini, "TEXTS", "Controls",
                "a\tb\nc\rd\x01"
                "e\x7f\x1b");
  Ini_PutString(ini, "TEXTS", "Latin", "caf\xe9");
  Ini_PutString(ini, "TEXTS", "Exactly80", kDigits80.c_str());
  Ini_PutString(ini, "TEXTS", "Long", (kDigits80 + "X").c_str());
  // The smallest int is spelled as a subtraction because 2147483648 does not fit an int before the
  // minus sign is applied.
  Ini_PutInt(ini, "TEXTS", "Negative", -2147483647 - 1);
  // The trailing blank in the name is deliberate: the read-back test asks for the same item with
  // other blanks and in capitals.
  Ini_PutInt(ini, "APPLICATION", "Panel width ", 640);
  return ini;
}

TEST(IniFormat, WriterProducesTheGoldenBytes) {
  TempDir dir;
  IniText ini = GoldenObject();
  ASSERT_EQ(Ini_WriteToFile(ini, dir.file("out.ini").c_str()), 0);
  Ini_Dispose(ini);
  EXPECT_EQ(ReadBytes(dir.file("out.ini")), ReadBytes(FixturePath("ini/golden.ini")));
}

TEST(IniFormat, GoldenFileReadsBackAsWritten) {
  ReadIni golden(FixturePath("ini/golden.ini"));
  ASSERT_EQ(golden.result, 0);
  EXPECT_EQ(golden.text("TEXTS", "Quote"), "say \"hi\" in C:\\temp");
  EXPECT_EQ(golden.text("TEXTS", "Controls"),
            "a\tb\nc\rd\x01"
            "e\x7f\x1b");
  EXPECT_EQ(golden.text("TEXTS", "Latin"), "caf\xe9");
  EXPECT_EQ(golden.text("TEXTS", "Exactly80"), kDigits80);
  EXPECT_EQ(golden.text("TEXTS", "Long"), kDigits80 + "X");
  // The reader has joined the long value under its plain name, so no numbered continuation piece
  // may remain visible as an item of its own.
  EXPECT_EQ(golden.text("TEXTS", "Long Line0001"), "<missing>");
  EXPECT_EQ(golden.text("CONNECTION", "IP ADDRESS"), "192.168.0.10");
  int found = 0;
  // An empty value counts as found: the text is "" and the code is 1, unlike an absent item, which
  // gives 0.
  EXPECT_EQ(golden.text("CONNECTION", "PORT NUMBER", &found), "");
  EXPECT_EQ(found, 1);
  int value = 0;
  // Section and item names match without regard to case or to blanks around them.
  EXPECT_EQ(Ini_GetInt(golden.ini, "application", " PANEL WIDTH ", &value), 1);
  EXPECT_EQ(value, 640);
  EXPECT_EQ(Ini_GetInt(golden.ini, "TEXTS", "Negative", &value), 1);
  EXPECT_EQ(value, -2147483647 - 1);
}

// Text and file are one parser: a text reads as the file holding it, and the
// text an object writes is the file's content.
TEST(IniFormat, TextReadsAndWritesLikeTheFile) {
  const std::string golden = ReadBytes(FixturePath("ini/golden.ini"));
  IniText fromText = Ini_New(0);
  ASSERT_EQ(Ini_ReadFromText(fromText, golden.data(), golden.size()), 0);
  IniText expected = GoldenObject();
  EXPECT_EQ(Ini_WriteToText(expected), golden);
  // Reading and writing again must give back the same bytes, so the reader has to keep the order
  // of sections and items as well as their values.
  EXPECT_EQ(Ini_WriteToText(fromText), golden);
  Ini_Dispose(expected);
  Ini_Dispose(fromText);

  // A zero byte ends a line; the last line needs no line end.
  const char raw[] = "[S]\0A = 1\0;c\nB = x\\\x41\n[T]\nC=\"\"";
  // The explicit length keeps the zero bytes inside the literal and drops only its terminator.
  // Built from the pointer alone, the string would end after "[S]".
  const std::string text(raw, sizeof raw - 1);
  IniText ini = Ini_New(0);
  ASSERT_EQ(Ini_ReadFromText(ini, text.data(), text.size()), 0);
  int value = 0;
  EXPECT_EQ(Ini_GetInt(ini, "S", "A", &value), 1);
  EXPECT_EQ(value, 1);
  char buffer[16];
  EXPECT_EQ(Ini_GetStringIntoBuffer(ini, "S", "B", buffer, sizeof buffer), 1);
  // The text holds x, a backslash and A (\x41 is turned into A by the C++ compiler, not by the
  // reader). Backslash-A is no known escape, so the backslash goes and A stays.
  EXPECT_STREQ(buffer, "xA");
  EXPECT_EQ(Ini_GetStringIntoBuffer(ini, "T", "C", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "");
  // A null pointer is accepted as long as the length is 0, and reading nothing is a success.
  EXPECT_EQ(Ini_ReadFromText(ini, nullptr, 0), 0);
  Ini_Dispose(ini);
}

TEST(IniFormat, HandEditedFileFollowsTheReadingRules) {
  ReadIni file(FixturePath("ini/handmade_lf.ini"));
  ASSERT_EQ(file.result, 0);
  struct Case {
    const char *section, *item, *text;
  } cases[] = {
      {"CONNECTION", "COM PROTOCOL", "1"},
      {"CONNECTION", "IP ADDRESS", "host.local"},
      {"CONNECTION", "Blank", ""},
      {"CONNECTION", "EmptyQuotes", ""},
      // Escapes are undone in unquoted values too; an unknown one keeps its character.
      {"CONNECTION", "Unquoted", "plain text with \"escapes\" AJq"},
      {"CONNECTION", "OneQuote", "\""},
      {"CONNECTION", "Equals", "a=b=c"},
      // Broken header lines are ignored, so their items stay in the section before.
      {"CONNECTION", "StillConnection", "yes"},
      {"CONNECTION", "AfterEmptyHeader", "still connection"},
      {"CONNECTION", "; indented comment", "<missing>"},
      {"CONNECTION", "no equals sign here", "<missing>"},
      {"CONNECTION", "", "<missing>"},
      {"broken header", "StillConnection", "<missing>"},
      {"bad", "AfterEmptyHeader", "<missing>"},
      {"PARA", "Power0", "700"},
      {"Last", "NoLineEnd", "5"},
  };
  // An expected "<missing>" is the text helper's own marker, so these rows check that a line made
  // no item under that section.
  for (const Case &c : cases)
    EXPECT_EQ(file.text(c.section, c.item), c.text) << c.section << " / " << c.item;
  // A blank value is no error for an integer lookup: it returns 0 and leaves the variable alone,
  // so 99 must survive both calls.
  int value = 99;
  EXPECT_EQ(Ini_GetInt(file.ini, "CONNECTION", "Blank", &value), 0);
  EXPECT_EQ(Ini_GetInt(file.ini, "CONNECTION", "EmptyQuotes", &value), 0);
  EXPECT_EQ(value, 99);
}

// An editor's byte-order mark is no part of the first line, and lines are
// counted as the editor shows them, so that a warning can name one.
TEST(IniFormat, AllLineEndsReadAlike) {
  const std::string lines[] = {"[S]", "  A = 1", "; note", "", "B = \"two\"", "C=3"};
  const struct {
    std::string end;
    int lineOfC;  // 0: not counted as an editor would
  } ends[] = {{"\r\n", 6}, {"\n", 6}, {"\r", 6}, {"\n\r", 0}, {std::string(1, '\0'), 1}};
  TempDir dir;
  for (const auto &[end, lineOfC] : ends) {
    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
      std::string text = mark;
      for (const std::string &line : lines) text += line + end;
      WriteBytes(dir.file("ends.ini"), text);
      ReadIni file(dir.file("ends.ini"));
      ASSERT_EQ(file.result, 0);
      ASSERT_EQ(Ini_NumberOfSections(file.ini), 1) << "the header is read after a mark";
      EXPECT_STREQ(Ini_NthSectionName(file.ini, 0), "S");
      EXPECT_EQ(file.text("S", "A"), "1");
      EXPECT_EQ(file.text("S", "B"), "two");
      EXPECT_EQ(file.text("S", "C"), "3");
      EXPECT_EQ(Ini_NthSectionLine(file.ini, 0), 1);
      if (lineOfC > 0) {
        // Index 2 is C, the third item after A and B: the note and the empty line make no items
        // but still count as lines.
        EXPECT_EQ(Ini_NthItemLine(file.ini, 0, 2), lineOfC);
      }
    }
  }
}

TEST(IniFormat, DuplicatesFindTheFirst) {
  ReadIni file(FixturePath("ini/duplicates.ini"));
  EXPECT_EQ(file.text("DUP", "a"), "first");
  EXPECT_EQ(file.text("dup", "B"), "<missing>");
}

TEST(IniFormat, ContinuationRunsJoinOnlyUnbrokenRuns) {
  ReadIni file(FixturePath("ini/continuation.ini"));
  struct Case {
    const char *item, *text;
  } cases[] = {
      {"Good", "abcdefg"},     {"Good Line0002", "<missing>"},
      {"Split", "one"},        {"Split Line0002", "two"},
      {"Restart", "A"},  // a second number 1 starts a new run of the same name
      {"Orphan", "<missing>"}, {"Orphan Line0002", "lost start"},
      {"Mixed", "xy"},  // a run takes any following " Line" item
      {"NoDigits Line", "z"},
  };
  // A joined run is visible only under its plain name, so "Good Line0002" is gone, while the piece
  // behind a break, "Split Line0002", stays an item with its full name.
  for (const Case &c : cases) EXPECT_EQ(file.text("Runs", c.item), c.text) << c.item;
}

TEST(IniFormat, LongLineKeepsItsFirst255Characters) {
  ReadIni file(FixturePath("ini/long_line.ini"));
  // Takes the long line straight from the fixture, behind the 5 bytes that precede it, so that the
  // expected value follows the file. Of the 255 characters kept, 7 come before the value, which
  // leaves 248 for it.
  std::string line = ReadBytes(FixturePath("ini/long_line.ini")).substr(5, 300);
  ASSERT_EQ(line.size(), 300u);
  // The closing quote is cut off, so the value keeps its opening quote.
  EXPECT_EQ(file.text("L", "Long"), line.substr(7, 255 - 7));
  // The rest of the long line is dropped rather than read as a new line, so the next item is
  // intact.
  EXPECT_EQ(file.text("L", "After"), "ok");
}

TEST(IniFormat, GetIntAcceptsOnlyWholeIntegers) {
  ReadIni file(FixturePath("ini/integers.ini"));
  struct Case {
    const char *item;
    int result, value;
  } cases[] = {
      {"Blank", 0, -7},
      {"BlankQuoted", 0, -7},
      {"Plus", 1, 5},
      {"Spaced", 1, 12},
      {"Trailing", INI_ERR_NOT_INTEGER, -7},
      {"TooBig", INI_ERR_NOT_INTEGER, -7},
      {"Max", 1, 2147483647},
      {"Min", 1, -2147483647 - 1},
      {"TooSmall", INI_ERR_NOT_INTEGER, -7},
      {"TwoSigns", INI_ERR_NOT_INTEGER, -7},
      {"SignApart", INI_ERR_NOT_INTEGER, -7},
      {"Hex", INI_ERR_NOT_INTEGER, -7},
      {"Zeros", 1, 7},
      {"Quoted", 1, 42},
      {"Huge", INI_ERR_NOT_INTEGER, -7},
      {"Fraction", INI_ERR_NOT_INTEGER, -7},
      {"Sign", INI_ERR_NOT_INTEGER, -7},
      {"Absent", 0, -7},
  };
  for (const Case &c : cases) {
    // Set anew for each row: only a result of 1 may change it, so -7 must survive a blank, an
    // absent item and text that is no integer.
    int value = -7;
    EXPECT_EQ(Ini_GetInt(file.ini, "Numbers", c.item, &value), c.result) << c.item;
    EXPECT_EQ(value, c.value) << c.item;
  }
}

TEST(IniFormat, StringBufferIsEmptiedAndCut) {
  ReadIni file(FixturePath("ini/golden.ini"));
  char buffer[6] = "junk";
  EXPECT_EQ(Ini_GetStringIntoBuffer(file.ini, "TEXTS", "Absent", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  // The cut is not reported: the result is 1, as for a value that fits.
  EXPECT_EQ(Ini_GetStringIntoBuffer(file.ini, "CONNECTION", "IP ADDRESS", buffer, sizeof buffer),
            1);
  EXPECT_STREQ(buffer, "192.1");
}

// Only a regular file within the limit is read; anything else gives its
// reason at once (a FIFO without a writer, /dev/zero and a terminal included).
TEST(IniFormat, FileThatCannotBeOpenedReadsEmptyWithItsReason) {
  TempDir dir;
  const std::string item = "[S]\nA = 1\n";
  // The item takes 10 bytes and semicolons fill the rest as one comment line, so this file has
  // exactly INI_FILE_LIMIT bytes and the next one a single byte more.
  WriteBytes(dir.file("limit.ini"), item + std::string(INI_FILE_LIMIT - item.size(), ';'));
  WriteBytes(dir.file("large.ini"), item + std::string(INI_FILE_LIMIT - item.size() + 1, ';'));
  // Nobody opens the writing end, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(mkfifo(dir.file("fifo.ini").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.file("limit.ini"), dir.file("link.ini"));
  // The target is never created, so the reason must be the one for an absent file.
  std::filesystem::create_symlink(dir.file("absent.ini"), dir.file("dangling.ini"));
  const struct {
    std::string path;
    const char *reason;  // nullptr: read
  } cases[] = {
      {dir.file("limit.ini"), nullptr},
      {dir.file("link.ini"), nullptr},
      {dir.file("large.ini"), "Larger than 1 MiB"},
      {dir.file("absent.ini"), "No such file or directory"},
      {dir.file("dangling.ini"), "No such file or directory"},
      {dir.file("limit.ini/x"), "Not a directory"},
      {dir.path().string(), "Is a folder, not a file"},
      {dir.file("fifo.ini"), "Is a named pipe (FIFO), not a file"},
      {"/dev/zero", "Is a device, not a file"},
      {"/dev/tty", "Is a device, not a file"},
      {"", "No file name"},
  };
  for (const auto &c : cases) {
    // A fresh object for each row, so that an item read from one file cannot satisfy the lookup
    // for the next.
    IniText ini = Ini_New(0);
    std::string reason;
    const int result = Ini_ReadFromFile(ini, c.path.c_str(), &reason);
    int value = 5;
    if (c.reason == nullptr) {
      EXPECT_EQ(result, 0) << c.path << ": " << reason;
      EXPECT_EQ(Ini_GetInt(ini, "S", "A", &value), 1) << c.path;
    } else {
      EXPECT_EQ(result, INI_ERR_OPEN) << c.path;
      EXPECT_EQ(reason, c.reason) << c.path;
      EXPECT_EQ(Ini_GetInt(ini, "S", "A", &value), 0) << c.path;
    }
    Ini_Dispose(ini);
  }
}

TEST(IniFormat, BinaryGarbageReadsWithoutHarm) {
  TempDir dir;
  std::string bytes;
  // 7919 is odd, so each run of 256 steps yields every byte value once, zero bytes and line ends
  // included. The sequence is fixed, so a failure can be repeated.
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>((i * 7919) % 256);
  // The leading line end closes the garbage so that [S] starts a line. The run of equals signs and
  // the header without a bracket are both far beyond the 255 characters kept of a line.
  bytes += "\n[S]\nA = 1\n" + std::string(5000, '=') + "\n[" + std::string(4000, 'x');
  WriteBytes(dir.file("garbage.ini"), bytes);
  ReadIni file(dir.file("garbage.ini"));
  EXPECT_EQ(file.result, 0);
  EXPECT_EQ(file.text("S", "A"), "1");
}

TEST(IniFormat, SortedObjectWritesNamesInOrder) {
  TempDir dir;
  IniText ini = Ini_New(1);
  Ini_PutInt(ini, "b", "z", 1);
  Ini_PutInt(ini, "b", "Y", 2);
  Ini_PutInt(ini, "A", "x", 3);
  // The match ignores case and the trailing blank, and the first spelling stays, so the file shows
  // "z = 4".
  Ini_PutInt(ini, "b", "Z ", 4);  // the same item: its value is replaced
  ASSERT_EQ(Ini_WriteToFile(ini, dir.file("sorted.ini").c_str()), 0);
  Ini_Dispose(ini);
  EXPECT_EQ(ReadBytes(dir.file("sorted.ini")), "[A]\r\nx = 3\r\n\r\n[b]\r\nY = 2\r\nz = 4\r\n\r\n");
}

}  // namespace
