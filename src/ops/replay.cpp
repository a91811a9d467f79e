// Replay of a recording into the displays and the roll graph.
#include "replay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui.h"
#include "ops_internal.h"
#include "panel_ids.h"
#include "record_row.h"
#include "userint.h"
#include "utility.h"
#include "window_state.h"

namespace {

// Speeds as fractions of the recorded pace, slowest first.
constexpr double kSpeeds[] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0};
const char *const kSpeedTexts[] = {"1/4x", "1/2x", "1x", "2x", "4x", "8x"};
constexpr int kSpeedCount = sizeof kSpeeds / sizeof kSpeeds[0];
static_assert(kSpeeds[REPLAY_NORMAL_SPEED] == 1.0, "a replay starts at the recorded pace");
// As fast as possible, the screen and the operator's input still get their turn.
constexpr double kEventsEvery = 0.02;
// Where to seek back to: a row at least this far apart in the recording's time;
// never more places than kMaxSeekPoints (thinned to every other one when full).
constexpr double kSeekPointSpacing = 1.0;
constexpr size_t kMaxSeekPoints = 65536;

// Rows of a file read a buffer at a time; a line longer than a row can be is
// reported, not kept.
class RowReader {
 public:
  explicit RowReader(std::FILE *file) : file_(file) {}

  enum Result { ROW, END, CUT_OFF, TOO_LONG, READ_ERROR };
  // The next line without its break, and the file offset it starts at.
  Result next(std::string *line, long long *startsAt) {
    line->clear();
    *startsAt = offset_;
    for (;;) {
      if (pos_ == len_) {
        len_ = std::fread(buffer_, 1, sizeof buffer_, file_);
        pos_ = 0;
        if (len_ == 0) {
          if (std::ferror(file_)) return READ_ERROR;
          return line->empty() ? END : CUT_OFF;
        }
      }
      const char *start = buffer_ + pos_;
      const void *nl = std::memchr(start, '\n', len_ - pos_);
      const size_t take =
          nl ? static_cast<size_t>(static_cast<const char *>(nl) - start) : len_ - pos_;
      if (line->size() + take > RECORD_ROW_MAX + 1) {
        skipLine();
        return TOO_LONG;
      }
      line->append(start, take);
      pos_ += take;
      offset_ += static_cast<long long>(take);
      if (nl) {
        ++pos_;
        ++offset_;
        return ROW;
      }
    }
  }

  bool seek(long long offset) {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    offset_ = offset;
    pos_ = len_ = 0;
    return true;
  }

 private:
  void skipLine() {
    for (;;) {
      if (pos_ == len_) {
        len_ = std::fread(buffer_, 1, sizeof buffer_, file_);
        pos_ = 0;
        if (len_ == 0) return;
      }
      const void *nl = std::memchr(buffer_ + pos_, '\n', len_ - pos_);
      if (nl) {
        const size_t n = static_cast<size_t>(static_cast<const char *>(nl) - (buffer_ + pos_)) + 1;
        pos_ += n;
        offset_ += static_cast<long long>(n);
        return;
      }
      offset_ += static_cast<long long>(len_ - pos_);
      pos_ = len_;
    }
  }

  std::FILE *file_;
  char buffer_[65536];
  size_t pos_ = 0, len_ = 0;
  long long offset_ = 0;
};

struct SeekPoint {
  double seconds;
  long long offset;
  long line;
};

ReplayState &Replay(void) { return Window().replay; }

std::string ShortName(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 32) name = name.substr(0, 29) + "...";
  return name;
}

// "<what> <file name><detail>"; detail brings its own separator.
void ShowReplayText(const char *what, const std::string &detail = "") {
  char text[192];
  Fmt(text, sizeof text, "%s %s%s", what, ShortName(Replay().path).c_str(), detail.c_str());
  ShowMainStatus(text);
}

// Closes the file however the replay ends.
struct FileCloser {
  std::FILE *file;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
};

// The displays take the row as RUN's displays take a frame.
void ShowRow(const RecordRowValues &row) {
  LiveRecord frame{};
  for (int i = 0; i < 9; ++i) frame.measValue[i] = row.measValue[i];
  frame.inputState = row.inputState;
  frame.triggerState = row.triggerState;
  raws = frame;
  RollHistoryReplayTime(row.seconds);
  PlotVIDEOBarGraph(frame);
  PlotRAWGraph(frame);
  Replay().position = row.seconds;
  ++Replay().frames;
}

void NoteSeekPoint(std::vector<SeekPoint> &points, double *spacing, const SeekPoint &point) {
  // Only rows beyond the furthest one read so far (a skip back reads rows again).
  if (!points.empty() &&
      (point.offset <= points.back().offset || (point.seconds < points.back().seconds + *spacing &&
                                                point.seconds >= points.back().seconds)))
    return;
  if (points.size() == kMaxSeekPoints) {
    size_t kept = 0;
    for (size_t i = 0; i < points.size(); i += 2) points[kept++] = points[i];
    points.resize(kept);
    *spacing *= 2.0;
  }
  points.push_back(point);
}

}  // namespace

int PushREPLAY(const char *path) {
  if (path == nullptr || path[0] == '\0') return 0;
  // The speed the operator chose stays for the next replay.
  ReplayState &replay = Replay();
  const ReplayState before = replay;
  replay = ReplayState{};
  replay.speed = before.speed;
  replay.fastest = before.fastest;
  replay.path = path;
  // Read-only: a replay never changes its file.
  std::FILE *file = std::fopen(path, "rb");
  FileCloser closer{file};
  if (file == nullptr) {
    ShowReplayText("Replay not started - cannot read", std::string(": ") + std::strerror(errno));
    return 0;
  }
  RowReader reader(file);
  std::string line;
  long long offset = 0;
  if (reader.next(&line, &offset) != RowReader::ROW ||
      !IsRecordingHeader(line.data(), line.size())) {
    ShowReplayText("Replay not started -", " line 1 is no recording's header");
    return 0;
  }

  TransferScope running;
  SetCtrlAttribute(pPA, PANEL_GRAPHDATANORM, ATTR_VISIBLE, 0);
  SetCtrlAttribute(pPA, PANEL_GRAPHDATARAW, ATTR_VISIBLE, 0);
  SetCtrlAttribute(pPA, PANEL_GRAPHRAW, ATTR_VISIBLE, 1);
  SetCtrlAttribute(pPA, PANEL_TOGGBUTTONZOOM, ATTR_VISIBLE, 0);
  // No link traffic, and nothing may start one meanwhile: STOP ends the replay.
  for (int button : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNGET, PANEL_BTNSEND})
    SetCtrlAttribute(pPA, button, ATTR_DIMMED, 1);
  TransferStarts();
  RollHistoryStartsReplay();
  replay.active = true;
  ShowReplayText("Replaying");

  std::vector<SeekPoint> seekPoints;
  double seekSpacing = kSeekPointSpacing;
  long lineNumber = 1;
  // Pace: row time t is due at anchorClock + (t - anchorSeconds) / speed.
  bool anchored = false;
  double anchorClock = 0.0, anchorSeconds = 0.0, lastEvents = Timer();
  std::string failure;
  bool ended = false;

  while (stop_flag == 0 && !replay.closeAsked) {
    if (replay.paused && replay.skip == 0.0) {
      WaitForSystemEvents(Timer() + 1.0);
      anchored = false;
      continue;
    }
    if (replay.skip < 0) {
      // Back: to the last seek point at or before the time asked for.
      const double wanted = replay.position + replay.skip;
      replay.skip = 0.0;
      size_t at = 0;
      for (size_t i = 0; i < seekPoints.size(); ++i)
        if (seekPoints[i].seconds <= wanted) at = i;
      if (!seekPoints.empty()) {
        if (!reader.seek(seekPoints[at].offset)) {
          failure = "cannot seek";
          break;
        }
        lineNumber = seekPoints[at].line - 1;
        replay.position = seekPoints[at].seconds;
      }
      anchored = false;
    }
    const RowReader::Result result = reader.next(&line, &offset);
    ++lineNumber;
    if (result == RowReader::END) {
      ended = true;
      break;
    }
    char where[48];
    Fmt(where, sizeof where, "line %ld", lineNumber);
    if (result == RowReader::READ_ERROR) {
      failure = std::string(where) + ": " + std::strerror(errno);
      break;
    }
    if (result == RowReader::CUT_OFF) {
      failure = std::string(where) + " is cut off (no line break)";
      break;
    }
    if (result == RowReader::TOO_LONG) {
      failure = std::string(where) + ": line too long";
      break;
    }
    RecordRowValues row;
    if (const char *reason = ParseRecordRow(line.data(), line.size(), &row)) {
      failure = std::string(where) + ": " + reason;
      break;
    }
    NoteSeekPoint(seekPoints, &seekSpacing, {row.seconds, offset, lineNumber});
    if (replay.skip > 0) {
      // Forward: rows before the time asked for are passed over.
      if (row.seconds < replay.position + replay.skip) continue;
      replay.skip = 0.0;
      anchored = false;
    }
    if (replay.paceChanged || (anchored && row.seconds < anchorSeconds)) anchored = false;
    replay.paceChanged = false;
    if (!anchored) {
      anchorClock = Timer();
      anchorSeconds = row.seconds;
      anchored = true;
    }
    if (replay.fastest) {
      if (Timer() - lastEvents >= kEventsEvery) {
        ProcessSystemEvents();
        lastEvents = Timer();
      }
    } else {
      const double due = anchorClock + (row.seconds - anchorSeconds) / kSpeeds[replay.speed];
      // The operator's input, STOP included, runs while the row waits.
      while (Timer() < due && stop_flag == 0 && !replay.closeAsked && !replay.paused &&
             !replay.paceChanged && replay.skip == 0.0)
        WaitForSystemEvents(due);
      lastEvents = Timer();
      if (stop_flag != 0 || replay.closeAsked) break;
      if (replay.skip != 0.0) continue;  // the skip decides which row comes next
    }
    ShowRow(row);
  }

  replay.active = false;
  PushSTOP();
  char detail[160];
  if (!failure.empty()) {
    Fmt(detail, sizeof detail, " %s", failure.c_str());
    ShowReplayText("Replay stopped -", detail);
  } else {
    Fmt(detail, sizeof detail, " - %ld frames shown", replay.frames);
    ShowReplayText(ended ? "Replay ended" : "Replay stopped", detail);
  }
  return ended && failure.empty() ? 1 : 0;
}

void ReplayPause(int paused) {
  ReplayState &replay = Replay();
  replay.paused = paused != 0;
}

void ReplayFaster(void) {
  ReplayState &replay = Replay();
  if (replay.fastest) return;
  if (replay.speed + 1 < kSpeedCount) ++replay.speed;
  replay.paceChanged = true;
}

void ReplaySlower(void) {
  ReplayState &replay = Replay();
  if (replay.fastest) {
    replay.fastest = false;
  } else if (replay.speed > 0) {
    --replay.speed;
  }
  replay.paceChanged = true;
}

void ReplayFastest(void) {
  ReplayState &replay = Replay();
  replay.fastest = !replay.fastest;
  replay.paceChanged = true;
}

void ReplaySkip(double seconds) {
  ReplayState &replay = Replay();
  if (replay.active) replay.skip += seconds;
}
void ReplayClose(void) {
  ReplayState &replay = Replay();
  if (replay.active) replay.closeAsked = true;
}

int ReplayActive(void) { return Replay().active ? 1 : 0; }
int ReplayPaused(void) { return Replay().paused ? 1 : 0; }
const char *ReplaySpeedText(void) {
  ReplayState &replay = Replay();
  return replay.fastest ? "as fast as possible" : kSpeedTexts[replay.speed];
}
double ReplayPosition(void) { return Replay().position; }
long ReplayFrames(void) { return Replay().frames; }
const char *ReplayPath(void) { return Replay().path.c_str(); }
