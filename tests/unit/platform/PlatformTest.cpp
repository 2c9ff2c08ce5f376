// The platform seam on the real file system of this machine: the meaning every caller relies on,
// identical on Linux and Windows.
#include "platform/Platform.h"

#include "platform/Cp1251.h"
#include "platform/SystemCalls.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// Collapses a write to yes or no and drops the error, so a test that checks the reason for a
// failure calls WriteToFile itself. The length is passed along with the data, so NUL bytes are
// written like any others.
bool WriteAll(FileHandle file, const std::string& bytes) {
    SystemError error;
    return WriteToFile(file, bytes.data(), bytes.size(), error);
}

// Reads from the handle's current position, not from the start of the file. The end of the file
// (0) and a failed read (-1) both stop the loop, so a failure shows up only as a string shorter
// than the caller expects.
std::string ReadRest(FileHandle file) {
    std::string bytes;
    char block[7]; // small on purpose: the reads must add up across calls
    SystemError error;
    for (;;) {
        long long got = ReadFromFile(file, block, sizeof block, error);
        if (got <= 0)
            return bytes;
        // Only the first got bytes of the block belong to this read. The rest is left over from
        // the previous round, and the block has no terminator.
        bytes.append(block, static_cast<std::size_t>(got));
    }
}

// Every entry of a folder listing, sorted by name.
std::vector<FolderEntry> ListAll(const std::string& folder) {
    std::vector<FolderEntry> entries;
    SystemError error;
    // The result is dropped on purpose: the vector starts empty, so a listing that fails shows in
    // the entry count that the callers assert.
    ListFolder(folder, entries, error);
    // File systems promise no order for their entries; sorting lets the tests address them by
    // index.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.Name < b.Name; });
    return entries;
}

// Lets a close stand inside EXPECT_TRUE. Where a test calls it bare, only the release of the
// handle matters.
bool Closes(FileHandle file) {
    SystemError error;
    return CloseFile(file, error);
}

} // namespace

// The input column is Windows-1251 bytes, the Linux column is UTF-8. Separators are replaced one
// for one, so a doubled backslash becomes a doubled slash and is not collapsed. In the last case
// B9 becomes the numero sign, 98 has no character and becomes U+0098 (C2 98), and A0 becomes
// U+00A0 (C2 A0).
TEST(SystemPath, BackslashesBecomeTheSeparatorAndTheTextUtf8OnLinux) {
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
        {"\xCF\xE0\xEF\xEA\xE0\\\xF4\xE0\xE9\xEB", "Папка/файл"},
        {"\xB9 1\\\x98\xA0", "№ 1/\xC2\x98\xC2\xA0"},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        // On Windows the path comes back byte for byte, forward slashes included.
        EXPECT_EQ(SystemPath(c.Path), c.Path);
#else
        EXPECT_EQ(SystemPath(c.Path), c.Linux);
#endif
    }
}

// The folder comes with its trailing separator, so a file name can be appended directly. The test
// also depends on the name of the test executable: renaming that build target breaks it.
TEST(ProgramFolder, HoldsTheRunningTestProgram) {
    std::string folder = ProgramFolder();
    // Must be an ASSERT, because calling back() on an empty string below would be undefined
    // behaviour.
    ASSERT_FALSE(folder.empty());
#ifdef _WIN32
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_TRUE(PathExists(folder + "exchange-filter-tests.exe"));
#else
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(PathExists(folder + "exchange-filter-tests"));
#endif
}

// The current time cannot be compared with a fixed value, so only the ranges are checked. They
// still pin the conventions: the year is written in full and months count from 1, unlike the
// fields of struct tm.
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
    // 60 rather than 59, because a clock may report a leap second.
    EXPECT_LE(now.Second, 60);
}

// GoogleTest builds a new fixture object for every test, so each test has its own Scratch member
// and cannot rely on files made by another one.
class PlatformFiles : public ::testing::Test {
  protected:
    ScratchFolder Scratch{"platform"};
    // Plain concatenation, which works because Scratch.Path ends in a separator. Nothing is
    // translated here, so names holding backslashes, Windows-1251 bytes or even a NUL reach the
    // platform calls as they were written.
    std::string At(const std::string& name) const { return Scratch.Path + name; }
};

TEST_F(PlatformFiles, PathExistsForFilesAndFoldersOnly) {
    WriteBytes(At("file.txt"), "x");
    EXPECT_TRUE(PathExists(At("file.txt")));
    EXPECT_TRUE(PathExists(Scratch.Path));
    EXPECT_FALSE(PathExists(At("missing.txt")));
    // A missing parent folder gives a plain "no", the same answer as a missing file.
    EXPECT_FALSE(PathExists(At("missing\\file.txt")));
}

TEST_F(PlatformFiles, CreateFolderTellsCreatedFromAlreadyThereFromFailed) {
    SystemError error;
    EXPECT_EQ(CreateFolder(At("TEMP0"), error), CreateFolderResult::Created);
    EXPECT_TRUE(PathExists(At("TEMP0")));
    EXPECT_EQ(CreateFolder(At("TEMP0"), error), CreateFolderResult::AlreadyExists);
    WriteBytes(At("TEMP1"), "a file, not a folder");
    // AlreadyExists says only that the name is taken, by a folder or by a file. A caller must not
    // conclude from it that there is a folder to work in.
    EXPECT_EQ(CreateFolder(At("TEMP1"), error), CreateFolderResult::AlreadyExists);
    EXPECT_EQ(error.Kind, ErrorKind::None) << "a folder that is there is no failure";
    EXPECT_EQ(CreateFolder(At("missing\\TEMP0"), error), CreateFolderResult::Failed);
    EXPECT_EQ(error.Kind, ErrorKind::NotFound);
    EXPECT_EQ(error.Operation, "create folder");
    // The error carries the path as the caller gave it, with its backslashes, and not the
    // translated form passed to the system.
    EXPECT_EQ(error.Path, At("missing\\TEMP0"));
}

// The lock belongs to the open handle: a second handle, in this process or another, finds it held
// until the first is closed; the lock file left behind holds nothing.
TEST_F(PlatformFiles, ALockIsHeldByItsHandleUntilItIsClosed) {
    SystemError error;
    FileHandle first = NoFile;
    ASSERT_EQ(OpenLockedFile(At("run.lock"), OpenMode::AppendOrCreate, first, error), LockResult::Locked);
    ASSERT_NE(first, NoFile);
    FileHandle second = NoFile;
    EXPECT_EQ(OpenLockedFile(At("run.lock"), OpenMode::AppendOrCreate, second, error),
              LockResult::HeldElsewhere);
    EXPECT_EQ(second, NoFile);
    // The lock does not stop others from opening the file: this open succeeds, and only the
    // attempt to lock through the new handle is turned down.
    FileHandle plain = OpenFileAt(At("run.lock"), OpenMode::ReadWriteExisting, error);
    ASSERT_NE(plain, NoFile);
    EXPECT_EQ(LockOpenFile(plain, error), LockResult::HeldElsewhere);
    // Classic POSIX record locks would be lost at this point, since closing any descriptor of a
    // file drops the locks its process holds on it. The attempt that follows shows that the first
    // handle still has its lock.
    EXPECT_TRUE(Closes(plain));
    // Closing another handle of the same file gives nothing up.
    EXPECT_EQ(OpenLockedFile(At("run.lock"), OpenMode::ReadWriteExisting, second, error),
              LockResult::HeldElsewhere);

    EXPECT_TRUE(Closes(first));
    EXPECT_TRUE(PathExists(At("run.lock")));
    EXPECT_EQ(OpenLockedFile(At("run.lock"), OpenMode::ReadWriteExisting, second, error), LockResult::Locked);
    EXPECT_TRUE(Closes(second));

    // A file that cannot be opened cannot be locked: the open's failure, and no handle.
    EXPECT_EQ(OpenLockedFile(At("missing\\run.lock"), OpenMode::AppendOrCreate, second, error),
              LockResult::Failed);
    // The variable still held the value of the handle closed above, so NoFile here means that the
    // failing call itself reset it.
    EXPECT_EQ(second, NoFile);
    EXPECT_EQ(error.Kind, ErrorKind::NotFound);
}

TEST_F(PlatformFiles, CreateNewMakesAFileOnlyWhereNothingHasTheName) {
    SystemError error;
    FileHandle file = OpenFileAt(At("claim"), OpenMode::CreateNewHere, error);
    ASSERT_NE(file, NoFile);
    EXPECT_TRUE(WriteAll(file, "mine"));
    EXPECT_TRUE(Closes(file));
    // Collects every kind of occupied name: the file just made by this mode, a file written by
    // other means, a folder and, on Linux, a dangling link. The loop below expects the same
    // refusal for each.
    std::vector<std::string> taken = {"claim"};
    WriteBytes(At("other"), "theirs");
    taken.push_back("other");
    SystemError ignored;
    CreateFolder(At("folder"), ignored);
    taken.push_back("folder");
#ifndef _WIN32
    // A link, even one that points nowhere, is never followed to make a file elsewhere.
    fs::create_symlink(fs::path(SystemPath(At("nowhere"))), fs::path(SystemPath(At("dangling"))));
    taken.push_back("dangling");
#endif
    for (const std::string& name : taken) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenFileAt(At(name), OpenMode::CreateNewHere, error), NoFile);
    }
    // A refusal alone is not enough. The files must not have been truncated on the way, and the
    // dangling link must not have caused its target to be created.
    EXPECT_EQ(ReadBytes(At("claim")), "mine");
    EXPECT_EQ(ReadBytes(At("other")), "theirs");
    EXPECT_FALSE(PathExists(At("nowhere")));
}

TEST_F(PlatformFiles, BackslashPathsReachTheFileSystem) {
    SystemError error;
    ASSERT_EQ(CreateFolder(At("in"), error), CreateFolderResult::Created);
    FileHandle file = OpenFileAt(At("in\\1CV77.DAT"), OpenMode::WriteNew, error);
    ASSERT_NE(file, NoFile);
    EXPECT_TRUE(WriteAll(file, "{}"));
    EXPECT_TRUE(Closes(file));
    // Reads back through a path built by std::filesystem, independent of the translation being
    // tested. If the backslash were not translated on Linux, the file would be named
    // "in\1CV77.DAT" inside the scratch folder, and nothing would be found here.
    EXPECT_EQ(ReadBytes((fs::path(Scratch.Path) / "in" / "1CV77.DAT").string()), "{}");
}

TEST_F(PlatformFiles, WhichModesOpenWhichFiles) {
    WriteBytes(At("plain.dat"), "plain");
    WriteBytes(At("readonly.dat"), "kept");
    MakeReadOnly(At("readonly.dat"));
    SystemError error;
    // Linux lets open() succeed on a folder when it is only for reading, so the ReadExisting case
    // on this folder holds only if the platform layer refuses folders itself.
    ASSERT_EQ(CreateFolder(At("folder"), error), CreateFolderResult::Created);
    struct Case {
        const char* Name;
        OpenMode Mode;
        bool Opens;
    } cases[] = {
        {"plain.dat", OpenMode::ReadWriteExisting, true},
        {"plain.dat", OpenMode::ReadExisting, true},
        {"plain.dat", OpenMode::ReadExistingHere, true},
        {"missing.dat", OpenMode::ReadWriteExisting, false},
        {"missing.dat", OpenMode::ReadExisting, false},
        // A read-only file refuses every opening for writing, also when the tests run as root.
        {"readonly.dat", OpenMode::ReadWriteExisting, false},
        {"readonly.dat", OpenMode::WriteNew, false},
        {"readonly.dat", OpenMode::WriteNewHere, false},
        {"readonly.dat", OpenMode::AppendOrCreate, false},
        {"readonly.dat", OpenMode::ReadExisting, true},
        {"folder", OpenMode::ReadWriteExisting, false},
        {"folder", OpenMode::ReadExisting, false},
        {"missing\\new.dat", OpenMode::WriteNew, false},
    };
    for (const Case& c : cases) {
        // The cases share their files, so no case that opens successfully may change one. That is
        // why WriteNew appears only with names that refuse it.
        FileHandle file = OpenFileAt(At(c.Name), c.Mode, error);
        EXPECT_EQ(file != NoFile, c.Opens) << c.Name << " mode " << static_cast<int>(c.Mode);
        if (file != NoFile)
            Closes(file);
    }
    // The refused openings for writing left the read-only file as it was.
    EXPECT_EQ(ReadBytes(At("readonly.dat")), "kept");
    // ReadWriteExisting must fail on a missing file without creating it.
    EXPECT_FALSE(PathExists(At("missing.dat")));
}

#ifndef _WIN32
// Linux only: creating symbolic links on Windows needs a privilege the tests do not have.
TEST_F(PlatformFiles, TheHereModesRefuseALinkUnderTheName) {
    WriteBytes(At("target.dat"), "target");
    fs::create_symlink(fs::path(Scratch.Path) / "target.dat", fs::path(Scratch.Path) / "link.dat");
    SystemError error;
    EXPECT_EQ(OpenFileAt(At("link.dat"), OpenMode::ReadExistingHere, error), NoFile);
    // An opening that followed the link would truncate the target, which the next check would show
    // as lost content.
    EXPECT_EQ(OpenFileAt(At("link.dat"), OpenMode::WriteNewHere, error), NoFile);
    EXPECT_EQ(ReadBytes(At("target.dat")), "target");
    // ReadExisting, without the "Here", does follow the link. This also proves that the link is
    // intact and that the two refusals above came from the modes.
    FileHandle file = OpenFileAt(At("link.dat"), OpenMode::ReadExisting, error);
    ASSERT_NE(file, NoFile);
    EXPECT_EQ(ReadRest(file), "target");
    Closes(file);
}
#endif

// Room set aside keeps the file's size: what it holds is what was written. Setting its end cuts it or
// extends it, keeps the place where the next write goes, and gives back the room beyond the end (on
// Linux, where the room is set aside, the disk blocks the file holds show it).
TEST_F(PlatformFiles, RoomSetAsideKeepsTheSizeAndTheEndGivesItBack) {
    SystemError error;
    FileHandle file = OpenFileAt(At("room.dat"), OpenMode::WriteNew, error);
    ASSERT_NE(file, NoFile);
    // 8 MiB, which is 8,388,608 bytes: far more than the few bytes written later, so reserved room
    // is easy to tell from ordinary allocation.
    const long long room = 8 << 20;
    const bool reserved = ReserveFileRoom(file, room, error);
#ifdef _WIN32
    EXPECT_FALSE(reserved) << "not taken on Windows";
    EXPECT_EQ(error.Operation, "reserve room");
#else
    // Whether room can be reserved depends on the file system, so a refusal is accepted on Linux
    // as long as the error names the operation. The size checks below hold either way.
    if (!reserved) {
        EXPECT_EQ(error.Operation, "reserve room");
    }
#endif
    EXPECT_EQ(FileSizeOf(file, error), 0);
    EXPECT_TRUE(WriteAll(file, "0123456789"));
    EXPECT_EQ(FileSizeOf(file, error), 10);
#ifndef _WIN32
    struct stat before {};
    ASSERT_EQ(::stat(At("room.dat").c_str(), &before), 0);
    if (reserved) {
        // st_blocks counts units of 512 bytes whatever the block size of the file system, so the 8
        // MiB must show as at least 16384 of them.
        EXPECT_GE(static_cast<long long>(before.st_blocks) * 512, room);
    }
#endif
    // The end is set to the size the file already has. The call must not be skipped as having
    // nothing to do, because it is what releases the reserved blocks beyond byte 10.
    EXPECT_TRUE(SetFileEnd(file, 10, error));
#ifndef _WIN32
    struct stat after {};
    ASSERT_EQ(::stat(At("room.dat").c_str(), &after), 0);
    EXPECT_LT(static_cast<long long>(after.st_blocks) * 512, 1 << 20)
        << "the room beyond the end is given back";
#endif
    EXPECT_TRUE(SetFileEnd(file, 4, error));
    EXPECT_EQ(FileSizeOf(file, error), 4);
    // The file was cut to 4 bytes, but the write position is still 10. The two letters land at
    // offsets 10 and 11, and the gap from 4 to 9 reads as zeros.
    EXPECT_TRUE(WriteAll(file, "ab")); // the next write goes where the last one ended
    EXPECT_TRUE(SetFileEnd(file, 20, error));
    EXPECT_TRUE(Closes(file));
    // 4 kept digits, 6 zeros of the gap, 2 letters and 8 zeros from extending the end make up the
    // 20 bytes.
    EXPECT_EQ(ReadBytes(At("room.dat")),
              std::string("0123") + std::string(6, '\0') + "ab" + std::string(8, '\0'));
}

TEST_F(PlatformFiles, WriteNewCreatesOrTruncates) {
    SystemError error;
    FileHandle file = OpenFileAt(At("data.dat"), OpenMode::WriteNew, error);
    ASSERT_NE(file, NoFile);
    EXPECT_TRUE(WriteAll(file, "first content"));
    EXPECT_TRUE(SyncFile(file, error));
    // The size is asked through the handle while the file is still open, and counts the 13 bytes
    // just written.
    EXPECT_EQ(FileSizeOf(file, error), 13);
    FileFacts facts;
    ASSERT_TRUE(DescribeOpenFile(file, facts, error));
    EXPECT_EQ(facts.Size, 13);
    EXPECT_TRUE(facts.Regular);
    EXPECT_GT(facts.ModifiedSeconds, 946684800) << "after 2000";
    EXPECT_TRUE(Closes(file));

    // The second opening takes the other path of WriteNew: the file exists with 13 bytes and must
    // be empty before anything is written.
    file = OpenFileAt(At("data.dat"), OpenMode::WriteNew, error);
    ASSERT_NE(file, NoFile);
    EXPECT_EQ(FileSizeOf(file, error), 0);
    EXPECT_TRUE(WriteAll(file, "xy\r\n"));
    EXPECT_TRUE(Closes(file));
    // The line end must come back as exactly two bytes. A file opened in the C library's text mode
    // on Windows would turn the "\n" into another "\r\n".
    EXPECT_EQ(ReadBytes(At("data.dat")), "xy\r\n");
    // The same error variable went through every call above, so this shows that a successful call
    // leaves no failure kind in it.
    EXPECT_EQ(error.Kind, ErrorKind::None);
}

TEST_F(PlatformFiles, TheIdentityOfAnOpenFileTellsTheSameFileFromAnother) {
    WriteBytes(At("a.dat"), "a");
    WriteBytes(At("b.dat"), "b");
    SystemError error;
    FileHandle first = OpenFileAt(At("a.dat"), OpenMode::ReadExisting, error);
    FileHandle again = OpenFileAt(At("a.dat"), OpenMode::ReadExisting, error);
    FileHandle other = OpenFileAt(At("b.dat"), OpenMode::ReadExisting, error);
    ASSERT_TRUE(first != NoFile && again != NoFile && other != NoFile);
    FileFacts a, b, c;
    ASSERT_TRUE(DescribeOpenFile(first, a, error) && DescribeOpenFile(again, b, error) &&
                DescribeOpenFile(other, c, error));
    // An index identifies a file only within its volume, so two files are the same only when both
    // values match. Comparing the index alone could confuse files on different disks.
    EXPECT_TRUE(a.Volume == b.Volume && a.Index == b.Index);
    EXPECT_FALSE(a.Volume == c.Volume && a.Index == c.Index);
    Closes(first);
    Closes(again);
    Closes(other);
}

TEST_F(PlatformFiles, ReadsReturnEveryByteThenZero) {
    std::string bytes = "line 1\r\nline 2\n\xC0\xFF\x00 end";
    bytes.push_back('\0');
    WriteBytes(At("bytes.dat"), bytes);
    SystemError error;
    FileHandle file = OpenFileAt(At("bytes.dat"), OpenMode::ReadExisting, error);
    ASSERT_NE(file, NoFile);
    // Asking for the size must not move the read position, since the next line expects to read the
    // file from its first byte.
    EXPECT_EQ(FileSizeOf(file, error), static_cast<long long>(bytes.size()));
    EXPECT_EQ(ReadRest(file), bytes);
    char one;
    // The end of the file is a lasting state: a further read gives 0 again and is not reported as
    // a failure.
    EXPECT_EQ(ReadFromFile(file, &one, 1, error), 0);
    EXPECT_TRUE(Closes(file));
}

TEST_F(PlatformFiles, AppendKeepsTheContentAndWritesAtTheEndAfterAnyRead) {
    WriteBytes(At("log.txt"), "earlier run\r\n");
    SystemError error;
    FileHandle file = OpenFileAt(At("log.txt"), OpenMode::AppendOrCreate, error);
    ASSERT_NE(file, NoFile);
    char first[4];
    EXPECT_EQ(ReadFromFile(file, first, sizeof first, error), 4); // the position is now inside
    // The read left the position at 4. A write at that place would overwrite offsets 4 to 11 of
    // the first line; append mode sends it to the end instead.
    EXPECT_TRUE(WriteAll(file, "line A\r\n"));
    EXPECT_TRUE(WriteAll(file, "line B\r\n"));
    EXPECT_TRUE(Closes(file));
    EXPECT_EQ(ReadBytes(At("log.txt")), "earlier run\r\nline A\r\nline B\r\n");

    file = OpenFileAt(At("new-log.txt"), OpenMode::AppendOrCreate, error);
    ASSERT_NE(file, NoFile);
    EXPECT_TRUE(WriteAll(file, "created\r\n"));
    EXPECT_TRUE(Closes(file));
    EXPECT_EQ(ReadBytes(At("new-log.txt")), "created\r\n");
}

TEST_F(PlatformFiles, ReplaceFileWithReplacesTheTarget) {
    WriteBytes(At("new.dat"), "new");
    WriteBytes(At("old.dat"), "old");
    SystemError error;
    // The first path is the new content and the second the file to be replaced. It is a move, not
    // a copy, so the first name is gone afterwards.
    EXPECT_TRUE(ReplaceFileWith(At("new.dat"), At("old.dat"), error));
    EXPECT_EQ(ReadBytes(At("old.dat")), "new");
    EXPECT_FALSE(PathExists(At("new.dat")));
    // The source was used up by the first call, so the repeat fails for lack of a source even
    // though the target exists.
    EXPECT_FALSE(ReplaceFileWith(At("new.dat"), At("old.dat"), error));
    EXPECT_EQ(error.Kind, ErrorKind::NotFound);
}

TEST_F(PlatformFiles, DeleteRefusesReadOnlyFilesAndFolders) {
    WriteBytes(At("plain.dat"), "x");
    WriteBytes(At("readonly.dat"), "x");
    MakeReadOnly(At("readonly.dat"));
    SystemError error;
    ASSERT_EQ(CreateFolder(At("folder"), error), CreateFolderResult::Created);
    EXPECT_TRUE(DeleteFileAt(At("plain.dat"), error));
    EXPECT_FALSE(PathExists(At("plain.dat")));
    // Deleting a file that is already gone counts as a failure, so callers that do not mind must
    // allow for it.
    EXPECT_FALSE(DeleteFileAt(At("plain.dat"), error));
    // On Linux, unlink depends on the permissions of the folder and not on those of the file. The
    // refusal must therefore come from the platform layer, which keeps the Windows meaning of the
    // mark.
    EXPECT_FALSE(DeleteFileAt(At("readonly.dat"), error));
    EXPECT_TRUE(PathExists(At("readonly.dat")));
    EXPECT_FALSE(DeleteFileAt(At("folder"), error));
    EXPECT_TRUE(PathExists(At("folder")));
}

TEST_F(PlatformFiles, RemoveFolderOnlyWhenEmpty) {
    SystemError error;
    ASSERT_EQ(CreateFolder(At("TEMP0"), error), CreateFolderResult::Created);
    // The separator is added as a single char; on Windows preferred_separator is a wchar_t, hence
    // the cast.
    WriteBytes(At("TEMP0") + static_cast<char>(fs::path::preferred_separator) + "1CV77.DAT", "x");
    // A folder with content is refused and left alone: the file must be deleted first, as the next
    // two steps do.
    EXPECT_FALSE(RemoveEmptyFolder(At("TEMP0"), error));
    EXPECT_TRUE(DeleteFileAt(At("TEMP0\\1CV77.DAT"), error));
    EXPECT_TRUE(RemoveEmptyFolder(At("TEMP0"), error));
    EXPECT_FALSE(PathExists(At("TEMP0")));
    EXPECT_FALSE(RemoveEmptyFolder(At("TEMP0"), error));
    EXPECT_EQ(error.Kind, ErrorKind::NotFound);
}

TEST_F(PlatformFiles, ReadOnlyMarkRoundTrip) {
    WriteBytes(At("file.dat"), "x");
    SystemError error;
    // Starts as true so that the false expected below can only have been written by the call.
    bool readOnly = true;
    ASSERT_TRUE(ReadReadOnlyMark(At("file.dat"), readOnly, error));
    EXPECT_FALSE(readOnly);

    long code = 0;
    // Sets the mark through the table entry itself, which reports a raw system code instead of a
    // SystemError.
    ASSERT_TRUE(DefaultSystemCalls().WriteReadOnly(At("file.dat"), true, code));
    ASSERT_TRUE(ReadReadOnlyMark(At("file.dat"), readOnly, error));
    EXPECT_TRUE(readOnly);
    FileHandle file = OpenFileAt(At("file.dat"), OpenMode::ReadWriteExisting, error);
    EXPECT_EQ(file, NoFile);
    if (file != NoFile)
        Closes(file);
    EXPECT_FALSE(DeleteFileAt(At("file.dat"), error));

    // Clearing the mark makes the file deletable again.
    ASSERT_TRUE(ClearReadOnlyMark(At("file.dat"), error));
    ASSERT_TRUE(ReadReadOnlyMark(At("file.dat"), readOnly, error));
    EXPECT_FALSE(readOnly);
    EXPECT_TRUE(DeleteFileAt(At("file.dat"), error));

    // Cleared because the refused calls above left their failure in it; the NotFound below must
    // come from the new call.
    error = SystemError{};
    EXPECT_FALSE(ReadReadOnlyMark(At("file.dat"), readOnly, error));
    EXPECT_EQ(error.Kind, ErrorKind::NotFound);
    EXPECT_FALSE(ClearReadOnlyMark(At("file.dat"), error));
}

TEST_F(PlatformFiles, ListingYieldsNamesKindsAndTheReadOnlyMark) {
    WriteBytes(At("a.txt"), "a");
    WriteBytes(At("ro.txt"), "r");
    MakeReadOnly(At("ro.txt"));
    SystemError error;
    ASSERT_EQ(CreateFolder(At("sub"), error), CreateFolderResult::Created);

    // The work-folder removal lists a folder given with or without its trailing backslash.
    std::string folder = Scratch.Path.substr(0, Scratch.Path.size() - 1);
    // Both spellings must give the same entries, so neither a doubled nor a missing separator may
    // affect the listing.
    for (const std::string& path : {folder, Scratch.Path}) {
        std::vector<FolderEntry> entries = ListAll(path);
        ASSERT_EQ(entries.size(), 3u) << path;
        EXPECT_EQ(entries[0].Name, "a.txt");
        EXPECT_EQ(entries[0].Kind, EntryKind::File);
        EXPECT_FALSE(entries[0].ReadOnly);
        EXPECT_EQ(entries[1].Name, "ro.txt");
        EXPECT_EQ(entries[1].Kind, EntryKind::File);
        EXPECT_TRUE(entries[1].ReadOnly);
        EXPECT_EQ(entries[2].Name, "sub");
        EXPECT_EQ(entries[2].Kind, EntryKind::Folder);
    }
#ifndef _WIN32
    fs::create_symlink(fs::path(Scratch.Path) / "sub", fs::path(Scratch.Path) / "link");
    std::vector<FolderEntry> entries = ListAll(folder);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].Name, "link");
    // The link points to a folder but is reported as a link. Code that descends into entries of
    // kind Folder therefore does not walk out of the tree through it.
    EXPECT_EQ(entries[1].Kind, EntryKind::Link);
#endif

    std::vector<FolderEntry> none;
    EXPECT_FALSE(ListFolder(At("missing"), none, error));
    EXPECT_EQ(error.Kind, ErrorKind::NotFound);
    EXPECT_EQ(error.Operation, "list folder");
    // Listing a file is a failure, not an empty listing, and it leaves no entries behind.
    EXPECT_FALSE(ListFolder(At("a.txt"), none, error));
    EXPECT_TRUE(none.empty());
}

TEST_F(PlatformFiles, AnEmptyFolderListsNoEntries) {
    SystemError error;
    ASSERT_EQ(CreateFolder(At("empty"), error), CreateFolderResult::Created);
    // Starts with one entry, so the empty result shows that the call clears the vector and does
    // not append to it.
    std::vector<FolderEntry> entries = {FolderEntry{}};
    EXPECT_TRUE(ListFolder(At("empty"), entries, error));
    EXPECT_TRUE(entries.empty());
}

TEST_F(PlatformFiles, Windows1251NamesPassThroughUnchanged) {
    const std::string folderName = "\xCF\xE0\xEF\xEA\xE0"; // "Папка"
    const std::string fileName = "\xD4\xE0\xE9\xEB.dat";   // "Файл.dat"
    SystemError error;
    ASSERT_EQ(CreateFolder(At(folderName), error), CreateFolderResult::Created);
    FileHandle file = OpenFileAt(At(folderName + "\\" + fileName), OpenMode::WriteNew, error);
    ASSERT_NE(file, NoFile);
    EXPECT_TRUE(WriteAll(file, "x"));
    EXPECT_TRUE(Closes(file));
    EXPECT_TRUE(PathExists(At(folderName + "\\" + fileName)));

    // On Linux the name on disk is UTF-8, so the listing has to convert it back to the
    // Windows-1251 bytes that the caller used to create it.
    std::vector<FolderEntry> entries = ListAll(At(folderName));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, fileName);
    EXPECT_TRUE(DeleteFileAt(At(folderName + "\\" + fileName), error));
    EXPECT_TRUE(RemoveEmptyFolder(At(folderName), error));
}

TEST_F(PlatformFiles, ReadWholeFileHonoursTheModeAndReportsFailedReads) {
    WriteBytes(At("settings.dat"), "a\r\nb\r\n");
    // Pre-filled text shows that the content is replaced and not appended to. The same trick below
    // shows that a failed read empties the string, so a caller never mistakes old content for the
    // file's.
    std::string bytes = "stale";
    EXPECT_TRUE(ReadWholeFile(At("settings.dat"), OpenMode::ReadWriteExisting, bytes));
    EXPECT_EQ(bytes, "a\r\nb\r\n");

    WriteBytes(At("empty.dat"), "");
    EXPECT_TRUE(ReadWholeFile(At("empty.dat"), OpenMode::ReadWriteExisting, bytes));
    EXPECT_EQ(bytes, "");

    MakeReadOnly(At("settings.dat"));
    bytes = "stale";
    SystemError error;
    // The mode decides the outcome: opening for reading and writing is refused for the read-only
    // file, while ReadExisting a few lines below reads the same file.
    EXPECT_FALSE(ReadWholeFile(At("settings.dat"), OpenMode::ReadWriteExisting, bytes, error));
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(error.Kind, ErrorKind::AccessDenied);
    EXPECT_EQ(error.Operation, "open");
    EXPECT_TRUE(ReadWholeFile(At("settings.dat"), OpenMode::ReadExisting, bytes));
    EXPECT_EQ(bytes, "a\r\nb\r\n");

    SystemTableGuard guard;
    // Only the read entry is replaced, so the file still opens and the failure arises at the first
    // read. This covers the path where the open succeeded but the content cannot be had.
    System.ReadFromFile = [](FileHandle, char*, std::size_t, long& code) -> long long {
        code = 5;
        return -1;
    };
    bytes = "stale";
    EXPECT_FALSE(ReadWholeFile(At("settings.dat"), OpenMode::ReadExisting, bytes));
    EXPECT_EQ(bytes, "");
}

TEST_F(PlatformFiles, APathWithANulByteNamesNoFile) {
    // Cut short at the NUL, each of these paths would name an existing file or folder.
    WriteBytes(At("file.dat"), "x");
    // The NUL is built as a string of length 1, because a literal with a NUL in it would be cut
    // there when converted to std::string.
    const std::string file = At("file.dat") + std::string(1, '\0') + "x";
    const std::string folder = Scratch.Path + std::string(1, '\0') + "x";
    SystemError error;
    bool readOnly = false;
    EXPECT_FALSE(PathExists(file));
    EXPECT_EQ(OpenFileAt(file, OpenMode::ReadExisting, error), NoFile);
    // WriteNew is the dangerous case: with the path cut at the NUL it would truncate file.dat,
    // which the content check near the end would reveal.
    EXPECT_EQ(OpenFileAt(file, OpenMode::WriteNew, error), NoFile);
    EXPECT_FALSE(ReadReadOnlyMark(file, readOnly, error));
    long code = 0;
    EXPECT_FALSE(DefaultSystemCalls().WriteReadOnly(file, true, code));
    EXPECT_FALSE(DeleteFileAt(file, error));
    EXPECT_FALSE(ReplaceFileWith(file, At("other.dat"), error));
    EXPECT_EQ(CreateFolder(At("new") + std::string(1, '\0') + "x", error), CreateFolderResult::Failed);
    // A path cut at the NUL would have created this folder.
    EXPECT_FALSE(PathExists(At("new")));
    std::vector<FolderEntry> entries;
    EXPECT_FALSE(ListFolder(folder, entries, error));
    EXPECT_FALSE(RemoveEmptyFolder(folder, error));
    EXPECT_EQ(error.Kind, ErrorKind::Other);
    // None of the refused calls may have touched the real file: it still exists, has its content
    // and did not receive the read-only mark.
    EXPECT_EQ(ReadBytes(At("file.dat")), "x");
    ASSERT_TRUE(ReadReadOnlyMark(At("file.dat"), readOnly, error));
    EXPECT_FALSE(readOnly);
}

#ifndef _WIN32
// What the system says of a failure arrives as its kind, on Linux's own file system.
TEST_F(PlatformFiles, FailuresOfTheSystemArriveWithTheirKind) {
    WriteBytes(At("readonly.dat"), "x");
    MakeReadOnly(At("readonly.dat"));
    WriteBytes(At("plain.dat"), "x");
    // Longer than the 255 bytes that common Linux file systems allow for one name, so the system
    // itself reports the failure.
    const std::string longName(300, 'n');
    // Each Call returns whether the operation succeeded, which lets opening, deleting and creating
    // run through one loop. The lambdas capture by reference and are used only while this test is
    // running.
    struct Case {
        const char* What;
        std::function<bool(SystemError&)> Call;
        ErrorKind Kind;
        const char* Operation;
    } cases[] = {
        {"a read-only file opened for writing",
         [&](SystemError& e) {
             return OpenFileAt(At("readonly.dat"), OpenMode::ReadWriteExisting, e) != NoFile;
         },
         ErrorKind::AccessDenied, "open"},
        {"a read-only file deleted", [&](SystemError& e) { return DeleteFileAt(At("readonly.dat"), e); },
         ErrorKind::AccessDenied, "delete"},
        {"a file in a missing folder",
         [&](SystemError& e) { return OpenFileAt(At("missing\\new.dat"), OpenMode::WriteNew, e) != NoFile; },
         ErrorKind::NotFound, "open"},
        {"a folder in a missing folder",
         [&](SystemError& e) { return CreateFolder(At("missing\\TEMP0"), e) == CreateFolderResult::Created; },
         ErrorKind::NotFound, "create folder"},
        {"a file taken for a folder",
         [&](SystemError& e) { return OpenFileAt(At("plain.dat\\x"), OpenMode::ReadExisting, e) != NoFile; },
         ErrorKind::NotFound, "open"},
        {"a name too long",
         [&](SystemError& e) { return OpenFileAt(At(longName), OpenMode::WriteNew, e) != NoFile; },
         ErrorKind::TooLong, "open"},
        {"a folder name too long",
         [&](SystemError& e) { return CreateFolder(At(longName), e) == CreateFolderResult::Created; },
         ErrorKind::TooLong, "create folder"},
    };
    for (const Case& c : cases) {
        // A new error for each case, so that no kind or operation can be carried over from the
        // case before.
        SystemError error;
        EXPECT_FALSE(c.Call(error)) << c.What;
        EXPECT_EQ(error.Kind, c.Kind) << c.What << ", code " << error.Code;
        EXPECT_EQ(error.Operation, c.Operation) << c.What;
        EXPECT_NE(error.Code, 0) << c.What;
    }
}
#endif

// ---- A table entry failing with a chosen code ---------------------------------------------------------

namespace {

// Read by the two failing entries at the moment they are called. The test installs them once and
// changes only this value between cases.
long ChosenCode = 0;

FileHandle OpenFailingWithTheChosenCode(const std::string&, OpenMode, long& error) {
    error = ChosenCode;
    return NoFile;
}

// Fails on every call, so EINTR must stay out of the table of codes: the write loop carries on
// after it, as the test below shows, and here it would never get a byte written.
long long WriteFailingWithTheChosenCode(FileHandle, const char*, std::size_t, long& error) {
    error = ChosenCode;
    return -1;
}

#ifndef _WIN32
// Writes a byte at a time, interrupted before every other one: the write loop must carry on.
int WriteCalls = 0;
std::string Written;
long long WriteInPieces(FileHandle, const char* data, std::size_t, long& error) {
    // Calls 0, 2, 4 and so on are interrupted, and calls 1, 3, 5 take one byte each. The 12 bytes
    // of the test line therefore need 24 calls.
    if (WriteCalls++ % 2 == 0) {
        error = EINTR;
        return -1;
    }
    // Takes the first byte of whatever it is handed, so the caller must advance its pointer by the
    // count returned. Without that the result would be the letter "w" repeated.
    Written += data[0];
    return 1;
}
#endif

} // namespace

TEST(SystemCallTable, TheKindOfAChosenCodeArrivesThroughTheTaskLevelCall) {
    struct Case {
        long Code;
        ErrorKind Kind;
    } cases[] = {
#ifdef _WIN32
        {112, ErrorKind::NoSpace},                            // ERROR_DISK_FULL
        {39, ErrorKind::NoSpace},                             // ERROR_HANDLE_DISK_FULL
        {5, ErrorKind::AccessDenied}, {32, ErrorKind::InUse}, // ERROR_SHARING_VIOLATION
        {33, ErrorKind::InUse},                               // ERROR_LOCK_VIOLATION
        {2, ErrorKind::NotFound},                             // ERROR_FILE_NOT_FOUND
        {3, ErrorKind::NotFound},                             // ERROR_PATH_NOT_FOUND
        {206, ErrorKind::TooLong},                            // ERROR_FILENAME_EXCED_RANGE
        {19, ErrorKind::ReadOnly},                            // ERROR_WRITE_PROTECT
        {223, ErrorKind::TooLarge},                           // ERROR_FILE_TOO_LARGE
        {1117, ErrorKind::Other},                             // ERROR_IO_DEVICE
#else
        {ENOSPC, ErrorKind::NoSpace},
        {EDQUOT, ErrorKind::NoSpace},
        {EACCES, ErrorKind::AccessDenied},
        {EPERM, ErrorKind::AccessDenied},
        {ETXTBSY, ErrorKind::InUse},
        {EBUSY, ErrorKind::InUse},
        {ENOENT, ErrorKind::NotFound},
        {ENOTDIR, ErrorKind::NotFound},
        {ENAMETOOLONG, ErrorKind::TooLong},
        {EROFS, ErrorKind::ReadOnly},
        {EFBIG, ErrorKind::TooLarge},
        {EIO, ErrorKind::Other},
#endif
        {0, ErrorKind::Other}, // a failure the system gave no code for is a failure all the same
    };
    SystemTableGuard guard;
    System.OpenFileAt = OpenFailingWithTheChosenCode;
    System.WriteToFile = WriteFailingWithTheChosenCode;
    for (const Case& c : cases) {
        ChosenCode = c.Code;
        SystemError error;
        // The replaced entry fails without looking at the path, so the folder need not exist on
        // the machine running the test.
        EXPECT_EQ(OpenFileAt("D:\\out\\b1.zip", OpenMode::WriteNew, error), NoFile);
        EXPECT_EQ(error.Kind, c.Kind) << "code " << c.Code;
        EXPECT_EQ(error.Code, c.Code);
        EXPECT_EQ(error.Operation, "open");
        EXPECT_EQ(error.Path, "D:\\out\\b1.zip");

        SystemError writing;
        // 7 is just a number and not an open file; the replaced entry never uses it.
        EXPECT_FALSE(WriteToFile(7, "abc", 3, writing));
        EXPECT_EQ(writing.Kind, c.Kind) << "code " << c.Code;
        EXPECT_EQ(writing.Operation, "write");
        // A write knows only its handle, so the error has no path. A caller that wants one in its
        // message has to fill it in.
        EXPECT_TRUE(writing.Path.empty());
    }
}

#ifndef _WIN32
// Linux only: Win32 file calls are not interrupted.
TEST(SystemCallTable, TheWriteLoopCarriesOnAfterPartialAndInterruptedWrites) {
    SystemTableGuard guard;
    System.WriteToFile = WriteInPieces;
    // These are globals shared with the entry, so they are reset to make the alternation start
    // with an interruption.
    WriteCalls = 0;
    Written.clear();
    SystemError error;
    EXPECT_TRUE(WriteToFile(7, "whole line\r\n", 12, error));
    EXPECT_EQ(Written, "whole line\r\n");
    // Interruptions that were overcome leave no trace in the error.
    EXPECT_EQ(error.Kind, ErrorKind::None);
}
#endif

// The text is the path, a colon and the reason; with an empty path the colon goes too. The code is
// printed only for the kind Other, as in "ошибка системы 1117", since the remaining kinds have
// wording of their own.
TEST(DescribeSystemError, SaysThePathAndTheReasonInRussian) {
    struct Case {
        ErrorKind Kind;
        long Code;
        const char* Path;
        std::string Text;
    } cases[] = {
        {ErrorKind::NoSpace, 28, "D:\\out\\b1.zip",
         std::string(Cp1251("D:\\out\\b1.zip: нет места на диске"))},
        {ErrorKind::AccessDenied, 13, "D:\\in\\TEMP0\\", std::string(Cp1251("D:\\in\\TEMP0\\: нет доступа"))},
        {ErrorKind::InUse, 32, "log.txt", std::string(Cp1251("log.txt: файл занят другой программой"))},
        {ErrorKind::NotFound, 2, "D:\\in", std::string(Cp1251("D:\\in: путь не найден"))},
        {ErrorKind::TooLong, 206, "x", std::string(Cp1251("x: путь слишком длинный"))},
        {ErrorKind::ReadOnly, 19, "E:\\b.zip", std::string(Cp1251("E:\\b.zip: файл только для чтения"))},
        {ErrorKind::TooLarge, 223, "F:\\1CV77.new",
         std::string(Cp1251("F:\\1CV77.new: файл превышает допустимый размер"))},
        {ErrorKind::Other, 1117, "D:\\1CV77.DAT", std::string(Cp1251("D:\\1CV77.DAT: ошибка системы 1117"))},
        {ErrorKind::Other, 5, "", std::string(Cp1251("ошибка системы 5"))},
        {ErrorKind::NoSpace, 28, "", std::string(Cp1251("нет места на диске"))},
    };
    for (const Case& c : cases) {
        // The operation is filled in but appears in none of the expected texts: it is not part of
        // the message.
        SystemError error{c.Kind, c.Code, "write", c.Path};
        EXPECT_EQ(DescribeSystemError(error), c.Text) << c.Path;
    }
    // A path in Windows-1251 stays as it is.
    SystemError russian{ErrorKind::NotFound, 2, "open", "\xCF\xE0\xEF\xEA\xE0"};
    EXPECT_EQ(DescribeSystemError(russian), "\xCF\xE0\xEF\xEA\xE0" + std::string(Cp1251(": путь не найден")));
}

#ifndef _WIN32
namespace {

// An open that never returns, as on a network share that does not answer.
FileHandle OpenThatHangs(const std::string&, OpenMode, long&) {
    // A single sleep would end after an hour; the loop makes sure the function never returns,
    // which is also why it needs no return statement.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

// With a time limit our archiver works in a process of its own: it does the same work there, and one
// that hangs is ended at the limit.
TEST(ArchiverTimeLimit, TheWorkIsTheSameAndAHangIsEnded) {
    ScratchFolder scratch{"archiver-limit"};
    const std::string work = scratch.MakeFolder("work");
    WriteBytes(scratch.Root / "work" / "1CV77.DAT", "{\"h\"}\r\n");
    const std::string archive = scratch.SystemPathOf("b1.zip");
    ASSERT_EQ(RunArchiver({"a", {"-y", "-ibck", "-ep"}, {archive, work}, nullptr, 60}), ArchiverSuccess);
    EXPECT_TRUE(fs::exists(scratch.Root / "work" / "1CV77.DAT")) << "packing leaves the files";

    // Unpacking goes to a second folder, since packing left the original in place and finding it
    // there would prove nothing.
    const std::string out = scratch.MakeFolder("out");
    ASSERT_EQ(RunArchiver({"e", {"-y", "-ibck", "-o+"}, {archive, "*.*", out}, nullptr, 60}),
              ArchiverSuccess);
    EXPECT_EQ(ReadBytes(scratch.Root / "out" / "1CV77.DAT"), "{\"h\"}\r\n");

    // A failure comes back with the same code as from the archiver in this process.
    // So does the reason our archiver gives for it.
    ArchiverReason inChild;
    ArchiverReason here;
    // The call holds a pointer to inChild, so that variable has to outlive every run made with it.
    // The archive named here was never created, which makes the call fail.
    const ArchiverCall missing{
        "e", {"-y", "-ibck", "-o+"}, {scratch.SystemPathOf("none.zip"), "*.*", out}, &inChild, 60};
    ArchiverCall unlimited = missing;
    // The copy still points at inChild. Without this line both runs would write to the same place,
    // and the comparisons below would hold trivially.
    unlimited.Reason = &here;
    // Zero means no limit, so this run does its work in the current process.
    unlimited.TimeLimitSeconds = 0;
    EXPECT_EQ(RunArchiver(missing), RunArchiver(unlimited));
    EXPECT_NE(RunArchiver(missing), ArchiverSuccess);
    EXPECT_EQ(inChild.Fault, here.Fault);
    EXPECT_EQ(inChild.Error.Kind, here.Error.Kind);
    EXPECT_EQ(inChild.Error.Path, here.Error.Path);
    // Two reasons that were never filled in would also compare equal; this check rules that out.
    EXPECT_NE(here.Fault, ArchiverFault::None);

    // The child has its own copy of the table: its archive never opens, and the wait ends at the limit.
    const SystemCallTable saved = System;
    // Replaced before the call, because the child process starts with a copy of the table as it is
    // at that moment.
    System.OpenFileAt = OpenThatHangs;
    const int code = RunArchiver({"e", {"-y", "-ibck", "-o+"}, {archive, "*.*", out}, nullptr, 1});
    // Restored before the result is checked, so that nothing later in this process can run into
    // the hanging open.
    System = saved;
    EXPECT_EQ(code, ArchiverTimedOut);
}
#endif
