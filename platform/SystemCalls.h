#pragma once
// The table of system calls under the task-level calls of Platform.h: one plain record of function
// pointers with a default entry each, the one point where a test injects faults. Only the platform
// layer, the tests and the fuzz targets include this header; the rest of the system calls Platform.h.
//
// Every entry that can fail sets `error` to the system's own code (errno on Linux, GetLastError on
// Windows) when it fails, and leaves it alone when it succeeds.

#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <string>

// An open folder listing; NoListing when it could not be started.
using ListingHandle = std::intptr_t;
inline constexpr ListingHandle NoListing = -1;

struct SystemCallTable {
    bool (*PathExists)(const std::string& path); // a file or folder of that path exists
    CreateFolderResult (*CreateFolderAt)(const std::string& path, long& error); // error set for Failed
    FileHandle (*OpenFileAt)(const std::string& path, OpenMode mode, long& error);
    // One read: the bytes read, 0 at the end, -1 on failure (an interruption included).
    long long (*ReadFromFile)(FileHandle file, char* buffer, std::size_t size, long& error);
    // One write: the bytes written, maybe fewer than `size`, -1 on failure (an interruption included).
    long long (*WriteToFile)(FileHandle file, const char* data, std::size_t size, long& error);
    bool (*CloseFileHandle)(FileHandle file, long& error); // the handle is gone even when it fails
    long long (*FileSizeOf)(FileHandle file, long& error); // -1 on failure
    bool (*DescribeFile)(FileHandle file, FileFacts& facts, long& error);
    bool (*SyncFile)(FileHandle file, long& error);
    // Sets room aside for the first `bytes` of the file without changing its size; false where the
    // system does not (the file is as it was).
    bool (*ReserveFileRoom)(FileHandle file, long long bytes, long& error);
    // Makes the file `size` bytes long; room set aside beyond its end is given back.
    bool (*SetFileEnd)(FileHandle file, long long size, long& error);
    LockResult (*LockFile)(FileHandle file, long& error); // error set for Failed only
    bool (*ReplaceFileWith)(const std::string& from, const std::string& to, long& error);
    bool (*DeleteFileAt)(const std::string& path, long& error);   // refuses the read-only mark
    bool (*RemoveFolderAt)(const std::string& path, long& error); // an empty folder
    // The first entry of a folder ("." and ".." included as the system yields them).
    ListingHandle (*ListFirst)(const std::string& folder, FolderEntry& entry, long& error);
    bool (*ListNext)(ListingHandle listing, FolderEntry& entry, long& error); // false at the end: error 0
    void (*ListClose)(ListingHandle listing);
    bool (*ReadReadOnly)(const std::string& path, bool& readOnly, long& error);
    bool (*WriteReadOnly)(const std::string& path, bool readOnly, long& error); // other attributes kept
    // The bytes that this program may still write on the volume of the folder.
    bool (*FreeSpaceAt)(const std::string& folder, unsigned long long& bytes, long& error);
    LocalTime (*ReadLocalClock)();
    int (*RunArchiver)(const ArchiverCall& call);
};

// The table in use; starts as DefaultSystemCalls(). Tests replace entries to inject faults.
extern SystemCallTable System;

// The entries of this system.
const SystemCallTable& DefaultSystemCalls();

// The kind of one of this system's error codes.
ErrorKind KindOfSystemCode(long code);

// The code tells that a call was interrupted before it did anything and may simply be made again.
bool IsInterruption(long code);

// The default entries, defined once per system (PlatformPosix.cpp, PlatformWindows.cpp).
namespace native {
bool PathExists(const std::string& path);
CreateFolderResult CreateFolderAt(const std::string& path, long& error);
FileHandle OpenFileAt(const std::string& path, OpenMode mode, long& error);
long long ReadFromFile(FileHandle file, char* buffer, std::size_t size, long& error);
long long WriteToFile(FileHandle file, const char* data, std::size_t size, long& error);
bool CloseFileHandle(FileHandle file, long& error);
long long FileSizeOf(FileHandle file, long& error);
bool DescribeFile(FileHandle file, FileFacts& facts, long& error);
bool SyncFile(FileHandle file, long& error);
bool ReserveFileRoom(FileHandle file, long long bytes, long& error);
bool SetFileEnd(FileHandle file, long long size, long& error);
LockResult LockFile(FileHandle file, long& error);
bool ReplaceFileWith(const std::string& from, const std::string& to, long& error);
bool DeleteFileAt(const std::string& path, long& error);
bool RemoveFolderAt(const std::string& path, long& error);
ListingHandle ListFirst(const std::string& folder, FolderEntry& entry, long& error);
bool ListNext(ListingHandle listing, FolderEntry& entry, long& error);
void ListClose(ListingHandle listing);
bool ReadReadOnly(const std::string& path, bool& readOnly, long& error);
bool WriteReadOnly(const std::string& path, bool readOnly, long& error);
bool FreeSpaceAt(const std::string& folder, unsigned long long& bytes, long& error);
LocalTime ReadLocalClock();
// The archiver of this system (StartArchiver), held to the call's time limit.
int RunArchiver(const ArchiverCall& call);
} // namespace native
