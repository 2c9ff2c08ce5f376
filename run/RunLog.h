#pragma once
// The run log: "log.txt" in the settings folder, appended to by every run, never truncated. Every line
// is the time stamp, the pieces of the line back to back, CR LF, and reaches the file at once.

#include "platform/Platform.h"

#include <initializer_list>
#include <string>
#include <string_view>

// The open log file. A log that could not be opened, or a write that failed, makes every later line
// do nothing; no writer checks it.
struct RunLogFile {
    FileHandle File = NoFile;
    bool Failed = false;
};

// The process-wide log and the stamp last made (defined with the other process-wide objects).
extern RunLogFile RunLog;
extern std::string LogStamp;

// Replaces `target` with the stamp of the current local time: year (grouped in the process locale,
// so 2026 reads "2", 0xA0, "026"), month, day, hour, minute, second joined by ":", then ": ".
void MakeLogStamp(std::string& target);

// Opens `path` for appending, creating it when missing. On failure the log stays failed.
void OpenRunLog(RunLogFile& log, const std::string& path);

// Writes one line: a fresh stamp into LogStamp, then the pieces, then CR LF, in one write.
void WriteLogLine(std::initializer_list<std::string_view> pieces);

// Writes one line to `log` with a stamp the caller made: the stamp, the pieces, CR LF, in one write.
void WriteStampedLine(RunLogFile& log, std::string_view stamp,
                      std::initializer_list<std::string_view> pieces);

// Closes the log file.
void CloseRunLog(RunLogFile& log);

// Plain decimal digits, without grouping: the counts of the filters are written this way.
std::string PlainNumber(long long value);
