// Command a of the archiver on Linux: the regular files of a folder (not its subfolders) into a new
// zip or 7z archive under their bare names. The files stay: their folder is removed by its owner.
// Every file is opened, read, written and deleted through the task-level calls.
#include "platform/Archiver.h"
#include "platform/ArchiverPosix.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <new>
#include <optional>

namespace {

enum class ArchiveFormat { Zip, SevenZip, None };

// The format follows the archive name: .zip and .7z, in any case. There is no RAR writer here.
ArchiveFormat FormatOfName(const std::string& archivePath) {
    if (EndsWithIgnoringCase(archivePath, ".zip"))
        return ArchiveFormat::Zip;
    if (EndsWithIgnoringCase(archivePath, ".7z"))
        return ArchiveFormat::SevenZip;
    return ArchiveFormat::None;
}

// The bare names of the folder's regular files, sorted by their bytes.
bool ListRegularFiles(const std::string& folderPath, std::vector<std::string>& names) {
    std::vector<FolderEntry> entries;
    SystemError error;
    if (!ListFolder(folderPath, entries, error))
        return false;
    for (const FolderEntry& entry : entries)
        if (entry.Kind == EntryKind::File)
            names.push_back(entry.Name);
    std::sort(names.begin(), names.end());
    return true;
}

// The archive file as libarchive's output. A failed write is remembered, not reported to libarchive:
// a writer that has seen a failure refuses to be closed and keeps its compressor's memory.
struct ArchiveOutput {
    FileHandle File = NoFile;
    bool Failed = false;
    FileFacts Facts; // of the archive file: it is never added to itself
};

la_ssize_t WriteArchiveBytes(archive*, void* context, const void* buffer, std::size_t length) {
    auto* output = static_cast<ArchiveOutput*>(context);
    SystemError error;
    if (!output->Failed && !WriteToFile(output->File, static_cast<const char*>(buffer), length, error))
        output->Failed = true;
    return static_cast<la_ssize_t>(length);
}

// Writes the header and the data of one opened file, stored under `member`. ArchiverFatalError when
// the file cannot be read, ArchiverCreateError when the archive refuses it.
int AddOpenFile(archive* writer, const ArchiveOutput& output, FileHandle file, const FileFacts& facts,
                const MemberName& member, ArchiveFormat format, std::vector<char>& block) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.Bytes.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, facts.Size);
    archive_entry_set_mtime(entry, static_cast<time_t>(facts.ModifiedSeconds), facts.Nanoseconds);
    // A zip name is flagged UTF-8 when the thread's locale is UTF-8 at its header.
    ThreadLocale locale = UseThreadLocale(format == ArchiveFormat::Zip && !member.Unicode ? "C" : "C.UTF-8");
    int result = archive_write_header(writer, entry) == ARCHIVE_OK ? ArchiverSuccess : ArchiverCreateError;
    RestoreThreadLocale(locale);
    archive_entry_free(entry);

    long long total = 0;
    while (result == ArchiverSuccess && !output.Failed) {
        SystemError error;
        long long got = ReadFromFile(file, block.data(), block.size(), error);
        if (got < 0) {
            result = ArchiverFatalError;
            break;
        }
        if (got == 0)
            break;
        if (archive_write_data(writer, block.data(), static_cast<std::size_t>(got)) != got)
            result = ArchiverCreateError;
        total += got;
    }
    // A file that changed its size while it was read would not match its header.
    if (result == ArchiverSuccess && !output.Failed && total != facts.Size)
        result = ArchiverFatalError;
    if (result == ArchiverSuccess && archive_write_finish_entry(writer) != ARCHIVE_OK)
        result = ArchiverCreateError;
    return result;
}

// Adds one file of the folder to the archive, unless the file is the archive itself.
int AddFile(archive* writer, const ArchiveOutput& output, const std::string& folderPath,
            const std::string& name, ArchiveFormat format, std::vector<char>& block) {
    // The name before the file: memory that runs out for it leaves no file open.
    const MemberName member = MemberNameOf(name, format == ArchiveFormat::SevenZip);
    SystemError error;
    FileHandle file = OpenFileAt(folderPath + name, OpenMode::ReadExistingHere, error);
    if (file == NoFile)
        return ArchiverFatalError;
    FileFacts facts;
    int result = ArchiverSuccess;
    if (!DescribeOpenFile(file, facts, error) || !facts.Regular)
        result = ArchiverFatalError;
    else if (facts.Volume != output.Facts.Volume || facts.Index != output.Facts.Index)
        result = AddOpenFile(writer, output, file, facts, member, format, block);
    CloseFile(file, error);
    return result;
}

archive* NewWriter(ArchiveFormat format) {
    archive* writer = archive_write_new();
    bool ready = false;
    if (format == ArchiveFormat::Zip)
        ready = archive_write_set_format_zip(writer) == ARCHIVE_OK &&
                archive_write_set_format_option(writer, "zip", "compression", "deflate") == ARCHIVE_OK;
    else
        ready = archive_write_set_format_7zip(writer) == ARCHIVE_OK;
    // Output goes to a regular file: the last block is not padded.
    if (ready)
        ready =
            archive_write_set_bytes_per_block(writer, static_cast<int>(ArchiverBlockSize)) == ARCHIVE_OK &&
            archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK;
    if (!ready) {
        archive_write_free(writer);
        return nullptr;
    }
    return writer;
}

int WriteArchive(FileHandle file, const std::string& folderPath, const std::vector<std::string>& names,
                 ArchiveFormat format) {
    // Taken before the writer, which a failure to get memory would leave unreleased.
    std::vector<char> block(ArchiverBlockSize);
    ArchiveOutput output;
    output.File = file;
    SystemError error;
    if (!DescribeOpenFile(file, output.Facts, error))
        return ArchiverCreateError;
    archive* writer = NewWriter(format);
    if (writer == nullptr)
        return ArchiverCreateError;
    if (archive_write_open2(writer, &output, nullptr, WriteArchiveBytes, nullptr, nullptr) != ARCHIVE_OK) {
        archive_write_free(writer);
        return ArchiverCreateError;
    }
    int result = ArchiverSuccess;
    try {
        for (const std::string& name : names) {
            result = AddFile(writer, output, folderPath, name, format, block);
            if (result != ArchiverSuccess || output.Failed)
                break;
        }
    } catch (const std::bad_alloc&) {
        archive_write_free(writer); // memory ran out: the writer does not outlive it
        throw;
    }
    // The zip central directory and the 7z header are written here: an archive is complete only
    // when the close succeeds. It runs after a failure too, to release what the writer holds.
    if (archive_write_close(writer) != ARCHIVE_OK && result == ArchiverSuccess)
        result = ArchiverCreateError;
    archive_write_free(writer);
    if (output.Failed && result == ArchiverSuccess)
        result = ArchiverCreateError;
    return result;
}

// The 7z writer keeps the compressed entries in a temporary file until it writes the header, and
// takes its folder from TMPDIR. For the time of one pack TMPDIR names the archive's own folder, so
// that the file lies on the volume the archive goes to, beside it, and nowhere else.
struct TemporaryFolder {
    bool Set = false; // TMPDIR names the archive's folder
    std::optional<std::string> Before;
};

// Memory that runs out on the way leaves TMPDIR as it was.
void UseTemporaryFolder(TemporaryFolder& scope, const std::string& archivePath) {
    if (const char* value = std::getenv("TMPDIR"))
        scope.Before = value;
    std::string folder = SystemPath(archivePath);
    std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".")
             : slash == 0               ? std::string("/")
                                        : folder.substr(0, slash);
    setenv("TMPDIR", folder.c_str(), 1);
    scope.Set = true;
}

void RestoreTemporaryFolder(const TemporaryFolder& scope) {
    if (!scope.Set)
        return;
    if (scope.Before)
        setenv("TMPDIR", scope.Before->c_str(), 1);
    else
        unsetenv("TMPDIR");
}

} // namespace

int PackFolder(const std::string& archivePath, const std::string& folderPath, ArchiverReason& reason) {
    ArchiveFormat format = FormatOfName(archivePath);
    if (format == ArchiveFormat::None)
        return ArchiverCreateError;
    std::vector<std::string> names;
    if (!ListRegularFiles(folderPath, names))
        return ArchiverFatalError;

    SystemError error;
    // A new archive replaces one of that name; it is not added to.
    FileHandle output = OpenFileAt(archivePath, OpenMode::WriteNewHere, error);
    if (output == NoFile)
        return ArchiverCreateError;
    // The 7z writer makes its UTF-16 names from UTF-8; the zip writer takes names as bytes and
    // flags them by the locale of each header (AddOpenFile). Memory that runs out while the archive
    // is written ends the pack with the archive closed and the locale and TMPDIR as they were.
    ThreadLocale locale = UseThreadLocale("C.UTF-8");
    TemporaryFolder temporary;
    int result = ArchiverSuccess;
    try {
        UseTemporaryFolder(temporary, archivePath);
        result = WriteArchive(output, folderPath, names, format);
    } catch (const std::bad_alloc&) {
        reason.Fault = ArchiverFault::NoMemory;
        result = ArchiverCreateError;
    }
    RestoreTemporaryFolder(temporary);
    RestoreThreadLocale(locale);
    if (result == ArchiverSuccess && !SyncFile(output, error))
        result = ArchiverCreateError;
    if (!CloseFile(output, error) && result == ArchiverSuccess)
        result = ArchiverCreateError;
    if (result != ArchiverSuccess)
        DeleteFileAt(archivePath, error);
    return result;
}
