// Recording of live records to a CSV file: one row per measurement frame of RUN and
// per live record of DATA, written through a large buffer so that streaming does not
// wait for the disk, and handed to the disk whenever a transfer ends. The rows go to a
// temporary file beside the target that becomes the file when the recording stops:
// the file is the whole recording, or stays as it was before when writing failed.
//
// Rows: wall-clock time (ISO 8601, local time with milliseconds and offset), seconds
// since the recording started, then the 11 words of the live record by name.
#pragma once

struct MeasurementFrame;
using LiveRecord = MeasurementFrame;

// Starts the recording with the header row. 1 on success; 0 when the file cannot be
// written, with the reason in `error` (nothing is recorded).
int StartRecording(const char *path, char *error, int errorSize);
// Ends the recording: the file takes every row, synced to disk. Returns the rows it
// holds (0 when writing failed). Nothing happens when no recording runs.
long StopRecording(void);
// Adds one row while a recording runs; otherwise does nothing.
void RecordLiveRecord(const LiveRecord *record);
// Hands what is buffered to the disk, so that a full disk stops the recording now.
void FlushRecording(void);

int RecordingActive(void);
long RecordingRows(void);
const char *RecordingPath(void);
// 1 when writing failed; the recording has then stopped and the file is as it was
// before it started. Cleared by the next StartRecording.
int RecordingFailed(void);
// Why writing failed ("No space left on device"); empty when it did not.
const char *RecordingFailure(void);
