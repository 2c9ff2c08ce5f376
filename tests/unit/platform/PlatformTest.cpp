// The platform seam on the real file system of this machine: the meaning every caller relies on,
// identical on Linux and Windows.
#include "platform/Platform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool WriteAll(FileHandle file, const std::string& bytes) {
    return System.WriteToFile(file, bytes.data(), bytes.size());
}

std::string ReadRest(FileHandle file) {
    std::string bytes;
    char block[7]; // small on purpose: the reads must add up across calls
    for (;;) {
        long long got = System.ReadFromFile(file, block, sizeof block);
        if (got <= 0)
            return bytes;
        bytes.append(block, static_cast<std::size_t>(got));
    }
}

// Every entry of a folder listing, "." and ".." left out, sorted by name.
std::vector<FoundEntry> ListAll(const std::string& pattern) {
    std::vector<FoundEntry> entries;
    FoundEntry entry;
    ListingHandle listing = System.ListFirst(pattern, entry);
    if (listing == NoListing)
        return entries;
    do {
        if (entry.Name != "." && entry.Name != "..")
            entries.push_back(entry);
    } while (System.ListNext(listing, entry));
    System.ListClose(listing);
    std::sort(entries.begin(), entries.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.Name < b.Name; });
    return entries;
}

} // namespace

TEST(SystemPath, BackslashesBecomeTheSeparatorOfThisSystem) {
    struct Case {
        const char* Path;
        const char* Linux;
    } cases[] = {
        {"", ""},
        {"log.txt", "log.txt"},
        {"D:\\Exchange\\In", "D:/Exchange/In"},
        {"\\srv\\exchange\\in\\TEMP0\\", "/srv/exchange/in/TEMP0/"},
        {"/srv/exchange/settings/", "/srv/exchange/settings/"},
        {"in\\TEMP0\\\\1CV77.DAT", "in/TEMP0//1CV77.DAT"},
        {"\xCF\xE0\xEF\xEA\xE0\\\xF4\xE0\xE9\xEB", "\xCF\xE0\xEF\xEA\xE0/\xF4\xE0\xE9\xEB"},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(SystemPath(c.Path), c.Path);
#else
        EXPECT_EQ(SystemPath(c.Path), c.Linux);
#endif
    }
}

TEST(ProgramFolder, HoldsTheRunningTestProgram) {
    std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
#ifdef _WIN32
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_TRUE(PathExists(folder + "exchange-filter-tests.exe"));
#else
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(PathExists(folder + "exchange-filter-tests"));
#endif
}

TEST(LocalClock, FieldsAreInTheirRanges) {
    LocalTime now = ReadLocalClock();
    EXPECT_GE(now.Year, 2000);
    EXPECT_GE(now.Month, 1);
    EXPECT_LE(now.Month, 12);
    EXPECT_GE(now.Day, 1);
    EXPECT_LE(now.Day, 31);
    EXPECT_GE(now.Hour, 0);
    EXPECT_LE(now.Hour, 23);
    EXPECT_GE(now.Minute, 0);
    EXPECT_LE(now.Minute, 59);
    EXPECT_GE(now.Second, 0);
    EXPECT_LE(now.Second, 60);
}

class PlatformFiles : public ::testing::Test {
  protected:
    ScratchFolder Scratch{"platform"};
    std::string At(const std::string& name) const { return Scratch.Path + name; }
};

TEST_F(PlatformFiles, PathExistsForFilesAndFoldersOnly) {
    WriteBytes(At("file.txt"), "x");
    EXPECT_TRUE(PathExists(At("file.txt")));
    EXPECT_TRUE(PathExists(Scratch.Path));
    EXPECT_FALSE(PathExists(At("missing.txt")));
    EXPECT_FALSE(PathExists(At("missing\\file.txt")));
}

TEST_F(PlatformFiles, CreateFolderTellsCreatedFromAlreadyThereFromFailed) {
    EXPECT_EQ(System.CreateFolderAt(At("TEMP0")), CreateFolderResult::Created);
    EXPECT_TRUE(PathExists(At("TEMP0")));
    EXPECT_EQ(System.CreateFolderAt(At("TEMP0")), CreateFolderResult::AlreadyExists);
    WriteBytes(At("TEMP1"), "a file, not a folder");
    EXPECT_EQ(System.CreateFolderAt(At("TEMP1")), CreateFolderResult::AlreadyExists);
    EXPECT_EQ(System.CreateFolderAt(At("missing\\TEMP0")), CreateFolderResult::Failed);
}

TEST_F(PlatformFiles, BackslashPathsReachTheFileSystem) {
    ASSERT_EQ(System.CreateFolderAt(At("in")), CreateFolderResult::Created);
    FileHandle file = System.OpenFileAt(At("in\\1CV77.DAT"), OpenMode::WriteNew);
    ASSERT_NE(file, NoFile);
    EXPECT_TRUE(WriteAll(file, "{}"));
    EXPECT_TRUE(System.CloseFileHandle(file));
    EXPECT_EQ(ReadBytes((fs::path(Scratch.Path) / "in" / "1CV77.DAT").string()), "{}");
}

TEST_F(PlatformFiles, WhichModesOpenWhichFiles) {
    WriteBytes(At("plain.dat"), "plain");
    WriteBytes(At("readonly.dat"), "kept");
    MakeReadOnly(At("readonly.dat"));
    ASSERT_EQ(System.CreateFolderAt(At("folder")), CreateFolderResult::Created);
    struct Case {
        const char* Name;
        OpenMode Mode;
        bool Opens;
    } cases[] = {
        {"plain.dat", OpenMode::ReadWriteExisting, true},
        {"plain.dat", OpenMode::ReadExisting, true},
        {"missing.dat", OpenMode::ReadWriteExisting, false},
        {"missing.dat", OpenMode::ReadExisting, false},
        // A read-only file refuses every opening for writing, also when the tests run as root.
        {"readonly.dat", OpenMode::ReadWriteExisting, false},
        {"readonly.dat", OpenMode::WriteNew, false},
        {"readonly.dat", OpenMode::AppendOrCreate, false},
        {"readonly.dat", OpenMode::ReadExisting, true},
        {"folder", OpenMode::ReadWriteExisting, false},
        {"folder", OpenMode::ReadExisting, false},
        {"missing\\new.dat", OpenMode::WriteNew, false},
    };
    for (const Case& c : cases) {
        FileHandle file = System.OpenFileAt(At(c.Name), c.Mode);
        EXPECT_EQ(file != NoFile, c.Opens) << c.Name << " mode " << static_cast<int>(c.Mode);
        if (file != NoFile)
            System.CloseFileHandle(file);
    }
    // The refused openings for writing left the read-only file as it was.
    EXPECT_EQ(ReadBytes(At("readonly.dat")), "kept");
    EXPECT_FALSE(PathExists(At("missing.dat")));
}

TEST_F(PlatformFiles, WriteNewCreatesOrTruncates) {
    FileHandle file = System.OpenFileAt(At("data.dat"), OpenMode::WriteNew);
    ASSERT_NE(file, NoFile);
    EXPECT_TRUE(WriteAll(file, "first content"));
    EXPECT_TRUE(System.SyncFile(file));
    EXPECT_EQ(System.FileSizeOf(file), 13);
    EXPECT_TRUE(System.CloseFileHandle(file));

    file = System.OpenFileAt(At("data.dat"), OpenMode::WriteNew);
    ASSERT_NE(file, NoFile);
    EXPECT_EQ(System.FileSizeOf(file), 0);
    EXPECT_TRUE(WriteAll(file, "xy\r\n"));
    EXPECT_TRUE(System.CloseFileHandle(file));
    EXPECT_EQ(ReadBytes(At("data.dat")), "xy\r\n");
}

TEST_F(PlatformFiles, ReadsReturnEveryByteThenZero) {
    std::string bytes = "line 1\r\nline 2\n\xC0\xFF\x00 end";
    bytes.push_back('\0');
    WriteBytes(At("bytes.dat"), bytes);
    FileHandle file = System.OpenFileAt(At("bytes.dat"), OpenMode::ReadExisting);
    ASSERT_NE(file, NoFile);
    EXPECT_EQ(System.FileSizeOf(file), static_cast<long long>(bytes.size()));
    EXPECT_EQ(ReadRest(file), bytes);
    char one;
    EXPECT_EQ(System.ReadFromFile(file, &one, 1), 0);
    EXPECT_TRUE(System.CloseFileHandle(file));
}

TEST_F(PlatformFiles, AppendKeepsTheContentAndWritesAtTheEndAfterAnyRead) {
    WriteBytes(At("log.txt"), "earlier run\r\n");
    FileHandle file = System.OpenFileAt(At("log.txt"), OpenMode::AppendOrCreate);
    ASSERT_NE(file, NoFile);
    char first[4];
    EXPECT_EQ(System.ReadFromFile(file, first, sizeof first), 4); // the position is now inside
    EXPECT_TRUE(WriteAll(file, "line A\r\n"));
    EXPECT_TRUE(WriteAll(file, "line B\r\n"));
    EXPECT_TRUE(System.CloseFileHandle(file));
    EXPECT_EQ(ReadBytes(At("log.txt")), "earlier run\r\nline A\r\nline B\r\n");

    file = System.OpenFileAt(At("new-log.txt"), OpenMode::AppendOrCreate);
    ASSERT_NE(file, NoFile);
    EXPECT_TRUE(WriteAll(file, "created\r\n"));
    EXPECT_TRUE(System.CloseFileHandle(file));
    EXPECT_EQ(ReadBytes(At("new-log.txt")), "created\r\n");
}

TEST_F(PlatformFiles, ReplaceFileWithReplacesTheTarget) {
    WriteBytes(At("new.dat"), "new");
    WriteBytes(At("old.dat"), "old");
    EXPECT_TRUE(System.ReplaceFileWith(At("new.dat"), At("old.dat")));
    EXPECT_EQ(ReadBytes(At("old.dat")), "new");
    EXPECT_FALSE(PathExists(At("new.dat")));
    EXPECT_FALSE(System.ReplaceFileWith(At("new.dat"), At("old.dat")));
}

TEST_F(PlatformFiles, DeleteRefusesReadOnlyFilesAndFolders) {
    WriteBytes(At("plain.dat"), "x");
    WriteBytes(At("readonly.dat"), "x");
    MakeReadOnly(At("readonly.dat"));
    ASSERT_EQ(System.CreateFolderAt(At("folder")), CreateFolderResult::Created);
    EXPECT_TRUE(System.DeleteFileAt(At("plain.dat")));
    EXPECT_FALSE(PathExists(At("plain.dat")));
    EXPECT_FALSE(System.DeleteFileAt(At("plain.dat")));
    EXPECT_FALSE(System.DeleteFileAt(At("readonly.dat")));
    EXPECT_TRUE(PathExists(At("readonly.dat")));
    EXPECT_FALSE(System.DeleteFileAt(At("folder")));
    EXPECT_TRUE(PathExists(At("folder")));
}

TEST_F(PlatformFiles, RemoveFolderOnlyWhenEmpty) {
    ASSERT_EQ(System.CreateFolderAt(At("TEMP0")), CreateFolderResult::Created);
    WriteBytes(At("TEMP0") + static_cast<char>(fs::path::preferred_separator) + "1CV77.DAT", "x");
    EXPECT_FALSE(System.RemoveFolderAt(At("TEMP0")));
    EXPECT_TRUE(System.DeleteFileAt(At("TEMP0\\1CV77.DAT")));
    EXPECT_TRUE(System.RemoveFolderAt(At("TEMP0")));
    EXPECT_FALSE(PathExists(At("TEMP0")));
    EXPECT_FALSE(System.RemoveFolderAt(At("TEMP0")));
}

TEST_F(PlatformFiles, ReadOnlyAttributeRoundTrip) {
    WriteBytes(At("file.dat"), "x");
    std::uint32_t attributes = System.ReadAttributes(At("file.dat"));
    ASSERT_NE(attributes, InvalidAttributes);
    EXPECT_EQ(attributes & (AttributeReadOnly | AttributeFolder), 0u);

    ASSERT_TRUE(System.WriteAttributes(At("file.dat"), attributes | AttributeReadOnly));
    EXPECT_EQ(System.ReadAttributes(At("file.dat")) & AttributeReadOnly, AttributeReadOnly);
    FileHandle file = System.OpenFileAt(At("file.dat"), OpenMode::ReadWriteExisting);
    EXPECT_EQ(file, NoFile);
    if (file != NoFile)
        System.CloseFileHandle(file);
    EXPECT_FALSE(System.DeleteFileAt(At("file.dat")));

    // Clearing the bit alone, every other bit as read, makes the file deletable again.
    std::uint32_t readOnly = System.ReadAttributes(At("file.dat"));
    ASSERT_TRUE(System.WriteAttributes(At("file.dat"), readOnly & ~AttributeReadOnly));
    EXPECT_EQ(System.ReadAttributes(At("file.dat")) & AttributeReadOnly, 0u);
    EXPECT_TRUE(System.DeleteFileAt(At("file.dat")));

    EXPECT_EQ(System.ReadAttributes(At("file.dat")), InvalidAttributes);
    EXPECT_FALSE(System.WriteAttributes(At("file.dat"), 0));
    EXPECT_EQ(System.ReadAttributes(Scratch.Path) & AttributeFolder, AttributeFolder);
}

TEST_F(PlatformFiles, ListingYieldsNamesAndTheFolderBit) {
    WriteBytes(At("a.txt"), "a");
    WriteBytes(At("ro.txt"), "r");
    MakeReadOnly(At("ro.txt"));
    ASSERT_EQ(System.CreateFolderAt(At("sub")), CreateFolderResult::Created);

    // The work-folder removal lists "<folder>\*.*", with two backslashes when the folder path ends in one.
    std::string folder = Scratch.Path.substr(0, Scratch.Path.size() - 1);
    for (const std::string& pattern : {folder + "\\*.*", Scratch.Path + "\\*.*"}) {
        std::vector<FoundEntry> entries = ListAll(pattern);
        ASSERT_EQ(entries.size(), 3u) << pattern;
        EXPECT_EQ(entries[0].Name, "a.txt");
        EXPECT_EQ(entries[0].Attributes & (AttributeFolder | AttributeReadOnly), 0u);
        EXPECT_EQ(entries[1].Name, "ro.txt");
        EXPECT_EQ(entries[1].Attributes & (AttributeFolder | AttributeReadOnly), AttributeReadOnly);
        EXPECT_EQ(entries[2].Name, "sub");
        EXPECT_EQ(entries[2].Attributes & AttributeFolder, AttributeFolder);
    }

    FoundEntry entry;
    EXPECT_EQ(System.ListFirst(At("missing\\*.*"), entry), NoListing);
    EXPECT_EQ(System.ListFirst(At("a.txt\\*.*"), entry), NoListing);
}

TEST_F(PlatformFiles, AnEmptyFolderListsOnlyItsDotEntries) {
    ASSERT_EQ(System.CreateFolderAt(At("empty")), CreateFolderResult::Created);
    EXPECT_TRUE(ListAll(At("empty\\*.*")).empty());
}

TEST_F(PlatformFiles, Windows1251NamesPassThroughUnchanged) {
    const std::string folderName = "\xCF\xE0\xEF\xEA\xE0"; // "Папка"
    const std::string fileName = "\xD4\xE0\xE9\xEB.dat";   // "Файл.dat"
    ASSERT_EQ(System.CreateFolderAt(At(folderName)), CreateFolderResult::Created);
    FileHandle file = System.OpenFileAt(At(folderName + "\\" + fileName), OpenMode::WriteNew);
    ASSERT_NE(file, NoFile);
    EXPECT_TRUE(WriteAll(file, "x"));
    EXPECT_TRUE(System.CloseFileHandle(file));
    EXPECT_TRUE(PathExists(At(folderName + "\\" + fileName)));

    std::vector<FoundEntry> entries = ListAll(At(folderName + "\\*.*"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, fileName);
    EXPECT_TRUE(System.DeleteFileAt(At(folderName + "\\" + fileName)));
    EXPECT_TRUE(System.RemoveFolderAt(At(folderName)));
}

TEST_F(PlatformFiles, ReadWholeFileHonoursTheModeAndReportsFailedReads) {
    WriteBytes(At("settings.dat"), "a\r\nb\r\n");
    std::string bytes = "stale";
    EXPECT_TRUE(ReadWholeFile(At("settings.dat"), OpenMode::ReadWriteExisting, bytes));
    EXPECT_EQ(bytes, "a\r\nb\r\n");

    WriteBytes(At("empty.dat"), "");
    EXPECT_TRUE(ReadWholeFile(At("empty.dat"), OpenMode::ReadWriteExisting, bytes));
    EXPECT_EQ(bytes, "");

    MakeReadOnly(At("settings.dat"));
    bytes = "stale";
    EXPECT_FALSE(ReadWholeFile(At("settings.dat"), OpenMode::ReadWriteExisting, bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_TRUE(ReadWholeFile(At("settings.dat"), OpenMode::ReadExisting, bytes));
    EXPECT_EQ(bytes, "a\r\nb\r\n");

    SystemTableGuard guard;
    System.ReadFromFile = [](FileHandle, char*, std::size_t) -> long long { return -1; };
    bytes = "stale";
    EXPECT_FALSE(ReadWholeFile(At("settings.dat"), OpenMode::ReadExisting, bytes));
    EXPECT_EQ(bytes, "");
}

TEST_F(PlatformFiles, APathWithANulByteNamesNoFile) {
    // Cut short at the NUL, each of these paths would name an existing file or folder.
    WriteBytes(At("file.dat"), "x");
    const std::string file = At("file.dat") + std::string(1, '\0') + "x";
    const std::string folder = Scratch.Path + std::string(1, '\0') + "x";
    EXPECT_FALSE(PathExists(file));
    EXPECT_EQ(System.OpenFileAt(file, OpenMode::ReadExisting), NoFile);
    EXPECT_EQ(System.OpenFileAt(file, OpenMode::WriteNew), NoFile);
    EXPECT_EQ(System.ReadAttributes(file), InvalidAttributes);
    EXPECT_FALSE(System.WriteAttributes(file, AttributeReadOnly));
    EXPECT_FALSE(System.DeleteFileAt(file));
    EXPECT_FALSE(System.ReplaceFileWith(file, At("other.dat")));
    EXPECT_EQ(System.CreateFolderAt(At("new") + std::string(1, '\0') + "x"), CreateFolderResult::Failed);
    EXPECT_FALSE(PathExists(At("new")));
    FoundEntry entry;
    EXPECT_EQ(System.ListFirst(folder + "\\*.*", entry), NoListing);
    EXPECT_FALSE(System.RemoveFolderAt(folder));
    EXPECT_EQ(ReadBytes(At("file.dat")), "x");
    EXPECT_EQ(System.ReadAttributes(At("file.dat")) & AttributeReadOnly, 0u);
}
