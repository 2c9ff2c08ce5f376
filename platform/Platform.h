#pragma once
// What the system needs from the operating system, said by the task. One implementation per system:
// PlatformWindows.cpp on the Win32 calls, PlatformPosix.cpp on POSIX. No other file of the system
// includes a system header.
//
// Paths are byte strings in Windows-1251, composed with backslashes and shown that way in the run log.
// Where a path reaches the file system it becomes the system's own name, through the one Windows-1251
// table (never the system's code page): UTF-8 with slashes on Linux, UTF-16 through the wide calls on
// Windows, in the extended form (\\?\) when it is too long for the plain calls. Names read back from
// the system (listings, the program's own folder, the settings argument) become Windows-1251 again; a
// run of characters without a Windows-1251 form becomes a token that every call here takes back as the
// system's own name, so such a name is still reached whole. ShownPath gives what the log shows of it.
//
// Every call that touches the disk, and the archiver, goes through one table of system calls
// (platform/SystemCalls.h, private to this layer and the tests), so that a test can make the n-th call
// fail with an error of its choice. Callers see only the task-level calls below, and every failing call
// hands back a SystemError.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Process set-up -------------------------------------------------------------------------------

// Sets up the process for a run: on Windows the C runtime's locale becomes the system's "rus". The
// C++ locale of the process is left alone; FormatNumber carries the Russian conventions itself.
void InstallProcessLocale();

// The decimal text of a number by the Russian conventions, through a fresh string stream that
// carries them: 2009 is "2", 0xA0, "009"; no leading zeros, no minimum width.
std::string FormatNumber(long long value);

// ---- Clock ----------------------------------------------------------------------------------------

// The six fields of the local time that the run log uses.
struct LocalTime {
    int Year = 0;
    int Month = 0; // 1 to 12
    int Day = 0;
    int Hour = 0; // 0 to 23
    int Minute = 0;
    int Second = 0;
};

// ---- Failures -------------------------------------------------------------------------------------

// What a failed call ran into, the same on every system; the system's own code says more.
enum class ErrorKind {
    None,         // the call succeeded
    NoSpace,      // the disk or the quota is full
    AccessDenied, // no permission; also a file with the read-only mark opened for writing or deleted
    InUse,        // another program holds the file
    NotFound,     // the file or a folder on its path is not there
    TooLong,      // the path or one of its names is too long for the system
    ReadOnly,     // the medium cannot be written
    TooLarge,     // the file would grow past the largest size allowed (a limit on the process, FAT32)
    Other,
};

// One failed call: its kind, the system's code (errno, GetLastError), the operation and the path it
// was about (empty for calls on an open file). Kind None: nothing failed.
struct SystemError {
    ErrorKind Kind = ErrorKind::None;
    long Code = 0;
    std::string Operation;
    std::string Path;
};

// The failure in the words of the run log, Windows-1251: the path, ": " and the reason.
std::string DescribeSystemError(const SystemError& error);

// ---- Files and folders ----------------------------------------------------------------------------

// An open file; NoFile when an open failed.
using FileHandle = std::intptr_t;
inline constexpr FileHandle NoFile = -1;

enum class OpenMode {
    ReadWriteExisting, // the file must exist and be writable (a read-only file fails, also for root)
    ReadExisting,      // the file must exist; opened for reading only
    WriteNew,          // created, or truncated to zero length
    AppendOrCreate,    // created when missing, never truncated, every write at the end
    ReadExistingHere,  // as ReadExisting, and on Linux a symbolic link under the name is refused
    WriteNewHere,      // as WriteNew, and on Linux a symbolic link under the name is refused
    ReadRegularFile,   // as ReadExisting, but only a regular file: a pipe, a device or a folder is
                       // refused at once, never waited on
    CreateNewHere,     // created for reading and writing; fails when anything, a link too, has the name
};

// What an attempt to lock an open file came to.
enum class LockResult {
    Locked,        // the lock is ours until the handle is closed
    HeldElsewhere, // another open handle, of this process or another, holds it
    Failed,        // the system could not lock the file (the file system may not know locks)
};

enum class CreateFolderResult {
    Created,
    AlreadyExists, // a folder or file of that name is there
    Failed,        // any other reason: the parent is missing or cannot be written, disk full...
};

// What a folder entry is. On Linux a symbolic link is a Link whatever it points to; on Windows a
// folder that is a junction or a symbolic link. A link is never descended into.
enum class EntryKind {
    File,
    Folder,
    Link,
    Other, // a device, a pipe or a socket (Linux)
};

// One entry of a folder listing.
struct FolderEntry {
    std::string Name; // bare name, to be joined to the folder's path; ShownPath(Name) to show it
    EntryKind Kind = EntryKind::File;
    bool ReadOnly = false; // the read-only mark; on Linux a file without write permission for its owner
};

// What the system knows of an open file.
struct FileFacts {
    long long Size = 0;
    long long ModifiedSeconds = 0; // since 1970, UTC
    long Nanoseconds = 0;
    bool Regular = true;           // a plain file (not a device, pipe or folder)
    unsigned long long Volume = 0; // with Index: the same pair is the same file
    unsigned long long Index = 0;
};

// ---- Archiver -------------------------------------------------------------------------------------

// Why an archiver command failed, where the archiver can tell (the archiver on Linux can; WinRAR
// gives its exit code only).
enum class ArchiverFault {
    None,
    NotAFile,      // the archive is a folder, a pipe or a device
    UnknownFormat, // not a zip, 7z or RAR archive
    MultiVolume,   // one volume of an archive in several parts
    Damaged,       // an entry is cut short, longer than declared, or fails its checksum
    TooLarge,      // the entries would not leave room on the work folder's volume
    NoMemory,      // memory ran out
    System,        // a file call failed: Error says which
};

struct ArchiverReason {
    ArchiverFault Fault = ArchiverFault::None;
    SystemError Error; // for ArchiverFault::System
};

// One archiver command as a list: never one shell text. Command is "e" or "a". When Reason is set,
// the archiver puts there why the command failed.
struct ArchiverCall {
    std::string Command;
    std::vector<std::string> Switches;
    std::vector<std::string> Arguments;
    ArchiverReason* Reason = nullptr;
    long long TimeLimitSeconds = 0; // an archiver still running after so long is ended; 0: no limit
};

// Exit codes of the archiver, as WinRAR gives them.
inline constexpr int ArchiverSuccess = 0;
inline constexpr int ArchiverWarning = 1;
inline constexpr int ArchiverFatalError = 2;
inline constexpr int ArchiverCrcError = 3;
inline constexpr int ArchiverCommandLineError = 7;
inline constexpr int ArchiverCreateError = 9;
// Our own results, never an archiver's (its codes are 0 to 255).
inline constexpr int ArchiverNotStarted = -1; // no process could be started, or no handle to wait on
inline constexpr int ArchiverTimedOut = -2;   // still running at its time limit, and ended
inline constexpr int ArchiverNotFound = -3;   // the archiver program is nowhere it is looked for

// Where the archiver program is looked for, in words for the run log (Windows-1251).
std::string ArchiverSearchPlaces();

// ---- Task-level calls -------------------------------------------------------------------------------
//
// Every call that touches the disk goes through the table of system calls (platform/SystemCalls.h),
// the one place where a test can make the n-th call fail. A failing call fills `error`; a call that
// succeeds leaves it as it was.

// A file or folder of that path exists.
bool PathExists(const std::string& path);

// Creates one folder; its parent must exist.
CreateFolderResult CreateFolder(const std::string& path, SystemError& error);

// The entries of a folder, "." and ".." left out, in the order the system yields them. On a failure
// part way, `entries` holds those found before it.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, SystemError& error);

// Opens a file; NoFile on failure.
FileHandle OpenFileAt(const std::string& path, OpenMode mode, SystemError& error);

// Reads at most `size` bytes: the number read, 0 at the end of the file, -1 on failure.
long long ReadFromFile(FileHandle file, char* buffer, std::size_t size, SystemError& error);

// Reads until `size` bytes are in or the file ends; `done` is how many came. False on failure.
bool ReadAll(FileHandle file, char* buffer, std::size_t size, std::size_t& done, SystemError& error);

// Writes all `size` bytes, however many calls the system needs for them.
bool WriteToFile(FileHandle file, const char* data, std::size_t size, SystemError& error);

// Closes the file; false when buffered data could not reach the disk (the handle is gone all the same).
bool CloseFile(FileHandle file, SystemError& error);

// The size of an open file; -1 on failure.
long long FileSizeOf(FileHandle file, SystemError& error);

// Size, time, kind and identity of an open file.
bool DescribeOpenFile(FileHandle file, FileFacts& facts, SystemError& error);

// The file's data has reached the disk.
bool SyncFile(FileHandle file, SystemError& error);

// Asks the system to set room aside on the disk for the first `bytes` of an open file written from its
// start, without changing its size, so that the writes that follow find their room made; a hint, which
// a system may not take (false, with the reason: the file is as it was). Linux takes it; on Windows it
// is not taken. Room set aside beyond what is written stays taken until SetFileEnd gives it back.
bool ReserveFileRoom(FileHandle file, long long bytes, SystemError& error);

// Makes an open file `size` bytes long, cutting or extending it; room set aside beyond the new end is
// given back.
bool SetFileEnd(FileHandle file, long long size, SystemError& error);

// Takes the exclusive lock of an open file without waiting (flock on Linux, LockFileEx on Windows).
// The lock belongs to the handle: closing it gives the lock up, and so does the end of the process,
// however it ends, so a file whose lock is not held stands for nothing. A handle that is still open
// in another process (a run not yet ended) holds it.
LockResult LockOpenFile(FileHandle file, SystemError& error);

// Opens `path` in `mode` and locks it as LockOpenFile does. `file` is the open handle afterwards, also
// when the system could not lock it (Failed), and NoFile when the open failed (Failed) or the lock is
// held elsewhere.
LockResult OpenLockedFile(const std::string& path, OpenMode mode, FileHandle& file, SystemError& error);

// Puts `from` in the place of `to` in one step, replacing a file `to`.
bool ReplaceFileWith(const std::string& from, const std::string& to, SystemError& error);

// Deletes a file; a file with the read-only mark is refused, as Windows refuses it.
bool DeleteFileAt(const std::string& path, SystemError& error);

// Removes an empty folder.
bool RemoveEmptyFolder(const std::string& path, SystemError& error);

// Whether the file or folder carries the read-only mark.
bool ReadReadOnlyMark(const std::string& path, bool& readOnly, SystemError& error);

// Takes the read-only mark off a file, every other attribute unchanged.
bool ClearReadOnlyMark(const std::string& path, SystemError& error);

// Reads a whole file into `bytes`. False when it cannot be opened (in `mode`) or read completely;
// `bytes` is empty then.
bool ReadWholeFile(const std::string& path, OpenMode mode, std::string& bytes, SystemError& error);
// The same where the reason does not matter to the caller.
bool ReadWholeFile(const std::string& path, OpenMode mode, std::string& bytes);

// The bytes that can still be written on the volume of `folder` by this program.
bool FreeSpaceOf(const std::string& folder, unsigned long long& bytes, SystemError& error);

// The six fields of the local clock.
LocalTime ReadLocalClock();

// Runs one archiver command and waits for it, at most its time limit: its exit code, or one of our
// own results (ArchiverNotStarted, ArchiverTimedOut, ArchiverNotFound).
int RunArchiver(const ArchiverCall& call);

// ---- Paths and the program ------------------------------------------------------------------------

// The path as the file system of this system takes it, as bytes: on Linux its UTF-8 form with slashes
// for backslashes; on Windows the path unchanged (the wide calls convert it themselves).
std::string SystemPath(const std::string& path);

// The path as the run log and the console show it: Windows-1251, with "?" for each character of a
// system name that Windows-1251 lacks.
std::string ShownPath(const std::string& path);

#ifdef _WIN32
// A command-line argument as Windows hands it over, in UTF-16, as the program's text.
std::string ProgramArgument(const wchar_t* argument);
#endif

// The settings-folder argument as the program received it, mended where the system's argument rules
// mangle it: on Windows a quoted folder with its trailing backslash ("D:\Settings\") arrives with the
// backslash eaten and a double quote in its place, and no Windows path can hold a double quote, so that
// quote becomes the backslash again. Elsewhere the argument is taken unchanged.
std::string SettingsFolderArgument(const char* argument);

// The folder of the running program, with its trailing separator as this system writes it.
std::string ProgramFolder();

// The number of the running process, as the system counts processes.
long long CurrentProcessId();
