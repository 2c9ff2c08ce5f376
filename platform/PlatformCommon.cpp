// The parts of the platform layer that are the same on every system: the Russian digit grouping of
// our own numbers, the table of system calls, the task-level calls over it and the words for failures.
//
// Divisions, in this order: numbers, the table, failures, files, folders, whole files, clock and
// archiver.
#include "platform/Archiver.h"
#include "platform/Cp1251.h"
#include "platform/Platform.h"
#include "platform/SystemCalls.h"

#include <charconv>
#include <locale>
#include <new>
#include <sstream>

// ---- Numbers --------------------------------------------------------------------------------------

namespace {

// Russian number conventions: groups of three digits separated by the no-break space, which is the
// single byte 0xA0 in Windows-1251. The facet gives the same grouping on every standard library,
// with or without named locales (MinGW has none).
struct RussianNumbers : std::numpunct<char> {
    char do_thousands_sep() const override { return static_cast<char>(0xA0); }
    std::string do_grouping() const override { return "\3"; }
    char do_decimal_point() const override { return ','; }
};

// Given to our own string streams only: the process-wide locale stays the classic one, so no other
// library's output (the test framework's timings, for one) gets the grouping.
const std::locale& RussianLocale() {
    static const std::locale russian(std::locale::classic(), new RussianNumbers);
    return russian;
}

} // namespace

std::string FormatNumber(long long value) {
    std::ostringstream text;
    text.imbue(RussianLocale());
    text << value;
    return text.str();
}

// ---- The table ------------------------------------------------------------------------------------

const SystemCallTable& DefaultSystemCalls() {
    static constexpr SystemCallTable Calls = {
        native::PathExists,      native::CreateFolderAt,  native::OpenFileAt,     native::ReadFromFile,
        native::WriteToFile,     native::CloseFileHandle, native::FileSizeOf,     native::DescribeFile,
        native::SyncFile,        native::ReserveFileRoom, native::SetFileEnd,     native::LockFile,
        native::ReplaceFileWith, native::DeleteFileAt,    native::RemoveFolderAt, native::ListFirst,
        native::ListNext,        native::ListClose,       native::ReadReadOnly,   native::WriteReadOnly,
        native::FreeSpaceAt,     native::ReadLocalClock,  native::RunArchiver,
    };
    return Calls;
}

SystemCallTable System = DefaultSystemCalls();

// ---- Failures -------------------------------------------------------------------------------------

namespace {

// Fills `error` for a failed call. A failure without a code of its own is still a failure.
void Fail(SystemError& error, long code, const char* operation, const std::string& path = std::string()) {
    error.Kind = KindOfSystemCode(code);
    if (error.Kind == ErrorKind::None)
        error.Kind = ErrorKind::Other;
    error.Code = code;
    error.Operation = operation;
    error.Path = path;
}

} // namespace

namespace {

// The reasons of the kinds of failure, in the words of the run log.
constexpr auto NoSpaceReason = Cp1251("нет места на диске");
constexpr auto AccessDeniedReason = Cp1251("нет доступа");
constexpr auto InUseReason = Cp1251("файл занят другой программой");
constexpr auto NotFoundReason = Cp1251("путь не найден");
constexpr auto TooLongReason = Cp1251("путь слишком длинный");
constexpr auto ReadOnlyReason = Cp1251("файл только для чтения");
constexpr auto TooLargeReason = Cp1251("файл превышает допустимый размер");
constexpr auto SystemErrorReason = Cp1251("ошибка системы "); // followed by the system's code

struct KindReason {
    ErrorKind Kind;
    std::string_view Reason;
};
constexpr KindReason Reasons[] = {
    {ErrorKind::NoSpace, NoSpaceReason},   {ErrorKind::AccessDenied, AccessDeniedReason},
    {ErrorKind::InUse, InUseReason},       {ErrorKind::NotFound, NotFoundReason},
    {ErrorKind::TooLong, TooLongReason},   {ErrorKind::ReadOnly, ReadOnlyReason},
    {ErrorKind::TooLarge, TooLargeReason},
};

} // namespace

std::string DescribeSystemError(const SystemError& error) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, error.Code).ptr;
    std::string reason = std::string(SystemErrorReason.View()) + std::string(digits, end);
    for (const KindReason& known : Reasons)
        if (known.Kind == error.Kind)
            reason = known.Reason;
    return error.Path.empty() ? reason : error.Path + ": " + reason;
}

// ---- Files ----------------------------------------------------------------------------------------

bool PathExists(const std::string& path) {
    return System.PathExists(path);
}

FileHandle OpenFileAt(const std::string& path, OpenMode mode, SystemError& error) {
    long code = 0;
    FileHandle file = System.OpenFileAt(path, mode, code);
    if (file == NoFile)
        Fail(error, code, "open", path);
    return file;
}

long long ReadFromFile(FileHandle file, char* buffer, std::size_t size, SystemError& error) {
    for (;;) {
        long code = 0;
        long long got = System.ReadFromFile(file, buffer, size, code);
        if (got >= 0)
            return got;
        if (!IsInterruption(code)) {
            Fail(error, code, "read");
            return -1;
        }
    }
}

bool ReadAll(FileHandle file, char* buffer, std::size_t size, std::size_t& done, SystemError& error) {
    done = 0;
    while (done < size) {
        long long got = ReadFromFile(file, buffer + done, size - done, error);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteToFile(FileHandle file, const char* data, std::size_t size, SystemError& error) {
    while (size > 0) {
        long code = 0;
        long long put = System.WriteToFile(file, data, size, code);
        if (put < 0 && IsInterruption(code))
            continue;
        if (put <= 0) {
            Fail(error, code, "write");
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool CloseFile(FileHandle file, SystemError& error) {
    long code = 0;
    if (System.CloseFileHandle(file, code))
        return true;
    Fail(error, code, "close");
    return false;
}

long long FileSizeOf(FileHandle file, SystemError& error) {
    long code = 0;
    long long size = System.FileSizeOf(file, code);
    if (size < 0)
        Fail(error, code, "file size");
    return size;
}

bool DescribeOpenFile(FileHandle file, FileFacts& facts, SystemError& error) {
    long code = 0;
    if (System.DescribeFile(file, facts, code))
        return true;
    Fail(error, code, "describe file");
    return false;
}

bool SyncFile(FileHandle file, SystemError& error) {
    long code = 0;
    if (System.SyncFile(file, code))
        return true;
    Fail(error, code, "sync");
    return false;
}

bool ReserveFileRoom(FileHandle file, long long bytes, SystemError& error) {
    long code = 0;
    if (System.ReserveFileRoom(file, bytes, code))
        return true;
    Fail(error, code, "reserve room");
    return false;
}

bool SetFileEnd(FileHandle file, long long size, SystemError& error) {
    for (;;) {
        long code = 0;
        if (System.SetFileEnd(file, size, code))
            return true;
        if (!IsInterruption(code)) {
            Fail(error, code, "set file end");
            return false;
        }
    }
}

LockResult LockOpenFile(FileHandle file, SystemError& error) {
    long code = 0;
    LockResult result = System.LockFile(file, code);
    if (result == LockResult::Failed)
        Fail(error, code, "lock");
    return result;
}

LockResult OpenLockedFile(const std::string& path, OpenMode mode, FileHandle& file, SystemError& error) {
    file = OpenFileAt(path, mode, error);
    if (file == NoFile)
        return LockResult::Failed;
    LockResult result = LockOpenFile(file, error);
    if (result == LockResult::HeldElsewhere) {
        SystemError ignored;
        CloseFile(file, ignored);
        file = NoFile;
    }
    return result;
}

bool ReplaceFileWith(const std::string& from, const std::string& to, SystemError& error) {
    long code = 0;
    if (System.ReplaceFileWith(from, to, code))
        return true;
    Fail(error, code, "replace", to);
    return false;
}

bool DeleteFileAt(const std::string& path, SystemError& error) {
    long code = 0;
    if (System.DeleteFileAt(path, code))
        return true;
    Fail(error, code, "delete", path);
    return false;
}

bool ReadReadOnlyMark(const std::string& path, bool& readOnly, SystemError& error) {
    long code = 0;
    if (System.ReadReadOnly(path, readOnly, code))
        return true;
    Fail(error, code, "read attributes", path);
    return false;
}

bool ClearReadOnlyMark(const std::string& path, SystemError& error) {
    long code = 0;
    if (System.WriteReadOnly(path, false, code))
        return true;
    Fail(error, code, "write attributes", path);
    return false;
}

// ---- Folders --------------------------------------------------------------------------------------

CreateFolderResult CreateFolder(const std::string& path, SystemError& error) {
    long code = 0;
    CreateFolderResult result = System.CreateFolderAt(path, code);
    if (result == CreateFolderResult::Failed)
        Fail(error, code, "create folder", path);
    return result;
}

bool RemoveEmptyFolder(const std::string& path, SystemError& error) {
    long code = 0;
    if (System.RemoveFolderAt(path, code))
        return true;
    Fail(error, code, "remove folder", path);
    return false;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, SystemError& error) {
    entries.clear();
    long code = 0;
    FolderEntry entry;
    ListingHandle listing = System.ListFirst(folder, entry, code);
    if (listing == NoListing) {
        Fail(error, code, "list folder", folder);
        return false;
    }
    bool more = true;
    try {
        while (more) {
            if (entry.Name != "." && entry.Name != "..")
                entries.push_back(entry);
            more = System.ListNext(listing, entry, code);
        }
    } catch (...) {
        System.ListClose(listing); // memory ran out: the listing does not outlive it
        throw;
    }
    System.ListClose(listing);
    if (code != 0) {
        Fail(error, code, "list folder", folder);
        return false;
    }
    return true;
}

bool FreeSpaceOf(const std::string& folder, unsigned long long& bytes, SystemError& error) {
    long code = 0;
    if (System.FreeSpaceAt(folder, bytes, code))
        return true;
    Fail(error, code, "free space", folder);
    return false;
}

// ---- Whole files ----------------------------------------------------------------------------------

bool ReadWholeFile(const std::string& path, OpenMode mode, std::string& bytes, SystemError& error) {
    bytes.clear();
    FileHandle file = OpenFileAt(path, mode, error);
    if (file == NoFile)
        return false;
    // The size is a hint only: the file is read to its end, however long it has become.
    SystemError ignored;
    long long size = FileSizeOf(file, ignored);
    bool ok = true;
    try {
        if (size > 0) {
            bytes.resize(static_cast<std::size_t>(size));
            std::size_t done = 0;
            ok = ReadAll(file, bytes.data(), bytes.size(), done, error);
            bytes.resize(done);
        }
        char block[1 << 16];
        for (long long got = 1; ok && got > 0;) {
            got = ReadFromFile(file, block, sizeof block, error);
            if (got < 0)
                ok = false;
            else
                bytes.append(block, static_cast<std::size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        CloseFile(file, ignored); // memory ran out for the bytes: the file is not left open behind it
        bytes.clear();
        throw;
    }
    if (!CloseFile(file, error))
        ok = false;
    if (!ok)
        bytes.clear();
    return ok;
}

bool ReadWholeFile(const std::string& path, OpenMode mode, std::string& bytes) {
    SystemError ignored;
    return ReadWholeFile(path, mode, bytes, ignored);
}

// ---- Clock and archiver ---------------------------------------------------------------------------

LocalTime ReadLocalClock() {
    return System.ReadLocalClock();
}

// Memory that runs out while the archiver works is its failure like any other: the caller cleans up
// after a failed command, never after an exception from inside one.
int RunArchiver(const ArchiverCall& call) {
    try {
        return System.RunArchiver(call);
    } catch (const std::bad_alloc&) {
        if (call.Reason != nullptr)
            call.Reason->Fault = ArchiverFault::NoMemory;
        return ArchiverFatalError;
    }
}
