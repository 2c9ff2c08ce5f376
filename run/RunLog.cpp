/*
 * Appends stamped lines to a log file and silently drops them once an open or write has failed.
 * WriteLogLine refreshes the shared LogStamp and passes it to WriteStampedLine, which needs a
 * successful OpenRunLog first.
 */
#include "run/RunLog.h"

#include <charconv>

void MakeLogStamp(std::string& target) {
    LocalTime now = ReadLocalClock();
    std::string stamp;
    stamp += FormatNumber(now.Year);
    stamp += ':';
    stamp += FormatNumber(now.Month);
    stamp += ':';
    stamp += FormatNumber(now.Day);
    stamp += ':';
    stamp += FormatNumber(now.Hour);
    stamp += ':';
    stamp += FormatNumber(now.Minute);
    stamp += ':';
    stamp += FormatNumber(now.Second);
    stamp += ": ";
    target = stamp;
}

void OpenRunLog(RunLogFile& log, const std::string& path) {
    CloseRunLog(log);
    SystemError error;
    log.File = OpenFileAt(path, OpenMode::AppendOrCreate, error);
    // Set on either outcome, so a successful reopen also clears an earlier write failure.
    log.Failed = log.File == NoFile;
}

void WriteStampedLine(RunLogFile& log, std::string_view stamp,
                      std::initializer_list<std::string_view> pieces) {
    if (log.Failed || log.File == NoFile)
        return;
    std::string line(stamp);
    for (std::string_view piece : pieces)
        line += piece;
    line += "\r\n";
    // One write per line, unbuffered: the line is in the file before anything else happens.
    SystemError error;
    if (!WriteToFile(log.File, line.data(), line.size(), error))
        log.Failed = true;
}

void WriteLogLine(std::initializer_list<std::string_view> pieces) {
    // Overwrites LogStamp before the pieces are read, so no piece may be a view into it.
    MakeLogStamp(LogStamp);
    WriteStampedLine(RunLog, LogStamp, pieces);
}

void CloseRunLog(RunLogFile& log) {
    SystemError error;
    if (log.File != NoFile)
        CloseFile(log.File, error);
    // A second close then skips CloseFile, and later writes return early.
    log.File = NoFile;
}

std::string PlainNumber(long long value) {
    // The longest value, -9223372036854775808, takes 20 characters; to_chars adds no terminating
    // zero, so result.ptr marks the end.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}
