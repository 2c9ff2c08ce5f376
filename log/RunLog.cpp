/*
 * Builds each log line whole, then appends it to a file or a string, depending on how the log was
 * opened. Both ways of opening close any earlier file first and set the failure state anew. After
 * a failed write, lines are dropped until the log is reopened.
 */
#include "log/RunLog.h"

#include "log/LogMessages.h"

#include <charconv>

RunLog::~RunLog() {
    CloseRunLog(*this);
}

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

void OpenRunLog(RunLog& log, const std::string& path) {
    CloseRunLog(log);
    log.InMemory = false;
    SystemError error;
    log.File = OpenFileAt(path, OpenMode::AppendOrCreate, error);
    // Replaces any failure that closing the previous file has just set.
    log.Failed = log.File == NoFile;
}

void OpenMemoryLog(RunLog& log) {
    CloseRunLog(log);
    log.InMemory = true;
    log.Failed = false;
    log.Lines.clear();
}

void WriteLogLine(RunLog& log, std::initializer_list<std::string_view> pieces) {
    // Made before the check, so Stamp is renewed even when the line is dropped.
    MakeLogStamp(log.Stamp);
    if (log.Failed || (log.File == NoFile && !log.InMemory))
        return;
    std::string line(log.Stamp);
    for (std::string_view piece : pieces)
        line += piece;
    line += "\r\n";
    if (log.InMemory) {
        log.Lines += line;
        return;
    }
    // One write per line, unbuffered: the line is in the file before anything else happens.
    SystemError error;
    if (!WriteToFile(log.File, line.data(), line.size(), error))
        log.Failed = true;
}

void WriteCauseLine(RunLog& log, std::initializer_list<std::string_view> pieces) {
    std::string cause;
    for (std::string_view piece : pieces)
        cause += piece;
    // An initializer_list cannot grow at run time, hence the joined string.
    WriteLogLine(log, {CauseLineStart, cause});
}

void CloseRunLog(RunLog& log) {
    SystemError error;
    // A close that fails may have lost what was written (a network share writes back on close).
    if (log.File != NoFile && !CloseFile(log.File, error))
        log.Failed = true;
    // Reset even after a failed close, so the destructor does not close the handle twice.
    log.File = NoFile;
}

std::string PlainNumber(long long value) {
    char digits[24];
    // The longest value, -9223372036854775808, takes 20 characters, so 24 always suffice.
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}
