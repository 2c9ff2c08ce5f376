// The archiver on Linux: our own, on libarchive, with the meaning of WinRAR's two commands that the
// system sends.
//   e SWITCHES ARCHIVE [MASK...] FOLDER\   every regular file of the archive straight into FOLDER under
//                                         its bare name, overwriting
//   a SWITCHES ARCHIVE FOLDER\             the regular files of FOLDER (not its subfolders) under their
//                                         bare names; with -df they are deleted once the archive is
//                                         complete
// Exit codes as WinRAR's: 0 success, 1 warning, 2 fatal, 3 data (CRC) error, 7 command line,
// 9 the archive cannot be created.
//
// Divisions, in this order: names, the command line, extraction, packing, the entry point.
#include "platform/Archiver.h"
#include "platform/Platform.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Data moves in blocks of this size: exchange files run to hundreds of megabytes.
constexpr std::size_t BlockSize = std::size_t{1} << 20;

// ---- Names ----------------------------------------------------------------------------------------
//
// The system's names are Windows-1251 bytes. A zip entry without the UTF-8 flag holds its name as
// bytes, and it is written that way: the name passes through unchanged. Names that an archive holds
// as Unicode (zip entries with the UTF-8 flag, 7z, RAR) become their Windows-1251 form, the name a
// Russian Windows gives the extracted file; a name with a character Windows-1251 lacks keeps its UTF-8
// bytes. A 7z archive is always written with Unicode names, made from the Windows-1251 bytes.
//
// libarchive converts Unicode names to the character set of the calling thread's locale and gives up
// on a name that the "C" locale cannot hold, so reading runs under a UTF-8 thread locale and names come
// out as UTF-8; unflagged zip names are read as Windows-1251 to be told apart from flagged ones.

// Unicode code points of the Windows-1251 bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F.
// 0x98 has no character and is kept as U+0098, as Windows does.
constexpr char16_t Cp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

unsigned CodePointOfByte(unsigned char byte) {
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return 0x0410u + (byte - 0xC0u);
    return Cp1251High[byte - 0x80];
}

// The Windows-1251 byte of a code point; -1 when it has none.
int ByteOfCodePoint(unsigned codePoint) {
    if (codePoint < 0x80)
        return static_cast<int>(codePoint);
    if (codePoint >= 0x0410 && codePoint <= 0x044F)
        return static_cast<int>(codePoint - 0x0410 + 0xC0);
    for (unsigned i = 0; i < 64; ++i)
        if (Cp1251High[i] == codePoint)
            return static_cast<int>(0x80 + i);
    return -1;
}

std::string Cp1251ToUtf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        unsigned codePoint = CodePointOfByte(static_cast<unsigned char>(c));
        if (codePoint < 0x80) {
            text += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            text += static_cast<char>(0xC0 | (codePoint >> 6));
            text += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (codePoint >> 12));
            text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }
    return text;
}

// The Windows-1251 form of a UTF-8 text; the text itself when it is not UTF-8 or has a character
// that Windows-1251 lacks.
std::string Utf8ToCp1251(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned lead = static_cast<unsigned char>(text[i]);
        unsigned codePoint = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            codePoint = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            codePoint = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            codePoint = lead & 0x0F;
            length = 3;
        } else {
            return text; // four-byte characters are all outside Windows-1251
        }
        if (i + length > text.size())
            return text;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return text;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        int byte = ByteOfCodePoint(codePoint);
        if (byte < 0)
            return text;
        bytes += static_cast<char>(static_cast<unsigned char>(byte));
        i += length;
    }
    return bytes;
}

// The last part of an entry path: archives made on Windows separate with backslashes, others with
// slashes. Windows-1251 is a single-byte code, so neither byte is ever part of a letter.
std::string BareName(const std::string& path) {
    std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EndsWithIgnoringCase(const std::string& text, const char* ending) {
    std::size_t length = std::strlen(ending);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (AsciiLower(text[text.size() - length + i]) != ending[i])
            return false;
    return true;
}

// WinRAR's masks on a bare name: "*" any run, "?" one byte, Latin letters in either case; "*.*" and
// "*" match every name, also one without a dot.
bool MaskMatches(const char* mask, const char* name) {
    if (std::strcmp(mask, "*.*") == 0)
        return true;
    const char* starMask = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*mask == '*') {
            starMask = ++mask;
            starName = name;
        } else if (*mask != '\0' && (*mask == '?' || AsciiLower(*mask) == AsciiLower(*name))) {
            ++mask;
            ++name;
        } else if (starMask != nullptr) {
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

bool AnyMaskMatches(const std::vector<std::string>& masks, const std::string& name) {
    if (masks.empty())
        return true;
    for (const std::string& mask : masks)
        if (MaskMatches(mask.c_str(), name.c_str()))
            return true;
    return false;
}

// A thread locale for the time of one command; the process locale stays as it is.
struct ThreadLocale {
    locale_t Made = static_cast<locale_t>(nullptr);
    locale_t Before = static_cast<locale_t>(nullptr);
};

ThreadLocale UseThreadLocale(const char* name) {
    ThreadLocale scope;
    scope.Made = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (scope.Made != static_cast<locale_t>(nullptr))
        scope.Before = uselocale(scope.Made);
    return scope;
}

void RestoreThreadLocale(ThreadLocale& scope) {
    if (scope.Made == static_cast<locale_t>(nullptr))
        return;
    uselocale(scope.Before);
    freelocale(scope.Made);
    scope.Made = static_cast<locale_t>(nullptr);
}

// ---- The command line -----------------------------------------------------------------------------

struct ArchiverOptions {
    bool DeleteAdded = false; // -df
    bool Valid = true;
};

// The switches the system sends. -y, -ibck, -o+ and -ep ask for what this archiver always does
// (no questions, no window, overwrite, bare names); any other switch is a command-line error.
ArchiverOptions ReadSwitches(const std::vector<std::string>& switches) {
    ArchiverOptions options;
    for (const std::string& option : switches) {
        if (option == "-df")
            options.DeleteAdded = true;
        else if (option != "-y" && option != "-ibck" && option != "-o+" && option != "-ep")
            options.Valid = false;
    }
    return options;
}

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// ---- Extraction -----------------------------------------------------------------------------------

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

// The entry's name as the system writes names.
std::string SystemNameOf(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr)
        return {};
    return Utf8ToCp1251(name);
}

// Copies the current entry's data into `file`: ArchiverSuccess, ArchiverCrcError when the archive's
// data is damaged, ArchiverFatalError when the file cannot be written.
int CopyEntryData(archive* reader, int file, std::vector<char>& block) {
    for (;;) {
        la_ssize_t got = archive_read_data(reader, block.data(), block.size());
        if (got == 0)
            return ArchiverSuccess;
        if (got < 0)
            return ArchiverCrcError;
        const char* data = block.data();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            ssize_t put = ::write(file, data, left);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return ArchiverFatalError;
            }
            data += put;
            left -= static_cast<std::size_t>(put);
        }
    }
}

// Extracts one regular entry into the folder under `name`; a file left half-written is removed.
int ExtractEntry(archive* reader, int folder, const std::string& name, std::vector<char>& block) {
    // The name has no separator, and O_NOFOLLOW refuses a link planted under it: the file is
    // created in the folder itself or not at all.
    int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0)
        return ArchiverFatalError;
    int result = CopyEntryData(reader, file, block);
    if (::close(file) != 0 && result == ArchiverSuccess)
        result = ArchiverFatalError;
    if (result != ArchiverSuccess)
        ::unlinkat(folder, name.c_str(), 0);
    return result;
}

int ExtractArchive(const std::string& archivePath, const std::vector<std::string>& masks,
                   const std::string& folderPath) {
    int folder = ::open(SystemPath(folderPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return ArchiverFatalError;

    ThreadLocale locale = UseThreadLocale("C.UTF-8");
    archive* reader = archive_read_new();
    SupportReadFormats(reader);
    // Unflagged zip names are Windows-1251; flagged ones come as UTF-8 all the same.
    archive_read_set_format_option(reader, "zip", "hdrcharset", "CP1251");

    int result = ArchiverSuccess;
    bool refused = false;
    if (archive_read_open_filename(reader, SystemPath(archivePath).c_str(), BlockSize) != ARCHIVE_OK) {
        result = ArchiverFatalError;
    } else {
        std::vector<char> block(BlockSize);
        for (;;) {
            archive_entry* entry = nullptr;
            int status = archive_read_next_header(reader, &entry);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN) {
                result = ArchiverFatalError;
                break;
            }
            // Folders, links (hard ones too), devices and pipes are not files to extract.
            if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
                continue;
            std::string name = BareName(SystemNameOf(entry));
            if (name.empty() || name == "." || name == "..") {
                refused = true;
                continue;
            }
            if (!AnyMaskMatches(masks, name))
                continue;
            result = ExtractEntry(reader, folder, name, block);
            if (result != ArchiverSuccess)
                break;
        }
    }
    archive_read_free(reader);
    RestoreThreadLocale(locale);
    ::close(folder);
    if (result == ArchiverSuccess && refused)
        return ArchiverWarning;
    return result;
}

// ---- Packing --------------------------------------------------------------------------------------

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
bool ListRegularFiles(int folder, std::vector<std::string>& names) {
    int listed = ::dup(folder);
    if (listed < 0)
        return false;
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        ::close(listed);
        return false;
    }
    for (;;) {
        errno = 0;
        dirent* item = ::readdir(listing);
        if (item == nullptr)
            break;
        struct stat info;
        if (::fstatat(folder, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            names.emplace_back(item->d_name);
    }
    bool complete = errno == 0;
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return complete;
}

// The archive file as libarchive's output. A failed write is remembered, not reported to libarchive:
// a writer that has seen a failure refuses to be closed and keeps its compressor's memory.
struct ArchiveOutput {
    int File = -1;
    bool Failed = false;
    dev_t Device = 0; // of the archive file: it is never added to itself
    ino_t Inode = 0;
};

la_ssize_t WriteArchiveBytes(archive*, void* context, const void* buffer, std::size_t length) {
    auto* output = static_cast<ArchiveOutput*>(context);
    const char* data = static_cast<const char*>(buffer);
    std::size_t left = output->Failed ? 0 : length;
    while (left > 0) {
        ssize_t put = ::write(output->File, data, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            output->Failed = true;
            break;
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    return static_cast<la_ssize_t>(length);
}

// Adds one file of the folder to the archive. ArchiverFatalError when the file cannot be read,
// ArchiverCreateError when the archive refuses it; `skipped` when the file is the archive itself.
int AddFile(archive* writer, const ArchiveOutput& output, int folder, const std::string& name,
            ArchiveFormat format, std::vector<char>& block, bool& skipped) {
    skipped = false;
    int file = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return ArchiverFatalError;
    struct stat info;
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        return ArchiverFatalError;
    }
    if (info.st_dev == output.Device && info.st_ino == output.Inode) {
        ::close(file);
        skipped = true;
        return ArchiverSuccess;
    }

    archive_entry* entry = archive_entry_new();
    std::string entryName = format == ArchiveFormat::SevenZip ? Cp1251ToUtf8(name) : name;
    archive_entry_set_pathname(entry, entryName.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, info.st_size);
    archive_entry_set_mtime(entry, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    int result = archive_write_header(writer, entry) == ARCHIVE_OK ? ArchiverSuccess : ArchiverCreateError;
    archive_entry_free(entry);

    long long total = 0;
    while (result == ArchiverSuccess && !output.Failed) {
        ssize_t got = ::read(file, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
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
    if (result == ArchiverSuccess && !output.Failed && total != info.st_size)
        result = ArchiverFatalError;
    if (result == ArchiverSuccess && archive_write_finish_entry(writer) != ARCHIVE_OK)
        result = ArchiverCreateError;
    ::close(file);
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
        ready = archive_write_set_bytes_per_block(writer, static_cast<int>(BlockSize)) == ARCHIVE_OK &&
                archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK;
    if (!ready) {
        archive_write_free(writer);
        return nullptr;
    }
    return writer;
}

int WriteArchive(int file, int folder, const std::vector<std::string>& names, ArchiveFormat format,
                 std::vector<std::string>& added) {
    ArchiveOutput output;
    output.File = file;
    struct stat archiveInfo;
    if (::fstat(file, &archiveInfo) != 0)
        return ArchiverCreateError;
    output.Device = archiveInfo.st_dev;
    output.Inode = archiveInfo.st_ino;
    archive* writer = NewWriter(format);
    if (writer == nullptr)
        return ArchiverCreateError;
    if (archive_write_open2(writer, &output, nullptr, WriteArchiveBytes, nullptr, nullptr) != ARCHIVE_OK) {
        archive_write_free(writer);
        return ArchiverCreateError;
    }
    int result = ArchiverSuccess;
    std::vector<char> block(BlockSize);
    for (const std::string& name : names) {
        bool skipped = false;
        result = AddFile(writer, output, folder, name, format, block, skipped);
        if (result != ArchiverSuccess || output.Failed)
            break;
        if (!skipped)
            added.push_back(name);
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

int PackFolder(const std::string& archivePath, const std::string& folderPath, bool deleteAdded) {
    ArchiveFormat format = FormatOfName(archivePath);
    if (format == ArchiveFormat::None)
        return ArchiverCreateError;
    int folder = ::open(SystemPath(folderPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return ArchiverFatalError;
    std::vector<std::string> names;
    if (!ListRegularFiles(folder, names)) {
        ::close(folder);
        return ArchiverFatalError;
    }

    // The zip writer takes names as bytes under the "C" locale (under a UTF-8 one it would flag
    // them as UTF-8); the 7z writer makes its UTF-16 names from UTF-8.
    ThreadLocale locale = UseThreadLocale(format == ArchiveFormat::Zip ? "C" : "C.UTF-8");
    std::string target = SystemPath(archivePath);
    int result = ArchiverSuccess;
    std::vector<std::string> added;
    // A new archive replaces one of that name; it is not added to.
    int output = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (output < 0) {
        result = ArchiverCreateError;
    } else {
        result = WriteArchive(output, folder, names, format, added);
        // The added files are deleted only once the archive has reached the disk.
        if (result == ArchiverSuccess && ::fsync(output) != 0)
            result = ArchiverCreateError;
        if (::close(output) != 0 && result == ArchiverSuccess)
            result = ArchiverCreateError;
        if (result != ArchiverSuccess)
            ::unlink(target.c_str());
    }
    RestoreThreadLocale(locale);

    if (result == ArchiverSuccess && deleteAdded)
        for (const std::string& name : added)
            if (::unlinkat(folder, name.c_str(), 0) != 0)
                result = ArchiverWarning;
    ::close(folder);
    return result;
}

} // namespace

// ---- The entry point ------------------------------------------------------------------------------

int StartArchiver(const ArchiverCall& call) {
    ArchiverOptions options = ReadSwitches(call.Switches);
    if (!options.Valid)
        return ArchiverCommandLineError;
    const std::vector<std::string>& arguments = call.Arguments;
    if (call.Command == "e") {
        // The archive, any masks, and the destination folder, written with its trailing separator.
        if (arguments.size() < 2 || !EndsWithSeparator(arguments.back()))
            return ArchiverCommandLineError;
        std::vector<std::string> masks(arguments.begin() + 1, arguments.end() - 1);
        return ExtractArchive(arguments.front(), masks, arguments.back());
    }
    if (call.Command == "a") {
        if (arguments.size() != 2 || !EndsWithSeparator(arguments.back()))
            return ArchiverCommandLineError;
        return PackFolder(arguments.front(), arguments.back(), options.DeleteAdded);
    }
    return ArchiverCommandLineError;
}
