// Removal of a work folder: on the real file system of this machine, and on a listing made up in the
// test to see the exact calls.
#include "pipeline/WorkFolderRemoval.h"

#include "platform/Platform.h"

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

bool RecordingDelete(const std::string& path) {
    Calls.push_back("delete " + path);
    return DefaultSystemCalls().DeleteFileAt(path);
}

bool RecordingWriteAttributes(const std::string& path, std::uint32_t attributes) {
    Calls.push_back("attributes " + path + " " + std::to_string(attributes));
    return DefaultSystemCalls().WriteAttributes(path, attributes);
}

bool RecordingRemoveFolder(const std::string& path) {
    Calls.push_back("rmdir " + path);
    return DefaultSystemCalls().RemoveFolderAt(path);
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
        System.WriteAttributes = RecordingWriteAttributes;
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
        EXPECT_EQ(CountCalls("attributes "), 0u) << "no file was read-only";
    }
}

TEST_F(RemovalFixture, AReadOnlyFileIsDeletedByTheRetryWithOnlyItsReadOnlyBitCleared) {
    fs::path work = Scratch.Root / "TEMP1";
    fs::create_directories(work);
    WriteBytes(work / "locked.dat", "x");
    WriteBytes(work / "open.dat", "y");
    MakeReadOnly(work / "locked.dat");
    std::string lockedPath = Scratch.SystemPathOf("TEMP1") + "\\locked.dat";
    std::uint32_t before = DefaultSystemCalls().ReadAttributes(lockedPath);
    ASSERT_NE(before & AttributeReadOnly, 0u);

    RemoveFolderTree(Scratch.SystemPathOf("TEMP1"));

    EXPECT_FALSE(fs::exists(work));
    // Refused once (on Linux also for root: the read-only bit is honoured), then cleared and deleted.
    EXPECT_EQ(CountCalls("delete " + lockedPath), 2u);
    ASSERT_EQ(CountCalls("attributes "), 1u);
    EXPECT_EQ(CountCalls("attributes " + lockedPath + " " + std::to_string(before & ~AttributeReadOnly)), 1u);
    EXPECT_EQ(CountCalls("delete " + Scratch.SystemPathOf("TEMP1") + "\\open.dat"), 1u);
}

bool RefuseFilesNamedStuck(const std::string& path) {
    Calls.push_back("delete " + path);
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, "stuck") == 0)
        return false;
    return DefaultSystemCalls().DeleteFileAt(path);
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
    EXPECT_EQ(CountCalls("attributes "), 0u);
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
    EXPECT_EQ(CountCalls("attributes "), 0u);
}
#endif

// ---- A made-up folder tree, to see the exact paths and the order of the calls ---------------------

// Folder path (as given to ListFirst, pattern stripped) -> its entries in listing order.
std::map<std::string, std::vector<FoundEntry>> FakeTree;
struct FakeListing {
    std::vector<FoundEntry> Entries;
    std::size_t Next = 0;
};

ListingHandle FakeListFirst(const std::string& pattern, FoundEntry& entry) {
    Calls.push_back("list " + pattern);
    std::string folder = pattern.substr(0, pattern.size() - 4);
    auto found = FakeTree.find(folder);
    if (found == FakeTree.end())
        return NoListing;
    auto* listing = new FakeListing{found->second, 0};
    entry = listing->Entries[listing->Next++];
    return reinterpret_cast<ListingHandle>(listing);
}

bool FakeListNext(ListingHandle handle, FoundEntry& entry) {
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
bool FakeDelete(const std::string& path) {
    Calls.push_back("delete " + path);
    return path.back() == 'w' || CountCalls("delete " + path) == 2;
}

std::uint32_t FakeReadAttributes(const std::string& path) {
    Calls.push_back("read " + path);
    return AttributeReadOnly | 0x20;
}

bool FakeWriteAttributes(const std::string& path, std::uint32_t attributes) {
    Calls.push_back("attributes " + path + " " + std::to_string(attributes));
    return true;
}

bool FakeRemoveFolder(const std::string& path) {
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
    System.ReadAttributes = FakeReadAttributes;
    System.WriteAttributes = FakeWriteAttributes;
    System.RemoveFolderAt = FakeRemoveFolder;
    // A trailing backslash doubles at the joint, and the doubled path is what the system gets.
    FakeTree = {
        {"D:\\in\\TEMP0\\",
         {{".", AttributeFolder},
          {"w", 0x20},
          {"sub", AttributeFolder},
          {"..", AttributeFolder},
          {"r", 0x21}}},
        {"D:\\in\\TEMP0\\\\sub", {{"w", 0}, {"link", AttributeFolder | AttributeLink}}},
    };

    RemoveFolderTree("D:\\in\\TEMP0\\");

    const std::vector<std::string> expected = {
        "list D:\\in\\TEMP0\\\\*.*",
        "delete D:\\in\\TEMP0\\\\w",
        "list D:\\in\\TEMP0\\\\sub\\*.*",
        "delete D:\\in\\TEMP0\\\\sub\\w",
        "delete D:\\in\\TEMP0\\\\sub\\link", // never listed: a link is not descended into
        "rmdir D:\\in\\TEMP0\\\\sub\\link",  // a folder link goes as a folder where deleting it fails
        "close",
        "rmdir D:\\in\\TEMP0\\\\sub",
        "delete D:\\in\\TEMP0\\\\r",
        "read D:\\in\\TEMP0\\\\r",
        "attributes D:\\in\\TEMP0\\\\r 32",
        "delete D:\\in\\TEMP0\\\\r",
        "close",
        "rmdir D:\\in\\TEMP0\\",
    };
    EXPECT_EQ(Calls, expected);
    FakeTree.clear();
}

} // namespace
