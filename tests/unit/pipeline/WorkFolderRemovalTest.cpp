// Removal of a work folder: on the real file system of this machine, and on a listing made up in the
// test to see the exact calls.
#include "pipeline/WorkFolderRemoval.h"

#include "platform/Platform.h"
#include "platform/SystemCalls.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Calls the removal makes through the table, in order, for the tests that count or inspect them.
std::vector<std::string> Calls;

bool RecordingDelete(const std::string& path, long& error) {
    Calls.push_back("delete " + path);
    return DefaultSystemCalls().DeleteFileAt(path, error);
}

bool RecordingWriteReadOnly(const std::string& path, bool readOnly, long& error) {
    Calls.push_back(std::string(readOnly ? "mark " : "clear ") + path);
    return DefaultSystemCalls().WriteReadOnly(path, readOnly, error);
}

bool RecordingRemoveFolder(const std::string& path, long& error) {
    Calls.push_back("rmdir " + path);
    return DefaultSystemCalls().RemoveFolderAt(path, error);
}

std::size_t CountCalls(const std::string& prefix) {
    std::size_t count = 0;
    for (const std::string& call : Calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            ++count;
    return count;
}

struct RemovalFixture : ::testing::Test {
    ScratchFolder Scratch{"removal"};
    SystemTableGuard Guard;

    void SetUp() override {
        Calls.clear();
        System.DeleteFileAt = RecordingDelete;
        System.WriteReadOnly = RecordingWriteReadOnly;
        System.RemoveFolderAt = RecordingRemoveFolder;
    }
};

TEST_F(RemovalFixture, FilesAndNestedFoldersGoWithAndWithoutTheTrailingBackslash) {
    for (const char* ending : {"\\", ""}) {
        fs::path work = Scratch.Root / "TEMP0";
        fs::create_directories(work / "sub" / "deeper" / "deepest");
        fs::create_directories(work / "empty");
        WriteBytes(work / "1CV77.DAT", "data");
        WriteBytes(work / "other.txt", "");
        WriteBytes(work / "sub" / "a", "a");
        WriteBytes(work / "sub" / "deeper" / "b", "b");
        WriteBytes(work / "sub" / "deeper" / "deepest" / "\xD1\xEF\xE8\xF1\xEE\xEA", "c");
        WriteBytes(Scratch.Root / "beside.txt", "stays");

        RemoveFolderTree(Scratch.SystemPathOf("TEMP0") + ending);

        EXPECT_FALSE(fs::exists(fs::symlink_status(work))) << "ending '" << ending << "'";
        EXPECT_TRUE(fs::exists(Scratch.Root / "beside.txt"));
        EXPECT_EQ(CountCalls("clear "), 0u) << "no file was read-only";
    }
}

TEST_F(RemovalFixture, AReadOnlyFileIsDeletedByTheRetryWithOnlyItsReadOnlyBitCleared) {
    fs::path work = Scratch.Root / "TEMP1";
    fs::create_directories(work);
    WriteBytes(work / "locked.dat", "x");
    WriteBytes(work / "open.dat", "y");
    MakeReadOnly(work / "locked.dat");
    std::string lockedPath = Scratch.SystemPathOf("TEMP1") + "\\locked.dat";
    long error = 0;
    bool readOnly = false;
    ASSERT_TRUE(DefaultSystemCalls().ReadReadOnly(lockedPath, readOnly, error));
    ASSERT_TRUE(readOnly);

    RemoveFolderTree(Scratch.SystemPathOf("TEMP1"));

    EXPECT_FALSE(fs::exists(work));
    // Refused once (on Linux also for root: the read-only bit is honoured), then cleared and deleted.
    EXPECT_EQ(CountCalls("delete " + lockedPath), 2u);
    ASSERT_EQ(CountCalls("clear "), 1u);
    EXPECT_EQ(CountCalls("clear " + lockedPath), 1u);
    EXPECT_EQ(CountCalls("mark "), 0u);
    EXPECT_EQ(CountCalls("delete " + Scratch.SystemPathOf("TEMP1") + "\\open.dat"), 1u);
}

bool RefuseFilesNamedStuck(const std::string& path, long& error) {
    Calls.push_back("delete " + path);
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, "stuck") == 0) {
        error = 16; // EBUSY; on Windows ERROR_CURRENT_DIRECTORY, a refusal all the same
        return false;
    }
    return DefaultSystemCalls().DeleteFileAt(path, error);
}

TEST_F(RemovalFixture, AFileThatCannotBeDeletedStaysWithTheFoldersAboveItAndTheRestGoes) {
    System.DeleteFileAt = RefuseFilesNamedStuck;
    fs::path work = Scratch.Root / "TEMP2";
    fs::create_directories(work / "in" / "use");
    fs::create_directories(work / "free");
    WriteBytes(work / "in" / "use" / "stuck", "held open");
    WriteBytes(work / "in" / "use" / "loose", "");
    WriteBytes(work / "free" / "loose", "");
    WriteBytes(work / "loose", "");

    RemoveFolderTree(Scratch.SystemPathOf("TEMP2") + "\\");

    EXPECT_TRUE(fs::exists(work / "in" / "use" / "stuck"));
    EXPECT_FALSE(fs::exists(work / "in" / "use" / "loose"));
    EXPECT_FALSE(fs::exists(work / "free"));
    EXPECT_FALSE(fs::exists(work / "loose"));
    // Tried twice, and not made read-only-free: it was never read-only.
    EXPECT_EQ(CountCalls("delete " + Scratch.SystemPathOf("TEMP2") + "\\\\in\\use\\stuck"), 2u);
    EXPECT_EQ(CountCalls("clear "), 0u);
}

TEST_F(RemovalFixture, AMissingFolderIsLeftAloneWithoutAnyCall) {
    RemoveFolderTree(Scratch.SystemPathOf("TEMP9") + "\\");
    RemoveFolderTree(Scratch.SystemPathOf("no\\such\\TEMP9"));
    EXPECT_TRUE(Calls.empty());
    EXPECT_TRUE(fs::exists(Scratch.Root));
}

#ifndef _WIN32
// Linux only: creating symbolic links on Windows needs a privilege the tests do not have.
TEST_F(RemovalFixture, ALinkIsRemovedAsAnEntryAndWhatItPointsToStays) {
    fs::path outside = Scratch.Root / "outside";
    fs::create_directories(outside / "inner");
    WriteBytes(outside / "keep.txt", "keep");
    WriteBytes(outside / "inner" / "keep2.txt", "keep");
    WriteBytes(outside / "readonly.txt", "keep");
    MakeReadOnly(outside / "readonly.txt");
    fs::path work = Scratch.Root / "TEMP3";
    fs::create_directories(work);
    fs::create_directory_symlink(outside, work / "folder-link");
    fs::create_symlink(outside / "readonly.txt", work / "file-link");
    fs::create_symlink(Scratch.Root / "nowhere", work / "dangling-link");

    RemoveFolderTree(Scratch.SystemPathOf("TEMP3") + "\\");

    EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "inner" / "keep2.txt"));
    EXPECT_TRUE(fs::exists(outside / "readonly.txt"));
    EXPECT_EQ(fs::status(outside / "readonly.txt").permissions() & fs::perms::owner_write, fs::perms::none)
        << "the target of a link keeps its read-only bit";
    EXPECT_EQ(CountCalls("clear "), 0u);
}
#endif

// ---- A made-up folder tree, to see the exact paths and the order of the calls ---------------------

// Folder path (as given to ListFirst) -> its entries in listing order.
std::map<std::string, std::vector<FolderEntry>> FakeTree;
struct FakeListing {
    std::vector<FolderEntry> Entries;
    std::size_t Next = 0;
};

ListingHandle FakeListFirst(const std::string& folder, FolderEntry& entry, long& error) {
    Calls.push_back("list " + folder);
    auto found = FakeTree.find(folder);
    if (found == FakeTree.end()) {
        error = 2;
        return NoListing;
    }
    auto* listing = new FakeListing{found->second, 0};
    entry = listing->Entries[listing->Next++];
    return reinterpret_cast<ListingHandle>(listing);
}

bool FakeListNext(ListingHandle handle, FolderEntry& entry, long&) {
    auto* listing = reinterpret_cast<FakeListing*>(handle);
    if (listing->Next == listing->Entries.size())
        return false;
    entry = listing->Entries[listing->Next++];
    return true;
}

void FakeListClose(ListingHandle handle) {
    Calls.push_back("close");
    delete reinterpret_cast<FakeListing*>(handle);
}

// Every file of the made-up tree is read-only except those named "w": the first deletion fails.
bool FakeDelete(const std::string& path, long& error) {
    Calls.push_back("delete " + path);
    if (path.back() == 'w' || CountCalls("delete " + path) == 2)
        return true;
    error = 13;
    return false;
}

bool FakeReadReadOnly(const std::string& path, bool& readOnly, long&) {
    Calls.push_back("read " + path);
    readOnly = true;
    return true;
}

bool FakeWriteReadOnly(const std::string& path, bool readOnly, long&) {
    Calls.push_back(std::string(readOnly ? "mark " : "clear ") + path);
    return true;
}

bool FakeRemoveFolder(const std::string& path, long&) {
    Calls.push_back("rmdir " + path);
    return true;
}

TEST(WorkFolderRemoval, WalksDepthFirstWithThePathsComposedAsGiven) {
    SystemTableGuard guard;
    Calls.clear();
    System.ListFirst = FakeListFirst;
    System.ListNext = FakeListNext;
    System.ListClose = FakeListClose;
    System.DeleteFileAt = FakeDelete;
    System.ReadReadOnly = FakeReadReadOnly;
    System.WriteReadOnly = FakeWriteReadOnly;
    System.RemoveFolderAt = FakeRemoveFolder;
    // A trailing backslash doubles at the joint, and the doubled path is what the system gets.
    FakeTree = {
        {"D:\\in\\TEMP0\\",
         {{".", EntryKind::Folder, false},
          {"w", EntryKind::File, false},
          {"sub", EntryKind::Folder, false},
          {"..", EntryKind::Folder, false},
          {"r", EntryKind::File, true}}},
        {"D:\\in\\TEMP0\\\\sub", {{"w", EntryKind::File, false}, {"link", EntryKind::Link, false}}},
    };

    RemoveFolderTree("D:\\in\\TEMP0\\");

    // Each folder is listed whole before its entries go.
    const std::vector<std::string> expected = {
        "list D:\\in\\TEMP0\\",
        "close",
        "delete D:\\in\\TEMP0\\\\w",
        "list D:\\in\\TEMP0\\\\sub",
        "close",
        "delete D:\\in\\TEMP0\\\\sub\\w",
        "delete D:\\in\\TEMP0\\\\sub\\link", // never listed: a link is not descended into
        "rmdir D:\\in\\TEMP0\\\\sub\\link",  // a folder link goes as a folder where deleting it fails
        "rmdir D:\\in\\TEMP0\\\\sub",
        "delete D:\\in\\TEMP0\\\\r",
        "read D:\\in\\TEMP0\\\\r",
        "clear D:\\in\\TEMP0\\\\r",
        "delete D:\\in\\TEMP0\\\\r",
        "rmdir D:\\in\\TEMP0\\",
    };
    EXPECT_EQ(Calls, expected);
    FakeTree.clear();
}

} // namespace
