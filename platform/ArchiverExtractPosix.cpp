// Command e of the archiver on Linux: every regular file of an archive straight into a folder under
// its bare name, overwriting. The archive is opened through the task-level calls and handed to
// libarchive as an open file; every extracted file is created and written through them as well.
//
// What an archive may do is bounded:
// - only zip, 7z and RAR are read, with the decompressors built into libarchive: no outside program
//   is ever started, whatever the first bytes of the file say;
// - the archive must be a regular file, and one complete archive, not one volume of several;
// - every entry must come out with exactly its declared size (the formats' own checksums are checked
//   by libarchive where the format keeps them);
// - names that differ only in letter case are one file, as on the Windows file systems the archives
//   come from: a later entry overwrites the earlier one, whose spelling the file keeps;
// - the extracted files, twice over (the data file is rewritten beside itself before it replaces
//   the original), plus the size of the archive (for the new archive packed from them), must fit
//   into the space free on the folder's volume when unpacking begins. An archive that would not fit
//   is stopped, and every file it has written is removed at once.
#include "platform/Archiver.h"
#include "platform/ArchiverPosix.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <map>
#include <new>
#include <string_view>

namespace {

// zip, 7z and RAR (both generations), and no filter: the formats decompress their entries themselves,
// and a filter is what would start lrzip, lzop or grzip from PATH.
void SupportReadFormats(archive* reader) {
    archive_read_support_format_7zip(reader);
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    archive_read_support_format_zip(reader);
}

// A file of the folder under the name it has there.
struct FileOnDisk {
    std::string Name;
    bool Written = false; // by this unpacking
};

// One unpacking: its destination, what it has written, and why it failed.
struct Extraction {
    std::string Folder; // with its trailing separator
    std::vector<std::string> Masks;
    unsigned long long Room = 0;             // bytes the extracted files may take
    unsigned long long Written = 0;          // bytes written so far, overwritten files counted again
    std::map<std::string, FileOnDisk> Files; // by case-folded name
    std::vector<char> Block;
    bool Refused = false; // an entry without a usable name was left out
    ArchiverReason Reason;
};

int Fail(Extraction& extraction, ArchiverFault fault, int code) {
    if (extraction.Reason.Fault == ArchiverFault::None)
        extraction.Reason.Fault = fault;
    return code;
}

int FailOnSystem(Extraction& extraction, const SystemError& error, int code) {
    if (extraction.Reason.Fault == ArchiverFault::None)
        extraction.Reason.Error = error;
    return Fail(extraction, ArchiverFault::System, code);
}

// A failure of libarchive itself: out of memory, or damaged data.
int FailInLibrary(Extraction& extraction, archive* reader, int code) {
    return Fail(extraction,
                archive_errno(reader) == ENOMEM ? ArchiverFault::NoMemory : ArchiverFault::Damaged, code);
}

// A failure to open the archive or to read its first header: when no format took the file, it is
// no archive of ours.
int FailToOpen(Extraction& extraction, archive* reader) {
    if (archive_format(reader) == 0 && archive_errno(reader) != ENOMEM)
        return Fail(extraction, ArchiverFault::UnknownFormat, ArchiverFatalError);
    return FailInLibrary(extraction, reader, ArchiverFatalError);
}

// The bytes fit into the room left; they are counted as written.
bool Take(Extraction& extraction, unsigned long long bytes) {
    if (bytes > extraction.Room - extraction.Written)
        return false;
    extraction.Written += bytes;
    return true;
}

// Copies the current entry's data into `file`, `declared` bytes when the archive says how many.
int CopyEntryData(Extraction& extraction, archive* reader, FileHandle file, la_int64_t declared) {
    la_int64_t total = 0;
    for (;;) {
        la_ssize_t got = archive_read_data(reader, extraction.Block.data(), extraction.Block.size());
        if (got == 0)
            break;
        if (got < 0)
            return FailInLibrary(extraction, reader, ArchiverCrcError);
        total += got;
        // More than declared: the rest would go on unchecked against the room reserved for it.
        if (declared >= 0 && total > declared)
            return Fail(extraction, ArchiverFault::Damaged, ArchiverCrcError);
        if (!Take(extraction, static_cast<unsigned long long>(got)))
            return Fail(extraction, ArchiverFault::TooLarge, ArchiverFatalError);
        SystemError error;
        if (!WriteToFile(file, extraction.Block.data(), static_cast<std::size_t>(got), error))
            return FailOnSystem(extraction, error, ArchiverFatalError);
    }
    // A cut archive, or the first volume of several, can end an entry early without an error.
    if (declared >= 0 && total != declared)
        return Fail(extraction, ArchiverFault::Damaged, ArchiverCrcError);
    return ArchiverSuccess;
}

// The file of the folder that the entry `name` is: one already there under any spelling of the
// name, or a new one.
FileOnDisk& FileFor(Extraction& extraction, const std::string& name) {
    return extraction.Files.emplace(CaseFolded(name), FileOnDisk{name}).first->second;
}

// Extracts one regular entry; a file left half-written is removed.
int ExtractEntry(Extraction& extraction, archive* reader, archive_entry* entry, const std::string& name) {
    la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    // The room is checked before the first byte: an entry that cannot fit writes nothing.
    if (declared > 0 && static_cast<unsigned long long>(declared) > extraction.Room - extraction.Written)
        return Fail(extraction, ArchiverFault::TooLarge, ArchiverFatalError);
    FileOnDisk& onDisk = FileFor(extraction, name);
    // The name has no separator, and a link planted under it is refused: the file is created in the
    // folder itself or not at all.
    std::string path = extraction.Folder + onDisk.Name;
    SystemError error;
    FileHandle file = OpenFileAt(path, OpenMode::WriteNewHere, error);
    if (file == NoFile)
        return FailOnSystem(extraction, error, ArchiverFatalError);
    onDisk.Written = true;
    int result = CopyEntryData(extraction, reader, file, declared);
    if (!CloseFile(file, error) && result == ArchiverSuccess)
        result = FailOnSystem(extraction, error, ArchiverFatalError);
    if (result != ArchiverSuccess)
        DeleteFileAt(path, error);
    return result;
}

// Reads the entries of an opened archive into the folder.
int ExtractEntries(Extraction& extraction, archive* reader) {
    for (bool first = true;; first = false) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            return ArchiverSuccess;
        if (status < ARCHIVE_WARN) {
            return first ? FailToOpen(extraction, reader)
                         : FailInLibrary(extraction, reader, ArchiverFatalError);
        }
        // Folders, links (hard ones too), devices and pipes are not files to extract.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
            continue;
        std::string name = ProgramNameOf(entry);
        if (name.empty() || name == "." || name == "..") {
            extraction.Refused = true;
            continue;
        }
        if (!AnyMaskMatches(extraction.Masks, name))
            continue;
        int result = ExtractEntry(extraction, reader, entry, name);
        if (result != ArchiverSuccess)
            return result;
    }
}

// Reads a little-endian number of `size` bytes at `at`; false past the end.
bool ReadNumber(std::string_view bytes, std::size_t at, std::size_t size, unsigned long long& value) {
    if (at + size > bytes.size())
        return false;
    value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return true;
}

// Reads one of RAR 5's variable-length numbers (seven bits a byte, low bits first).
bool ReadRar5Number(std::string_view bytes, std::size_t& at, unsigned long long& value) {
    value = 0;
    for (unsigned shift = 0; at < bytes.size() && shift < 64; shift += 7) {
        unsigned char byte = static_cast<unsigned char>(bytes[at++]);
        value |= static_cast<unsigned long long>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// The first bytes say this is one volume of a RAR archive in several parts, or a split zip.
bool IsVolume(std::string_view head) {
    constexpr std::string_view Rar4 = std::string_view("Rar!\x1A\x07\x00", 7);
    constexpr std::string_view Rar5 = std::string_view("Rar!\x1A\x07\x01\x00", 8);
    if (head.substr(0, 4) == "PK\x07\x08")
        return true; // the mark that opens the first part of a split zip
    unsigned long long value = 0;
    if (head.substr(0, Rar4.size()) == Rar4) {
        // The main header: checksum (2), type 0x73 (1), flags (2) with 0x0001 for a volume.
        return ReadNumber(head, 9, 1, value) && value == 0x73 && ReadNumber(head, 10, 2, value) &&
               (value & 0x0001) != 0;
    }
    if (head.substr(0, Rar5.size()) == Rar5) {
        // The main header: checksum (4), size, type 1, header flags, the sizes those flags announce,
        // then the archive flags with 0x0001 for a volume.
        std::size_t at = Rar5.size() + 4;
        unsigned long long type = 0;
        unsigned long long flags = 0;
        if (!ReadRar5Number(head, at, value) || !ReadRar5Number(head, at, type) || type != 1 ||
            !ReadRar5Number(head, at, flags))
            return false;
        if ((flags & 0x0001) != 0 && !ReadRar5Number(head, at, value))
            return false;
        if ((flags & 0x0002) != 0 && !ReadRar5Number(head, at, value))
            return false;
        return ReadRar5Number(head, at, value) && (value & 0x0001) != 0;
    }
    return false;
}

// The first bytes of the archive, its size, and the room its files may take in the folder.
bool LookAtArchive(Extraction& extraction, FileHandle input, std::string& head) {
    SystemError error;
    FileFacts facts;
    if (!DescribeOpenFile(input, facts, error))
        return FailOnSystem(extraction, error, false);
    unsigned long long free = 0;
    if (!FreeSpaceOf(extraction.Folder, free, error))
        return FailOnSystem(extraction, error, false);
    unsigned long long archiveSize = facts.Size > 0 ? static_cast<unsigned long long>(facts.Size) : 0;
    extraction.Room = free > archiveSize ? (free - archiveSize) / 2 : 0;

    head.resize(64);
    std::size_t done = 0;
    if (!ReadAll(input, head.data(), head.size(), done, error))
        return FailOnSystem(extraction, error, false);
    head.resize(done);
    return true;
}

int Unpack(Extraction& extraction, const std::string& archivePath) {
    // A folder that can be listed, whether or not the archive has a file for it; the files already
    // in it keep their spelling when an entry overwrites them.
    SystemError error;
    std::vector<FolderEntry> present;
    if (!ListFolder(extraction.Folder, present, error))
        return FailOnSystem(extraction, error, ArchiverFatalError);
    for (const FolderEntry& entry : present)
        extraction.Files.emplace(CaseFolded(entry.Name), FileOnDisk{entry.Name});

    // The first bytes are looked at through a handle of their own: libarchive reads the other from
    // its start.
    FileHandle probe = OpenFileAt(archivePath, OpenMode::ReadRegularFile, error);
    if (probe == NoFile) {
        // The open refuses a folder with EISDIR and a pipe or a device with EINVAL.
        if (error.Code == EISDIR || error.Code == EINVAL)
            return Fail(extraction, ArchiverFault::NotAFile, ArchiverFatalError);
        return FailOnSystem(extraction, error, ArchiverFatalError);
    }
    std::string head;
    bool looked = false;
    try {
        looked = LookAtArchive(extraction, probe, head);
    } catch (const std::bad_alloc&) {
        CloseFile(probe, error); // memory ran out: the archive is not left open behind it
        throw;
    }
    CloseFile(probe, error);
    if (!looked)
        return ArchiverFatalError;
    if (IsVolume(head))
        return Fail(extraction, ArchiverFault::MultiVolume, ArchiverFatalError);
    FileHandle input = OpenFileAt(archivePath, OpenMode::ReadRegularFile, error);
    if (input == NoFile)
        return FailOnSystem(extraction, error, ArchiverFatalError);

    ThreadLocale locale = UseThreadLocale("C.UTF-8");
    archive* reader = archive_read_new();
    int result = ArchiverFatalError;
    if (reader == nullptr) {
        Fail(extraction, ArchiverFault::NoMemory, result);
    } else {
        SupportReadFormats(reader);
        // The handle is the file descriptor on Linux; libarchive reads and seeks it, never closes it.
        try {
            extraction.Block.resize(ArchiverBlockSize);
            if (archive_read_open_fd(reader, static_cast<int>(input), ArchiverBlockSize) == ARCHIVE_OK)
                result = ExtractEntries(extraction, reader);
            else
                result = FailToOpen(extraction, reader);
        } catch (const std::bad_alloc&) {
            result = Fail(extraction, ArchiverFault::NoMemory, ArchiverFatalError);
        }
        archive_read_free(reader);
    }
    RestoreThreadLocale(locale);
    CloseFile(input, error); // closing a file that was only read changes nothing on disk
    return result;
}

} // namespace

int ExtractArchive(const std::string& archivePath, const std::vector<std::string>& masks,
                   const std::string& folderPath, ArchiverReason& reason) {
    Extraction extraction;
    extraction.Folder = folderPath;
    extraction.Masks = masks;
    int result = Unpack(extraction, archivePath);
    // An archive too large for the volume leaves nothing of itself behind.
    if (extraction.Reason.Fault == ArchiverFault::TooLarge) {
        SystemError ignored;
        for (const auto& [folded, file] : extraction.Files)
            if (file.Written)
                DeleteFileAt(extraction.Folder + file.Name, ignored);
    }
    reason = extraction.Reason;
    if (result == ArchiverSuccess && extraction.Refused)
        return ArchiverWarning;
    return result;
}
