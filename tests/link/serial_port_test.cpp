// The serial layer on a pseudo-terminal: the port map, the input queue, blocking
// reads bounded by the port time-out, quiet times, a peer that hangs up, and a
// port another program holds.
#include "serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "rs232.h"
#include "tcpsupp.h"
#include "temp_dir.h"
#include "utility.h"

namespace {

// Has to agree with the COM7 entries the tests write into the map file.
const int kPort = 7;

// The test holds the master end and plays the peer; the serial layer opens the slave end by the
// name it finds in the map file.
class SerialPort : public testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. grantpt
    // and unlockpt must both succeed before the slave end can be opened.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // ptsname returns a static buffer, so the name is copied at once.
    slave_ = ptsname(master_);
    mapFile_ = testing::TempDir() + "link_serial_comports.map";
  }
  void TearDown() override {
    // The result is ignored, since some tests end with the port already closed or never opened.
    CloseCom(kPort);
    // Tests that hang up set master_ to -1, so that the descriptor is not closed twice.
    if (master_ >= 0) close(master_);
    SetComPortMapFile(nullptr);
    remove(mapFile_.c_str());
  }
  void WriteMap(const std::string &text) {
    FILE *f = fopen(mapFile_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    // Closing the file flushes it, so the text is on disk before the map is named to the serial
    // layer.
    fclose(f);
    SetComPortMapFile(mapFile_.c_str());
  }
  int Open() { return OpenComConfig(kPort, "", 19200, 0, 8, 1, 4096, 4096); }
  void PeerSends(const char *bytes) {
    // A failed ASSERT leaves only this helper, not the calling test. strlen also means that a zero
    // byte cannot be sent this way.
    ASSERT_EQ(write(master_, bytes, strlen(bytes)), static_cast<ssize_t>(strlen(bytes)));
  }
  // Runs events until `count` bytes wait in the queue (or two seconds pass).
  int QueueReaches(int count) {
    // The wait may return early, so the loop checks the queue again each time. On time-out the
    // caller gets the length actually reached, and its EXPECT_EQ shows the shortfall.
    double deadline = Timer() + 2.0;
    while (GetInQLen(kPort) < count && Timer() < deadline) WaitForSystemEvents(deadline);
    return GetInQLen(kPort);
  }

  int master_ = -1;
  std::string slave_;
  std::string mapFile_;
};

TEST_F(SerialPort, MapFileNamesTheDevice) {
  // Two decoys come first, one behind a semicolon and one under com7 in lower case. Opening must
  // still arrive at slave_, with the blanks and the trailing remark stripped.
  WriteMap(
      "# ports of this bench\n"
      "; COM7 = /dev/not-this-one\n"
      "com7=/dev/not-this-either\n"
      "  COM7   =   " +
      slave_ + "   # the simulator's line\n");
  ASSERT_EQ(Open(), 0);
  PeerSends("abc");
  EXPECT_EQ(QueueReaches(3), 3);

  // The test cuts five characters off the name, so it first makes sure they are "/dev/":
  // "/dev/pts/3" would become "pts/3".
  ASSERT_EQ(slave_.rfind("/dev/", 0), 0u);
  WriteMap("COM7 = " + slave_.substr(5) + "\n");  // a bare name lives in /dev
  EXPECT_EQ(Open(), 0);
}

TEST_F(SerialPort, DevicesThatCannotBeUsed) {
  WriteMap("COM7 = /dev/pts/999999\n");
  EXPECT_EQ(Open(), RS232_NO_PORT_FOUND);
  EXPECT_EQ(OpenComConfig(300, "", 19200, 0, 8, 1, 4096, 4096), RS232_INVALID_PORT_NUMBER);
  EXPECT_EQ(OpenComConfig(0, "", 19200, 0, 8, 1, 4096, 4096), RS232_INVALID_PORT_NUMBER);
  WriteMap("COM7 = " + slave_ + "\n");
  // The device exists this time, so the refusal can only come from the nine data bits.
  EXPECT_EQ(OpenComConfig(kPort, "", 19200, 0, 9, 1, 4096, 4096), RS232_INVALID_PARAMETER);
  // Also shows that none of the failed opens above left the port half open.
  EXPECT_LT(CloseCom(kPort), 0) << "closing a port that is not open";
  EXPECT_LT(GetInQLen(kPort), 0);
}

TEST_F(SerialPort, QueueReadAndFlush) {
  WriteMap("COM7 = " + slave_ + "\n");
  ASSERT_EQ(Open(), 0);
  // Bounds the read below that asks for 8 bytes when only 3 are left.
  ASSERT_EQ(SetComTime(kPort, 0.2), 0);
  PeerSends("hello");
  ASSERT_EQ(QueueReaches(5), 5);
  // ComRd is asked for raw bytes, so the zeroed buffer supplies the terminator that EXPECT_STREQ
  // needs.
  char buffer[16] = {};
  EXPECT_EQ(ComRd(kPort, buffer, 2), 2);
  EXPECT_STREQ(buffer, "he");
  EXPECT_EQ(GetInQLen(kPort), 3);
  // Asked for more than will come: what is there, after the port time-out.
  memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(ComRd(kPort, buffer, 8), 3);
  EXPECT_STREQ(buffer, "llo");

  PeerSends("stale");
  // Without this wait the bytes could arrive after the flush and be counted with "new".
  ASSERT_EQ(QueueReaches(5), 5);
  EXPECT_EQ(FlushInQ(kPort), 0);
  EXPECT_EQ(GetInQLen(kPort), 0);
  PeerSends("new");
  EXPECT_EQ(QueueReaches(3), 3) << "reading goes on after a flush";

  // What we write reaches the peer.
  EXPECT_EQ(ComWrt(kPort, "\x55\x05", 2), 2);
  unsigned char out[2] = {};
  EXPECT_EQ(read(master_, out, 2), 2);
  EXPECT_EQ(out[0], 0x55);
  EXPECT_EQ(out[1], 0x05);
}

TEST_F(SerialPort, ReopeningAnOpenPortStartsAfresh) {
  WriteMap("COM7 = " + slave_ + "\n");
  ASSERT_EQ(Open(), 0);
  PeerSends("old");
  ASSERT_EQ(QueueReaches(3), 3);
  // Opened again without CloseCom: the three unread bytes must go with the old opening.
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(GetInQLen(kPort), 0);
  EXPECT_EQ(GetComStat(kPort), 0);
}

// A port another program holds says so, and names the process when a lock file
// names a live one other than this: UUCP's ASCII and binary forms, Qt's own,
// under the device's name with '/' as '_' (LCK..pts_3) or its base name.
TEST_F(SerialPort, APortInUseNamesTheProcessItsLockFileNames) {
  TempDir locks;
  SetSerialLockDirectory(locks.path().c_str());
  WriteMap("COM7 = " + slave_ + "\n");
  ASSERT_EQ(Open(), 0) << "this test holds the port";
  std::string underDev = slave_.substr(5);  // "pts/3"
  std::replace(underDev.begin(), underDev.end(), '/', '_');
  const std::string qtName = "LCK.." + underDev;
  const std::string uucpName = "LCK.." + slave_.substr(slave_.rfind('/') + 1);
  const int32_t holder = getppid();  // alive, and another process
  char hdb[16];
  snprintf(hdb, sizeof hdb, "%10d\n", holder);
  const std::string binary(reinterpret_cast<const char *>(&holder), sizeof holder);
  const std::string inUse = "in use by another program";
  const std::string named = inUse + " (process " + std::to_string(holder) + ")";
  const struct {
    const char *name;
    std::string file;  // "" for none
    std::string bytes;
    std::string words;
  } cases[] = {
      {"no lock file", "", "", inUse},
      {"ASCII as HDB UUCP writes it", uucpName, hdb, named},
      {"Qt's own, by the device's name", qtName, std::to_string(holder) + "\nminicom\nhost\n",
       named},
      {"binary", qtName, binary, named},
      {"stale: its process is gone", qtName, "2147483647\n", inUse},
      {"this process's own", qtName, std::to_string(getpid()) + "\n", inUse},
      {"no number in it", uucpName, "locked by someone\n", inUse},
      {"a FIFO is not read", uucpName, "FIFO", inUse},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = locks.file(c.file);
    if (c.bytes == "FIFO") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (!c.file.empty()) {
      FILE *f = fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fwrite(c.bytes.data(), 1, c.bytes.size(), f);
      fclose(f);
    }
    ::SerialPort second;
    EXPECT_EQ(second.Open(slave_.c_str(), 19200, 0, 8, 1, 4096), RS232_CANNOT_OPEN_PORT);
    EXPECT_EQ(second.LastErrorWords(), c.words);
    if (!c.file.empty()) remove(path.c_str());
  }
  SetSerialLockDirectory(nullptr);
}

TEST_F(SerialPort, QuietTimeHoldsBytesInTheDriverUntilItEnds) {
  EXPECT_EQ(SetComQuietTime(kPort, 0.1), RS232_PORT_NOT_OPEN);
  WriteMap("COM7 = " + slave_ + "\n");
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(SetComQuietTime(kPort, 0), RS232_INVALID_PARAMETER);

  const double quiet = 0.5;
  // Taken before the quiet time is set, so start + quiet can never lie behind its real end.
  const double start = Timer();
  ASSERT_EQ(SetComQuietTime(kPort, quiet), 0);
  // A second one while the first holds does not push its end back.
  ASSERT_EQ(SetComQuietTime(kPort, 60), 0);
  PeerSends("abc");
  int seenDuringQuiet = 0;
  while (Timer() < start + quiet * 0.8) {
    WaitForSystemEvents(start + quiet * 0.8);
    // Sampling aims to stop at 0.4 of the 0.5 seconds. A wait that returns late may find bytes
    // taken quite properly, so a sample counts only if the clock still reads less than the end.
    if (Timer() < start + quiet) seenDuringQuiet = std::max(seenDuringQuiet, GetInQLen(kPort));
  }
  EXPECT_EQ(seenDuringQuiet, 0) << "bytes taken during the quiet time";
  // QueueReaches gives up after two seconds, so a quiet time stretched to 60 would fail here.
  EXPECT_EQ(QueueReaches(3), 3) << "taken once it ended";
  PeerSends("de");
  // Three bytes still unread plus the two new ones.
  EXPECT_EQ(QueueReaches(5), 5) << "the port is heard again";

  // Closed while quiet: the timer goes with the port.
  ASSERT_EQ(SetComQuietTime(kPort, 0.05), 0);
  EXPECT_EQ(CloseCom(kPort), 0);
  // Four times the quiet time, long enough for a timer left behind to fire on the closed port.
  const double until = Timer() + 0.2;
  while (Timer() < until) WaitForSystemEvents(until);

  // A peer hanging up during a quiet time is still reported.
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(SetComQuietTime(kPort, 0.05), 0);
  close(master_);
  master_ = -1;
  const double deadline = Timer() + 2.0;
  int status = 0;
  while ((status = GetComStat(kPort)) == 0 && Timer() < deadline) WaitForSystemEvents(deadline);
  EXPECT_GT(status, 0);
}

TEST_F(SerialPort, PeerHangingUpIsALineFault) {
  WriteMap("COM7 = " + slave_ + "\n");
  ASSERT_EQ(Open(), 0);
  close(master_);
  master_ = -1;
  double deadline = Timer() + 2.0;
  // The loop keeps the value it read, because asking GetComStat again would give 0: reading the
  // fault clears it.
  int status = 0;
  while ((status = GetComStat(kPort)) == 0 && Timer() < deadline) WaitForSystemEvents(deadline);
  EXPECT_GT(status, 0);
  EXPECT_EQ(GetComStat(kPort), 0) << "reported once";
}

// The port goes from inside its own fault callback; nothing touches it after.
TEST_F(SerialPort, AFaultCallbackMayCloseThePort) {
  WriteMap("COM7 = " + slave_ + "\n");
  ASSERT_EQ(Open(), 0);
  int heard = 0;
  ASSERT_EQ(InstallComFaultCallback(
                kPort,
                [](int port, int status, void *data) {
                  *static_cast<int *>(data) = status;
                  EXPECT_EQ(CloseCom(port), 0);
                },
                &heard),
            0);
  close(master_);
  master_ = -1;
  const double deadline = Timer() + 2.0;
  while (heard == 0 && Timer() < deadline) WaitForSystemEvents(deadline);
  EXPECT_NE(heard & RS232_STATUS_DEVICE_GONE, 0);
  EXPECT_EQ(GetComStat(kPort), RS232_PORT_NOT_OPEN);
}

// The calls by number and handle keep their ports for the user-interface thread:
// another thread neither opens one nor reaches that thread's.
TEST_F(SerialPort, CallsByNumberAreTheUserInterfaceThreadsAlone) {
  WriteMap("COM7 = " + slave_ + "\n");
  ASSERT_EQ(Open(), 0);
  int opened = 0, queued = 0, closed = 0, connected = 0;
  std::thread other([&] {
    opened = OpenComConfig(8, "", 19200, 0, 8, 1, 4096, 4096);
    queued = GetInQLen(kPort);
    closed = CloseCom(kPort);
    unsigned handle = 0;
    connected = ConnectToTCPServer(&handle, 1, "127.0.0.1", nullptr, nullptr, 100);
  });
  other.join();
  EXPECT_EQ(opened, RS232_INTERNAL_ERROR);
  EXPECT_EQ(queued, RS232_INTERNAL_ERROR);
  EXPECT_EQ(closed, RS232_INTERNAL_ERROR);
  EXPECT_LT(connected, 0);
  EXPECT_EQ(GetInQLen(kPort), 0) << "still open here";
}

}  // namespace
