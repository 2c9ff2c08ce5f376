#pragma once
// The run log: "log.txt" in the settings folder, appended to by every run, never truncated. Every line
// is the time stamp, the pieces of the line back to back, CR LF, and reaches the file at once.

#include "platform/Platform.h"

#include <initializer_list>
#include <string>
#include <string_view>

// The log of one run, owned by whoever opened it; the file is closed when the value goes. A log that
// could not be opened, or a write that failed, makes every later line do nothing; no writer checks it.
struct RunLog {
    FileHandle File = NoFile;
    bool Failed = false;
    bool InMemory = false; // the lines go to Lines instead of a file
    std::string Lines;     // every line written to a log in memory
    std::string Stamp;     // the stamp last made for a line of this log

    RunLog() = default;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    ~RunLog();
};

// Replaces `target` with the stamp of the current local time: year (grouped by the Russian
// conventions, so 2026 reads "2", 0xA0, "026"), month, day, hour, minute, second joined by ":", then
// ": ".
void MakeLogStamp(std::string& target);

// Opens `path` for appending, creating it when missing. On failure the log stays failed.
void OpenRunLog(RunLog& log, const std::string& path);

// Makes `log` a log whose lines are kept in its Lines, with nothing written to a file.
void OpenMemoryLog(RunLog& log);

// Writes one line: a fresh stamp into the log's Stamp, then the pieces, then CR LF, in one write.
void WriteLogLine(RunLog& log, std::initializer_list<std::string_view> pieces);

// Writes the line that says why the failure line written just before it happened: a fresh stamp,
// CauseLineStart, then the pieces.
void WriteCauseLine(RunLog& log, std::initializer_list<std::string_view> pieces);

// Closes the log file; a close that fails makes the log failed.
void CloseRunLog(RunLog& log);

// Plain decimal digits, without grouping: the counts of the filters are written this way.
std::string PlainNumber(long long value);
