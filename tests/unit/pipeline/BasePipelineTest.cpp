// The base pipeline on real folders, with the archiver replaced by a fake that keeps an archive as one
// plain file (name, LF, size, LF, bytes per member), so that the tests run the same on every system.
#include "pipeline/BasePipeline.h"

#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "datafile/NodeTree.h"
#include "filters/CatalogFilter.h"
#include "filters/DocumentFilter.h"
#include "log/LogMessages.h"
#include "log/RunLog.h"
#include "pipeline/PipelineMessages.h"
#include "pipeline/Run.h"
#include "pipeline/WorkFolderRemoval.h"
#include "platform/Platform.h"
#include "platform/SystemCalls.h"
#include "settings/BaseList.h"
#include "settings/UnloadConditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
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
    while ((got = Real().ReadFromFile(file, block, sizeof block, Ignored)) > 0)
        bytes.append(block, static_cast<std::size_t>(got));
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
    do {
        if (entry.Name != "." && entry.Name != "..")
            names.push_back(entry.Name);
    } while (Real().ListNext(listing, entry, Ignored));
    Real().ListClose(listing);
    std::sort(names.begin(), names.end());
    return names;
}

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
    int Result = ArchiverSuccess; // anything else: returned by every call, which does nothing
};
FakeArchiverState Fake;

// "e": every member into the folder. "a": the folder's files added to the archive (into an existing
// one, as WinRAR does), then deleted.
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
        for (const std::string& name : added)
            files[name] = TakeFile(folder + name).value_or("");
        if (!PutFile(archive, EncodeArchive(files)))
            return ArchiverCreateError;
        for (const std::string& name : added)
            Real().DeleteFileAt(folder + name, Ignored);
        return Fake.PackCode;
    }
    return ArchiverCommandLineError;
}

LocalTime FixedClock() {
    return LocalTime{2024, 5, 6, 7, 8, 9};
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
    return Real().OpenFileAt(path, mode, error);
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

    // What the reader, the filters and the writer make of `data` for the base, the log kept out of it.
    std::string Filtered(const std::string& data) const {
        RunLog elsewhere;
        OpenMemoryLog(elsewhere);
        DataFile read = ReadDataBytes(data);
        std::string out;
        if (read.Status == DataFileStatus::Read) {
            NodeList& content = *CurrentNode(*read.Top)->Children;
            if (DataNode* documents = FindByTag(content, "\"Documents\""))
                FilterDocuments(read.Pool, *documents->Children, "Base1", TestRun.Conditions, elsewhere);
            if (DataNode* references = FindByTag(content, "\"References\""))
                FilterCatalogItems(read.Pool, *references->Children, "Base1", TestRun.Conditions, elsewhere);
            WriteDataBytes(content, out);
        }
        return out;
    }

    SystemCallTable Saved{};
    RunLog Log;
    ::Run TestRun;
    std::string Root;
    std::string Stamp;
    BaseEntry Entry{true, "Base1", "b1.zip"};
};

TEST_F(BasePipelineTest, FiltersTheDataFileAndReplacesTheOldArchiveWritingItsLinesInOrder) {
    PutInputArchive({{"1CV77.DAT", SampleData}, {"notes.txt", ExtraFile}});
    ASSERT_TRUE(PutFile(OutputArchive(), OldOutputArchive));

    ProcessBase(TestRun, Entry);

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
    EXPECT_EQ(Fake.Calls[1].Switches, (std::vector<std::string>{"-y", "-ibck", "-ep", "-df"}));
    EXPECT_EQ(
        Fake.Calls[1].Arguments,
        (std::vector<std::string>{TestRun.OutputFolder + "\\~exchange-filter.tmp\\b1.zip", WorkFolder(0)}));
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

TEST_F(BasePipelineTest, PackedArchiveLeftByAnInterruptedRunIsNotAddedTo) {
    PutInputArchive({{"1CV77.DAT", SampleData}});
    ASSERT_EQ(Real().CreateFolderAt(TestRun.OutputFolder + "\\~exchange-filter.tmp", Ignored),
              CreateFolderResult::Created);
    ASSERT_TRUE(PutFile(TestRun.OutputFolder + "\\~exchange-filter.tmp\\b1.zip",
                        EncodeArchive({{"stale.txt", "x"}})));

    ProcessBase(TestRun, Entry);

    ArchiveFiles output = OutputFiles();
    EXPECT_EQ(output.count("stale.txt"), 0u);
    EXPECT_EQ(output["1CV77.DAT"], Filtered(SampleData));
    EXPECT_EQ(EntriesOf(TestRun.OutputFolder), std::vector<std::string>{"b1.zip"});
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
    // A pack refused before the archiver ran leaves the filtered data file ready for another try.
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
         fixed(fatal), true, nothing},
        {"packing warns and makes no archive", sample,
         [](BasePipelineTest&) {
             Fake.PackCode = ArchiverWarning;
             Fake.PackMakesNothing = true;
         },
         packFailed,
         [](BasePipelineTest& t) {
             return Text(ArchiveNotMade) + t.TestRun.OutputFolder + "\\~exchange-filter.tmp\\b1.zip";
         },
         true, nothing},
        {"new archive cannot take the place of the old one", sample,
         [](BasePipelineTest& t) {
             ReplaceFailsOnto = t.OutputArchive();
             System.ReplaceFileWith = ReplaceFailingOnto;
         },
         packFailed, [noAccess](BasePipelineTest& t) { return t.OutputArchive() + ": " + noAccess; }, true,
         nothing},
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

// Work folders of earlier runs: their names, in the order of their numbers, and the bytes under them.
TEST_F(BasePipelineTest, LeftoverWorkFoldersAreNamedOnceWithTheirSize) {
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
