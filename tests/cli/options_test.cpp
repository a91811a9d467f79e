// kld7q's argument rules: every bad command line is refused with a reason.
#include <gtest/gtest.h>

#include <tuple>

#include "command_line.h"

namespace {

// Feeds argument lists to ParseCommandLine and targets-file text to ParseTargetsText, then
// compares the outcome, the filled options and the error text with what is expected. The fleet
// tests go a step further: they hand the parsed options to CheckTargets and EachFileNameOnce, so
// parsing has to succeed before those checks mean anything. Refusals are kept as table rows, each
// matched by a fragment of its message, so wording outside the fragment is free to change. Several
// tests pass one options object through more than one parse and rely on nothing lingering from the
// call before.
struct BadLine {
  std::vector<std::string> args;
  const char *reasonPart;
};

// A command line as typed, for the test's name.
void PrintArgs(const std::vector<std::string> &args, std::ostream *os) {
  // The loop prints nothing for an empty list, so without this text the first refused row would
  // show up blank in a failure message.
  if (args.empty()) *os << "no arguments";
  for (size_t i = 0; i < args.size(); ++i) *os << (i == 0 ? "" : " ") << args[i];
}
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as BadLine; without it a failure would dump the struct's raw bytes.
void PrintTo(const BadLine &c, std::ostream *os) { PrintArgs(c.args, os); }

class RefusedCommandLine : public testing::TestWithParam<BadLine> {};

// All three checks are EXPECT, so a row with the wrong outcome still shows whether its message was
// right.
TEST_P(RefusedCommandLine, IsAUsageErrorWithItsReason) {
  CliOptions options;
  std::string error;
  EXPECT_EQ(ParseCommandLine(GetParam().args, &options, &error), ParseOutcome::kUsageError);
  EXPECT_NE(error.find(GetParam().reasonPart), std::string::npos) << error;
  // A newline at the very end counts too, so the message has to come without its own line end.
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
}

// Range rows sit at or past the edges: ports 0 and 70000 around 1 to 65535, COM0 and COM257 around
// COM1 to COM256, 100001 one past the limit for --parallel. The last --seconds rows are texts a
// bare strtod would let through in some form: "0x10" as 16, "inf" as infinity, "1e" as 1 with a
// rest, and "1e400" as an overflow to infinity.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCommandLine,
    testing::Values(
        BadLine{{}, "no command"}, BadLine{{"--tcp", "h", "frobnicate"}, "unknown command"},
        BadLine{{"--tcp", "h", "get", "--bogus"}, "unknown option '--bogus'"},
        BadLine{{"--tcp", "h", "get", "--verify"}, "--verify does not apply to get"},
        BadLine{{"--tcp", "h", "identify", "--csv", "x"}, "does not apply to identify"},
        BadLine{{"get"}, "no sensor given"}, BadLine{{"--tcp"}, "needs a value"},
        BadLine{{"--tcp", "h:0", "get"}, "1 to 65535"},
        BadLine{{"--tcp", "h:70000", "get"}, "1 to 65535"},
        BadLine{{"--tcp", "h:", "get"}, "no port"}, BadLine{{"--tcp", ":5", "get"}, "no host"},
        BadLine{{"--serial", "COM0", "get"}, "COM1 to COM256"},
        BadLine{{"--serial", "COM257", "get"}, "COM1 to COM256"},
        BadLine{{"--serial", "ttyUSB0", "get"}, "device path"},
        BadLine{{"--serial", "COM1", "--baud", "1200", "get"}, "baud rate '1200'"},
        BadLine{{"--tcp", "h", "get", "--from", "flash"}, "ram or eeprom"},
        BadLine{{"--tcp", "h", "send"}, "needs a parameter file"},
        BadLine{{"--tcp", "h", "send", "a.ini", "b.ini"}, "unexpected argument 'b.ini'"},
        BadLine{{"--tcp", "h", "stream"}, "either --frames N or --seconds S"},
        BadLine{{"--tcp", "h", "stream", "--frames", "5", "--seconds", "1"}, "either"},
        BadLine{{"--tcp", "h", "stream", "--frames", "0"}, "--frames"},
        BadLine{{"--tcp", "h", "stream", "--seconds", "-1"}, "--seconds"},
        BadLine{{"--tcp", "h", "stream", "--seconds", "x"}, "--seconds"},
        BadLine{{"--tcp", "h", "curves", "--channels", "0,3"}, "--channels"},
        BadLine{{"--tcp", "h", "curves", "--channels", "1,1"}, "--channels"},
        BadLine{{"--tcp", "h", "baud", "5"}, "0 to 4"},
        BadLine{{"--tcp", "h", "baud", "1200"}, "no rate"},
        BadLine{{"--tcp", "h", "stream", "--frames", "3", "--interval", "1", "--rate", "2"},
                "either --interval or --rate"},
        BadLine{{"--tcp", "h", "stream", "--frames", "3", "--rate", "0"}, "--rate takes"},
        BadLine{{"--tcp", "h", "get", "--interval", "1"}, "--interval does not apply to get"},
        BadLine{{"--tcp", "h", "curves", "--csv", "-", "--json"}, "both write standard output"},
        BadLine{{"--tcp", "h", "--json=yes", "get"}, "takes no value"},
        BadLine{{"--tcp", "h", "--parallel", "100001", "get"}, "from 1 to 100000, not '100001'"},
        BadLine{{"--tcp", "h", "stream", "--seconds", "1e400"}, "--seconds"},
        BadLine{{"--tcp", "h", "stream", "--seconds", "0x10"}, "--seconds"},
        BadLine{{"--tcp", "h", "stream", "--seconds", "inf"}, "--seconds"},
        BadLine{{"--tcp", "h", "stream", "--seconds", "1e"}, "--seconds"},
        BadLine{{"--tcp", "h", "stream", "--frames", "2", "--rate", "-1e2"}, "--rate"}),
    [](const testing::TestParamInfo<BadLine> &info) {
      // The index counts from 0, so Line0 is the empty command line. A row put in the middle
      // renumbers those after it, which matters to anyone filtering tests by name.
      return "Line" + std::to_string(info.index);
    });

// The command and its file come first here and the options after them; --tcp appears twice, once
// with a separate value and once joined by '=', and both must add a target.
TEST(CommandLine, OptionsStandBeforeOrAfterTheCommand) {
  CliOptions options;
  std::string error;
  ASSERT_EQ(ParseCommandLine({"send", "set.ini", "--to", "EEPROM", "--tcp", "10.0.0.7", "--verify",
                              "--json", "--tcp=[::1]:4001"},
                             &options, &error),
            ParseOutcome::kRun)
      << error;
  EXPECT_EQ(options.command, Command::kSend);
  EXPECT_EQ(options.parameterFile, "set.ini");
  // The memory name is taken in capitals as well, although the refusal message lists it in small
  // letters.
  EXPECT_EQ(options.memory, MEMORY_EEPROM);
  EXPECT_TRUE(options.verify);
  EXPECT_TRUE(options.json);
  // ASSERT rather than EXPECT, because indexing a shorter vector below would be undefined
  // behaviour.
  ASSERT_EQ(options.targets.size(), 2u);
  // No port was given, so the name shows the default, 10001.
  EXPECT_EQ(options.targets[0].Name(), "10.0.0.7:10001");
  // The host is kept without its brackets and Name() puts them back; without them the port could
  // not be told from the last group of the IPv6 address.
  EXPECT_EQ(options.targets[1].host, "::1");
  EXPECT_EQ(options.targets[1].Name(), "[::1]:4001");
}

// A port is its number, however many leading zeros it was given with.
TEST(CommandLine, TcpPortIsNamedByItsNumber) {
  CliOptions options;
  std::string error;
  ASSERT_EQ(ParseCommandLine({"--tcp", "10.0.0.7:04001", "identify"}, &options, &error),
            ParseOutcome::kRun)
      << error;
  ASSERT_EQ(options.targets.size(), 1u);
  // The digits are read as decimal: taken as octal, as C does with a leading zero, 04001 would
  // give 2049.
  EXPECT_EQ(options.targets[0].TcpPort(), 4001);
  EXPECT_EQ(options.targets[0].Name(), "10.0.0.7:4001");
}

// The rate stands between the two serial targets, so code that gave it only to targets named after
// it would fail on the first one, and code that gave it only to earlier ones would fail on the
// second.
TEST(CommandLine, SerialTargetsTakeTheBaudRateWhereverItStands) {
  CliOptions options;
  std::string error;
  ASSERT_EQ(ParseCommandLine(
                {"--serial", "com3", "identify", "--baud", "115200", "--serial", "/dev/ttyUSB0"},
                &options, &error),
            ParseOutcome::kRun)
      << error;
  ASSERT_EQ(options.targets.size(), 2u);
  // "com3" in small letters is accepted, and comPort holds the number as typed, not counted from
  // 0.
  EXPECT_EQ(options.targets[0].comPort, 3);
  // 115200 is index 4, the top of the 0 to 4 range that the baud command accepts.
  EXPECT_EQ(options.targets[0].baudIndex, 4);
  EXPECT_EQ(options.targets[1].device, "/dev/ttyUSB0");
  EXPECT_EQ(options.targets[1].baudIndex, 4);
}

// "2,0" comes back as {0, 2}: the order typed is dropped. Repeats such as "1,1" never get this
// far, since the table above has them refused.
TEST(CommandLine, ChannelsAreRequestedInChannelOrder) {
  CliOptions options;
  std::string error;
  ASSERT_EQ(ParseCommandLine({"--tcp", "h", "curves", "--channels", "2,0"}, &options, &error),
            ParseOutcome::kRun);
  EXPECT_EQ(options.channels, (std::vector<int>{0, 2}));
}

// One options object goes through six parses. The --seconds 60 and --rate 4 of one call would
// clash with the --frames 9 and --interval=1.5 of the next if they were still set, so each parse
// must start afresh.
TEST(CommandLine, BaudTakesARateOrAnIndexAndStreamAPace) {
  CliOptions options;
  std::string error;
  // The same argument may be a rate or an index: "115200" gives 4 and "9600" gives 0, while "3"
  // and "0" stand for themselves. A number that is neither, such as 5 or 1200, is refused in the
  // table above.
  for (const auto &[given, index] :
       {std::pair{"115200", 4}, std::pair{"3", 3}, std::pair{"9600", 0}, std::pair{"0", 0}}) {
    ASSERT_EQ(ParseCommandLine({"--serial", "COM1", "baud", given}, &options, &error),
              ParseOutcome::kRun)
        << error;
    EXPECT_EQ(options.newBaudIndex, index) << given;
  }
  ASSERT_EQ(ParseCommandLine({"--tcp", "h", "stream", "--seconds", "60", "--rate", "4"}, &options,
                             &error),
            ParseOutcome::kRun);
  // A rate is stored as its inverse, so 4 becomes an interval of 1/4 = 0.25. That is also why a
  // rate of 0 has to be refused.
  EXPECT_DOUBLE_EQ(options.interval, 0.25);
  ASSERT_EQ(ParseCommandLine({"--tcp", "h", "stream", "--frames", "9", "--interval=1.5"}, &options,
                             &error),
            ParseOutcome::kRun);
  EXPECT_DOUBLE_EQ(options.interval, 1.5);
}

// A number where a number is expected, written as a C or a shell user writes it.
TEST(CommandLine, NumbersMayHaveAnExponent) {
  for (const auto &[option, text, wanted] :
       {std::tuple{"--seconds", "1e-3", 0.001}, std::tuple{"--seconds", "2E1", 20.0},
        std::tuple{"--interval", "1.5e+0", 1.5}, std::tuple{"--rate", "1e1", 0.1},
        std::tuple{"--interval", ".25", 0.25}}) {
    CliOptions options;
    std::string error;
    std::vector<std::string> args = {"--tcp", "h", "stream", option, text};
    // A stream needs exactly one of --frames and --seconds. Rows that try --seconds already bring
    // theirs, and adding --frames to them would be refused; the others get --frames 2 to be
    // complete. The std::string makes this compare the text, not two pointers.
    if (std::string(option) != "--seconds") args.insert(args.end(), {"--frames", "2"});
    ASSERT_EQ(ParseCommandLine(args, &options, &error), ParseOutcome::kRun)
        << text << ": " << error;
    // Both --interval and --rate end up in options.interval, so the rate "1e1", which is 10, is
    // expected there as 0.1.
    EXPECT_DOUBLE_EQ(std::string(option) == "--seconds" ? options.seconds : options.interval,
                     wanted)
        << text;
  }
}

// The closing lines say what holds for the command at hand: '-' only where a
// file is written and '-' is taken.
TEST(CommandLine, EachCommandsHelpSaysWhatHoldsForIt) {
  // The flag says whether the command writes a file. Send is false although it takes a file,
  // because it only reads one. A new command needs its own row here, as nothing else makes the
  // loop cover it.
  for (const auto &[command, writesFile] :
       {std::pair{Command::kIdentify, false}, std::pair{Command::kGet, true},
        std::pair{Command::kSend, false}, std::pair{Command::kStream, true},
        std::pair{Command::kCurves, true}, std::pair{Command::kBaud, false}}) {
    const std::string help = CommandUsageText(command);
    // Comparing two booleans checks both directions: the sentence must be there for get, stream
    // and curves, and must be missing for the other three.
    EXPECT_EQ(help.find("A FILE named '-' is standard output") != std::string::npos, writesFile)
        << CommandName(command);
    EXPECT_NE(help.find("at most N at once (1 to 100000,"), std::string::npos);
    // 143 is 128 + 15, the status a shell shows for SIGTERM; the newline in the search text pins
    // the sentence to the end of its line.
    EXPECT_NE(help.find("143 (SIGTERM) stopped.\n"), std::string::npos) << CommandName(command);
  }
  EXPECT_NE(UsageText().find("A FILE named '-' is standard output"), std::string::npos);
  EXPECT_NE(CommandUsageText(Command::kStream).find("one JSON line per frame"), std::string::npos);
}

TEST(CommandLine, HelpAndVersionWinOverEverythingElse) {
  CliOptions options;
  std::string error;
  // "frobnicate" alone is a usage error, yet --help anywhere on the line turns the outcome into
  // help. No known command was named, so the command stays kNone and the general help applies.
  EXPECT_EQ(ParseCommandLine({"frobnicate", "--help"}, &options, &error), ParseOutcome::kHelp);
  EXPECT_EQ(options.command, Command::kNone);
  // "send" is used up as the value of -o, which leaves "get" as the command. The unknown --bogus
  // stands before -h and still must not end the scan with an error.
  EXPECT_EQ(ParseCommandLine({"-o", "send", "get", "--bogus", "-h"}, &options, &error),
            ParseOutcome::kHelp);
  EXPECT_EQ(options.command, Command::kGet) << "an option's value is no command";
  EXPECT_NE(CommandUsageText(Command::kGet).find("Usage: kld7q [LINK] get "), std::string::npos);
  EXPECT_EQ(CommandUsageText(Command::kGet).find("curves"), std::string::npos);
  EXPECT_EQ(ParseCommandLine({"--version"}, &options, &error), ParseOutcome::kVersion);
  EXPECT_NE(UsageText().find("send FILE"), std::string::npos);
}

TEST(TargetsFile, LinesNameTcpAndSerialSensorsAndSkipComments) {
  std::vector<LinkTarget> targets;
  std::string error;
  // Six lines give four targets: the comment and the blank line add none, the carriage return and
  // the outer spaces are dropped. The 3 is the baud index handed to serial lines, which is why
  // COM4 is expected with it below.
  ASSERT_TRUE(ParseTargetsText("# line 3\n127.0.0.1:4001\r\n\n  10.1.1.9  \nCOM4\n/dev/ttyUSB1\n",
                               3, &targets, &error))
      << error;
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[0].Name(), "127.0.0.1:4001");
  EXPECT_EQ(targets[1].Name(), "10.1.1.9:10001");
  EXPECT_TRUE(targets[2].serial);
  EXPECT_EQ(targets[2].baudIndex, 3);
  EXPECT_EQ(targets[3].device, "/dev/ttyUSB1");

  // Emptied so that the count of 2 below holds whether parsing replaces the list or adds to it.
  targets.clear();
  // After an address, '#' starts a comment when a space or a tab precedes it, even with no space
  // behind it. The indented comment line adds no target.
  ASSERT_TRUE(ParseTargetsText("127.0.0.1:10001  # line 3, left\n/dev/ttyUSB1\t#right\n  # off\n",
                               1, &targets, &error))
      << error;
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].Name(), "127.0.0.1:10001");
  EXPECT_EQ(targets[1].device, "/dev/ttyUSB1");
}

// One file serves every command and the monitor: a line may name its sensor,
// and the name stands for it in reports and file names.
TEST(TargetsFile, NamedLinesAndAByteOrderMark) {
  std::vector<LinkTarget> targets;
  std::string error;
  // Exactly the longest name allowed; the refused table below has one with 65 characters.
  const std::string longest(64, 'n');
  // The byte-order mark is a literal of its own because a hex escape runs on over every hex digit
  // that follows: joined to the next literal, "\xBFa" would swallow the 'a' of the name.
  ASSERT_TRUE(
      ParseTargetsText("\xEF\xBB\xBF"
                       "a = 127.0.0.1:4001\r\n"
                       "Zelle \xC3\xA4 = COM3  # station 2\n127.0.0.1:4002 # hall\n" +
                           longest + " = /dev/ttyUSB1\nStation #1 = 10.0.0.5 # hall\n",
                       1, &targets, &error))
      << error;
  ASSERT_EQ(targets.size(), 5u);
  EXPECT_EQ(targets[0].Name(), "a") << "the mark is no part of the first name";
  EXPECT_EQ(targets[0].Address(), "127.0.0.1:4001");
  // A named sensor fills the {} with its name, not its address, so no port appears in the file
  // name.
  EXPECT_EQ(FileNameForTarget("set-{}.ini", targets[0]), "set-a.ini");
  EXPECT_EQ(targets[1].Name(), "Zelle \xC3\xA4");
  EXPECT_EQ(targets[1].comPort, 3);
  EXPECT_EQ(targets[2].Name(), "127.0.0.1:4002");
  EXPECT_EQ(targets[3].Name(), longest);
  // The '#' here follows a space too, but stands before the '=', so it belongs to the name; the
  // one after the address starts a comment.
  EXPECT_EQ(targets[4].Name(), "Station #1") << "a name may hold '#'";
  EXPECT_EQ(targets[4].host, "10.0.0.5");
}

// The text is a std::string because two rows hold a NUL byte, at which a plain C string would end.
// The name doubles as the test's name, so it must be unique and made of letters, digits or
// underscores.
struct BadTargetsLine {
  const char *name;
  std::string text;
  const char *reasonPart;  // after "line 2: "
};

// Prints the name, not the text, since some rows hold control bytes or broken UTF-8.
void PrintTo(const BadTargetsLine &c, std::ostream *os) { *os << c.name; }

class RefusedTargetsLine : public testing::TestWithParam<BadTargetsLine> {};

TEST_P(RefusedTargetsLine, NamesTheLineAndItsReasonWhole) {
  std::vector<LinkTarget> targets;
  std::string error;
  EXPECT_FALSE(ParseTargetsText("127.0.0.1\n" + GetParam().text + "\n", 1, &targets, &error));
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().reasonPart), std::string::npos) << error;
  // The bytes are read as unsigned because UTF-8 bytes above 0x7F would be negative in a signed
  // char and fail. A newline is below 0x20, so this also keeps the message to one line.
  for (unsigned char c : error) EXPECT_GE(c, 0x20) << "no control byte in the message: " << error;
}

// The NUL rows give their length by hand, 17 and 16 bytes, and it must be changed along with the
// text. "\xE4" lacks the continuation bytes it announces, "\xC0\xAF" is an overlong form of '/',
// and "\xC2\x85" is valid UTF-8 for a control character, so it must fail by that rule and not by
// the encoding.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedTargetsLine,
    testing::Values(
        BadTargetsLine{"NoPort", "host:notaport", "is not a number from 1 to 65535"},
        BadTargetsLine{"Nul", std::string("a\0b = 127.0.0.1:5", 17), "a NUL byte is no part"},
        BadTargetsLine{"NulAfterTheAddress", std::string("127.0.0.1:5\0junk", 16), "a NUL byte"},
        BadTargetsLine{"ControlByte", "a\x1b[2J = 127.0.0.1", "control byte 0x1b"},
        BadTargetsLine{"NoName", "= 127.0.0.1", "no name before '='"},
        BadTargetsLine{"NoSensor", "x = ", "no sensor after '='"},
        BadTargetsLine{"NamedBadPort", "x = 127.0.0.1:99999", "1 to 65535"},
        BadTargetsLine{"NameTooLong", std::string(65, 'n') + " = 127.0.0.1",
                       "at most 64 characters"},
        BadTargetsLine{"NameNoUtf8", "Zelle \xE4 = 127.0.0.1", "UTF-8"},
        BadTargetsLine{"NameOverlongUtf8", "\xC0\xAF = 127.0.0.1", "UTF-8"},
        BadTargetsLine{"NameC1Control", "a\xC2\x85 = 127.0.0.1", "control characters"}),
    [](const testing::TestParamInfo<BadTargetsLine> &info) { return info.param.name; });

TEST(Fleet, EachSensorNeedsItsOwnFileName) {
  CliOptions options;
  std::string error;
  ASSERT_EQ(
      ParseCommandLine({"--tcp", "a", "--tcp", "b:7", "get", "-o", "set.ini"}, &options, &error),
      ParseOutcome::kRun);
  EXPECT_FALSE(CheckTargets(options, &error));
  EXPECT_NE(error.find("{}"), std::string::npos);

  // Only the output file changes; the two targets stay, so the {} alone turns the refusal into
  // acceptance.
  options.outputFile = "set-{}.ini";
  EXPECT_TRUE(CheckTargets(options, &error)) << error;
  // The ':' before the port becomes '_' in the file name, so b:7 gives b_7.
  EXPECT_EQ(FileNameForTarget(options.outputFile, options.targets[1]), "set-b_7.ini");

  ASSERT_EQ(
      ParseCommandLine({"--tcp", "a", "--tcp", "b", "stream", "--frames", "3"}, &options, &error),
      ParseOutcome::kRun);
  EXPECT_FALSE(CheckTargets(options, &error)) << "rows of many sensors on one output";
  ASSERT_EQ(ParseCommandLine({"--tcp", "a", "baud", "2"}, &options, &error), ParseOutcome::kRun);
  EXPECT_FALSE(CheckTargets(options, &error)) << "baud needs a serial line";
}

// The layout and the file names follow how the sensors were named: a targets
// file of one line is a fleet of one.
TEST(Fleet, ATargetsFileOfOneLineIsAFleet) {
  CliOptions options;
  std::string error;
  ASSERT_EQ(ParseCommandLine({"--targets", "t.txt", "get", "-o", "set.ini"}, &options, &error),
            ParseOutcome::kRun);
  // The test supplies the file's content itself; t.txt is only a name on the command line.
  ASSERT_TRUE(ParseTargetsText("127.0.0.1:4001\n", 1, &options.targets, &error));
  // One target is enough here, because --targets was used; a count of targets would say no.
  EXPECT_TRUE(ManySensors(options));
  EXPECT_FALSE(CheckTargets(options, &error));
  EXPECT_NE(error.find("needs {}"), std::string::npos) << error;
  options.outputFile = "set-{}.ini";
  EXPECT_TRUE(CheckTargets(options, &error)) << error;

  ASSERT_EQ(ParseCommandLine({"--tcp", "a", "get", "-o", "set-{}.ini"}, &options, &error),
            ParseOutcome::kRun);
  // The same options object went through the --targets line before, so a parse that left that
  // choice set would fail here. A {} is still filled for a single sensor, with the default port in
  // its name.
  EXPECT_FALSE(ManySensors(options));
  EXPECT_EQ(FileNameForTarget(options.outputFile, options.targets[0]), "set-a_10001.ini");
}

struct FleetLine {
  std::vector<std::string> args;
  bool accepted;
  const char *reasonPart;  // when refused
};

void PrintTo(const FleetLine &c, std::ostream *os) { PrintArgs(c.args, os); }

class FleetLines : public testing::TestWithParam<FleetLine> {};

// These lines must parse without error, as their refusal belongs to the later checks.
// EachFileNameOnce runs only when CheckTargets has passed, so the error text comes from the first
// check that refuses.
TEST_P(FleetLines, AreCheckedBeforeAnySensorIsReached) {
  const FleetLine &c = GetParam();
  CliOptions options;
  std::string error;
  ASSERT_EQ(ParseCommandLine(c.args, &options, &error), ParseOutcome::kRun) << error;
  const bool accepted = CheckTargets(options, &error) && EachFileNameOnce(options, &error);
  EXPECT_EQ(accepted, c.accepted) << error;
  if (!c.accepted) {
    EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
  }
}

// Both '+' and ':' become '_', so a+b:7 and a_b:7 meet in a_b_7. Sharing one file is fine for
// send, which reads master.ini for both sensors. A --baud is refused when no target is serial, but
// one serial target among TCP ones is enough to accept it.
INSTANTIATE_TEST_SUITE_P(
    Table, FleetLines,
    testing::Values(
        FleetLine{{"--tcp", "a+b:7", "--tcp", "a_b:7", "get", "-o", "set-{}.ini"},
                  false,
                  "a+b:7 and a_b:7 both map to the file name set-a_b_7.ini"},
        FleetLine{{"--tcp", "a+b:7", "--tcp", "a_b:7", "send", "set-{}.ini"},
                  false,
                  "both map to the file name set-a_b_7.ini"},
        FleetLine{{"--tcp", "a+b:7", "--tcp", "a_b:7", "send", "master.ini"}, true, ""},
        FleetLine{{"--tcp", "a", "--tcp", "b", "curves"}, false, "curves needs --csv FILE"},
        FleetLine{{"--tcp", "a", "--tcp", "b", "curves", "--json"}, true, ""},
        FleetLine{{"--tcp", "a", "--tcp", "b", "get"}, true, ""},
        FleetLine{{"--tcp", "a", "--baud", "115200", "identify"}, false, "--baud sets a serial"},
        FleetLine{{"--tcp", "a", "--serial", "COM2", "--baud", "115200", "identify"}, true, ""}),
    [](const testing::TestParamInfo<FleetLine> &info) {
      return "Line" + std::to_string(info.index);
    });

}  // namespace
