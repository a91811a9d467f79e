// Replay of a recording (the window's CSV or the monitor's daily CSV, one format):
// its rows go into the value displays, the lamps, the trigger state and the roll
// graph as RUN would show them, paced by their seconds, with no link traffic. The
// file is opened read-only and read as it plays, so memory stays flat whatever its
// size. It ends at the file's end, on STOP (stop_flag), on ReplayClose or at a row
// that is no row of a recording (named with its file and line in the status line).
#pragma once

// The whole replay, from the start of the file; returns when it ends. 1 when the
// file played to its end, 0 when it was stopped or could not be played.
int PushREPLAY(const char *path);

// Speeds: a quarter to eight times the recorded pace, and as fast as possible.
enum { REPLAY_SPEED_FASTEST = 0 };
void ReplayPause(int paused);
void ReplayFaster(void);
void ReplaySlower(void);
// As fast as possible, or back to the speed before.
void ReplayFastest(void);
// Moves by seconds of the recording (negative: back).
void ReplaySkip(double seconds);
void ReplayClose(void);

int ReplayActive(void);
int ReplayPaused(void);
// "1x", "1/4x", "as fast as possible".
const char *ReplaySpeedText(void);
// Seconds of the recording of the row shown last, and frames shown so far.
double ReplayPosition(void);
long ReplayFrames(void);
const char *ReplayPath(void);
