// The platform layer on Win32.
// Divisions, in this order: paths, process set-up, failures, clock, files, folders and listings.
//
// Only the narrow (A) calls are used: paths are Windows-1251 bytes and reach the system as they are,
// which the system reads in its ANSI code page (1251 on a Russian Windows).
#include "platform/Platform.h"
#include "platform/SystemCalls.h"
#include "platform/WindowsHeaders.h"

#include <clocale>

// ---- Paths ----------------------------------------------------------------------------------------

std::string SystemPath(const std::string& path) {
    return path;
}

std::string SettingsFolderArgument(const char* argument) {
    // The C runtime reads backslash + quote as a literal quote, so "D:\Settings\" gives D:\Settings".
    std::string folder = argument;
    if (!folder.empty() && folder.back() == '"')
        folder.back() = '\\';
    return folder;
}

long long CurrentProcessId() {
    return static_cast<long long>(GetCurrentProcessId());
}

std::string ProgramFolder() {
    // MAX_PATH covers the narrow calls; a longer module path could not be used by them anyway.
    char buffer[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(sizeof buffer));
    if (length == 0 || length >= sizeof buffer)
        return ".\\";
    std::string path(buffer, length);
    std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? ".\\" : path.substr(0, separator + 1);
}

// ---- Process set-up -------------------------------------------------------------------------------

// The C runtime gets the system's "rus" locale, as the program has always run under it; C++ streams
// are not affected by it, and our numbers get the Russian digit grouping from FormatNumber.
void InstallProcessLocale() {
    std::setlocale(LC_ALL, "rus");
}

// ---- Failures -------------------------------------------------------------------------------------

// ERROR_ACCESS_DENIED stays AccessDenied also where the target carries the read-only attribute: the
// code alone decides, as on Linux, where a read-only file refused for writing gives EACCES.
ErrorKind KindOfSystemCode(long code) {
    switch (static_cast<DWORD>(code)) {
    case ERROR_SUCCESS:
        return ErrorKind::None;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ErrorKind::NoSpace;
    case ERROR_ACCESS_DENIED:
        return ErrorKind::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return ErrorKind::InUse;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ErrorKind::NotFound;
    case ERROR_FILENAME_EXCED_RANGE:
        return ErrorKind::TooLong;
    case ERROR_WRITE_PROTECT:
        return ErrorKind::ReadOnly;
    default:
        return ErrorKind::Other;
    }
}

// Win32 file calls are not interrupted by signals.
bool IsInterruption(long) {
    return false;
}

namespace {

// ---- Helpers of the entries -----------------------------------------------------------------------

// The entry's failure: the thread's last error as it stands.
template <typename Result> Result Failed(long& error, Result result) {
    error = static_cast<long>(GetLastError());
    return result;
}

HANDLE AsHandle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

// A path with a NUL byte in it cannot reach the system whole; cut short at the NUL it would name
// another file, so it names none.
bool Nameable(const std::string& path) {
    if (path.find('\0') == std::string::npos)
        return true;
    SetLastError(ERROR_INVALID_NAME);
    return false;
}

// ReadFile and WriteFile take at most a DWORD of bytes per call.
constexpr std::size_t LargestTransfer = 1u << 30;

void TakeEntry(const WIN32_FIND_DATAA& found, FolderEntry& entry) {
    entry.Name = found.cFileName;
    DWORD attributes = found.dwFileAttributes;
    bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A junction or a folder symbolic link; a file symbolic link is deleted as a file.
    bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.Kind = folder ? (link ? EntryKind::Link : EntryKind::Folder) : EntryKind::File;
    entry.ReadOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The listing pattern of a folder: every entry, "." and ".." included.
std::string PatternOf(const std::string& folder) {
    return folder + "\\*.*";
}

// 100-nanosecond steps from 1601 to 1970.
constexpr unsigned long long UnixEpochInFileTime = 116444736000000000ull;

} // namespace

// ---- Clock ----------------------------------------------------------------------------------------

LocalTime native::ReadLocalClock() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// ---- Files ----------------------------------------------------------------------------------------

bool native::PathExists(const std::string& path) {
    if (!Nameable(path))
        return false;
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

FileHandle native::OpenFileAt(const std::string& path, OpenMode mode, long& error) {
    if (!Nameable(path))
        return Failed(error, NoFile);
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case OpenMode::ReadWriteExisting:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    case OpenMode::ReadExisting:
    case OpenMode::ReadExistingHere:
        break;
    case OpenMode::WriteNew:
    case OpenMode::WriteNewHere:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    case OpenMode::AppendOrCreate:
        // Append access without write access: the system puts every write at the end of the file.
        access = GENERIC_READ | FILE_APPEND_DATA;
        disposition = OPEN_ALWAYS;
        break;
    case OpenMode::CreateNewHere:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_NEW;
        break;
    }
    // Windows refuses to open a read-only file for writing; Wine lets it through when it runs as
    // root (the attribute is only the missing write permission there), so the bit is looked at first.
    bool reading = mode == OpenMode::ReadExisting || mode == OpenMode::ReadExistingHere;
    if (!reading) {
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            error = static_cast<long>(ERROR_ACCESS_DENIED);
            return NoFile;
        }
    }
    // No sharing restriction: other programs may read, write or delete the file meanwhile.
    HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Failed(error, NoFile);
    return reinterpret_cast<FileHandle>(file);
}

long long native::ReadFromFile(FileHandle file, char* buffer, std::size_t size, long& error) {
    DWORD wanted = static_cast<DWORD>(size < LargestTransfer ? size : LargestTransfer);
    DWORD got = 0;
    if (!ReadFile(AsHandle(file), buffer, wanted, &got, nullptr))
        return Failed(error, -1LL);
    return static_cast<long long>(got);
}

long long native::WriteToFile(FileHandle file, const char* data, std::size_t size, long& error) {
    DWORD wanted = static_cast<DWORD>(size < LargestTransfer ? size : LargestTransfer);
    DWORD put = 0;
    if (!WriteFile(AsHandle(file), data, wanted, &put, nullptr))
        return Failed(error, -1LL);
    return static_cast<long long>(put);
}

bool native::CloseFileHandle(FileHandle file, long& error) {
    return CloseHandle(AsHandle(file)) != 0 || Failed(error, false);
}

long long native::FileSizeOf(FileHandle file, long& error) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(AsHandle(file), &size))
        return Failed(error, -1LL);
    return static_cast<long long>(size.QuadPart);
}

bool native::DescribeFile(FileHandle file, FileFacts& facts, long& error) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(AsHandle(file), &info))
        return Failed(error, false);
    facts.Size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                        info.nFileSizeLow);
    unsigned long long written =
        (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    unsigned long long sinceEpoch = written > UnixEpochInFileTime ? written - UnixEpochInFileTime : 0;
    facts.ModifiedSeconds = static_cast<long long>(sinceEpoch / 10000000ull);
    facts.Nanoseconds = static_cast<long>((sinceEpoch % 10000000ull) * 100ull);
    facts.Regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts.Volume = info.dwVolumeSerialNumber;
    facts.Index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool native::SyncFile(FileHandle file, long& error) {
    return FlushFileBuffers(AsHandle(file)) != 0 || Failed(error, false);
}

// The first byte is locked, also in an empty file: Windows locks ranges past the end. Nobody reads or
// writes our lock files, so the lock, binding on reads and writes there, gets in no one's way.
LockResult native::LockFile(FileHandle file, long& error) {
    OVERLAPPED start{};
    if (LockFileEx(AsHandle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start))
        return LockResult::Locked;
    if (GetLastError() == ERROR_LOCK_VIOLATION)
        return LockResult::HeldElsewhere;
    return Failed(error, LockResult::Failed);
}

bool native::ReplaceFileWith(const std::string& from, const std::string& to, long& error) {
    if (!Nameable(from) || !Nameable(to))
        return Failed(error, false);
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           Failed(error, false);
}

// DeleteFileA refuses a read-only file; the caller clears the bit and retries.
bool native::DeleteFileAt(const std::string& path, long& error) {
    if (!Nameable(path))
        return Failed(error, false);
    return DeleteFileA(path.c_str()) != 0 || Failed(error, false);
}

// ---- Folders and listings -------------------------------------------------------------------------

CreateFolderResult native::CreateFolderAt(const std::string& path, long& error) {
    if (!Nameable(path))
        return Failed(error, CreateFolderResult::Failed);
    if (CreateDirectoryA(path.c_str(), nullptr))
        return CreateFolderResult::Created;
    return GetLastError() == ERROR_ALREADY_EXISTS ? CreateFolderResult::AlreadyExists
                                                  : Failed(error, CreateFolderResult::Failed);
}

bool native::RemoveFolderAt(const std::string& path, long& error) {
    if (!Nameable(path))
        return Failed(error, false);
    return RemoveDirectoryA(path.c_str()) != 0 || Failed(error, false);
}

ListingHandle native::ListFirst(const std::string& folder, FolderEntry& entry, long& error) {
    if (!Nameable(folder))
        return Failed(error, NoListing);
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileA(PatternOf(folder).c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return Failed(error, NoListing);
    TakeEntry(found, entry);
    return reinterpret_cast<ListingHandle>(listing);
}

bool native::ListNext(ListingHandle listing, FolderEntry& entry, long& error) {
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(reinterpret_cast<HANDLE>(listing), &found)) {
        DWORD code = GetLastError();
        error = code == ERROR_NO_MORE_FILES ? 0 : static_cast<long>(code);
        return false;
    }
    TakeEntry(found, entry);
    return true;
}

void native::ListClose(ListingHandle listing) {
    FindClose(reinterpret_cast<HANDLE>(listing));
}

bool native::ReadReadOnly(const std::string& path, bool& readOnly, long& error) {
    if (!Nameable(path))
        return Failed(error, false);
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Failed(error, false);
    readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

bool native::WriteReadOnly(const std::string& path, bool readOnly, long& error) {
    if (!Nameable(path))
        return Failed(error, false);
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Failed(error, false);
    attributes =
        readOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    return SetFileAttributesA(path.c_str(), attributes) != 0 || Failed(error, false);
}
