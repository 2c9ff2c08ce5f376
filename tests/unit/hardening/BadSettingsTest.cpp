// Settings files that no administrator meant to write: binary garbage, NUL bytes, lines of 100 MB
// without a line end, a million lines, a settings folder that is a file, folders that do not exist.
// Each gives records, its log line or a run that finds nothing to do; never a crash.
#include "pipeline/PipelineMessages.h"
#include "run/ExitStatus.h"
#include "run/RunDriver.h"
#include "run/RunMessages.h"
#include "settings/BaseList.h"
#include "settings/UnloadConditions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t HundredMegabytes = std::size_t{100} << 20;

// Bytes of every value, line feeds and carriage returns among them, the same for every run.
std::string Garbage(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::size_t LineFeeds(std::string_view bytes) {
    std::size_t count = 0;
    for (char c : bytes)
        count += c == '\n' ? 1 : 0;
    return count;
}

// Runs the program in this process on `settingsFolder`. The tests compose the folder with backslashes
// (ScratchFolder::SystemPathOf), as an administrator writes it on Windows; the platform layer turns
// them into slashes on Linux.
int RunOn(const std::string& settingsFolder) {
    std::string program = "exchange-filter";
    std::string argument = settingsFolder;
    char* argv[] = {program.data(), argument.data(), nullptr};
    return RunExchangeFilter(2, argv);
}

bool Holds(std::string_view log, std::string_view piece) {
    return log.find(piece) != std::string_view::npos;
}

} // namespace

// ---- The conditions file --------------------------------------------------------------------------

TEST(BadConditionsFile, GarbageGivesOneRecordPerLine) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const std::string bytes = Garbage(std::size_t{1} << 20, seed);
        UnloadConditionList list;
        LoadConditions(list, bytes);
        // A last line without a line feed is a line as well.
        const std::size_t lines = LineFeeds(bytes) + (bytes.back() == '\n' ? 0 : 1);
        EXPECT_EQ(ConditionRecords(list).size(), lines) << seed;
        for (std::int32_t objectClass : {ClassDocuments, ClassCatalogItems, ClassDocumentRows})
            for (const UnloadCondition& record : ConditionRecords(list))
                for (const UnloadCondition* selected :
                     SelectConditions(list, objectClass, record.BaseName, record.ObjectKind))
                    ASSERT_EQ(selected->ObjectClass, objectClass);
        ClearConditions(list);
    }
}

TEST(BadConditionsFile, NulBytesAreOrdinaryBytesOfTheirField) {
    using namespace std::string_view_literals;
    const UnloadCondition record = ParseConditionLine("B\0se,1,Ki\0d,4,2,A\0,\0B"sv);
    EXPECT_EQ(record.BaseName, "B\0se"sv);
    EXPECT_EQ(record.ObjectClass, 1);
    EXPECT_EQ(record.ObjectKind, "Ki\0d"sv);
    EXPECT_EQ(record.ConditionType, 4);
    EXPECT_EQ(record.FieldNumber, 2);
    EXPECT_EQ(record.Value, "A\0,\0B"sv);

    // A number field cut short by a NUL reads the digits in front of it.
    const UnloadCondition cut = ParseConditionLine("B,2\0"
                                                   "7,K,2,1\0"
                                                   "9,V"sv);
    EXPECT_EQ(cut.ObjectClass, 2);
    EXPECT_EQ(cut.FieldNumber, 1);

    UnloadConditionList list;
    LoadConditions(list, std::string("\0\0\0\r\n\0,1,\0,1\r\n"sv));
    ASSERT_EQ(ConditionRecords(list).size(), 2u);
    EXPECT_EQ(ConditionRecords(list)[0].BaseName, "\0\0\0"sv);
    EXPECT_EQ(SelectConditions(list, 1, "\0"sv, "\0"sv).size(), 1u);
    EXPECT_EQ(SelectConditions(list, 1, ""sv, ""sv).size(), 0u);
    ClearConditions(list);
}

TEST(BadConditionsFile, HundredMegabyteLineWithoutLineEnd) {
    std::string bytes = "Base,1,Kind,2,3,";
    bytes.append(HundredMegabytes, 'v');
    UnloadConditionList list;
    LoadConditions(list, bytes);
    ASSERT_EQ(ConditionRecords(list).size(), 1u);
    EXPECT_EQ(ConditionRecords(list)[0].BaseName, "Base");
    EXPECT_EQ(ConditionRecords(list)[0].FieldNumber, 3);
    EXPECT_EQ(ConditionRecords(list)[0].Value.size(), HundredMegabytes);
    EXPECT_EQ(SelectConditions(list, 1, "Base", "Kind").size(), 1u);
    ClearConditions(list);

    // Without a single comma the searches start over at the beginning of the line each time.
    const std::string noComma(HundredMegabytes, 'x');
    const UnloadCondition record = ParseConditionLine(noComma);
    EXPECT_EQ(record.BaseName.size(), noComma.size());
    EXPECT_EQ(record.ObjectClass, 0);
}

TEST(BadConditionsFile, MillionLines) {
    constexpr std::size_t Lines = 1000000;
    std::string bytes;
    bytes.reserve(Lines * 20);
    for (std::size_t i = 0; i < Lines; ++i)
        bytes += i % 2 == 0 ? "B,1,K,2,3,V\r\n" : "C,2,K,4,1,\"a,b\"\n";
    UnloadConditionList list;
    LoadConditions(list, bytes);
    ASSERT_EQ(ConditionRecords(list).size(), Lines);
    EXPECT_EQ(ConditionRecords(list).back().Value, "\"a,b\"");
    EXPECT_EQ(SelectConditions(list, 1, "B", "K").size(), Lines / 2);
    EXPECT_EQ(CountBaseConditions(list, "C"), Lines / 2);
    ClearConditions(list);
}

// ---- The base list --------------------------------------------------------------------------------

TEST(BadBaseList, GarbageGivesEntriesAndFolders) {
    for (std::uint32_t seed = 11; seed <= 14; ++seed) {
        const std::string bytes = Garbage(std::size_t{1} << 20, seed);
        const BaseList list = LoadBaseList(bytes);
        const std::size_t lines = LineFeeds(bytes) + (bytes.back() == '\n' ? 0 : 1);
        EXPECT_EQ(list.Entries.size() + 2, lines) << seed;
        EXPECT_LT(list.InputFolder.size(), bytes.size());
    }
}

TEST(BadBaseList, NulBytesAndHundredMegabyteLine) {
    using namespace std::string_view_literals;
    BaseList list = LoadBaseList("in\0x\r\nout\r\n1\0,B\0,a\0.zip\r\n"sv);
    std::vector<BaseEntry>& entries = list.Entries;
    EXPECT_EQ(list.InputFolder, "in\0x"sv);
    // The final line break gives an empty entry line of its own.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].Enabled);
    EXPECT_EQ(entries[0].BaseName, "B\0"sv);
    EXPECT_EQ(entries[0].ArchiveName, "a\0.zip"sv);
    EXPECT_FALSE(entries[1].Enabled);

    std::string longLine(HundredMegabytes, 'f');
    list = LoadBaseList(longLine);
    EXPECT_EQ(list.InputFolder.size(), HundredMegabytes);
    EXPECT_TRUE(entries.empty());

    longLine.insert(0, "in\nout\n1,");
    list = LoadBaseList(longLine);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].BaseName.size(), HundredMegabytes);
}

TEST(BadBaseList, MillionEntries) {
    constexpr std::size_t Lines = 1000000;
    std::string bytes = "in\r\nout\r\n";
    for (std::size_t i = 0; i < Lines; ++i)
        bytes += i % 3 == 0 ? "1,Base,a.zip\r\n" : "0,,\r\n";
    bytes += "1,Last,z.zip";
    const std::vector<BaseEntry> entries = LoadBaseList(bytes).Entries;
    ASSERT_EQ(entries.size(), Lines + 1);
    EXPECT_EQ(entries.back().ArchiveName, "z.zip");
    EXPECT_TRUE(entries[Lines - 1].Enabled == ((Lines - 1) % 3 == 0));
}

// ---- Whole runs on bad settings -------------------------------------------------------------------

TEST(BadSettingsRun, SettingsFolderThatIsAFileDoesNotStart) {
    ScratchFolder scratch{"bad-settings"};
    WriteBytes(scratch.Root / "settings", "not a folder");
    EXPECT_EQ(RunOn(scratch.SystemPathOf("settings") + "\\"), 1);
    EXPECT_EQ(ReadBytes(scratch.Root / "settings"), "not a folder");
    EXPECT_EQ(RunOn(scratch.SystemPathOf("missing") + "\\"), 1);
    EXPECT_FALSE(fs::exists(scratch.Root / "missing"));
}

TEST(BadSettingsRun, GarbageConditionsAndEntriesFindNothingToDo) {
    ScratchFolder scratch{"bad-settings"};
    fs::create_directories(scratch.Root / "in");
    fs::create_directories(scratch.Root / "out");
    WriteBytes(scratch.Root / "1C_VEMA2.dat", Garbage(std::size_t{1} << 18, 21));
    // Garbage entry lines, none of them enabled: every line after a line feed is kept from starting
    // with the digit 1.
    std::string entries = Garbage(std::size_t{1} << 18, 22);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == '1' && (i == 0 || entries[i - 1] == '\n'))
            entries[i] = '0';
    WriteBytes(scratch.Root / "1C_BASE2.dat",
               scratch.SystemPathOf("in") + "\r\n" + scratch.SystemPathOf("out") + "\r\n" + entries);

    EXPECT_EQ(RunOn(scratch.Root.string() + "\\"), 0);
    const std::string log = ReadBytes(scratch.Root / "log.txt");
    EXPECT_TRUE(Holds(log, RunStarted));
    EXPECT_TRUE(Holds(log, RunStopped));
    EXPECT_FALSE(Holds(log, ArchiveProcessingStarted));
    EXPECT_TRUE(fs::is_empty(scratch.Root / "in"));
    EXPECT_TRUE(fs::is_empty(scratch.Root / "out"));
}

TEST(BadSettingsRun, FoldersThatDoNotExistGiveTheWorkFolderLine) {
    ScratchFolder scratch{"bad-settings"};
    WriteBytes(scratch.Root / "1C_VEMA2.dat", "B1,1,Invoice,1\r\n");
    WriteBytes(scratch.Root / "1C_BASE2.dat", scratch.SystemPathOf("no-in") + "\r\n" +
                                                  scratch.SystemPathOf("no-out") +
                                                  "\r\n1,B1,b1.zip\r\n1,B2,b2.zip\r\n");
    EXPECT_EQ(RunOn(scratch.Root.string() + "\\"), ExitBaseFailed);
    const std::string log = ReadBytes(scratch.Root / "log.txt");
    for (const char* base : {"B1", "B2"}) {
        const std::string line = std::string("-") + base + std::string(WorkFolderNotCreated.View()) +
                                 scratch.SystemPathOf("no-in") + "\\TEMP0\\" +
                                 std::string(PathMessageEnd.View());
        EXPECT_TRUE(Holds(log, line)) << base;
    }
    EXPECT_TRUE(Holds(log, RunStopped));
    EXPECT_FALSE(fs::exists(scratch.Root / "no-in"));
    EXPECT_FALSE(fs::exists(scratch.Root / "no-out"));
}

// A NUL byte in a folder name must not shorten the path that reaches the file system: the folder in
// front of the NUL is not the input folder.
TEST(BadSettingsRun, NulInAFolderNameIsNotCutShort) {
    using namespace std::string_literals;
    ScratchFolder scratch{"bad-settings"};
    WriteBytes(scratch.Root / "1C_VEMA2.dat", "");
    WriteBytes(scratch.Root / "1C_BASE2.dat",
               scratch.SystemPathOf("in") + "\0x\r\n"s + scratch.SystemPathOf("out") + "\r\n1,B1,b1.zip\r\n");
    EXPECT_EQ(RunOn(scratch.Root.string() + "\\"), ExitBaseFailed);
    const std::string log = ReadBytes(scratch.Root / "log.txt");
    EXPECT_TRUE(Holds(log, WorkFolderNotCreated));
    EXPECT_FALSE(fs::exists(scratch.Root / "in"));
    EXPECT_TRUE(Holds(log, RunStopped));
}
