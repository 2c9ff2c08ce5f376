// The platform layer on Win32.
// Divisions, in this order: paths, process set-up, clock, files, folders and listings, the table.
//
// Only the narrow (A) calls are used: paths are Windows-1251 bytes and reach the system as they are,
// which the system reads in its ANSI code page (1251 on a Russian Windows).
#include "platform/Archiver.h"
#include "platform/Platform.h"

#include <clocale>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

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

namespace {

// ---- Clock ----------------------------------------------------------------------------------------

LocalTime WindowsLocalClock() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime time;
    time.Year = now.wYear;
    time.Month = now.wMonth;
    time.Day = now.wDay;
    time.Hour = now.wHour;
    time.Minute = now.wMinute;
    time.Second = now.wSecond;
    return time;
}

// ---- Files ----------------------------------------------------------------------------------------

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

bool WindowsPathExists(const std::string& path) {
    if (!Nameable(path))
        return false;
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

FileHandle WindowsOpenFile(const std::string& path, OpenMode mode) {
    if (!Nameable(path))
        return NoFile;
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case OpenMode::ReadWriteExisting:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    case OpenMode::ReadExisting:
        break;
    case OpenMode::WriteNew:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    case OpenMode::AppendOrCreate:
        // Append access without write access: the system puts every write at the end of the file.
        access = GENERIC_READ | FILE_APPEND_DATA;
        disposition = OPEN_ALWAYS;
        break;
    }
    // Windows refuses to open a read-only file for writing; Wine lets it through when it runs as
    // root (the attribute is only the missing write permission there), so the bit is looked at first.
    if (mode != OpenMode::ReadExisting) {
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return NoFile;
        }
    }
    // No sharing restriction: other programs may read, write or delete the file meanwhile.
    HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return NoFile;
    return reinterpret_cast<FileHandle>(file);
}

// ReadFile and WriteFile take at most a DWORD of bytes per call.
constexpr std::size_t LargestTransfer = 1u << 30;

long long WindowsRead(FileHandle file, char* buffer, std::size_t size) {
    DWORD wanted = static_cast<DWORD>(size < LargestTransfer ? size : LargestTransfer);
    DWORD got = 0;
    if (!ReadFile(AsHandle(file), buffer, wanted, &got, nullptr))
        return -1;
    return static_cast<long long>(got);
}

bool WindowsWrite(FileHandle file, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD wanted = static_cast<DWORD>(size < LargestTransfer ? size : LargestTransfer);
        DWORD put = 0;
        if (!WriteFile(AsHandle(file), data, wanted, &put, nullptr) || put == 0)
            return false;
        data += put;
        size -= put;
    }
    return true;
}

bool WindowsClose(FileHandle file) {
    return CloseHandle(AsHandle(file)) != 0;
}

long long WindowsFileSize(FileHandle file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(AsHandle(file), &size))
        return -1;
    return static_cast<long long>(size.QuadPart);
}

bool WindowsSync(FileHandle file) {
    return FlushFileBuffers(AsHandle(file)) != 0;
}

bool WindowsReplace(const std::string& from, const std::string& to) {
    if (!Nameable(from) || !Nameable(to))
        return false;
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// DeleteFileA refuses a read-only file; the caller clears the bit and retries.
bool WindowsDelete(const std::string& path) {
    if (!Nameable(path))
        return false;
    return DeleteFileA(path.c_str()) != 0;
}

// ---- Folders and listings -------------------------------------------------------------------------

CreateFolderResult WindowsCreateFolder(const std::string& path) {
    if (!Nameable(path))
        return CreateFolderResult::Failed;
    if (CreateDirectoryA(path.c_str(), nullptr))
        return CreateFolderResult::Created;
    return GetLastError() == ERROR_ALREADY_EXISTS ? CreateFolderResult::AlreadyExists
                                                  : CreateFolderResult::Failed;
}

bool WindowsRemoveFolder(const std::string& path) {
    if (!Nameable(path))
        return false;
    return RemoveDirectoryA(path.c_str()) != 0;
}

void TakeEntry(const WIN32_FIND_DATAA& found, FoundEntry& entry) {
    entry.Name = found.cFileName;
    // The attribute constants of Platform.h carry the Win32 values, so the bits pass unchanged.
    entry.Attributes = static_cast<std::uint32_t>(found.dwFileAttributes);
}

ListingHandle WindowsListFirst(const std::string& pattern, FoundEntry& entry) {
    if (!Nameable(pattern))
        return NoListing;
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileA(pattern.c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return NoListing;
    TakeEntry(found, entry);
    return reinterpret_cast<ListingHandle>(listing);
}

bool WindowsListNext(ListingHandle listing, FoundEntry& entry) {
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(reinterpret_cast<HANDLE>(listing), &found))
        return false;
    TakeEntry(found, entry);
    return true;
}

void WindowsListClose(ListingHandle listing) {
    FindClose(reinterpret_cast<HANDLE>(listing));
}

std::uint32_t WindowsReadAttributes(const std::string& path) {
    if (!Nameable(path))
        return InvalidAttributes;
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? InvalidAttributes : static_cast<std::uint32_t>(attributes);
}

bool WindowsWriteAttributes(const std::string& path, std::uint32_t attributes) {
    if (!Nameable(path))
        return false;
    return SetFileAttributesA(path.c_str(), static_cast<DWORD>(attributes)) != 0;
}

// ---- The table ------------------------------------------------------------------------------------

constexpr SystemCallTable WindowsCalls = {
    WindowsPathExists,      WindowsCreateFolder, WindowsOpenFile, WindowsRead,      WindowsWrite,
    WindowsClose,           WindowsFileSize,     WindowsSync,     WindowsReplace,   WindowsDelete,
    WindowsRemoveFolder,    WindowsListFirst,    WindowsListNext, WindowsListClose, WindowsReadAttributes,
    WindowsWriteAttributes, WindowsLocalClock,   StartArchiver,
};

} // namespace

const SystemCallTable& DefaultSystemCalls() {
    return WindowsCalls;
}
