// The base pipeline on real folders, with the archiver replaced by a fake that keeps an archive as one
// plain file (name, LF, size, LF, bytes per member), so that the tests run the same on every system.
#include "pipeline/BasePipeline.h"

#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "datafile/NodeTree.h"
#include "filters/CatalogFilter.h"
#include "filters/DocumentFilter.h"
#include "filters/StreamFilter.h"
#include "log/LogMessages.h"
#include "log/RunLog.h"
#include "pipeline/PipelineMessages.h"
#include "pipeline/Run.h"
#include "pipeline/WorkFolderRemoval.h"
#include "platform/Platform.h"
#include "platform/SystemCalls.h"
#include "settings/BaseList.h"
#include "settings/UnloadConditions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ArchiveFiles = std::map<std::string, std::string>;

const SystemCallTable& Real() {
    return DefaultSystemCalls();
}

// The error code of the system's own entries, called by the test around the faults it injects.
long Ignored = 0;

// ---- Files through the system's own entries, whatever faults the test has put into the table ------

bool PutFile(const std::string& path, std::string_view bytes) {
    FileHandle file = Real().OpenFileAt(path, OpenMode::WriteNew, Ignored);
    if (file == NoFile)
        return false;
    // The files of the tests are small: one write takes them whole.
    bool ok =
        Real().WriteToFile(file, bytes.data(), bytes.size(), Ignored) == static_cast<long long>(bytes.size());
    return Real().CloseFileHandle(file, Ignored) && ok;
}

std::optional<std::string> TakeFile(const std::string& path) {
    FileHandle file = Real().OpenFileAt(path, OpenMode::ReadExisting, Ignored);
    if (file == NoFile)
        return std::nullopt;
    std::string bytes;
    char block[4096];
    long long got;
    try {
        while ((got = Real().ReadFromFile(file, block, sizeof block, Ignored)) > 0)
            bytes.append(block, static_cast<std::size_t>(got));
    } catch (const std::bad_alloc&) {
        Real().CloseFileHandle(file, Ignored); // the fake archiver runs out of memory too
        throw;
    }
    Real().CloseFileHandle(file, Ignored);
    return bytes;
}

bool Exists(const std::string& path) {
    return Real().PathExists(path);
}

// The names of a folder's entries other than "." and "..", sorted.
std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    FolderEntry entry;
    ListingHandle listing = Real().ListFirst(folder, entry, Ignored);
    if (listing == NoListing)
        return names;
    try {
        do {
            if (entry.Name != "." && entry.Name != "..")
                names.push_back(entry.Name);
        } while (Real().ListNext(listing, entry, Ignored));
    } catch (const std::bad_alloc&) {
        Real().ListClose(listing); // the fake archiver runs out of memory too
        throw;
    }
    Real().ListClose(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Allocations that fail on demand ------------------------------------------------------------------
//
// Every allocation of this test program goes through these replacements. While Counting is set they
// are counted, and the one numbered FailAt throws std::bad_alloc; only that one, as when one large
// request cannot be met and memory is there again once the base has given its share back.
struct AllocationPlan {
    bool Counting = false;
    long long Count = 0;
    long long FailAt = 0; // 0: nothing fails
};

AllocationPlan Allocations;

void* Allocate(std::size_t size) {
    if (Allocations.Counting && ++Allocations.Count == Allocations.FailAt)
        throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    // The system's blocks are aligned for every fundamental type, which is all the pool asks for.
    if (static_cast<std::size_t>(alignment) > alignof(std::max_align_t))
        throw std::bad_alloc();
    return Allocate(size);
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}

namespace {

// ---- The fake archiver ------------------------------------------------------------------------------

std::string EncodeArchive(const ArchiveFiles& files) {
    std::string bytes;
    for (const auto& [name, content] : files)
        bytes += name + "\n" + std::to_string(content.size()) + "\n" + content;
    return bytes;
}

bool DecodeArchive(std::string_view bytes, ArchiveFiles& files) {
    while (!bytes.empty()) {
        std::size_t nameEnd = bytes.find('\n');
        if (nameEnd == std::string_view::npos)
            return false;
        std::size_t sizeEnd = bytes.find('\n', nameEnd + 1);
        if (sizeEnd == std::string_view::npos)
            return false;
        std::size_t size = std::stoul(std::string(bytes.substr(nameEnd + 1, sizeEnd - nameEnd - 1)));
        if (bytes.size() - sizeEnd - 1 < size)
            return false;
        files[std::string(bytes.substr(0, nameEnd))] = std::string(bytes.substr(sizeEnd + 1, size));
        bytes.remove_prefix(sizeEnd + 1 + size);
    }
    return true;
}

struct FakeArchiverState {
    std::vector<ArchiverCall> Calls;
    int UnpackCode = ArchiverSuccess; // returned after a complete unpacking
    int PackCode = ArchiverSuccess;   // 0 and 1 pack; anything else leaves a partial archive
    bool PackMakesNothing = false;
    std::vector<std::vector<std::string>> PackedFolders; // the folder's entries at each "a"
    int Result = ArchiverSuccess; // anything else: returned by every call, which does nothing
};
FakeArchiverState Fake;

// "e": every member into the folder. "a": the folder's files added to the archive (into an existing
// one, as WinRAR does); they stay in the folder. What the folder held at each pack is kept.
int FakeArchiver(const ArchiverCall& call) {
    Fake.Calls.push_back(call);
    if (Fake.Result != ArchiverSuccess)
        return Fake.Result;
    if (call.Command == "e" && call.Arguments.size() == 3) {
        std::optional<std::string> bytes = TakeFile(call.Arguments[0]);
        ArchiveFiles files;
        if (!bytes || !DecodeArchive(*bytes, files))
            return ArchiverFatalError;
        for (const auto& [name, content] : files)
            if (!PutFile(call.Arguments[2] + name, content))
                return ArchiverCreateError;
        return Fake.UnpackCode;
    }
    if (call.Command == "a" && call.Arguments.size() == 2) {
        const std::string& archive = call.Arguments[0];
        const std::string& folder = call.Arguments[1];
        if (Fake.PackMakesNothing)
            return Fake.PackCode;
        if (Fake.PackCode != ArchiverSuccess && Fake.PackCode != ArchiverWarning) {
            PutFile(archive, "partial");
            return Fake.PackCode;
        }
        ArchiveFiles files;
        if (std::optional<std::string> old = TakeFile(archive))
            DecodeArchive(*old, files);
        std::vector<std::string> added = EntriesOf(folder.substr(0, folder.size() - 1));
        Fake.PackedFolders.push_back(added);
        for (const std::string& name : added)
            files[name] = TakeFile(folder + name).value_or("");
        if (!PutFile(archive, EncodeArchive(files)))
            return ArchiverCreateError;
        return Fake.PackCode;
    }
    return ArchiverCommandLineError;
}

LocalTime FixedClock() {
    return LocalTime{2024, 5, 6, 7, 8, 9};
}

// ---- Handles open through the table ------------------------------------------------------------------
//
// Every file and folder listing that the system opens through the table, with its path, until it is
// closed again. The notes are the test's own: their allocations are not counted as the base's.
std::map<FileHandle, std::string> OpenFiles;
std::map<ListingHandle, std::string> OpenListings;

template <typename Handle>
void NoteOpen(std::map<Handle, std::string>& open, Handle handle, const std::string& path) {
    const bool counting = Allocations.Counting;
    Allocations.Counting = false;
    open[handle] = path;
    Allocations.Counting = counting;
}

FileHandle OpenNotedFile(const std::string& path, OpenMode mode, long& error) {
    FileHandle file = Real().OpenFileAt(path, mode, error);
    if (file != NoFile)
        NoteOpen(OpenFiles, file, path);
    return file;
}

bool CloseNotedFile(FileHandle file, long& error) {
    OpenFiles.erase(file);
    return Real().CloseFileHandle(file, error);
}

ListingHandle ListNotedFirst(const std::string& folder, FolderEntry& entry, long& error) {
    ListingHandle listing = Real().ListFirst(folder, entry, error);
    if (listing != NoListing)
        NoteOpen(OpenListings, listing, folder);
    return listing;
}

void CloseNotedListing(ListingHandle listing) {
    OpenListings.erase(listing);
    Real().ListClose(listing);
}

// ---- Faults put into the table by single cases -------------------------------------------------------

#ifdef _WIN32
constexpr long AccessDeniedCode = 5; // ERROR_ACCESS_DENIED
#else
constexpr long AccessDeniedCode = 13; // EACCES
#endif

int CreateFolderCalls = 0;
int CreateFolderTakenCalls = 0; // the first so many creations find their folder taken

CreateFolderResult CreateFolderAfterTaken(const std::string& path, long& error) {
    if (CreateFolderCalls++ < CreateFolderTakenCalls)
        return CreateFolderResult::AlreadyExists;
    return Real().CreateFolderAt(path, error);
}

FileHandle OpenFailingForReadWrite(const std::string& path, OpenMode mode, long& error) {
    if (mode == OpenMode::ReadWriteExisting) {
        error = AccessDeniedCode;
        return NoFile;
    }
    return OpenNotedFile(path, mode, error);
}

// The file of the run log of the test now running.
FileHandle LogFile = NoFile;

long long WriteOnlyToTheLog(FileHandle file, const char* data, std::size_t size, long& error) {
    if (file != LogFile) {
        error = AccessDeniedCode;
        return -1;
    }
    return Real().WriteToFile(file, data, size, error);
}

std::string ReplaceFailsOnto;

bool ReplaceFailingOnto(const std::string& from, const std::string& to, long& error) {
    if (to == ReplaceFailsOnto) {
        error = AccessDeniedCode;
        return false;
    }
    return Real().ReplaceFileWith(from, to, error);
}

// ---- Sample data -------------------------------------------------------------------------------------

const std::string SampleData =
    "Exchange file\r\n"
    "{\"Hdr\",\"7.7\",\r\n"
    "{\"Constants\"},\r\n"
    "{\"Documents\",\r\n"
    "{\"Invoice\",{\"17\",\"A\"},{\"x\",{\"rows\",{\"Goods\",{\"r1\",\"A\"},{\"r2\",\"B\"}}}}},\r\n"
    "{\"Order\",{\"18\",\"B\"},{\"x\",{\"rows\",{\"Goods\",{\"r3\",\"C\"}}}}}},\r\n"
    "{\"References\",\r\n"
    "{\"Goods\",{\"g1\",\"a\"},{\"g2\",\"b\"}}}}\r\n";

// Invoices go; of the goods only g1 stays.
const char* const SampleConditions[] = {"Base1,1,\"Invoice\",1", "Base1,2,\"Goods\",2,1,\"g1\""};

// An extra file of the archive ("Привет" and a line end): it must come back as it was.
const std::string ExtraFile = "\xCF\xF0\xE8\xE2\xE5\xF2\r\n";

const std::string OldOutputArchive = "old archive";

class BasePipelineTest : public ::testing::Test {
  public:
    void SetUp() override {
        InstallProcessLocale();
        Saved = System;
        System.RunArchiver = FakeArchiver;
        System.ReadLocalClock = FixedClock;
        OpenFiles.clear();
        OpenListings.clear();
        System.OpenFileAt = OpenNotedFile;
        System.CloseFileHandle = CloseNotedFile;
        System.ListFirst = ListNotedFirst;
        System.ListClose = CloseNotedListing;
        Fake = {};
        Root = ProgramFolder() + "pipeline-test";
        RemoveFolderTree(Root);
        Real().CreateFolderAt(Root, Ignored);
        TestRun.InputFolder = Root + "\\in";
        TestRun.OutputFolder = Root + "\\out";
        Real().CreateFolderAt(TestRun.InputFolder, Ignored);
        Real().CreateFolderAt(TestRun.OutputFolder, Ignored);
        OpenRunLog(Log, Root + "\\log.txt");
        LogFile = Log.File;
        TestRun.Log = &Log;
        MakeLogStamp(Stamp);
        TestRun.Conditions = UnloadConditionList(); // a test that sets up again starts from the sample alone
        for (const char* line : SampleConditions)
            AppendCondition(TestRun.Conditions, ParseConditionLine(line));
    }

    void TearDown() override {
        CloseRunLog(Log);
        LogFile = NoFile;
        System = Saved;
        RemoveFolderTree(Root);
    }

    std::string InputArchive() const { return TestRun.InputFolder + "\\" + Entry.ArchiveName; }
    std::string OutputArchive() const { return TestRun.OutputFolder + "\\" + Entry.ArchiveName; }
    std::string PackFolder() const { return TestRun.OutputFolder + "\\~exchange-filter.tmp"; }
    // The claim of this process with the number n, as its lock file is named without ".lock".
    static std::string Claim(int n) { return PlainNumber(CurrentProcessId()) + "-" + std::to_string(n); }
    std::string WorkFolder(long long n) const {
        return TestRun.InputFolder + "\\TEMP" + FormatNumber(n) + "\\";
    }

    void PutInputArchive(const ArchiveFiles& files) {
        ASSERT_TRUE(PutFile(InputArchive(), EncodeArchive(files)));
    }

    ArchiveFiles OutputFiles() const {
        ArchiveFiles files;
        std::optional<std::string> bytes = TakeFile(OutputArchive());
        EXPECT_TRUE(bytes && DecodeArchive(*bytes, files)) << "no readable output archive";
        return files;
    }

    // The log lines without their stamps.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::string bytes = TakeFile(Root + "\\log.txt").value_or("");
        std::size_t start = 0;
        for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
            std::string line = bytes.substr(start, end - start);
            if (line.compare(0, Stamp.size(), Stamp) == 0)
                line.erase(0, Stamp.size());
            lines.push_back(line);
        }
        return lines;
    }

    // What the system opened through the table and has not closed: the paths of the files, the run
    // log's own file aside (it stays open for the run), and of the folders of the listings.
    static std::vector<std::string> LeftOpen() {
        std::vector<std::string> paths;
        for (const auto& [file, path] : OpenFiles)
            if (file != LogFile)
                paths.push_back(path);
        for (const auto& [listing, folder] : OpenListings)
            paths.push_back(folder + " (listing)");
        return paths;
    }

    static std::string CauseLine(const std::string& cause) {
        return std::string(CauseLineStart.View()) + cause;
    }

    static std::string Text(std::string_view text) { return std::string(text); }

    // The result line of a base whose archive is in the output folder, with the archive's size.
    std::string ArchiveWrittenLine() const {
        return BaseLine(ArchiveWritten) + OutputArchive() + ", " +
               std::to_string(TakeFile(OutputArchive()).value_or("").size()) + Text(ArchiveWrittenEnd);
    }

    static std::string BaseLine(std::string_view text, const std::string& path = {}) {
        std::string line = "-Base1" + std::string(text);
        if (!path.empty())
            line += path + std::string(PathMessageEnd.View());
        return line;
    }

    // What the reader, the filters and the writer make of `data` for the base, the log kept out of it;
    // what the filters count to `counts` when given.
    std::string Filtered(const std::string& data, FilterCounts* countsWanted = nullptr) const {
        RunLog elsewhere;
        OpenMemoryLog(elsewhere);
        FilterCounts own;
        FilterCounts& counts = countsWanted != nullptr ? *countsWanted : own;
        DataFile read = ReadDataBytes(data);
        std::string out;
        if (read.Status == DataFileStatus::Read) {
            NodeList& content = *CurrentNode(*read.Top)->Children;
            if (DataNode* documents = FindByTag(content, "\"Documents\""))
                FilterDocuments(read.Pool, *documents->Children, "Base1", TestRun.Conditions, elsewhere,
                                counts);
            if (DataNode* references = FindByTag(content, "\"References\""))
                FilterCatalogItems(read.Pool, *references->Children, "Base1", TestRun.Conditions, elsewhere,
                                   counts);
            WriteDataBytes(content, out);
        }
        return out;
    }

    SystemCallTable Saved{};
    RunLog Log;
    ::Run TestRun;

    // Every allocation of one base fails in turn, the data stage's buffers made per base (null) or, as
    // the driver makes them, once for the run.
    void RunOutOfMemory(StreamScratch* runScratch);
    void RunOutOfMemoryOn(StreamScratch* runScratch, const std::string& data);

    std::string Root;
    std::string Stamp;
    BaseEntry Entry{true, "Base1", "b1.zip"};
};

TEST_F(BasePipelineTest, FiltersTheDataFileAndReplacesTheOldArchiveWritingItsLinesInOrder) {
    PutInputArchive({{"1CV77.DAT", SampleData}, {"notes.txt", ExtraFile}});
    ASSERT_TRUE(PutFile(OutputArchive(), OldOutputArchive));

    ProcessBase(TestRun, Entry);
    EXPECT_EQ(LeftOpen(), std::vector<std::string>{});

    // The filters' count lines stand between the pipeline's lines; they do not carry the base name.
    std::vector<std::string> lines = LogLines();
    for (std::string& line : lines)
        if (line.compare(0, 5, "     ") == 0)
            line = "(count)";
    std::vector<std::string> expected = {BaseLine(ArchiveProcessingStarted),
                                         BaseLine(DataFileLoading),
                                         BaseLine(DocumentsProcessing),
                                         "(count)",
                                         "(count)",
                                         "(count)",
                                         BaseLine(CatalogsProcessing),
                                         "(count)",
                                         "(count)",
                                         BaseLine(UnloadStarted),
                                         BaseLine(UnloadFinished),
                                         ArchiveWrittenLine()};
    EXPECT_EQ(lines, expected);

    ArchiveFiles output = OutputFiles();
    ASSERT_EQ(output.size(), 2u);
    EXPECT_EQ(output["1CV77.DAT"], Filtered(SampleData));
    EXPECT_EQ(output["1CV77.DAT"].find("\"17\""), std::string::npos) << "the invoice is still there";
    EXPECT_EQ(output["1CV77.DAT"].find("\"g2\""), std::string::npos) << "the item g2 is still there";
    EXPECT_NE(output["1CV77.DAT"].find("\"g1\""), std::string::npos);
    EXPECT_EQ(output["notes.txt"], ExtraFile);

    EXPECT_EQ(TakeFile(InputArchive()), EncodeArchive({{"1CV77.DAT", SampleData}, {"notes.txt", ExtraFile}}));
    EXPECT_EQ(EntriesOf(TestRun.InputFolder), std::vector<std::string>{"b1.zip"})
        << "the work folder is left";
    EXPECT_EQ(EntriesOf(TestRun.OutputFolder), std::vector<std::string>{"b1.zip"})
        << "the pack folder is left";

    ASSERT_EQ(Fake.Calls.size(), 2u);
    // Without a limit of the run's, the archiver is waited for as long as it takes.
    EXPECT_EQ(Fake.Calls[0].TimeLimitSeconds, 0);
    EXPECT_EQ(Fake.Calls[1].TimeLimitSeconds, 0);
    EXPECT_EQ(Fake.Calls[0].Command, "e");
    EXPECT_EQ(Fake.Calls[0].Switches, (std::vector<std::string>{"-y", "-ibck", "-o+"}));
    EXPECT_EQ(Fake.Calls[0].Arguments, (std::vector<std::string>{InputArchive(), "*.*", WorkFolder(0)}));
    EXPECT_EQ(Fake.Calls[1].Command, "a");
    EXPECT_EQ(Fake.Calls[1].Switches, (std::vector<std::string>{"-y", "-ibck", "-ep"}));
    // Packed under the first name this process claims in the pack folder, the extension kept last.
    EXPECT_EQ(Fake.Calls[1].Arguments,
              (std::vector<std::string>{PackFolder() + "\\" + Claim(1) + "~b1.zip", WorkFolder(0)}));
    // The work folder still held its files when they were packed; it went only afterwards.
    EXPECT_EQ(Fake.PackedFolders, (std::vector<std::vector<std::string>>{{"1CV77.DAT", "notes.txt"}}));
}

// The sample data with a second, empty text between the documents: the Documents group ends with
// another name than it had when its first document began (so it is not the Documents group), which
// streaming leaves to the whole tree.
const std::string RenamedGroupData =
    "Exchange file\r\n"
    "{\"Hdr\",\"7.7\",\r\n"
    "{\"Documents\",\r\n"
    "{\"Invoice\",{\"17\",\"A\"},{\"x\",{\"rows\",{\"Goods\",{\"r1\",\"A\"},{\"r2\",\"B\"}}}}},,\r\n"
    "{\"Order\",{\"18\",\"B\"},{\"x\",{\"rows\",{\"Goods\",{\"r3\",\"C\"}}}}}},\r\n"
    "{\"References\",\r\n"
    "{\"Goods\",{\"g1\",\"a\"},{\"g2\",\"b\"}}}}\r\n";

TEST_F(BasePipelineTest, DryRunStopsAfterTheFiltersWithTheRunsLinesAndCountsAndWritesNothing) {
    {
        StreamScratch scratch;
        std::string out;
        ASSERT_EQ(StreamFilterDataBytes(scratch, RenamedGroupData, out, "Base1", TestRun.Conditions).Outcome,
                  StreamOutcome::NeedsTree);
    }
    for (const std::string& data : {SampleData, RenamedGroupData}) {
        SCOPED_TRACE(data);
        TearDown();
        SetUp();
        const ArchiveFiles sample = {{"1CV77.DAT", data}, {"notes.txt", ExtraFile}};
        // A run's lines, for the dry run's to match up to the filters' end.
        PutInputArchive(sample);
        ProcessBase(TestRun, Entry);
        std::vector<std::string> runLines = LogLines();
        ASSERT_GE(runLines.size(), 3u);
        ASSERT_EQ(runLines.back().rfind(BaseLine(ArchiveWritten), 0), 0u) << runLines.back();
        ASSERT_EQ(runLines[runLines.size() - 2], BaseLine(UnloadFinished));
        runLines.resize(runLines.size() - 3); // the unload lines and the archive's

        TearDown();
        SetUp();
        PutInputArchive(sample);
        ASSERT_TRUE(PutFile(OutputArchive(), OldOutputArchive));
        BaseDryRun dryRun;
        TestRun.DryRun = &dryRun;
        ProcessBase(TestRun, Entry);
        TestRun.DryRun = nullptr;

        EXPECT_TRUE(dryRun.Filtered);
        EXPECT_EQ(dryRun.WorkFolder, WorkFolder(0));
        FilterCounts expected;
        Filtered(data, &expected);
        EXPECT_TRUE(dryRun.Counts == expected);
        EXPECT_EQ(dryRun.Counts.CatalogMembersBefore, 3u);
        EXPECT_EQ(LogLines(), runLines);
        // Nothing written: the data file as the archive had it and no new file beside it, the old
        // archive in its place, no pack.
        EXPECT_EQ(EntriesOf(WorkFolder(0).substr(0, WorkFolder(0).size() - 1)),
                  (std::vector<std::string>{"1CV77.DAT", "notes.txt"}));
        EXPECT_EQ(TakeFile(WorkFolder(0) + "1CV77.DAT"), data);
        EXPECT_EQ(EntriesOf(TestRun.OutputFolder), std::vector<std::string>{"b1.zip"});
        EXPECT_EQ(TakeFile(OutputArchive()), OldOutputArchive);
        ASSERT_EQ(Fake.Calls.size(), 1u);
        EXPECT_EQ(Fake.Calls[0].Command, "e");
    }
}

TEST_F(BasePipelineTest, WorkFoldersLeftByEarlierRunsAreSkippedAndKept) {
    ASSERT_EQ(Real().CreateFolderAt(WorkFolder(0), Ignored), CreateFolderResult::Created);
    ASSERT_EQ(Real().CreateFolderAt(WorkFolder(1), Ignored), CreateFolderResult::Created);
    ASSERT_TRUE(PutFile(WorkFolder(1) + "1CV77.DAT", "left over"));
    PutInputArchive({{"1CV77.DAT", SampleData}});

    ProcessBase(TestRun, Entry);

    ASSERT_FALSE(Fake.Calls.empty());
    EXPECT_EQ(Fake.Calls[0].Arguments.back(), WorkFolder(2));
    EXPECT_EQ(EntriesOf(TestRun.InputFolder), (std::vector<std::string>{"TEMP0", "TEMP1", "b1.zip"}));
    EXPECT_EQ(TakeFile(WorkFolder(1) + "1CV77.DAT"), "left over");
    EXPECT_EQ(OutputFiles()["1CV77.DAT"], Filtered(SampleData));
}

// Plain digits from 1000 on as well: a grouping byte would make names that are not even valid UTF-8
// on Linux.
TEST_F(BasePipelineTest, WorkFolderNumberIsPlainDigits) {
    struct Case {
        int Taken;
        std::string Name;
    } cases[] = {{999, "TEMP999"}, {1000, "TEMP1000"}, {12345, "TEMP12345"}};
    System.CreateFolderAt = CreateFolderAfterTaken;
    PutInputArchive({{"1CV77.DAT", SampleData}});
    for (const Case& c : cases) {
        Fake.Calls.clear();
        CreateFolderCalls = 0;
        CreateFolderTakenCalls = c.Taken;
        ProcessBase(TestRun, Entry);
        ASSERT_FALSE(Fake.Calls.empty()) << c.Name;
        EXPECT_EQ(Fake.Calls[0].Arguments.back(), TestRun.InputFolder + "\\" + c.Name + "\\");
        EXPECT_EQ(LogLines().back(), ArchiveWrittenLine()) << c.Name;
    }
}

TEST_F(BasePipelineTest, TheRunsTimeLimitReachesEveryArchiverCall) {
    PutInputArchive({{"1CV77.DAT", SampleData}});
    TestRun.ArchiverTimeLimitMinutes = 7;
    ProcessBase(TestRun, Entry);
    ASSERT_EQ(Fake.Calls.size(), 2u);
    EXPECT_EQ(Fake.Calls[0].TimeLimitSeconds, 420);
    EXPECT_EQ(Fake.Calls[1].TimeLimitSeconds, 420);
}

TEST_F(BasePipelineTest, DataFileIsChosenByName) {
    struct Case {
        const char* What;
        ArchiveFiles Files;
        std::string Filtered; // the file that is filtered; the others come back as they were
    } cases[] = {
        {"both names", {{"1CV77.DAT", SampleData}, {"1Cv77Chs.dat", SampleData}}, "1CV77.DAT"},
        {"only the second name",
         {{"1Cv77Chs.dat", SampleData}, {"1CV77.DAT.bak", SampleData}},
         "1Cv77Chs.dat"},
#ifndef _WIN32
        // Windows finds the first name in any letter case before the second; so must Linux.
        {"first name in lower case", {{"1cv77.dat", SampleData}, {"1Cv77Chs.dat", SampleData}}, "1cv77.dat"},
        {"second name in upper case", {{"1CV77CHS.DAT", SampleData}}, "1CV77CHS.DAT"},
#endif
    };
    for (const Case& c : cases) {
        PutInputArchive(c.Files);
        Real().DeleteFileAt(OutputArchive(), Ignored);
        ProcessBase(TestRun, Entry);
        ArchiveFiles output = OutputFiles();
        ASSERT_EQ(output.size(), c.Files.size()) << c.What;
        for (const auto& [name, content] : c.Files)
            EXPECT_EQ(output[name], name == c.Filtered ? Filtered(content) : content)
                << c.What << ": " << name;
    }
}

// What other runs have in the pack folder: a claim still locked is another run's, and it and its
// archive stay, as does the folder; a claim whose lock is free was left by a run that ended without
// tidying up, and goes with its archive; an archive under this process's own name is never added to.
TEST_F(BasePipelineTest, ThePackFolderIsSharedWithOtherRunsAndTidiedAfterEndedOnes) {
    struct Case {
        const char* What;
        std::vector<std::string> Claims;   // lock files put in the pack folder beforehand
        std::vector<std::string> Archives; // archives put there beforehand
        bool HeldByAnotherRun;             // the first claim's lock is held while the base runs
        std::vector<std::string> Left;     // what the pack folder holds afterwards; empty: it is gone
        int ClaimUsed;                     // the number this process packed under
    };
    const std::string other = "4000000-7";
    const Case cases[] = {
        {"a run that goes on",
         {other + ".lock"},
         {other + "~b1.zip"},
         true,
         {other + ".lock", other + "~b1.zip"},
         1},
        {"a run that was killed", {other + ".lock"}, {other + "~b1.zip", other + "~b2.7z"}, false, {}, 1},
        {"an archive of an earlier process of this number", {}, {Claim(1) + "~b1.zip"}, false, {}, 1},
        {"this process's first claim taken", {Claim(1) + ".lock"}, {}, true, {Claim(1) + ".lock"}, 2},
        {"an archive of another run whose name ends as a claim's",
         {},
         {other + "~x.lock"},
         false,
         {other + "~x.lock"},
         1},
        {"an archive without its claim, and other files",
         {},
         {other + "~b1.zip", "notes.txt"},
         false,
         {other + "~b1.zip", "notes.txt"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TearDown();
        SetUp();
        PutInputArchive({{"1CV77.DAT", SampleData}});
        ASSERT_EQ(Real().CreateFolderAt(PackFolder(), Ignored), CreateFolderResult::Created);
        for (const std::string& name : c.Claims)
            ASSERT_TRUE(PutFile(PackFolder() + "\\" + name, ""));
        for (const std::string& name : c.Archives)
            ASSERT_TRUE(PutFile(PackFolder() + "\\" + name, EncodeArchive({{"stale.txt", "x"}})));
        FileHandle held = NoFile;
        SystemError error;
        if (c.HeldByAnotherRun) {
            ASSERT_EQ(
                OpenLockedFile(PackFolder() + "\\" + c.Claims[0], OpenMode::ReadWriteExisting, held, error),
                LockResult::Locked);
        }

        ProcessBase(TestRun, Entry);

        if (held != NoFile)
            CloseFile(held, error);
        EXPECT_EQ(OutputFiles(), (ArchiveFiles{{"1CV77.DAT", Filtered(SampleData)}}));
        ASSERT_EQ(Fake.Calls.size(), 2u);
        EXPECT_EQ(Fake.Calls[1].Arguments[0], PackFolder() + "\\" + Claim(c.ClaimUsed) + "~b1.zip");
        EXPECT_EQ(EntriesOf(PackFolder()), c.Left);
        const std::vector<std::string> outputFolder =
            c.Left.empty() ? std::vector<std::string>{"b1.zip"}
                           : std::vector<std::string>{"b1.zip", "~exchange-filter.tmp"};
        EXPECT_EQ(EntriesOf(TestRun.OutputFolder), outputFolder);
    }
}

// The pack folder removed by another run, once it had emptied it, between this run's making of it and
// its look at what it made: the folder is made again and the archive packed there, as when no other
// run packs.
std::string VanishingFolder;
int VanishingTimes = 0;

ListingHandle ListAfterFolderRemoved(const std::string& folder, FolderEntry& entry, long& error) {
    if (VanishingTimes > 0 && PathExists(VanishingFolder)) {
        --VanishingTimes;
        long ignored = 0;
        Real().RemoveFolderAt(VanishingFolder, ignored);
    }
    return Real().ListFirst(folder, entry, error);
}

TEST_F(BasePipelineTest, APackFolderRemovedByAnotherRunIsMadeAgain) {
    for (int times : {1, 3}) {
        SCOPED_TRACE(times);
        TearDown();
        SetUp();
        PutInputArchive({{"1CV77.DAT", SampleData}});
        VanishingFolder = PackFolder();
        VanishingTimes = times;
        System.ListFirst = ListAfterFolderRemoved;

        ProcessBase(TestRun, Entry);

        EXPECT_EQ(VanishingTimes, 0);
        EXPECT_EQ(LogLines().back(), ArchiveWrittenLine());
        EXPECT_EQ(OutputFiles(), (ArchiveFiles{{"1CV77.DAT", Filtered(SampleData)}}));
        EXPECT_EQ(EntriesOf(TestRun.OutputFolder), std::vector<std::string>{"b1.zip"});
    }
}

// The pack folder's name taken by something that is not a folder of our own: nothing is packed there
// nor through it, the old archive stays, and the filtered data file waits in the work folder.
TEST_F(BasePipelineTest, APackFolderNameTakenByAFileOrALinkFailsThePack) {
    struct Case {
        const char* What;
        bool Link;
    };
    std::vector<Case> cases = {{"a file", false}};
#ifndef _WIN32
    cases.push_back({"a link to a folder elsewhere", true});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TearDown();
        SetUp();
        PutInputArchive({{"1CV77.DAT", SampleData}});
        ASSERT_TRUE(PutFile(OutputArchive(), OldOutputArchive));
        std::string elsewhere = Root + "\\elsewhere";
#ifndef _WIN32
        if (c.Link) {
            ASSERT_EQ(Real().CreateFolderAt(elsewhere, Ignored), CreateFolderResult::Created);
            ASSERT_EQ(::symlink(SystemPath(elsewhere).c_str(), SystemPath(PackFolder()).c_str()), 0);
        }
#endif
        if (!c.Link) {
            ASSERT_TRUE(PutFile(PackFolder(), "not a folder"));
        }

        ProcessBase(TestRun, Entry);

        std::vector<std::string> lines = LogLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], BaseLine(PackFailed));
        EXPECT_EQ(lines.back(), CauseLine(Text(PackFolderNotOurs) + PackFolder()));
        EXPECT_EQ(TakeFile(OutputArchive()), OldOutputArchive);
        EXPECT_EQ(Fake.Calls.size(), 1u) << "the archiver packed";
        if (c.Link)
            EXPECT_EQ(EntriesOf(elsewhere), std::vector<std::string>{});
        else
            EXPECT_EQ(TakeFile(PackFolder()), "not a folder");
        EXPECT_EQ(TakeFile(WorkFolder(0) + "1CV77.DAT"), Filtered(SampleData));
    }
}

// Every failure writes its line and then the line with its cause, keeps the work folder when the
// archive gave anything, leaves the input archive and the old output archive as they were and nothing
// else in the output folder.
TEST_F(BasePipelineTest, FailuresEndTheBaseWithTheirLineAndCauseAndLeaveTheOldArchive) {
    const ArchiveFiles sample = {{"1CV77.DAT", SampleData}, {"notes.txt", ExtraFile}};
    using Expected = std::function<std::string(BasePipelineTest&)>;
    struct Case {
        const char* What;
        std::optional<ArchiveFiles> Input;              // no input archive when empty
        std::function<void(BasePipelineTest&)> Arrange; // faults and folders
        Expected Line;
        Expected Cause; // the text after CauseLineStart
        bool WorkFolderKept = true;
        std::function<void(BasePipelineTest&)> Check; // what else must hold
    };
    auto unpackFailed = [](BasePipelineTest&) { return BaseLine(UnpackFailed); };
    auto packFailed = [](BasePipelineTest&) { return BaseLine(PackFailed); };
    auto dataFileLine = [](std::string_view text) {
        return [text](BasePipelineTest& t) { return BaseLine(text, t.WorkFolder(0) + "1CV77.DAT"); };
    };
    auto fixed = [](std::string cause) { return [cause](BasePipelineTest&) { return cause; }; };
    auto ofDataFile = [](std::string cause) {
        return [cause](BasePipelineTest& t) { return t.WorkFolder(0) + "1CV77.DAT" + cause; };
    };
    auto ofArchive = [](std::string cause) {
        return [cause](BasePipelineTest& t) { return cause + t.InputArchive(); };
    };
    auto nothing = [](BasePipelineTest&) {};
    // After a failure before the pack the work folder holds what the archive had.
    auto workFolderAsUnpacked = [](BasePipelineTest& t) {
        EXPECT_EQ(EntriesOf(t.WorkFolder(0).substr(0, t.WorkFolder(0).size() - 1)),
                  (std::vector<std::string>{"1CV77.DAT", "notes.txt"}));
        EXPECT_EQ(TakeFile(t.WorkFolder(0) + "1CV77.DAT"), SampleData);
    };
    // A failed pack, before the archiver ran or after, leaves the filtered data file for inspection.
    auto workFolderFiltered = [](BasePipelineTest& t) {
        EXPECT_EQ(EntriesOf(t.WorkFolder(0).substr(0, t.WorkFolder(0).size() - 1)),
                  (std::vector<std::string>{"1CV77.DAT", "notes.txt"}));
        EXPECT_EQ(TakeFile(t.WorkFolder(0) + "1CV77.DAT"), t.Filtered(SampleData));
    };
    const std::string fatal = Text(ArchiverExitedWith) + "2: " + Text(ArchiverCode2);
    const std::string noAccess = Text(Cp1251("нет доступа"));
    Case cases[] = {
        {"no data file", ArchiveFiles{{"notes.txt", ExtraFile}}, nothing, unpackFailed,
         ofArchive(Text(NoDataFileInArchive)), true, nothing},
        {"unpacking ends with an error after the data file appeared", sample,
         [](BasePipelineTest&) { Fake.UnpackCode = ArchiverCrcError; }, unpackFailed,
         fixed(Text(ArchiverExitedWith) + "3: " + Text(ArchiverCode3)), true, workFolderAsUnpacked},
        {"unpacking ends with a code WinRAR does not document", sample,
         [](BasePipelineTest&) { Fake.UnpackCode = 77; }, unpackFailed,
         fixed(Text(ArchiverExitedWith) + "77: " + Text(ArchiverCodeUnknown)), true, nothing},
        // Nothing was unpacked: the empty work folder goes.
        {"no input archive", std::nullopt, nothing, unpackFailed, ofArchive(Text(InputArchiveMissing)), false,
         nothing},
        {"archiver not found", sample, [](BasePipelineTest&) { Fake.Result = ArchiverNotFound; },
         unpackFailed, fixed(Text(ArchiverNotFoundAt) + ArchiverSearchPlaces()), false, nothing},
        {"archiver not started", sample, [](BasePipelineTest&) { Fake.Result = ArchiverNotStarted; },
         unpackFailed, fixed(Text(ArchiverNotStartedCause)), false, nothing},
        {"archiver ended at its time limit", sample,
         [](BasePipelineTest& t) {
             t.TestRun.ArchiverTimeLimitMinutes = 120;
             Fake.Result = ArchiverTimedOut;
         },
         unpackFailed, fixed(Text(ArchiverTimedOutAfter) + "120" + Text(ArchiverTimedOutUnit)), false,
         [](BasePipelineTest&) { EXPECT_EQ(Fake.Calls[0].TimeLimitSeconds, 7200); }},
        {"malformed data file", ArchiveFiles{{"1CV77.DAT", "{\"Hdr\",\r\n{\"Documents\",\r\n"}}, nothing,
         dataFileLine(DataFileMalformed), ofDataFile(Text(FormatErrorAt) + "24" + Text(EndOfFileThere)), true,
         nothing},
        {"a brace that closes nothing", ArchiveFiles{{"1CV77.DAT", "{\"Hdr\",{\"D\"}}},{\"x\r\n"}}, nothing,
         dataFileLine(DataFileMalformed),
         ofDataFile(Text(FormatErrorAt) + "13" + Text(FoundThere) + "},{\"x" + Text(FoundThereEnd)), true,
         nothing},
        {"empty data file", ArchiveFiles{{"1CV77.DAT", ""}}, nothing, dataFileLine(DataFileMalformed),
         ofDataFile(Text(DataFileEmpty)), true, nothing},
        {"data file without a group", ArchiveFiles{{"1CV77.DAT", "just text\r\n"}}, nothing,
         dataFileLine(DataFileMalformed), ofDataFile(Text(FormatErrorAt) + "11" + Text(EndOfFileThere)), true,
         nothing},
        {"data file cannot be opened for writing", sample,
         [](BasePipelineTest&) { System.OpenFileAt = OpenFailingForReadWrite; },
         dataFileLine(DataFileNotOpened), ofDataFile(": " + noAccess), true, workFolderAsUnpacked},
        {"data file cannot be written", sample,
         [](BasePipelineTest&) { System.WriteToFile = WriteOnlyToTheLog; }, dataFileLine(DataFileNotWritten),
         [noAccess](BasePipelineTest& t) { return t.WorkFolder(0) + "~1CV77.new: " + noAccess; }, true,
         workFolderAsUnpacked},
        {"written data file cannot take the place of the old one", sample,
         [](BasePipelineTest& t) {
             ReplaceFailsOnto = t.WorkFolder(0) + "1CV77.DAT";
             System.ReplaceFileWith = ReplaceFailingOnto;
         },
         dataFileLine(DataFileNotWritten), ofDataFile(": " + noAccess), true, workFolderAsUnpacked},
        {"packing fails", sample, [](BasePipelineTest&) { Fake.PackCode = ArchiverFatalError; }, packFailed,
         fixed(fatal), true, workFolderFiltered},
        {"packing warns and makes no archive", sample,
         [](BasePipelineTest&) {
             Fake.PackCode = ArchiverWarning;
             Fake.PackMakesNothing = true;
         },
         packFailed,
         [](BasePipelineTest& t) {
             return Text(ArchiveNotMade) + t.TestRun.OutputFolder + "\\~exchange-filter.tmp\\" +
                    std::to_string(CurrentProcessId()) + "-1~b1.zip";
         },
         true, workFolderFiltered},
        {"new archive cannot take the place of the old one", sample,
         [](BasePipelineTest& t) {
             ReplaceFailsOnto = t.OutputArchive();
             System.ReplaceFileWith = ReplaceFailingOnto;
         },
         packFailed, [noAccess](BasePipelineTest& t) { return t.OutputArchive() + ": " + noAccess; }, true,
         workFolderFiltered},
        {"read-only output archive", sample,
         [](BasePipelineTest& t) { Real().WriteReadOnly(t.OutputArchive(), true, Ignored); }, packFailed,
         [](BasePipelineTest& t) {
             return t.OutputArchive() + ": " + Text(Cp1251("файл только для чтения"));
         },
         true, workFolderFiltered},
        {"no output folder", sample,
         [](BasePipelineTest& t) { t.TestRun.OutputFolder = t.Root + "\\absent"; }, packFailed,
         [](BasePipelineTest& t) {
             return t.Root + "\\absent\\~exchange-filter.tmp: " + Text(Cp1251("путь не найден"));
         },
         true, [](BasePipelineTest& t) { EXPECT_FALSE(Exists(t.Root + "\\absent")); }},
        {"no input folder", sample, [](BasePipelineTest& t) { t.TestRun.InputFolder = t.Root + "\\absent"; },
         [](BasePipelineTest& t) { return BaseLine(WorkFolderNotCreated, t.Root + "\\absent\\TEMP0\\"); },
         [](BasePipelineTest& t) { return t.Root + "\\absent\\TEMP0\\: " + Text(Cp1251("путь не найден")); },
         false,
         [](BasePipelineTest& t) {
             EXPECT_TRUE(Fake.Calls.empty());
             EXPECT_FALSE(Exists(t.Root + "\\absent"));
         }},
        {"every work folder number taken", sample,
         [](BasePipelineTest&) {
             CreateFolderCalls = 0;
             CreateFolderTakenCalls = 1 << 30;
             System.CreateFolderAt = CreateFolderAfterTaken;
         },
         [](BasePipelineTest& t) {
             return BaseLine(WorkFolderNotCreated, t.TestRun.InputFolder + "\\TEMP99999\\");
         },
         [](BasePipelineTest& t) { return Text(WorkFolderNumbersTaken) + t.TestRun.InputFolder; }, false,
         [](BasePipelineTest&) {
             EXPECT_EQ(CreateFolderCalls, 100000);
             EXPECT_TRUE(Fake.Calls.empty());
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.What);
        TearDown();
        SetUp();
        if (c.Input)
            PutInputArchive(*c.Input);
        ASSERT_TRUE(PutFile(OutputArchive(), OldOutputArchive));
        std::string inputArchive = InputArchive();
        std::optional<std::string> inputBefore = TakeFile(inputArchive);
        c.Arrange(*this);

        EXPECT_FALSE(ProcessBase(TestRun, Entry));
        EXPECT_EQ(LeftOpen(), std::vector<std::string>{});

        System = Saved;
        std::vector<std::string> lines = LogLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], c.Line(*this));
        EXPECT_EQ(lines.back(), CauseLine(c.Cause(*this)));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), BaseLine(UnloadFinished)),
                  c.Line(*this) == BaseLine(PackFailed) ? 1 : 0);
        EXPECT_EQ(TakeFile(inputArchive), inputBefore);
        EXPECT_EQ(TakeFile(Root + "\\out\\b1.zip"), OldOutputArchive);
        EXPECT_EQ(EntriesOf(Root + "\\out"), std::vector<std::string>{"b1.zip"});
        EXPECT_EQ(Exists(WorkFolder(0)), c.WorkFolderKept);
        c.Check(*this);
    }
}

TEST_F(BasePipelineTest, MemoryRunningOutEndsTheBaseWithItsLineAndTheNextBaseGoesOn) {
    RunOutOfMemory(nullptr);
}

// Memory that runs out while the rest of a group is written through, or its items or rows are judged
// as they are read, leaves the reused buffers fit for the next file: it gives what a fresh scratch gives.
TEST(StreamedStageMemory, RunningOutInsideAGroupWrittenAsItIsReadLeavesTheScratchFitForTheNextFile) {
    UnloadConditionList conditions;
    LoadConditions(conditions, "B,2,214,3,2,\"n\"\r\nB,3,\"R\",3,2,\"x\"\r\n");
    const std::string file =
        "{h,{\"Documents\",{\"K\",{1},{x,{rows,{\"R\",{1,x},{2,y}},{\"S\",{3}}}}}},"
        "{\"References\",{214,{1,a,b,c,d,e,f,g,h},{2,n,b,c,d,e,f,g,h}},{\"C\",{1}}},{\"Other\",{a,{b}}}}";
    std::string expected;
    StreamFilterResult fresh;
    {
        StreamScratch scratch;
        fresh = StreamFilterDataBytes(scratch, file, expected, "B", conditions, 16);
        ASSERT_EQ(fresh.Outcome, StreamOutcome::Written);
    }
    for (long long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        StreamScratch scratch;
        std::string out;
        bool ranOut = false;
        Allocations = {true, 0, n};
        try {
            StreamFilterDataBytes(scratch, file, out, "B", conditions, 16);
        } catch (const std::bad_alloc&) {
            ranOut = true;
        }
        Allocations.Counting = false;
        const StreamFilterResult again = StreamFilterDataBytes(scratch, file, out, "B", conditions, 16);
        EXPECT_EQ(again.Outcome, StreamOutcome::Written);
        EXPECT_EQ(out, expected);
        EXPECT_TRUE(again.Counts == fresh.Counts);
        EXPECT_EQ(LiveNodeObjects(scratch.Pool), 1u) << "only the scratch's anchor list is left";
        if (!ranOut)
            break; // every allocation of a file has failed once
    }
}

// Memory that runs out while a conditions list gets records (loaded after records of its own, copied,
// appended, with texts too long to be kept inside a record) leaves a list whose queries answer for its
// records as they stand, and nothing behind once the list goes.
TEST(ConditionListMemory, RunningOutWhileRecordsAreMadeLeavesAListThatAnswersAndNothingBehind) {
    const std::string longValue = "\"D01\",\"D02\",\"D03\",\"D04\",\"D05\"";
    const std::string bytes = "A,1,K,2,1,V\r\nABaseNameLongerThanARecordHolds,1,K,2,1," + longValue +
                              "\r\nA,1,\"AKindLongerThanARecordHolds\",4,1," + longValue +
                              "\r\nA,1,K,5,1,x,y\r\n";
    const struct {
        const char* Name;
        std::function<void(UnloadConditionList& list, const UnloadConditionList& other)> Change;
    } changes[] = {
        {"load after its records",
         [&](UnloadConditionList& l, const UnloadConditionList&) { LoadConditions(l, bytes); }},
        {"assign a copy", [](UnloadConditionList& l, const UnloadConditionList& other) { l = other; }},
        {"make a copy",
         [](UnloadConditionList& l, const UnloadConditionList& other) {
             UnloadConditionList copy(other);
             l = std::move(copy);
         }},
        {"append",
         [&](UnloadConditionList& l, const UnloadConditionList&) {
             AppendCondition(l, ParseConditionLine("A,1,K,4,1," + longValue));
         }},
    };
    ASSERT_FALSE(LeaksNow()) << "a leak from before this test";
    for (const auto& c : changes) {
        for (long long n = 1;; ++n) {
            SCOPED_TRACE(std::string(c.Name) + ", allocation " + std::to_string(n));
            bool ranOut = false;
            {
                UnloadConditionList other;
                LoadConditions(other, bytes);
                UnloadConditionList list;
                LoadConditions(list, bytes);
                SelectConditions(list, 1, "A", "K");
                Allocations = {true, 0, n};
                try {
                    c.Change(list, other);
                } catch (const std::bad_alloc&) {
                    ranOut = true;
                }
                Allocations.Counting = false;
                const std::span<const UnloadCondition> records = ConditionRecords(list);
                for (const UnloadCondition& record : records) {
                    std::size_t same = 0;
                    std::size_t sameBase = 0;
                    for (const UnloadCondition& another : records) {
                        if (another.BaseName != record.BaseName)
                            continue;
                        ++sameBase;
                        if (another.ObjectClass == record.ObjectClass &&
                            another.ObjectKind == record.ObjectKind)
                            ++same;
                    }
                    // A record cut short may lack its class: only the classes of the filters are selected.
                    const bool filtered = record.ObjectClass == ClassDocuments ||
                                          record.ObjectClass == ClassCatalogItems ||
                                          record.ObjectClass == ClassDocumentRows;
                    EXPECT_EQ(
                        SelectConditions(list, record.ObjectClass, record.BaseName, record.ObjectKind).size(),
                        filtered ? same : 0);
                    EXPECT_EQ(CountBaseConditions(list, record.BaseName), sameBase);
                }
            }
            EXPECT_FALSE(LeaksNow());
            if (!ranOut)
                break; // every allocation of the change has failed once
        }
    }
}

TEST_F(BasePipelineTest, MemoryRunningOutLeavesTheRunsDataStageBuffersFitForTheNextBase) {
    StreamScratch scratch;
    RunOutOfMemory(&scratch);
}

void BasePipelineTest::RunOutOfMemory(StreamScratch* runScratch) {
    // A data file streamed to its end, and one that streaming leaves to the whole-tree stage.
    for (const std::string& data : {SampleData, RenamedGroupData}) {
        SCOPED_TRACE(data == SampleData ? "streamed" : "whole tree");
        TearDown();
        SetUp();
        RunOutOfMemoryOn(runScratch, data);
    }
}

void BasePipelineTest::RunOutOfMemoryOn(StreamScratch* runScratch, const std::string& data) {
    TestRun.Scratch = runScratch;
    const ArchiveFiles sample = {{"1CV77.DAT", data}, {"notes.txt", ExtraFile}};
    // The allocations of one clean base.
    PutInputArchive(sample);
    Allocations = {true, 0, 0};
    ProcessBase(TestRun, Entry);
    Allocations.Counting = false;
    const long long total = Allocations.Count;
    ASSERT_GT(total, 10);

    const std::string memoryLine = BaseLine(NotEnoughMemory, WorkFolder(0) + "1CV77.DAT");
    long long memoryLines = 0;
    for (long long n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        TearDown();
        SetUp();
        PutInputArchive(sample);
        ASSERT_TRUE(PutFile(OutputArchive(), OldOutputArchive));
        Allocations = {true, 0, n};
        ProcessBase(TestRun, Entry);
        Allocations.Counting = false;
        EXPECT_EQ(LeftOpen(), std::vector<std::string>{}) << "left open by the base";

        std::vector<std::string> lines = LogLines();
        ASSERT_FALSE(lines.empty());
        std::optional<std::string> output = TakeFile(OutputArchive());
        bool written = std::count(lines.begin(), lines.end(), BaseLine(UnloadFinished)) == 1;
        // The memory line, then its cause, end the base.
        const bool endedForMemory = lines.size() >= 2 && lines[lines.size() - 2] == memoryLine;
        if (endedForMemory)
            ++memoryLines;
        if (endedForMemory && !written) {
            // As after every failure of the data file: the work folder stays, the data file as the
            // archive had it or already filtered, and nothing half-written beside it.
            std::vector<std::string> kept = EntriesOf(WorkFolder(0).substr(0, WorkFolder(0).size() - 1));
            EXPECT_EQ(kept, (std::vector<std::string>{"1CV77.DAT", "notes.txt"}));
            std::optional<std::string> dataFile = TakeFile(WorkFolder(0) + "1CV77.DAT");
            EXPECT_TRUE(dataFile == data || dataFile == Filtered(data));
            EXPECT_EQ(output, OldOutputArchive);
        } else if (output != OldOutputArchive) {
            // Memory may also run out once the data file is written: the output archive is then
            // still either the old one or the new one, complete.
            EXPECT_EQ(OutputFiles(), (ArchiveFiles{{"1CV77.DAT", Filtered(data)}, {"notes.txt", ExtraFile}}));
        }
        // Nothing of the attempt stays in the output folder, the folder of the new archives included.
        std::vector<std::string> outputEntries = EntriesOf(TestRun.OutputFolder);
        EXPECT_EQ(outputEntries, std::vector<std::string>{"b1.zip"});

        // The run goes on: the next base is processed whole.
        BaseEntry next{true, "Base2", "b2.zip"};
        ASSERT_TRUE(PutFile(TestRun.InputFolder + "\\b2.zip", EncodeArchive(sample)));
        ProcessBase(TestRun, next);
        EXPECT_EQ(LeftOpen(), std::vector<std::string>{}) << "left open by the next base";
        std::vector<std::string> after = LogLines();
        EXPECT_NE(std::find(after.begin(), after.end(), "-Base2" + std::string(UnloadFinished.View())),
                  after.end());
        EXPECT_EQ(after.back().rfind("-Base2" + std::string(ArchiveWritten.View()), 0), 0u) << after.back();
        if (runScratch != nullptr) {
            EXPECT_EQ(LiveNodeObjects(runScratch->Pool), 1u) << "only the scratch's anchor list is left";
        }
    }
    // Most allocations of a base are those of the reader, the filters and the writer, when the data
    // stage's buffers are made for the base.
    if (runScratch == nullptr) {
        EXPECT_GT(memoryLines, total / 2);
    }
}

// Memory that runs out wherever the pipeline holds a file or a listing open leaves none of them open,
// also where the pipeline does more than the runs above: while it tidies the pack folder after a run
// that was killed, and (on Linux, where the archiver works inside the program) while the system's own
// archiver unpacks and packs.
TEST_F(BasePipelineTest, MemoryRunningOutLeavesNoFileOrListingOpen) {
    struct Case {
        const char* What;
        std::function<void(BasePipelineTest&)> Arrange;
    };
    std::vector<Case> cases = {
        {"a killed run's claim in the pack folder",
         [](BasePipelineTest& t) {
             t.PutInputArchive({{"1CV77.DAT", SampleData}});
             ASSERT_EQ(Real().CreateFolderAt(t.PackFolder(), Ignored), CreateFolderResult::Created);
             ASSERT_TRUE(PutFile(t.PackFolder() + "\\4000000-7.lock", ""));
             ASSERT_TRUE(PutFile(t.PackFolder() + "\\4000000-7~b1.zip", "stale"));
         }},
#ifndef _WIN32
        {"the system's own archiver",
         [](BasePipelineTest& t) {
             System.RunArchiver = Real().RunArchiver;
             const std::string source = t.Root + "\\source\\";
             ASSERT_EQ(Real().CreateFolderAt(source, Ignored), CreateFolderResult::Created);
             ASSERT_TRUE(PutFile(source + "1CV77.DAT", SampleData));
             // A name longer than a string holds without memory of its own: the archiver asks for
             // memory for it while it packs.
             ASSERT_TRUE(PutFile(source + "notes of the exchange.txt", ExtraFile));
             ASSERT_EQ(Real().RunArchiver({"a", {"-y", "-ibck", "-ep"}, {t.InputArchive(), source}}),
                       ArchiverSuccess);
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TearDown();
        SetUp();
        c.Arrange(*this);
        Allocations = {true, 0, 0};
        ProcessBase(TestRun, Entry);
        Allocations.Counting = false;
        const long long total = Allocations.Count;
        ASSERT_EQ(LogLines().back().rfind(BaseLine(ArchiveWritten), 0), 0u) << LogLines().back();
        for (long long n = 1; n <= total; ++n) {
            TearDown();
            SetUp();
            c.Arrange(*this);
            Allocations = {true, 0, n};
            ProcessBase(TestRun, Entry);
            Allocations.Counting = false;
            EXPECT_EQ(LeftOpen(), std::vector<std::string>{}) << "allocation " << n << " of " << total;
        }
    }
}

// Work folders of earlier runs: their names, in the order of their numbers, and the bytes under them.
TEST_F(BasePipelineTest, LeftoverWorkFoldersAreNamedOnceWithTheirSize) {
    // An input folder of this test's own, whatever earlier tests left in theirs.
    TestRun.InputFolder = Root + "\\in-leftover";
    ASSERT_EQ(Real().CreateFolderAt(TestRun.InputFolder, Ignored), CreateFolderResult::Created);
    auto folder = [this](const std::string& name) {
        ASSERT_EQ(Real().CreateFolderAt(TestRun.InputFolder + "\\" + name, Ignored),
                  CreateFolderResult::Created);
    };
    WarnOfLeftoverWorkFolders(TestRun);
    EXPECT_TRUE(LogLines().empty()) << "a warning without work folders";

    folder("TEMP10");
    ASSERT_TRUE(PutFile(TestRun.InputFolder + "\\TEMP10\\1CV77.DAT", "12345"));
    folder("TEMP2");
    folder("TEMP2\\sub");
    ASSERT_TRUE(PutFile(TestRun.InputFolder + "\\TEMP2\\sub\\x", "1234567"));
    folder("TEMP1\xA0"
           "000"); // as earlier versions named number 1000
    // Not work folders: another name, and a file of a work folder's name.
    folder("TEMPx");
    folder("TEMP");
    ASSERT_TRUE(PutFile(TestRun.InputFolder + "\\TEMP5", "not a folder"));
    WarnOfLeftoverWorkFolders(TestRun);
    EXPECT_EQ(LogLines(),
              std::vector<std::string>{Text(LeftoverWorkFolders) + "TEMP2, TEMP10, TEMP1\xA0" + "000" +
                                       Text(LeftoverTotal) + "12" + Text(LeftoverEnd) + TestRun.InputFolder});

    // Beyond ten names only their number is told.
    for (int n = 20; n < 30; ++n)
        folder("TEMP" + std::to_string(n));
    Real().DeleteFileAt(Root + "\\log.txt", Ignored);
    CloseRunLog(Log);
    OpenRunLog(Log, Root + "\\log.txt");
    WarnOfLeftoverWorkFolders(TestRun);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("TEMP2, TEMP10, TEMP20, "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(", TEMP27" + Text(LeftoverMoreNames) + "3" + Text(LeftoverTotal)),
              std::string::npos)
        << lines[0];
}

} // namespace
