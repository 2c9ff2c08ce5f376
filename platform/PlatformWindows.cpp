// The platform layer on Win32.
// Divisions, in this order: paths, process set-up, failures, clock, files, folders and listings.
//
// Only the wide (W) calls are used. Paths are Windows-1251 bytes; they reach the system as UTF-16
// made through the one Windows-1251 table, never through the system's code page, so Cyrillic names
// work on a Windows whose code page for programs without Unicode is not 1251. A path too long for the
// plain calls is handed over in the extended form, which takes up to 32 767 UTF-16 units.
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"
#include "platform/SystemCalls.h"
#include "platform/WindowsHeaders.h"

#include <clocale>
#include <new>

// ---- Paths ----------------------------------------------------------------------------------------

namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// UTF-16 as UTF-8, each unpaired surrogate as the three bytes of its own code, so that a name Windows
// holds comes back whole.
std::string Utf8Of(std::wstring_view wide) {
    std::string bytes;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        unsigned c = static_cast<unsigned>(wide[i]) & 0xFFFFu;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
            unsigned low = static_cast<unsigned>(wide[i + 1]) & 0xFFFFu;
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

// The reverse of Utf8Of. The bytes come from Utf8Of or from the Windows-1251 table, so they are well
// formed; a stray byte is taken as the character of its own value.
std::wstring Utf16Of(std::string_view bytes) {
    std::wstring wide;
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (lead < 0xC0 || i + length > bytes.size())
            length = 1;
        unsigned c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
        i += length;
        if (c >= 0x10000) {
            c -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (c >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(c);
        }
    }
    return wide;
}

// The absolute form of a path, as the system resolves it ("." and ".." and doubled separators gone);
// empty when it cannot.
std::wstring FullPathOf(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return {};
    full.resize(length);
    return full;
}

bool IsAbsolute(const std::wstring& path) {
    bool drive = path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]);
    bool unc = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
    return drive || unc;
}

} // namespace

std::wstring WideText(const std::string& text) {
    return Utf16Of(SystemBytesOf(text, false));
}

std::string ProgramTextOf(std::wstring_view wide) {
    return ProgramPathOf(Utf8Of(wide), true);
}

std::wstring WidePath(const std::string& path) {
    std::wstring wide = WideText(path);
    // Already extended, or a device: the system takes it as it is.
    if (wide.size() >= 4 && IsSeparator(wide[0]) && IsSeparator(wide[1]) &&
        (wide[2] == L'?' || wide[2] == L'.'))
        return wide;
    bool absolute = IsAbsolute(wide);
    if (absolute && wide.size() <= PlainPathLimit)
        return wide;
    // A relative path is resolved first: the extended form takes only absolute paths, and the current
    // folder may make a short relative path a long one.
    std::wstring full = FullPathOf(wide);
    if (full.size() <= PlainPathLimit || !IsAbsolute(full))
        return wide;
    // The extended form is not normalised by the system: a trailing separator would name an empty
    // last part.
    if (full.size() > 3 && IsSeparator(full.back()))
        full.pop_back();
    if (IsSeparator(full[0]) && IsSeparator(full[1]))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string SystemPath(const std::string& path) {
    return path;
}

std::string ProgramArgument(const wchar_t* argument) {
    return ProgramTextOf(argument);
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
    // The extended form allows 32 767 units; the module path may be that long.
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size())
        return ".\\";
    buffer.resize(length);
    std::size_t separator = buffer.find_last_of(L"\\/");
    return separator == std::wstring::npos
               ? ".\\"
               : ProgramTextOf(std::wstring_view(buffer).substr(0, separator + 1));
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
    case ERROR_FILE_TOO_LARGE:
        return ErrorKind::TooLarge;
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

void TakeEntry(const WIN32_FIND_DATAW& found, FolderEntry& entry) {
    entry.Name = ProgramTextOf(found.cFileName);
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
    return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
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
    case OpenMode::ReadRegularFile:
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
    bool reading = mode == OpenMode::ReadExisting || mode == OpenMode::ReadExistingHere ||
                   mode == OpenMode::ReadRegularFile;
    if (!reading) {
        DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            error = static_cast<long>(ERROR_ACCESS_DENIED);
            return NoFile;
        }
    }
    // No sharing restriction: other programs may read, write or delete the file meanwhile.
    HANDLE file =
        CreateFileW(WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Failed(error, NoFile);
    // A pipe, a console or another device opens like a file; only a file on a disk is one.
    if (mode == OpenMode::ReadRegularFile && GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        error = static_cast<long>(ERROR_BAD_FILE_TYPE);
        return NoFile;
    }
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

// Not taken here: the room is made as the file is written.
bool native::ReserveFileRoom(FileHandle file, long long bytes, long& error) {
    (void)file;
    (void)bytes;
    error = ERROR_NOT_SUPPORTED;
    return false;
}

// The end is set where the file pointer is moved to; the pointer goes back to where it was.
bool native::SetFileEnd(FileHandle file, long long size, long& error) {
    const HANDLE handle = AsHandle(file);
    LARGE_INTEGER zero{};
    LARGE_INTEGER was{};
    if (!SetFilePointerEx(handle, zero, &was, FILE_CURRENT))
        return Failed(error, false);
    LARGE_INTEGER end{};
    end.QuadPart = size;
    if (!SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
        const DWORD code = GetLastError();
        SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
        error = static_cast<long>(code);
        return false;
    }
    return SetFilePointerEx(handle, was, nullptr, FILE_BEGIN) != 0 || Failed(error, false);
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
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           Failed(error, false);
}

// DeleteFileW refuses a read-only file; the caller clears the bit and retries.
bool native::DeleteFileAt(const std::string& path, long& error) {
    if (!Nameable(path))
        return Failed(error, false);
    return DeleteFileW(WidePath(path).c_str()) != 0 || Failed(error, false);
}

// ---- Folders and listings -------------------------------------------------------------------------

CreateFolderResult native::CreateFolderAt(const std::string& path, long& error) {
    if (!Nameable(path))
        return Failed(error, CreateFolderResult::Failed);
    if (CreateDirectoryW(WidePath(path).c_str(), nullptr))
        return CreateFolderResult::Created;
    return GetLastError() == ERROR_ALREADY_EXISTS ? CreateFolderResult::AlreadyExists
                                                  : Failed(error, CreateFolderResult::Failed);
}

bool native::RemoveFolderAt(const std::string& path, long& error) {
    if (!Nameable(path))
        return Failed(error, false);
    return RemoveDirectoryW(WidePath(path).c_str()) != 0 || Failed(error, false);
}

ListingHandle native::ListFirst(const std::string& folder, FolderEntry& entry, long& error) {
    if (!Nameable(folder))
        return Failed(error, NoListing);
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW(WidePath(PatternOf(folder)).c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return Failed(error, NoListing);
    try {
        TakeEntry(found, entry);
    } catch (const std::bad_alloc&) {
        FindClose(listing); // memory ran out for the first name: the listing does not outlive it
        throw;
    }
    return reinterpret_cast<ListingHandle>(listing);
}

bool native::ListNext(ListingHandle listing, FolderEntry& entry, long& error) {
    WIN32_FIND_DATAW found;
    if (!FindNextFileW(reinterpret_cast<HANDLE>(listing), &found)) {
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
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Failed(error, false);
    readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

bool native::WriteReadOnly(const std::string& path, bool readOnly, long& error) {
    if (!Nameable(path))
        return Failed(error, false);
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Failed(error, false);
    attributes =
        readOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    return SetFileAttributesW(WidePath(path).c_str(), attributes) != 0 || Failed(error, false);
}

bool native::FreeSpaceAt(const std::string& folder, unsigned long long& bytes, long& error) {
    if (!Nameable(folder))
        return Failed(error, false);
    // The space free to this user: disk quotas count.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr))
        return Failed(error, false);
    bytes = static_cast<unsigned long long>(available.QuadPart);
    return true;
}
