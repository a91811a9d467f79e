/*
 * Turns the command line of kld7q-sim into an Options record and prints the help text. The
 * arguments are read once from left to right, each option overwriting its own field's default, and
 * combinations are checked only after the last one, so options may come in any order. Numeric
 * values go through ParseInt, which also serves the control lines, so both accept the same
 * spellings. A failure leaves its message in the caller's error string for main to print, and the
 * record may then be half filled.
 */
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

// Writes value only on success, so a caller keeps its old number after a refusal. Both limits are
// included: with 0..4, "4" passes and "5" fails.
bool ParseInt(const std::string &text, long low, long high, long &value) {
  // strtol would read an empty text as 0 and stop at its end, which the checks below would take
  // for a valid zero.
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an earlier failure would
  // otherwise count against this number.
  errno = 0;
  char *end = nullptr;
  // Base 0 takes the base from the prefix, so a request code can be given as 8 or as 0x08.
  const long parsed = std::strtol(text.c_str(), &end, 0);
  // Anything left after the digits refuses the whole text: "12ms" stops at the m.
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

// The text is one printf format with two %s, filled in order by the program name and the default
// firmware text; a literal percent sign added here must be doubled. Limits and defaults are
// written out by hand, so a change in ParseOptions or Options has to be repeated here.
void PrintHelp(const char *program) {
  std::printf(
      "Usage: %s [options]\n"
      "Simulated KLD-7Q laser trigger sensor. Answers the sensor protocol on TCP\n"
      "(127.0.0.1 only) and/or a pseudo-terminal. Prints one line each, then READY:\n"
      "  TCP 127.0.0.1:<port>\n"
      "  PTY <path of the terminal to open as the serial port>\n"
      "\n"
      "Link:\n"
      "  --tcp-port N       TCP port on 127.0.0.1 (default 10001; 0 takes a free port)\n"
      "  --no-tcp           no TCP server\n"
      "  --sensors N        N independent sensors in this one process, each on its own\n"
      "                     TCP port: N consecutive ports from --tcp-port, or free ones\n"
      "                     with --tcp-port 0; control lines reach the first (no --pty)\n"
      "  --pty              serve a pseudo-terminal as well\n"
      "  --baud-index N     the sensor's baud index 0..4 = 9600..115200 (default 1)\n"
      "  --pace             send replies at the line's rate at the current baud rate,\n"
      "                     byte by byte (10 bits a byte)\n"
      "  --check-baud       on the terminal, only understand requests sent at the sensor's\n"
      "                     baud rate; others are line garbage and ignored\n"
      "  --delay-ms N       fixed delay before every reply (default 0)\n"
      "\n"
      "Sensor:\n"
      "  --firmware TEXT    firmware text (default \"%s\")\n"
      "  --firmware-length N  bytes of the firmware reply, text padded with zero bytes\n"
      "                     or cut (default 80)\n"
      "  --seed N           seed of the measurement noise (default 1)\n"
      "  --still N          a target standing still: the nine measured values all read\n"
      "                     N (0..1023), so each sensor's frames can be told apart\n"
      "\n"
      "Faults (one at a time):\n"
      "  --fault KIND       spoil replies; KIND is one of:\n"
      "                     no-reply, late-reply, bad-header-crc, bad-payload-crc,\n"
      "                     error-1, error-2, short-payload (right length announced, half\n"
      "                     sent), huge-length (header announcing 5000 bytes, nothing after),\n"
      "                     drop (close the TCP connection; on the terminal no reply),\n"
      "                     short-firmware (71-byte text), other-type (text of another\n"
      "                     sensor), pieces (reply in 7-byte pieces 5 ms apart),\n"
      "                     short-frame (measurement with 10 payload bytes),\n"
      "                     zero-length-param (parameter read with a 4-byte payload)\n"
      "  --fault-count N    only the next N spoilable replies (default all)\n"
      "  --fault-code C     only replies to requests with code C (e.g. 8 or 0x08)\n"
      "  --late-ms N        delay of late-reply (default 2500)\n"
      "  Kinds that change one payload only touch the replies that carry it:\n"
      "  short-firmware and other-type code 7, short-frame code 8, zero-length-param\n"
      "  codes 2 and 4, bad-payload-crc and short-payload codes 2, 4, 7, 8 and 9.\n"
      "\n"
      "  --verbose          log requests and replies on standard error\n"
      "  --help             this text\n"
      "\n"
      "Control lines on standard input, each answered by one line OK or ERR <reason>:\n"
      "  fault KIND [COUNT|all] [CODE]   switch a fault on\n"
      "  clear                           switch faults off\n"
      "  delay MS                        fixed delay before every reply\n"
      "  baud N                          set the sensor's baud index\n"
      "  count [CODE]                    requests taken so far (of code CODE): OK <n>\n"
      "  word ram|eeprom N [VALUE]       word N (0..18) of that parameter set: set it,\n"
      "                                  or without VALUE read it: OK <value>\n"
      "  quit                            exit\n"
      "\n"
      "Protocol notes: a request whose header CRC fails is line noise and gets no\n"
      "reply (the parser resynchronises on the next 0x55); a request payload with a\n"
      "bad CRC, or a parameter write that is not 38 bytes, gets error reply 2; an\n"
      "unknown code, a curve channel above 2 or a baud index above 4 gets error\n"
      "reply 1. A half request that gets no byte for 0.5 s is dropped. A baud change\n"
      "takes effect after its reply and is reported in word 17 of the RAM set.\n"
      "One TCP client at a time: a new connection replaces the old one. Exits on\n"
      "SIGTERM, SIGINT, \"quit\", or end of standard input when that is a pipe or socket.\n",
      program, Sensor::DefaultFirmware().c_str());
}

// Stops at the first error or at --help, whichever comes first, so faulty arguments after --help
// go unnoticed. When an option is repeated, the last one wins.
ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Moves i past the value, so the loop does not read it again as an option. The next argument
    // is taken even when it starts with dashes.
    auto value = [&](std::string &text) {
      if (i + 1 >= argc) {
        error = option + " needs a value";
        return false;
      }
      text = argv[++i];
      return true;
    };
    // Adds the range check to value(). For "--baud-index 9" the error reads "--baud-index: not a
    // number in 0..4: 9".
    auto number = [&](long low, long high, long &out) {
      std::string text;
      if (!value(text)) return false;
      if (!ParseInt(text, low, high, out)) {
        error = option + ": not a number in " + std::to_string(low) + ".." + std::to_string(high) +
                ": " + text;
        return false;
      }
      return true;
    };

    long n = 0;
    std::string text;
    if (option == "--help" || option == "-h") return ParseResult::kHelp;
    if (option == "--no-tcp") {
      options.tcp = false;
    } else if (option == "--pty") {
      options.pty = true;
    } else if (option == "--pace") {
      options.pace = true;
    } else if (option == "--check-baud") {
      options.checkBaud = true;
    } else if (option == "--verbose") {
      options.verbose = true;
    } else if (option == "--sensors") {
      if (!number(1, 5000, n)) return ParseResult::kError;
      options.sensors = static_cast<int>(n);
    } else if (option == "--tcp-port") {
      // 0 is let through because it asks for a free port.
      if (!number(0, 65535, n)) return ParseResult::kError;
      options.tcpPort = static_cast<int>(n);
    } else if (option == "--baud-index") {
      if (!number(0, kBaudIndexCount - 1, n)) return ParseResult::kError;
      options.baudIndex = static_cast<int>(n);
    } else if (option == "--delay-ms") {
      if (!number(0, 600000, n)) return ParseResult::kError;
      options.delayMs = static_cast<int>(n);
    } else if (option == "--late-ms") {
      if (!number(0, 600000, n)) return ParseResult::kError;
      options.lateMs = static_cast<int>(n);
    } else if (option == "--firmware") {
      if (!value(options.firmware)) return ParseResult::kError;
    } else if (option == "--firmware-length") {
      // The upper limit is the largest payload a frame may carry; Sensor cuts to the same limit.
      if (!number(0, kMaxPayload, n)) return ParseResult::kError;
      options.firmwareLength = static_cast<size_t>(n);
    } else if (option == "--seed") {
      // 0 is accepted but gives the same noise as 1, since Sensor replaces a zero seed.
      if (!number(0, 0xFFFFFFFFL, n)) return ParseResult::kError;
      options.seed = static_cast<uint32_t>(n);
    } else if (option == "--still") {
      // The range of a 10-bit reading. Leaving the option out keeps -1, which lets the values
      // move.
      if (!number(0, 1023, n)) return ParseResult::kError;
      options.still = static_cast<int>(n);
    } else if (option == "--fault") {
      if (!value(text)) return ParseResult::kError;
      // Only the kind is set here. Count and code have their own fields, so --fault-count may
      // stand before --fault.
      if (!ParseFaultKind(text, options.fault.kind)) {
        error = "unknown fault kind: " + text + " (one of: " + FaultKindList() + ")";
        return ParseResult::kError;
      }
    } else if (option == "--fault-count") {
      // Starts at 1 because a fault with 0 replies remaining is inactive; without this option the
      // count stays at -1 and the fault never runs out.
      if (!number(1, 1000000000, n)) return ParseResult::kError;
      options.fault.remaining = static_cast<int>(n);
    } else if (option == "--fault-code") {
      // A request code is one byte. The default of -1, which matches any code, cannot be given
      // here.
      if (!number(0, 255, n)) return ParseResult::kError;
      options.fault.code = static_cast<int>(n);
    } else {
      // Arguments without dashes end here too, as there are no positional ones.
      error = "unknown option: " + option + " (see --help)";
      return ParseResult::kError;
    }
  }
  // These checks wait for the end of the loop because --pty or --no-tcp may follow --sensors.
  if (options.sensors > 1 && (!options.tcp || options.pty)) {
    error = "--sensors serves TCP only: not with --pty or --no-tcp";
    return ParseResult::kError;
  }
  // Sensor i listens on tcpPort + i, so the last port is tcpPort + sensors - 1: 5000 sensors from
  // 60536 end exactly at 65535, and from 60537 they are refused. Port 0 skips the check, since
  // each sensor then takes a free port.
  if (options.sensors > 1 && options.tcpPort > 0 && options.tcpPort + options.sensors - 1 > 65535) {
    error = "--sensors: the ports run past 65535";
    return ParseResult::kError;
  }
  if (!options.tcp && !options.pty) {
    error = "nothing to serve: --no-tcp needs --pty";
    return ParseResult::kError;
  }
  return ParseResult::kRun;
}

}  // namespace sim
