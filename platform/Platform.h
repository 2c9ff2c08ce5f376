#pragma once
// What the system needs from the operating system, said by the task. One implementation per system:
// PlatformWindows.cpp on the Win32 calls, PlatformPosix.cpp on POSIX. No other file of the system
// includes a system header.
//
// Paths are byte strings in Windows-1251, composed with backslashes and shown that way in the run log.
// On Linux each backslash becomes a slash where the path reaches the file system.
//
// Every call that touches the disk, and the archiver, goes through the table `System`, one plain
// record of function pointers with a default entry each, so that a test can make the n-th call fail.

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

// ---- Files and folders ----------------------------------------------------------------------------

// An open file; NoFile when an open failed.
using FileHandle = std::intptr_t;
inline constexpr FileHandle NoFile = -1;

enum class OpenMode {
    ReadWriteExisting, // the file must exist and be writable (a read-only file fails, also for root)
    ReadExisting,      // the file must exist; opened for reading only
    WriteNew,          // created, or truncated to zero length
    AppendOrCreate,    // created when missing, never truncated, every write at the end
};

enum class CreateFolderResult {
    Created,
    AlreadyExists, // a folder or file of that name is there
    Failed,        // any other reason: the parent is missing or cannot be written, disk full...
};

// File attribute bits with their Win32 values; on Linux a file without write permission for its
// owner is read-only, and a symbolic link carries AttributeLink (never descended into).
inline constexpr std::uint32_t AttributeReadOnly = 0x1;
inline constexpr std::uint32_t AttributeFolder = 0x10;
inline constexpr std::uint32_t AttributeLink = 0x400;
inline constexpr std::uint32_t InvalidAttributes = 0xFFFFFFFFu;

// One entry of a folder listing.
struct FoundEntry {
    std::string Name; // bare name, "." and ".." included as the system yields them
    std::uint32_t Attributes = 0;
};

// An open folder listing; NoListing when it could not be started.
using ListingHandle = std::intptr_t;
inline constexpr ListingHandle NoListing = -1;

// ---- Archiver -------------------------------------------------------------------------------------

// One archiver command as a list: never one shell text. Command is "e" or "a".
struct ArchiverCall {
    std::string Command;
    std::vector<std::string> Switches;
    std::vector<std::string> Arguments;
};

// Exit codes of the archiver, as WinRAR gives them.
inline constexpr int ArchiverSuccess = 0;
inline constexpr int ArchiverWarning = 1;
inline constexpr int ArchiverFatalError = 2;
inline constexpr int ArchiverCrcError = 3;
inline constexpr int ArchiverCommandLineError = 7;
inline constexpr int ArchiverCreateError = 9;
inline constexpr int ArchiverNotStarted = -1; // no process could be started, or no handle to wait on

// ---- The table of system calls --------------------------------------------------------------------

struct SystemCallTable {
    bool (*PathExists)(const std::string& path); // a file or folder of that path exists
    CreateFolderResult (*CreateFolderAt)(const std::string& path);
    FileHandle (*OpenFileAt)(const std::string& path, OpenMode mode);
    long long (*ReadFromFile)(FileHandle file, char* buffer, std::size_t size); // 0 at end, -1 failure
    bool (*WriteToFile)(FileHandle file, const char* data, std::size_t size);   // all bytes, or failure
    bool (*CloseFileHandle)(FileHandle file); // false when buffered data could not reach the disk
    long long (*FileSizeOf)(FileHandle file); // -1 on failure
    bool (*SyncFile)(FileHandle file);        // the data has reached the disk
    bool (*ReplaceFileWith)(const std::string& from, const std::string& to); // one step, replaces `to`
    bool (*DeleteFileAt)(const std::string& path);
    bool (*RemoveFolderAt)(const std::string& path);                           // an empty folder
    ListingHandle (*ListFirst)(const std::string& pattern, FoundEntry& entry); // pattern: folder + "\*.*"
    bool (*ListNext)(ListingHandle listing, FoundEntry& entry);
    void (*ListClose)(ListingHandle listing);
    std::uint32_t (*ReadAttributes)(const std::string& path); // InvalidAttributes on failure
    bool (*WriteAttributes)(const std::string& path, std::uint32_t attributes);
    LocalTime (*ReadLocalClock)();
    int (*RunArchiver)(const ArchiverCall& call);
};

// The table in use; starts as DefaultSystemCalls(). Tests replace entries to inject faults.
extern SystemCallTable System;

// The entries of this system.
const SystemCallTable& DefaultSystemCalls();

// ---- Task-level helpers over the table ------------------------------------------------------------

inline bool PathExists(const std::string& path) {
    return System.PathExists(path);
}
inline LocalTime ReadLocalClock() {
    return System.ReadLocalClock();
}

// Reads a whole file into `bytes`. False when it cannot be opened (in `mode`) or read completely.
bool ReadWholeFile(const std::string& path, OpenMode mode, std::string& bytes);

// The path as the file system of this system takes it: backslashes become slashes on Linux.
std::string SystemPath(const std::string& path);

// The settings-folder argument as the program received it, mended where the system's argument rules
// mangle it: on Windows a quoted folder with its trailing backslash ("D:\Settings\") arrives with the
// backslash eaten and a double quote in its place, and no Windows path can hold a double quote, so that
// quote becomes the backslash again. Elsewhere the argument is taken unchanged.
std::string SettingsFolderArgument(const char* argument);

// The folder of the running program, with its trailing separator as this system writes it.
std::string ProgramFolder();
