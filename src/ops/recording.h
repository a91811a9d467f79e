// Recording of live records to a CSV file: one row per measurement frame of RUN and
// per live record of DATA, written through a large buffer so that streaming does not
// wait for the disk, and flushed whenever a transfer ends.
//
// Rows: wall-clock time (ISO 8601, local time with milliseconds and offset), seconds
// since the recording started, then the 11 words of the live record by name.
#pragma once

struct MeasurementFrame;
using LiveRecord = MeasurementFrame;

// Opens (creates or truncates) the file and writes the header row. 1 on success; 0
// when the file cannot be written, with the reason in `error` (nothing is recorded).
int StartRecording(const char *path, char *error, int errorSize);
// Flushes and closes the file; returns the rows it holds. Nothing happens when no
// recording runs.
long StopRecording(void);
// Adds one row while a recording runs; otherwise does nothing.
void RecordLiveRecord(const LiveRecord *record);
// Hands what is buffered to the file, so that a reader sees every row so far.
void FlushRecording(void);

int RecordingActive(void);
long RecordingRows(void);
const char *RecordingPath(void);
// 1 when writing failed; the recording has then stopped, keeping the rows written
// before. Cleared by the next StartRecording.
int RecordingFailed(void);
