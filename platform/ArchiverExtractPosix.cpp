// Command e of the archiver on Linux: every regular file of an archive straight into a folder under
// its bare name, overwriting. The archive is opened through the task-level calls and handed to
// libarchive as an open file; every extracted file is created and written through them as well.
#include "platform/Archiver.h"
#include "platform/ArchiverPosix.h"

#include <archive.h>
#include <archive_entry.h>

namespace {

// Every format that libarchive reads but two: mtree, whose entries name files on this machine to be
// read (an archive must never bring in anything from outside itself), and "empty", which would take
// a file of no bytes for an archive without entries.
void SupportReadFormats(archive* reader) {
    archive_read_support_format_7zip(reader);
    archive_read_support_format_ar(reader);
    archive_read_support_format_cab(reader);
    archive_read_support_format_cpio(reader);
    archive_read_support_format_iso9660(reader);
    archive_read_support_format_lha(reader);
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    archive_read_support_format_tar(reader);
    archive_read_support_format_warc(reader);
    archive_read_support_format_xar(reader);
    archive_read_support_format_zip(reader);
    archive_read_support_filter_all(reader);
}

// Copies the current entry's data into `file`: ArchiverSuccess, ArchiverCrcError when the archive's
// data is damaged, ArchiverFatalError when the file cannot be written.
int CopyEntryData(archive* reader, FileHandle file, std::vector<char>& block) {
    for (;;) {
        la_ssize_t got = archive_read_data(reader, block.data(), block.size());
        if (got == 0)
            return ArchiverSuccess;
        if (got < 0)
            return ArchiverCrcError;
        SystemError error;
        if (!WriteToFile(file, block.data(), static_cast<std::size_t>(got), error))
            return ArchiverFatalError;
    }
}

// Extracts one regular entry into the folder under `name`; a file left half-written is removed.
int ExtractEntry(archive* reader, const std::string& folderPath, const std::string& name,
                 std::vector<char>& block) {
    // The name has no separator, and a link planted under it is refused: the file is created in the
    // folder itself or not at all.
    std::string path = folderPath + name;
    SystemError error;
    FileHandle file = OpenFileAt(path, OpenMode::WriteNewHere, error);
    if (file == NoFile)
        return ArchiverFatalError;
    int result = CopyEntryData(reader, file, block);
    if (!CloseFile(file, error) && result == ArchiverSuccess)
        result = ArchiverFatalError;
    if (result != ArchiverSuccess)
        DeleteFileAt(path, error);
    return result;
}

// Reads the entries of an opened archive into the folder.
int ExtractEntries(archive* reader, const std::vector<std::string>& masks, const std::string& folderPath,
                   bool& refused) {
    std::vector<char> block(ArchiverBlockSize);
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            return ArchiverSuccess;
        if (status < ARCHIVE_WARN)
            return ArchiverFatalError;
        // Folders, links (hard ones too), devices and pipes are not files to extract.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
            continue;
        std::string name = ProgramNameOf(entry);
        if (name.empty() || name == "." || name == "..") {
            refused = true;
            continue;
        }
        if (!AnyMaskMatches(masks, name))
            continue;
        int result = ExtractEntry(reader, folderPath, name, block);
        if (result != ArchiverSuccess)
            return result;
    }
}

} // namespace

int ExtractArchive(const std::string& archivePath, const std::vector<std::string>& masks,
                   const std::string& folderPath) {
    // The destination must be a folder that can be listed, whether or not the archive has a file for it.
    SystemError error;
    std::vector<FolderEntry> present;
    if (!ListFolder(folderPath, present, error))
        return ArchiverFatalError;
    FileHandle input = OpenFileAt(archivePath, OpenMode::ReadExisting, error);
    if (input == NoFile)
        return ArchiverFatalError;

    ThreadLocale locale = UseThreadLocale("C.UTF-8");
    archive* reader = archive_read_new();
    SupportReadFormats(reader);

    int result = ArchiverFatalError;
    bool refused = false;
    // The handle is the file descriptor on Linux; libarchive reads and seeks it, and never closes it.
    if (archive_read_open_fd(reader, static_cast<int>(input), ArchiverBlockSize) == ARCHIVE_OK)
        result = ExtractEntries(reader, masks, folderPath, refused);
    archive_read_free(reader);
    RestoreThreadLocale(locale);
    CloseFile(input, error); // closing a file that was only read changes nothing on disk
    if (result == ArchiverSuccess && refused)
        return ArchiverWarning;
    return result;
}
