#pragma once
// The parts of the archiver on Linux, shared by its files only (ArchiverPosix.cpp and the
// Archiver*Posix.cpp beside it). Every file call goes through the task-level calls of Platform.h, so
// the table of system calls reaches into unpacking and packing.

#include "platform/Platform.h"

#include <cstddef>
#include <locale.h>
#include <string>
#include <vector>

struct archive_entry;

// Data moves in blocks of this size: exchange files run to hundreds of megabytes.
inline constexpr std::size_t ArchiverBlockSize = std::size_t{1} << 20;

// ---- Names (ArchiverNamesPosix.cpp) ---------------------------------------------------------------

// The bare name under which an entry is extracted, as the program names files: the member's bytes
// become the file's name on disk unchanged.
std::string ProgramNameOf(archive_entry* entry);

// The name an archive stores for a file of the folder, and whether it is Unicode (flagged UTF-8 in a
// zip): the file's name on disk, as bytes; always UTF-8 for a 7z archive.
struct MemberName {
    std::string Bytes;
    bool Unicode = false;
};
MemberName MemberNameOf(const std::string& programName, bool sevenZip);

// The last part of an entry path, after the last slash or backslash.
std::string BareName(const std::string& path);

// The name as a Windows file system compares names: the letters of Windows-1251, Latin and
// Cyrillic, in one case. Two names with the same folded form are one file there.
std::string CaseFolded(const std::string& name);

// A thread locale for the time of one command; the process locale stays as it is.
struct ThreadLocale {
    locale_t Made = static_cast<locale_t>(nullptr);
    locale_t Before = static_cast<locale_t>(nullptr);
};

// Makes the named locale the calling thread's; nothing changes when the system lacks it.
ThreadLocale UseThreadLocale(const char* name);

// Puts the thread's locale back as it was before UseThreadLocale.
void RestoreThreadLocale(ThreadLocale& scope);

// ---- Switches and masks (ArchiverCommandPosix.cpp) ------------------------------------------------

// What the switches of one command ask for.
struct ArchiverOptions {
    bool Valid = true;
};

// Reads the switches the system sends; any other switch makes the command invalid.
ArchiverOptions ReadSwitches(const std::vector<std::string>& switches);

// The path ends with a slash or a backslash, as a destination folder is written.
bool EndsWithSeparator(const std::string& path);

// The text ends with `ending` (lower-case ASCII) in any letter case.
bool EndsWithIgnoringCase(const std::string& text, const char* ending);

// The bare name matches one of WinRAR's masks; every name matches when there are none.
bool AnyMaskMatches(const std::vector<std::string>& masks, const std::string& name);

// ---- Extraction and packing (ArchiverExtractPosix.cpp, ArchiverPackPosix.cpp) ---------------------

// Command e: the regular files of the archive matching a mask into the folder (written with its
// trailing separator) under their bare names, within the limits that ArchiverExtractPosix.cpp sets out.
// WinRAR's exit codes; `reason` says why it failed.
int ExtractArchive(const std::string& archivePath, const std::vector<std::string>& masks,
                   const std::string& folderPath, ArchiverReason& reason);

// Command a: the regular files of the folder (written with its trailing separator) into a new archive;
// the files stay. WinRAR's exit codes; `reason` says why it failed, where it can.
int PackFolder(const std::string& archivePath, const std::string& folderPath, ArchiverReason& reason);
