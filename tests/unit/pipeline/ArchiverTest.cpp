// The archiver of the Linux build with the meaning the base pipeline relies on: "e" leaves the
// archive's regular files directly in the work folder under their bare names, and nothing anywhere
// else; "a" packs the work folder's files and deletes them only once the archive is complete.
// Archives with hostile content are made in the test with libarchive itself; Python's zipfile
// checks the zip archives as an independent client. (On Windows the archiver is WinRAR.)
#ifndef _WIN32

#include "platform/Archiver.h"
#include "platform/Cp1251.h"
#include "platform/Platform.h"
#include "platform/SystemCalls.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every entry of a folder: name -> content for regular files, "<link>" / "<folder>" / "<other>".
std::map<std::string, std::string> FolderContent(const fs::path& folder) {
    std::map<std::string, std::string> content;
    for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
        // symlink_status looks at the entry itself. With the ordinary status a link to a file
        // would be listed with its target's content, and the tests on links could not tell the two
        // apart.
        fs::file_status status = item.symlink_status();
        std::string name = item.path().filename().string();
        if (fs::is_symlink(status))
            content[name] = "<link>";
        else if (fs::is_directory(status))
            content[name] = "<folder>";
        else if (fs::is_regular_file(status))
            content[name] = ReadBytes(item.path());
        else
            content[name] = "<other>";
    }
    return content;
}

// Bytes that compress badly, so that archives exceed the archiver's block size.
std::string NoiseBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // A linear congruential generator whose unsigned arithmetic wraps at 32 bits. The same seed
    // gives the same bytes on every run, and the top byte is taken because the low bits of such a
    // generator repeat after short periods.
    std::uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Lines like those of an exchange data file, past the archiver's block size.
std::string RepeatedLines(std::size_t size) {
    std::string bytes;
    // Stops at the first line that reaches the size, so the result may be longer than asked by
    // part of a line. The running number keeps the lines from being identical.
    for (int n = 0; bytes.size() < size; ++n)
        bytes += "{\"\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\",\"" + std::to_string(n) + "\",\"2009\"}\r\n";
    return bytes;
}

// The mask "*.*" takes names without a dot as well: the round trip below gets its file "empty"
// back through it. The folder has to end in a backslash, as the paths from MakeFolder do; without
// it the archiver answers with a command line error.
int Extract(const std::string& archive, const std::string& workFolder) {
    return StartArchiver({"e", {"-y", "-ibck", "-o+"}, {archive, "*.*", workFolder}});
}

// The same call with a place for the reason, for tests that must tell apart failures sharing one
// exit code, such as an unknown format and a lack of room.
int Extract(const std::string& archive, const std::string& workFolder, ArchiverReason& reason) {
    return StartArchiver({"e", {"-y", "-ibck", "-o+"}, {archive, "*.*", workFolder}, &reason});
}

// The archive comes first and the folder second, the folder again with its closing backslash. The
// ending of the archive's name chooses the format, so a test picks zip or 7z through the name
// alone.
int Pack(const std::string& archive, const std::string& workFolder) {
    return StartArchiver({"a", {"-y", "-ibck", "-ep"}, {archive, workFolder}});
}

// ---- Archives made by the test ------------------------------------------------------------------

struct TestEntry {
    // A regular file unless Type says otherwise, so most tests give just a name and its data.
    std::string Name; // bytes as stored in the archive
    std::string Data = {};
    unsigned Type = AE_IFREG;
    // Read together with Type: for AE_IFLNK it is the symbolic link's target, and for another type
    // a text that is not empty makes the entry a hard link.
    std::string Link = {}; // target of a symbolic or hard link
};

// Writes the entries as they are, names unchecked: "zip" (deflate), "zip-stored", "7z" or "tar".
void MakeArchive(const fs::path& path, const std::string& format, const std::vector<TestEntry>& entries) {
    // The 7z writer makes its Unicode names from UTF-8 under a UTF-8 locale.
    struct Utf8Locale {
        // The members are initialised in this order, so the locale exists before uselocale
        // installs it and hands back the previous one. uselocale affects the calling thread alone.
        // The destructor goes the other way round, because a locale must not be freed while it is
        // in use.
        locale_t Made = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        locale_t Before = uselocale(Made);
        ~Utf8Locale() {
            uselocale(Before);
            freelocale(Made);
        }
    };
    // Filled for 7z alone; zip and tar entries are written under the locale the test runs in.
    // Being a local object, it puts the old locale back on every way out, also when one of the
    // ASSERT lines below returns early.
    std::optional<Utf8Locale> utf8;
    if (format == "7z")
        utf8.emplace();
    archive* writer = archive_write_new();
    if (format == "7z") {
        archive_write_set_format_7zip(writer);
    } else if (format == "tar") {
        // Restricted pax writes plain ustar headers as long as an entry fits into them, so a
        // simple test file gives an ordinary tar archive.
        archive_write_set_format_pax_restricted(writer);
    } else {
        archive_write_set_format_zip(writer);
        // "store" puts the data into the archive unchanged. The damage test needs this to find its
        // payload by searching the archive's bytes, and the free space test to work with plain
        // sizes.
        archive_write_set_format_option(writer, "zip", "compression", format == "zip" ? "deflate" : "store");
    }
    ASSERT_EQ(archive_write_open_filename(writer, path.string().c_str()), ARCHIVE_OK);
    for (const TestEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.Name.c_str());
        archive_entry_set_filetype(entry, item.Type);
        archive_entry_set_perm(entry, 0644);
        // The type decides before the link text does: a symbolic link with an empty target is
        // still written as a symbolic link and does not fall through to the hard link branch.
        if (item.Type == AE_IFLNK)
            archive_entry_set_symlink(entry, item.Link.c_str());
        else if (!item.Link.empty())
            archive_entry_set_hardlink(entry, item.Link.c_str());
        // The size goes into the entry before its header is written, since a format such as tar
        // stores it in front of the data.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.Data.size()));
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.Name;
        if (!item.Data.empty())
            archive_write_data(writer, item.Data.data(), item.Data.size());
        archive_entry_free(entry);
    }
    // Closing writes the directory that zip and 7z keep at the end of the archive, so an error can
    // still appear here after every entry went through.
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

// The entry names of an archive as libarchive gives them under a UTF-8 locale.
std::vector<std::string> Utf8EntryNames(const fs::path& path) {
    // Stays empty when the archive cannot be opened. The loop ends at the first header that is not
    // ARCHIVE_OK, which covers the end of the archive but also a warning or an error, so a list
    // shorter than expected can mean either.
    std::vector<std::string> names;
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    locale_t before = uselocale(utf8);
    archive* reader = archive_read_new();
    archive_read_support_format_all(reader);
    if (archive_read_open_filename(reader, path.string().c_str(), 1 << 16) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK)
            names.emplace_back(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "<none>");
    }
    archive_read_free(reader);
    // The previous locale is installed again before the UTF-8 one is freed, for a locale in use
    // must not be freed.
    uselocale(before);
    freelocale(utf8);
    return names;
}

// Runs a Python script with arguments; false when Python is not there.
bool HavePython() {
    return std::system("python3 -c '' >/dev/null 2>&1") == 0;
}

// The arguments go into the shell command as they are, so the caller puts quotes around paths.
// Standard output and error land in one file, and a failing script returns its error text behind a
// prefix: the caller's comparison then fails and shows what Python said. Script and output are
// removed again, so they do not count as files of the scratch folder.
std::string RunPython(const ScratchFolder& scratch, const std::string& script, const std::string& arguments) {
    fs::path file = scratch.Root / "client.py";
    fs::path output = scratch.Root / "client.out";
    WriteBytes(file, script);
    std::string command =
        "python3 '" + file.string() + "' " + arguments + " > '" + output.string() + "' 2>&1";
    int status = std::system(command.c_str());
    std::string text = ReadBytes(output);
    fs::remove(file);
    fs::remove(output);
    return status == 0 ? text : "python failed: " + text;
}

// B9 is the numero sign in Windows-1251. The literal is split behind it because the digit 1 would
// otherwise be taken into the hex escape.
const std::string CyrillicName = "\xD1\xEF\xE8\xF1\xEE\xEA \xB9"
                                 "1.txt"; // "Список №1.txt" in Windows-1251
// The same name as Linux names files: UTF-8.
const std::string CyrillicFileName = "Список №1.txt";

// ---- Round trips --------------------------------------------------------------------------------

TEST(Archiver, PackedFilesComeBackByteForByteInEveryWrittenFormat) {
    // Both formats in both letter cases, since the format is taken from the ending of the name.
    for (const char* name : {"b1.zip", "B2.ZIP", "b3.7z", "B4.7Z"}) {
        ScratchFolder scratch{"archiver"};
        std::string work = scratch.MakeFolder("TEMP0");
        // Three kinds of content: more than 1.3 million bytes that start out compressible and end
        // in noise, a file without any bytes, and a name outside ASCII.
        const std::map<std::string, std::string> files = {
            {"1CV77.DAT", RepeatedLines(1200 * 1024) + NoiseBytes(100 * 1000 + 17, 7)},
            {"empty", ""},
            {CyrillicFileName, "\xC4\xE0\xED\xED\xFB\xE5\r\n"},
        };
        for (const auto& [file, bytes] : files)
            WriteBytes(scratch.Root / "TEMP0" / file, bytes);
        // Neither a subfolder nor a link is packed; the packed files stay where they are.
        fs::create_directories(scratch.Root / "TEMP0" / "sub");
        WriteBytes(scratch.Root / "TEMP0" / "sub" / "inner.txt", "inner");
        // The link points to a regular file of the same folder, so an archiver that followed links
        // would pack a file named "link" and the comparison after unpacking would show it.
        fs::create_symlink(scratch.Root / "TEMP0" / "empty", scratch.Root / "TEMP0" / "link");
        std::string archive = scratch.SystemPathOf(name);

        ASSERT_EQ(Pack(archive, work), ArchiverSuccess) << name;

        std::map<std::string, std::string> left = files;
        left["sub"] = "<folder>";
        left["link"] = "<link>";
        // Compared inside EXPECT_TRUE, so a failure prints the archive's name and not more than a
        // megabyte of file content.
        EXPECT_TRUE(FolderContent(scratch.Root / "TEMP0") == left) << name;
        // A second, empty folder, so that everything found in it comes from the archive and not
        // from the packing.
        std::string back = scratch.MakeFolder("TEMP1");
        ASSERT_EQ(Extract(archive, back), ArchiverSuccess) << name;
        EXPECT_TRUE(FolderContent(scratch.Root / "TEMP1") == files) << name;
    }
}

TEST(Archiver, SevenZipNamesAreWrittenAsUnicode) {
    ScratchFolder scratch{"archiver"};
    std::string work = scratch.MakeFolder("TEMP0");
    // A name that is no UTF-8 (left by another program) is read as Windows-1251.
    WriteBytes(scratch.Root / "TEMP0" / CyrillicName, "x");
    WriteBytes(scratch.Root / "TEMP0" / "Ω.txt", "y");
    ASSERT_EQ(Pack(scratch.SystemPathOf("names.7z"), work), ArchiverSuccess);
    std::vector<std::string> names = Utf8EntryNames(scratch.Root / "names.7z");
    // The entries come in the order in which the folder was listed, which no file system promises,
    // so they are sorted. By bytes the omega, CE A9, stands before the Cyrillic letter, D0 A1.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ω.txt", "Список №1.txt"}));
}

TEST(Archiver, ZipArchivesAreReadAndWrittenAsAnotherClientExpects) {
    if (!HavePython())
        GTEST_SKIP() << "python3 is not installed";
    ScratchFolder scratch{"archiver"};
    // Ours, read by Python: deflated entries, each name as the bytes of the file's name, with the
    // UTF-8 flag where those are UTF-8 and not ASCII.
    std::string work = scratch.MakeFolder("TEMP0");
    WriteBytes(scratch.Root / "TEMP0" / "1CV77.DAT", std::string(200000, 'a') + "end");
    WriteBytes(scratch.Root / "TEMP0" / CyrillicName, "cyrillic");
    WriteBytes(scratch.Root / "TEMP0" / "Ω.txt", "omega");
    ASSERT_EQ(Pack(scratch.SystemPathOf("ours.zip"), work), ArchiverSuccess);
    const char* reader = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in sorted(z.infolist(), key=lambda i: i.orig_filename):
        raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
        print(raw.hex(), i.compress_type, i.flag_bits & 0x800, len(z.read(i)))
)";
    // Each line holds the name's bytes in hex, method 8 for deflate, the UTF-8 flag 0x800 as 2048
    // or 0, and the size read back, such as 200000 + 3 = 200003 for the first. Python decodes an
    // unflagged name as code page 437, so encoding it the same way gives back the stored bytes.
    // That decoding also places the Windows-1251 name after the omega.
    EXPECT_EQ(RunPython(scratch, reader, "'" + (scratch.Root / "ours.zip").string() + "'"),
              "31435637372e444154 8 0 200003\n"
              "cea92e747874 8 2048 5\n"
              "d1efe8f1eeea20b9312e747874 8 0 8\n");

    // Python's, read by ours: names with the UTF-8 flag keep their UTF-8 bytes on disk.
    const char* writer = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('dir/Отчёт.txt', 'report')
    z.writestr('Ω.txt', 'omega')
    z.writestr('plain.txt', 'plain')
with zipfile.ZipFile(sys.argv[1]) as z:
    assert [i.flag_bits & 0x800 for i in z.infolist()] == [0x800, 0x800, 0]
)";
    // The script prints nothing when it succeeds, so an empty text means that the archive was
    // written and that its own check of the flags held: set for the two names outside ASCII, clear
    // for plain.txt.
    ASSERT_EQ(RunPython(scratch, writer, "'" + (scratch.Root / "theirs.zip").string() + "'"), "");
    std::string back = scratch.MakeFolder("TEMP1");
    ASSERT_EQ(Extract(scratch.SystemPathOf("theirs.zip"), back), ArchiverSuccess);
    EXPECT_EQ(FolderContent(scratch.Root / "TEMP1"), (std::map<std::string, std::string>{
                                                         {"Отчёт.txt", "report"},
                                                         {"Ω.txt", "omega"},
                                                         {"plain.txt", "plain"},
                                                     }));
}

TEST(Archiver, UnflaggedZipNamesPassThroughAsBytes) {
    ScratchFolder scratch{"archiver"};
    // "Рё" is also valid UTF-8 (it reads as "и"): still taken as the bytes it is.
    MakeArchive(scratch.Root / "in.zip", "zip", {{CyrillicName, "a"}, {"\xD0\xB8\xC0\xFF\xA8\xB8", "b"}});
    std::string work = scratch.MakeFolder("TEMP0");
    ASSERT_EQ(Extract(scratch.SystemPathOf("in.zip"), work), ArchiverSuccess);
    EXPECT_EQ(FolderContent(scratch.Root / "TEMP0"),
              (std::map<std::string, std::string>{{CyrillicName, "a"}, {"\xD0\xB8\xC0\xFF\xA8\xB8", "b"}}));
}

// ---- What an archive must not do ----------------------------------------------------------------

TEST(Archiver, EntriesLandInTheWorkFolderUnderTheirBareNamesWhateverTheirPaths) {
    for (const char* format : {"zip", "7z"}) {
        ScratchFolder scratch{"archiver"};
        // What stands behind the last slash or backslash is the bare name, so "a/b/../../c" gives
        // "c" without its dots being resolved, and "..\\..\\win" gives "win". The folder entry and
        // the two links are passed over without a warning: the exit code is still ArchiverSuccess.
        std::vector<TestEntry> entries = {
            {"../x", "up"},
            {"/abs", "absolute"},
            {"a/b/../../c", "dotted"},
            {"..\\..\\win", "backslashed"},
            {"deep/er/1CV77.DAT", "data"},
            {"d/", "", AE_IFDIR},
            {"link", "", AE_IFLNK, "/etc/passwd"},
            {"up-link", "", AE_IFLNK, "../../outside"},
        };
        MakeArchive(scratch.Root / "in.arc", format, entries);
        std::string work = scratch.MakeFolder("TEMP0");

        ASSERT_EQ(Extract(scratch.SystemPathOf("in.arc"), work), ArchiverSuccess) << format;

        EXPECT_EQ(FolderContent(scratch.Root / "TEMP0"), (std::map<std::string, std::string>{
                                                             {"x", "up"},
                                                             {"abs", "absolute"},
                                                             {"c", "dotted"},
                                                             {"win", "backslashed"},
                                                             {"1CV77.DAT", "data"},
                                                         }))
            << format;
        EXPECT_EQ(FolderContent(scratch.Root).size(), 2u) << format << ": only the archive and TEMP0";
    }
}

TEST(Archiver, EntriesWithoutABareNameAreRefusedAndTheRestExtracted) {
    ScratchFolder scratch{"archiver"};
    // Behind the last slash these names leave "..", nothing at all, or just ".", and none of them
    // can name a file. The good entry comes last, so it shows that the extraction went on after
    // the others.
    MakeArchive(scratch.Root / "in.zip", "zip-stored",
                {{"sub/..", "parent"}, {".", "self"}, {"dir/", "slash"}, {"ok.txt", "ok"}});
    std::string work = scratch.MakeFolder("TEMP0");
    EXPECT_EQ(Extract(scratch.SystemPathOf("in.zip"), work), ArchiverWarning);
    EXPECT_EQ(FolderContent(scratch.Root / "TEMP0"), (std::map<std::string, std::string>{{"ok.txt", "ok"}}));
    EXPECT_EQ(FolderContent(scratch.Root).size(), 2u);
}

TEST(Archiver, ALinkPlantedInTheWorkFolderIsNotWrittenThrough) {
    ScratchFolder scratch{"archiver"};
    WriteBytes(scratch.Root / "victim", "untouched");
    MakeArchive(scratch.Root / "in.zip", "zip", {{"1CV77.DAT", "hostile"}});
    std::string work = scratch.MakeFolder("TEMP0");
    // The link has the very name that the archive's entry will get. Opening it for writing in the
    // ordinary way would follow it and overwrite the victim outside the work folder, so the
    // extraction has to fail and leave the target alone.
    fs::create_symlink(scratch.Root / "victim", scratch.Root / "TEMP0" / "1CV77.DAT");
    EXPECT_EQ(Extract(scratch.SystemPathOf("in.zip"), work), ArchiverFatalError);
    EXPECT_EQ(ReadBytes(scratch.Root / "victim"), "untouched");
}

TEST(Archiver, LaterEntriesOfTheSameBareNameAndExistingFilesAreOverwritten) {
    ScratchFolder scratch{"archiver"};
    MakeArchive(scratch.Root / "in.zip", "zip",
                {{"a/dup.txt", "first"}, {"b/dup.txt", "second"}, {"old", "new"}});
    std::string work = scratch.MakeFolder("TEMP0");
    // Longer than the three bytes that replace it: if the old file were written over without being
    // shortened, 97 of its bytes would remain behind "new".
    WriteBytes(scratch.Root / "TEMP0" / "old", std::string(100, 'o'));
    ASSERT_EQ(Extract(scratch.SystemPathOf("in.zip"), work), ArchiverSuccess);
    EXPECT_EQ(FolderContent(scratch.Root / "TEMP0"),
              (std::map<std::string, std::string>{{"dup.txt", "second"}, {"old", "new"}}));
}

TEST(Archiver, MasksChooseFilesByBareNameInEitherCase) {
    ScratchFolder scratch{"archiver"};
    MakeArchive(scratch.Root / "in.zip", "zip",
                {{"x/1cv77.dat", "1"}, {"1Cv77Chs.DAT", "2"}, {"other.txt", "3"}});
    std::string work = scratch.MakeFolder("TEMP0");
    // Several masks may stand between the archive and the folder, and one match is enough. "*.DaT"
    // takes the two data files whatever their case, "oth?r.*" takes other.txt, which makes three.
    ASSERT_EQ(StartArchiver({"e", {}, {scratch.SystemPathOf("in.zip"), "*.DaT", "oth?r.*", work}}),
              ArchiverSuccess);
    EXPECT_EQ(FolderContent(scratch.Root / "TEMP0").size(), 3u);
    std::string only = scratch.MakeFolder("TEMP1");
    // A mask without wildcards has to match the whole bare name: it takes x/1cv77.dat, leaves
    // 1Cv77Chs.DAT out, and the file keeps the spelling of the archive rather than that of the
    // mask.
    ASSERT_EQ(StartArchiver({"e", {}, {scratch.SystemPathOf("in.zip"), "1CV77.DAT", only}}), ArchiverSuccess);
    EXPECT_EQ(FolderContent(scratch.Root / "TEMP1"),
              (std::map<std::string, std::string>{{"1cv77.dat", "1"}}));
}

// ---- Damaged and missing archives ---------------------------------------------------------------

TEST(Archiver, DamagedOrMissingArchivesFailAndLeaveNoPartOfAFile) {
    ScratchFolder scratch{"archiver"};
    // The readable beginning is a marker to search for. It works because the archive below is
    // stored without compression, so these 4008 bytes stand in it as they are.
    std::string payload = "payload-" + NoiseBytes(4000, 3);
    MakeArchive(scratch.Root / "good.zip", "zip-stored", {{"1CV77.DAT", payload}});
    std::string bytes = ReadBytes(scratch.Root / "good.zip");
    std::size_t at = bytes.find("payload-");
    ASSERT_NE(at, std::string::npos);

    std::string flipped = bytes;
    // Offset 2000 lies well inside the 4008 bytes of the payload, so the headers stay intact and
    // the entry's checksum is what no longer fits. An exclusive or with a value other than zero
    // always changes the byte.
    flipped[at + 2000] = static_cast<char>(flipped[at + 2000] ^ 0x55);
    WriteBytes(scratch.Root / "crc.zip", flipped);
    // Keeps the entry's header and the first 1000 bytes of its data. Extraction can therefore
    // begin and breaks off halfway, which is why this case expects the code for damaged data and
    // not that of an unreadable archive.
    WriteBytes(scratch.Root / "truncated.zip", bytes.substr(0, at + 1000));
    WriteBytes(scratch.Root / "noise.zip", NoiseBytes(5000, 11));
    WriteBytes(scratch.Root / "empty.zip", "");

    struct Case {
        const char* Archive;
        int Expected;
    } cases[] = {
        {"crc.zip", ArchiverCrcError},       {"truncated.zip", ArchiverCrcError},
        {"noise.zip", ArchiverFatalError},   {"empty.zip", ArchiverFatalError},
        {"missing.zip", ArchiverFatalError},
    };
    for (const Case& c : cases) {
        // A folder of its own for each archive, so the check for emptiness sees what this case
        // left and nothing from the one before.
        std::string work = scratch.MakeFolder(std::string("work-") + c.Archive);
        EXPECT_EQ(Extract(scratch.SystemPathOf(c.Archive), work), c.Expected) << c.Archive;
        EXPECT_TRUE(fs::is_empty(scratch.Root / (std::string("work-") + c.Archive))) << c.Archive;
    }
    // A sound archive whose destination is missing: the archiver fails instead of creating the
    // folder, so the caller has to make the work folder first.
    EXPECT_EQ(Extract(scratch.SystemPathOf("good.zip"), scratch.SystemPathOf("no-such-folder\\")),
              ArchiverFatalError);
}

// A RAR archive (RAR 4, stored entries) put together byte by byte: there is no RAR writer here.
std::uint32_t Crc32(const std::string& bytes) {
    // The usual CRC-32, one bit at a time from the low end, starting from all ones and inverted at
    // the end. Its known check value is 0xCBF43926 for the text "123456789". The subtraction in
    // the inner loop gives a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 on from being extended with their sign, which would
        // disturb the upper 24 bits of the sum.
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    // The lowest byte goes first, as RAR stores its numbers: 13 in two bytes becomes 0D 00. Bytes
    // of the value beyond the given count are dropped.
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string RarBlock(std::string body) { // body from the block type on
    std::string block;
    // A RAR 4 header begins with the low 16 bits of the checksum over the rest of that header.
    // File data is not part of it, so callers append the data behind the finished block.
    PutLittleEndian(block, Crc32(body) & 0xFFFF, 2);
    return block + body;
}

// `mainFlags` 0x0001 marks a volume; each file declares `extraSize` bytes more than it holds.
std::string StoredRar(const std::vector<std::pair<std::string, std::string>>& files,
                      std::uint32_t mainFlags = 0, std::uint32_t extraSize = 0) {
    std::string rar = "Rar!\x1A\x07";
    // The signature ends in a zero byte. It is added by itself because a string made from the
    // literal would stop in front of it.
    rar += '\0';
    std::string main;
    main += '\x73';
    PutLittleEndian(main, mainFlags, 2);
    // Counts the whole header: two bytes of checksum, one of type, two of flags, two for this
    // size, and six reserved ones, together 13. A new field would have to be added here too.
    PutLittleEndian(main, 13, 2); // header size
    PutLittleEndian(main, 0, 2);  // reserved
    PutLittleEndian(main, 0, 4);
    rar += RarBlock(main);
    for (const auto& [name, data] : files) {
        std::string head;
        head += '\x74';
        PutLittleEndian(head, 0x8000, 2); // the data follows the header
        // The fixed part is 32 bytes: seven for checksum, type, flags and size, and 25 for the
        // fields from the packed size to the attributes. The name follows, so "note.txt" gives 40.
        PutLittleEndian(head, static_cast<std::uint32_t>(32 + name.size()), 2);
        PutLittleEndian(head, static_cast<std::uint32_t>(data.size()), 4);             // packed
        // Just the unpacked size grows by extraSize. The packed size stays true, so a reader finds
        // the next block where it expects it and the entry merely yields less than it declares.
        PutLittleEndian(head, static_cast<std::uint32_t>(data.size()) + extraSize, 4); // unpacked
        head += '\x02';                                                                // made on Windows
        PutLittleEndian(head, Crc32(data), 4);
        PutLittleEndian(head, 0x5A210000, 4); // a DOS time stamp
        head += '\x14';                       // version 2.0 to extract
        head += '\x30';                       // stored
        PutLittleEndian(head, static_cast<std::uint32_t>(name.size()), 2);
        PutLittleEndian(head, 0x20, 4); // archive attribute
        head += name;
        rar += RarBlock(head) + data;
    }
    std::string end;
    end += '\x7B';
    PutLittleEndian(end, 0x4000, 2);
    // The closing block has no fields of its own, so its size is the seven bytes common to all
    // headers.
    PutLittleEndian(end, 7, 2);
    return rar + RarBlock(end);
}

TEST(Archiver, RarArchivesAreReadButNotWritten) {
    ScratchFolder scratch{"archiver"};
    std::string data = "{\"Documents\"}\r\n" + NoiseBytes(3000, 5);
    // The first name has a folder in front, joined with a backslash as RAR does on Windows, and it
    // still has to arrive as plain 1CV77.DAT.
    WriteBytes(scratch.Root / "in.rar", StoredRar({{"EXCH\\1CV77.DAT", data}, {"note.txt", "note"}}));
    std::string work = scratch.MakeFolder("TEMP0");
    ASSERT_EQ(Extract(scratch.SystemPathOf("in.rar"), work), ArchiverSuccess);
    EXPECT_EQ(FolderContent(scratch.Root / "TEMP0"),
              (std::map<std::string, std::string>{{"1CV77.DAT", data}, {"note.txt", "note"}}));

    // Cut off inside the data. (libarchive does not check the checksum of a stored RAR entry.)
    std::string damaged = StoredRar({{"1CV77.DAT", data}});
    // Of the 100 bytes, seven are the closing block and 93 belong to the data, so the entry's
    // header is whole and its content ends early.
    damaged.resize(damaged.size() - 100);
    WriteBytes(scratch.Root / "damaged.rar", damaged);
    std::string other = scratch.MakeFolder("TEMP1");
    EXPECT_EQ(Extract(scratch.SystemPathOf("damaged.rar"), other), ArchiverCrcError);
    EXPECT_TRUE(fs::is_empty(scratch.Root / "TEMP1"));

    // Packing into a name that does not ask for zip or 7z makes nothing and deletes nothing.
    for (const char* name : {"out.rar", "OUT.RAR", "out.tar", "out"}) {
        // Refused by the ending alone, in either case and also without an ending, though the
        // folder and its files are in order.
        EXPECT_EQ(Pack(scratch.SystemPathOf(name), work), ArchiverCreateError) << name;
        EXPECT_FALSE(fs::exists(scratch.Root / name)) << name;
    }
    EXPECT_EQ(FolderContent(scratch.Root / "TEMP0").size(), 2u);
}

// ---- Hostile archives ---------------------------------------------------------------------------

// What one refused extraction must show: the exit code, the reason, and an empty work folder.
struct Refusal {
    // Describes the case in failure messages and also determines its work folder, so two cases of
    // one test need different texts.
    const char* What;
    std::string Archive; // in the scratch folder
    int Expected;
    ArchiverFault Fault;
};

void ExpectRefused(const ScratchFolder& scratch, const Refusal& c) {
    // The description is a sentence with spaces, so its hash, written in digits, serves as the
    // folder name.
    std::string folder = std::string("work-") + std::to_string(std::hash<std::string>{}(c.What));
    std::string work = scratch.MakeFolder(folder);
    ArchiverReason reason;
    EXPECT_EQ(Extract(scratch.SystemPathOf(c.Archive), work, reason), c.Expected) << c.What;
    EXPECT_EQ(reason.Fault, c.Fault) << c.What;
    EXPECT_TRUE(fs::is_empty(scratch.Root / folder)) << c.What;
}

// PATH for the time of a test: the folder of the stand-in programs.
struct SearchPath {
    // Members are initialised before the constructor's body runs, so this still reads the PATH
    // that the body then replaces.
    std::string Saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit SearchPath(const fs::path& folder) { setenv("PATH", folder.c_str(), 1); }
    ~SearchPath() { setenv("PATH", Saved.c_str(), 1); }
};

TEST(Archiver, OnlyZip7zAndRarAreReadAndNoOutsideProgramIsStarted) {
    ScratchFolder scratch{"archiver"};
    // Programs that libarchive would start for these signatures: each leaves a mark when it runs.
    fs::create_directories(scratch.Root / "bin");
    for (const char* program : {"lrzip", "lzop", "grzip", "lz4", "zstd", "xz", "gzip", "bzip2", "lzip"}) {
        fs::path script = scratch.Root / "bin" / program;
        WriteBytes(script,
                   "#!/bin/sh\ntouch '" + (scratch.Root / "started").string() + "'\ncat >/dev/null\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    MakeArchive(scratch.Root / "in.tar", "tar", {{"1CV77.DAT", "data"}});
    std::string tar = ReadBytes(scratch.Root / "in.tar");
    // The signatures contain zero bytes, so each is given with its length; without it the string
    // would end at the first of them. The files are called .zip although they are not, which shows
    // that reading goes by content and not by the name.
    WriteBytes(scratch.Root / "lrzip.zip", std::string("LRZI\x00\x06", 6) + std::string(40, '\0') + tar);
    WriteBytes(scratch.Root / "lzop.zip", std::string("\x89LZO\x00\r\n\x1A\n", 9) + tar);
    WriteBytes(scratch.Root / "grzip.zip", std::string("GRZipII\x00\x02\x04:)", 12) + tar);
    WriteBytes(scratch.Root / "gzip.zip", std::string("\x1F\x8B\x08\x00", 4) + tar);
    SearchPath path(scratch.Root / "bin");

    // libarchive itself can read the last one, a sound tar archive. It is refused all the same,
    // since the archiver accepts just the formats it is meant for.
    const Refusal cases[] = {
        {"an lrzip signature", "lrzip.zip", ArchiverFatalError, ArchiverFault::UnknownFormat},
        {"an lzop signature", "lzop.zip", ArchiverFatalError, ArchiverFault::UnknownFormat},
        {"a grzip signature", "grzip.zip", ArchiverFatalError, ArchiverFault::UnknownFormat},
        {"a gzip signature", "gzip.zip", ArchiverFatalError, ArchiverFault::UnknownFormat},
        {"a tar archive", "in.tar", ArchiverFatalError, ArchiverFault::UnknownFormat},
    };
    for (const Refusal& c : cases)
        ExpectRefused(scratch, c);
    EXPECT_FALSE(fs::exists(scratch.Root / "started")) << "an outside program was started";
}

TEST(Archiver, AnInputThatIsNoRegularFileIsRefusedAtOnce) {
    ScratchFolder scratch{"archiver"};
    // Nobody ever writes to the pipe: opening it to read would wait for ever.
    ASSERT_EQ(mkfifo((scratch.Root / "pipe.zip").c_str(), 0600), 0);
    fs::create_directories(scratch.Root / "folder.zip");
    // The link leads to a device whose data has no end, so an attempt to read it as an archive
    // could go on without limit. The kind of the link's target has to be looked at first.
    fs::create_symlink("/dev/zero", scratch.Root / "device.zip");
    const Refusal cases[] = {
        {"a pipe", "pipe.zip", ArchiverFatalError, ArchiverFault::NotAFile},
        {"a folder", "folder.zip", ArchiverFatalError, ArchiverFault::NotAFile},
        {"a device", "device.zip", ArchiverFatalError, ArchiverFault::NotAFile},
    };
    for (const Refusal& c : cases)
        ExpectRefused(scratch, c);
}

// A RAR 5 archive's signature and main header, with the archive flags given: no entries follow.
std::string Rar5MainHeader(unsigned archiveFlags) {
    // RAR 5 stores these fields as numbers of variable length. One byte is enough for a value
    // below 0x80, so the flags passed in have to stay below that.
    std::string body = {'\x01', '\x00', static_cast<char>(archiveFlags)}; // type main, no extras, flags
    std::string header;
    header += static_cast<char>(body.size());
    header += body;
    std::string rar = std::string("Rar!\x1A\x07\x01\x00", 8);
    // The checksum covers the header from its size byte on, and therefore the size is put in front
    // before the sum is taken.
    PutLittleEndian(rar, Crc32(header), 4);
    return rar + header;
}

TEST(Archiver, EntriesShorterOrLongerThanDeclaredAndVolumesAreRefused) {
    ScratchFolder scratch{"archiver"};
    std::string data = "{\"Documents\"}\r\n" + NoiseBytes(3000, 9);
    WriteBytes(scratch.Root / "declares-more.rar", StoredRar({{"1CV77.DAT", data}}, 0, 100));
    WriteBytes(scratch.Root / "volume.rar", StoredRar({{"1CV77.DAT", data}}, 0x0001));
    WriteBytes(scratch.Root / "volume5.rar", Rar5MainHeader(0x0001));
    // The four bytes in front are the mark of a split zip archive. What follows is RAR data and no
    // zip entry at all, so the expected answer has to come from the mark.
    WriteBytes(scratch.Root / "split.zip", "PK\x07\x08" + ReadBytes(scratch.Root / "declares-more.rar"));
    MakeArchive(scratch.Root / "whole.7z", "7z", {{"1CV77.DAT", data}});
    std::string sevenZip = ReadBytes(scratch.Root / "whole.7z");
    // A 7z archive keeps its directory at the end, and the start of the file points to it. Without
    // the last 40 bytes no entry can be listed, so this is a fatal error, unlike the RAR entry
    // above that breaks while its data is read.
    WriteBytes(scratch.Root / "cut.7z", sevenZip.substr(0, sevenZip.size() - 40));

    const Refusal cases[] = {
        {"a RAR entry that declares more than it holds", "declares-more.rar", ArchiverCrcError,
         ArchiverFault::Damaged},
        {"a volume of a RAR 4 archive", "volume.rar", ArchiverFatalError, ArchiverFault::MultiVolume},
        {"a volume of a RAR 5 archive", "volume5.rar", ArchiverFatalError, ArchiverFault::MultiVolume},
        {"the first part of a split zip", "split.zip", ArchiverFatalError, ArchiverFault::MultiVolume},
        {"a cut 7z archive", "cut.7z", ArchiverFatalError, ArchiverFault::Damaged},
    };
    for (const Refusal& c : cases)
        ExpectRefused(scratch, c);
    // The same RAR 5 header without the volume flag is an archive without entries.
    WriteBytes(scratch.Root / "single5.rar", Rar5MainHeader(0));
    std::string work = scratch.MakeFolder("TEMP0");
    // The counterpart to volume5.rar: as this header is accepted, the refusal above comes from the
    // volume flag and not from a mistake in the handmade bytes.
    EXPECT_EQ(Extract(scratch.SystemPathOf("single5.rar"), work), ArchiverSuccess);
}

TEST(Archiver, NamesEqualButForLetterCaseAreOneFileWithTheLaterEntrysData) {
    // "Отчёт.txt" and "ОТЧЁТ.TXT" in Windows-1251.
    const std::string report = "\xCE\xF2\xF7\xB8\xF2.txt";
    // The two spellings differ in every letter, B8 against A8 for one of them, so the comparison
    // has to know the letter cases of Windows-1251 and not just those of ASCII.
    const std::string reportUpper = "\xCE\xD2\xD7\xA8\xD2.TXT";
    for (const char* format : {"zip", "7z"}) {
        ScratchFolder scratch{"archiver"};
        std::vector<TestEntry> entries = {{"1CV77.DAT", "unfiltered first"},
                                          {"sub/1cv77.dat", "second"},
                                          {report, "a"},
                                          {reportUpper, "b"}};
        // 7z holds Unicode names.
        if (std::string(format) == "7z")
            for (TestEntry& entry : entries)
                entry.Name = Cp1251ToUtf8(entry.Name);
        MakeArchive(scratch.Root / "in.arc", format, entries);
        std::string work = scratch.MakeFolder("TEMP0");
        ASSERT_EQ(Extract(scratch.SystemPathOf("in.arc"), work), ArchiverSuccess) << format;
        // On disk the name keeps the bytes its archive gave it: an unflagged zip name as stored, a 7z
        // name in UTF-8.
        const std::string onDisk = std::string(format) == "7z" ? Cp1251ToUtf8(report) : report;
        // Two files remain from four entries. The first spelling gives the name and the last entry
        // the content, so nothing of the first 1CV77.DAT can stay beside the later one under a
        // name that Windows would treat as the same.
        EXPECT_EQ(FolderContent(scratch.Root / "TEMP0"),
                  (std::map<std::string, std::string>{{"1CV77.DAT", "second"}, {onDisk, "b"}}))
            << format;
    }
}

// The free space the table reports, for the room tests.
unsigned long long FakeFreeSpace = 0;

bool FreeSpaceAsSet(const std::string&, unsigned long long& bytes, long&) {
    // The table holds plain functions that carry no state, so the amount reaches this one through
    // the global variable, which the test sets before each extraction.
    bytes = FakeFreeSpace;
    return true;
}

bool FreeSpaceUnknown(const std::string&, unsigned long long&, long& error) {
    // Reports failure through the return value and the cause through the error, leaving the number
    // of bytes unset: a caller must not use it after false.
    error = EIO;
    return false;
}

TEST(Archiver, UnpackingStopsWhenTheFilesWouldNotLeaveRoomAndRemovesWhatItWrote) {
    ScratchFolder scratch{"archiver"};
    const std::string first = NoiseBytes(5000, 1);
    const std::string second = NoiseBytes(7000, 2);
    // Stored without compression, so the room needed is easy to compute: the files take 12000
    // bytes, which gives 24000 plus the size of the archive.
    MakeArchive(scratch.Root / "in.zip", "zip-stored", {{"notes.txt", first}, {"1CV77.DAT", second}});
    const unsigned long long archive = fs::file_size(scratch.Root / "in.zip");
    // The files twice over (the data file is rewritten beside itself) and the archive once more.
    const unsigned long long needed = 2 * (first.size() + second.size()) + archive;
    // The first two cases fix the limit to the byte: exactly enough is accepted. In the third the
    // first file fits and the second does not, and the expected count of zero requires that the
    // file already written is taken away again.
    struct Case {
        const char* What;
        unsigned long long Free;
        int Expected;
        ArchiverFault Fault;
        std::size_t Files;
    } cases[] = {
        {"exactly the room needed", needed, ArchiverSuccess, ArchiverFault::None, 2},
        {"a byte less", needed - 1, ArchiverFatalError, ArchiverFault::TooLarge, 0},
        {"room for the first file only", 2 * first.size() + archive, ArchiverFatalError,
         ArchiverFault::TooLarge, 0},
        {"less than the archive", archive / 2, ArchiverFatalError, ArchiverFault::TooLarge, 0},
    };
    SystemTableGuard guard;
    System.FreeSpaceAt = FreeSpaceAsSet;
    for (const Case& c : cases) {
        FakeFreeSpace = c.Free;
        // The four amounts differ, so using them in the name gives every case an empty folder of
        // its own.
        std::string name = std::string("work-") + std::to_string(c.Free);
        std::string work = scratch.MakeFolder(name);
        // Made anew for every case, so a fault left by one extraction cannot pass for the result
        // of the next.
        ArchiverReason reason;
        EXPECT_EQ(Extract(scratch.SystemPathOf("in.zip"), work, reason), c.Expected) << c.What;
        EXPECT_EQ(reason.Fault, c.Fault) << c.What;
        EXPECT_EQ(FolderContent(scratch.Root / name).size(), c.Files) << c.What;
    }
    // Without knowing the free space nothing is unpacked.
    System.FreeSpaceAt = FreeSpaceUnknown;
    ArchiverReason reason;
    std::string work = scratch.MakeFolder("work-unknown");
    EXPECT_EQ(Extract(scratch.SystemPathOf("in.zip"), work, reason), ArchiverFatalError);
    // The failed query is reported as a system error and not as TooLarge: the files might have
    // fitted, and the operation's name tells which step went wrong.
    EXPECT_EQ(reason.Fault, ArchiverFault::System);
    EXPECT_EQ(reason.Error.Operation, "free space");
    EXPECT_TRUE(fs::is_empty(scratch.Root / "work-unknown"));
}

// ---- Packing that fails -------------------------------------------------------------------------

// Makes writes beyond `limit` bytes fail (EFBIG), for the whole process, until destroyed.
struct FileSizeLimit {
    rlimit Saved{};
    void (*SavedHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &Saved);
        // Passing the limit raises SIGXFSZ, which by default ends the process. While it is ignored
        // the write returns an error instead, and the archiver can react to it.
        SavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = Saved;
        // Lowers the soft limit alone. The hard limit keeps its value, and so the destructor may
        // raise the soft one again without special rights.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit goes back first and the handler second, so there is no moment in which the low
        // limit applies while the signal could end the process.
        setrlimit(RLIMIT_FSIZE, &Saved);
        std::signal(SIGXFSZ, SavedHandler);
    }
};

TEST(Archiver, PackingLeavesTheFilesAndAFailedArchiveIsRemoved) {
    for (const char* name : {"out.zip", "out.7z"}) {
        ScratchFolder scratch{"archiver"};
        std::string work = scratch.MakeFolder("TEMP0");
        // Noise, because it hardly shrinks: 600 KiB stay far above the limit of 128 KiB used
        // below. Lines that compress well might fit into the limit, and the packing would then
        // succeed.
        const std::map<std::string, std::string> files = {{"1CV77.DAT", NoiseBytes(600 * 1024, 1)},
                                                          {"small", "small"}};
        for (const auto& [file, bytes] : files)
            WriteBytes(scratch.Root / "TEMP0" / file, bytes);

        {
            // The archive breaks off in the middle of the large file.
            FileSizeLimit limit(128 * 1024);
            // Accepts any code but success. What counts are the two checks that follow: no half
            // archive remains, and the files to be packed are unchanged.
            EXPECT_NE(Pack(scratch.SystemPathOf(name), work), ArchiverSuccess) << name;
        }
        EXPECT_FALSE(fs::exists(scratch.Root / name)) << name;
        EXPECT_TRUE(FolderContent(scratch.Root / "TEMP0") == files) << name;

        // Nowhere to write it: the same.
        EXPECT_EQ(Pack(scratch.SystemPathOf(std::string("missing\\") + name), work), ArchiverCreateError);
        EXPECT_TRUE(FolderContent(scratch.Root / "TEMP0") == files) << name;

        // A complete archive leaves them as well.
        EXPECT_EQ(Pack(scratch.SystemPathOf(name), work), ArchiverSuccess);
        EXPECT_TRUE(FolderContent(scratch.Root / "TEMP0") == files) << name;
    }
}

// The temporary folder for the time of a test.
struct TemporaryFolderVariable {
    // Optional, so that an unset variable and an empty one stay different and the destructor can
    // restore either.
    std::optional<std::string> Saved;
    explicit TemporaryFolderVariable(const fs::path& folder) {
        if (const char* value = std::getenv("TMPDIR"))
            Saved = value;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderVariable() {
        if (Saved)
            setenv("TMPDIR", Saved->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

TEST(Archiver, PackingKeepsItsTemporaryFilesBesideTheArchive) {
    for (const char* name : {"out.zip", "out.7z"}) {
        ScratchFolder scratch{"archiver"};
        std::string work = scratch.MakeFolder("TEMP0");
        WriteBytes(scratch.Root / "TEMP0" / "1CV77.DAT", RepeatedLines(300 * 1024));
        std::string staging = scratch.MakeFolder("staging");
        // A temporary folder that cannot be written: a file put there fails the pack.
        fs::create_directories(scratch.Root / "tmp");
        // The folder may be listed and entered but not written to, so creating a temporary file in
        // it is refused.
        fs::permissions(scratch.Root / "tmp", fs::perms::owner_read | fs::perms::owner_exec);
        {
            TemporaryFolderVariable temporary(scratch.Root / "tmp");
            // MakeFolder's path ends in a backslash, so the name can be appended directly. The
            // archive gets a folder to itself, where a temporary file left behind would be
            // noticed.
            EXPECT_EQ(StartArchiver({"a", {"-y", "-ibck", "-ep"}, {staging + name, work}}), ArchiverSuccess)
                << name;
            // Packing must not leave the variable pointing anywhere else, since it belongs to the
            // whole process.
            EXPECT_EQ(std::string(std::getenv("TMPDIR")), (scratch.Root / "tmp").string()) << name;
        }
        // One entry is the archive itself; a second would be a temporary file that was not
        // removed.
        EXPECT_EQ(FolderContent(scratch.Root / "staging").size(), 1u) << name;
        std::string back = scratch.MakeFolder("TEMP1");
        ASSERT_EQ(Extract(staging + name, back), ArchiverSuccess) << name;
        EXPECT_EQ(FolderContent(scratch.Root / "TEMP1"), FolderContent(scratch.Root / "TEMP0")) << name;
    }
}

TEST(Archiver, AnExistingArchiveIsReplacedNotAddedTo) {
    ScratchFolder scratch{"archiver"};
    // The old archive is sound and holds a different name. If packing added to it, stale.txt would
    // come out together with the new file.
    MakeArchive(scratch.Root / "out.zip", "zip", {{"stale.txt", "stale"}});
    std::string work = scratch.MakeFolder("TEMP0");
    WriteBytes(scratch.Root / "TEMP0" / "fresh.txt", "fresh");
    ASSERT_EQ(Pack(scratch.SystemPathOf("out.zip"), work), ArchiverSuccess);
    std::string back = scratch.MakeFolder("TEMP1");
    ASSERT_EQ(Extract(scratch.SystemPathOf("out.zip"), back), ArchiverSuccess);
    EXPECT_EQ(FolderContent(scratch.Root / "TEMP1"),
              (std::map<std::string, std::string>{{"fresh.txt", "fresh"}}));
}

TEST(Archiver, AnArchiveInsideTheFolderItPacksIsNotPackedIntoItself) {
    ScratchFolder scratch{"archiver"};
    std::string work = scratch.MakeFolder("TEMP0");
    WriteBytes(scratch.Root / "TEMP0" / "a.txt", "a");
    // The new archive lies in the folder that is being listed, so it could turn up among the files
    // to pack. The list of entries must hold a.txt alone.
    ASSERT_EQ(Pack(work + "self.zip", work), ArchiverSuccess);
    EXPECT_EQ(Utf8EntryNames(scratch.Root / "TEMP0" / "self.zip"), std::vector<std::string>{"a.txt"});
}

TEST(Archiver, CommandsSwitchesAndArgumentsItDoesNotKnowAreCommandLineErrors) {
    ScratchFolder scratch{"archiver"};
    std::string work = scratch.MakeFolder("TEMP0");
    WriteBytes(scratch.Root / "TEMP0" / "a.txt", "a");
    std::string archive = scratch.SystemPathOf("x.zip");
    // Commands are compared with their case, unlike file masks, so "E" is as unknown as "x". The
    // other cases have a switch that is not taken, too few or too many arguments, or a folder
    // without its closing backslash.
    const ArchiverCall cases[] = {
        {"x", {}, {archive, work}},
        {"E", {}, {archive, "*.*", work}},
        {"e", {"-r"}, {archive, "*.*", work}},
        {"e", {}, {archive, "*.*", scratch.SystemPathOf("TEMP0")}}, // the destination needs its backslash
        {"e", {}, {work}},
        {"a", {"-y", "-m5"}, {archive, work}},
        // The files stay in the work folder until the pipeline removes it: WinRAR's -df is not taken.
        {"a", {"-y", "-ibck", "-ep", "-df"}, {archive, work}},
        {"a", {}, {archive, work, work}},
        {"a", {}, {archive, scratch.SystemPathOf("TEMP0")}},
    };
    for (const ArchiverCall& call : cases)
        EXPECT_EQ(StartArchiver(call), ArchiverCommandLineError)
            << call.Command << " " << call.Arguments.back();
    // The arguments are checked before any work begins: no archive has been started, and the file
    // that -df would have deleted is still there.
    EXPECT_FALSE(fs::exists(scratch.Root / "x.zip"));
    EXPECT_TRUE(fs::exists(scratch.Root / "TEMP0" / "a.txt"));
}

} // namespace

#endif
