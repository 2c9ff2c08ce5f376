// One run of the program, from the argument to the exit status, on settings files in a scratch folder.
#include "run/RunDriver.h"

#include "log/LogMessages.h"
#include "log/RunLog.h"
#include "pipeline/PipelineMessages.h"
#include "run/ExitStatus.h"
#include "run/RunMessages.h"
#include "settings/BaseList.h"
#include "settings/UnloadConditions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

LocalTime ReadFixedTime() {
    return LocalTime{2009, 3, 5, 9, 7, 4};
}
constexpr const char* Stamp = "2\xA0"
                              "009:3:5:9:7:4: ";

int ArchiverThatFails(const ArchiverCall&) {
    return ArchiverNotStarted;
}

// What a run did through the system table that the tests look at afterwards: the run log's handles
// still open, and the folders it created.
SystemCallTable Real;
std::set<FileHandle> OpenLogs;
std::vector<std::string> CreatedFolders;

FileHandle TrackedOpen(const std::string& path, OpenMode mode, long& error) {
    FileHandle file = Real.OpenFileAt(path, mode, error);
    if (file != NoFile && path.size() >= 7 && path.compare(path.size() - 7, 7, "log.txt") == 0)
        OpenLogs.insert(file);
    return file;
}

bool TrackedClose(FileHandle file, long& error) {
    OpenLogs.erase(file);
    return Real.CloseFileHandle(file, error);
}

CreateFolderResult TrackedCreateFolder(const std::string& path, long& error) {
    CreatedFolders.push_back(path);
    return Real.CreateFolderAt(path, error);
}

// Unpacking puts one data file into the work folder: an invoice and an order whose attribute lines
// the conditions of a test judge. Packing fails.
int ArchiverThatUnpacksTwoDocuments(const ArchiverCall& call) {
    if (call.Command != "e")
        return ArchiverFatalError;
    WriteBytes(SystemPath(call.Arguments.back() + "1CV77.DAT"),
               "{\"h\",\r\n{\"Documents\",\r\n{Invoice,{1,x,Moscow}},\r\n{Order,{2,B,x}}}}\r\n");
    return ArchiverSuccess;
}

std::string Text(std::string_view bytes) {
    return std::string(bytes);
}

// A settings folder of its own for every test, a fixed clock, an archiver that fails at once, the run
// log's handles and the created folders watched, and the system table put back afterwards.
class RunDriverTest : public ::testing::Test {
  protected:
    SystemCallTable SavedSystem = System;
    ScratchFolder Scratch{"run"};
    std::string Settings; // the argument: the settings folder with its trailing separator

    void SetUp() override {
        Settings = Scratch.Path;
        Real = System;
        OpenLogs.clear();
        CreatedFolders.clear();
        System.ReadLocalClock = ReadFixedTime;
        System.RunArchiver = ArchiverThatFails;
        System.OpenFileAt = TrackedOpen;
        System.CloseFileHandle = TrackedClose;
        System.CreateFolderAt = TrackedCreateFolder;
    }
    void TearDown() override {
        // Whatever way a run ended, its log is closed by the time it returns.
        EXPECT_TRUE(OpenLogs.empty()) << "the run log was left open";
        System = SavedSystem;
    }

    int Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "exchange-filter");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        return RunExchangeFilter(static_cast<int>(arguments.size()), argv.data());
    }

    std::string LogBytes() const { return ReadBytes(Settings + "log.txt"); }

    // The texts of the log's lines after their stamps; every line must end in CR LF.
    std::vector<std::string> LogTexts() const {
        std::string bytes = LogBytes();
        std::vector<std::string> texts;
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find("\r\n", start);
            if (end == std::string::npos) {
                ADD_FAILURE() << "last line without CR LF";
                break;
            }
            std::string line = bytes.substr(start, end - start);
            EXPECT_EQ(line.find('\n'), std::string::npos) << "a bare LF in the log";
            if (line.compare(0, std::string(Stamp).size(), Stamp) != 0)
                ADD_FAILURE() << "line without the stamp: " << line;
            else
                texts.push_back(line.substr(std::string(Stamp).size()));
            start = end + 2;
        }
        return texts;
    }

    // A base list whose folders lie in the scratch folder; the entry lines follow them.
    void WriteBaseList(const std::string& entries) {
        fs::create_directories(fs::path(Settings) / "in");
        fs::create_directories(fs::path(Settings) / "out");
        WriteBytes(Settings + "1C_BASE2.dat", Settings + "in\r\n" + Settings + "out\r\n" + entries);
    }
};

// Puts the current folder back at the end of a test that moves it.
struct RestoreCurrentFolder {
    fs::path Saved = fs::current_path();
    ~RestoreCurrentFolder() { fs::current_path(Saved); }
};

std::string BaseStarted(const std::string& base) {
    return "-" + base + Text(Cp1251("-Начата обработка архива!"));
}

std::string Cause(const std::string& text) {
    return Text(CauseLineStart) + text;
}

// The summary line of a run whose duration the fixed test clock cannot show: everything before it.
std::string SummaryUpToDuration(int enabled, int done, int failed, const std::string& names = {}) {
    return Text(RunSummary) + std::to_string(enabled) + Text(SummaryDone) + std::to_string(done) +
           Text(SummaryFailed) + std::to_string(failed) + (names.empty() ? "" : " (" + names + ")") +
           Text(SummaryDuration);
}

bool IsSummary(const std::string& text, const std::string& upToDuration) {
    // The duration: hours, then two digits each for minutes and seconds.
    if (text.compare(0, upToDuration.size(), upToDuration) != 0)
        return false;
    std::string duration = text.substr(upToDuration.size());
    return duration.size() >= 7 && duration.compare(duration.size() - 6, 1, ":") == 0 &&
           duration.compare(duration.size() - 3, 1, ":") == 0;
}

// Unpacking of "bad.zip" fails with WinRAR's "no files" code; every other archive gets a data file,
// and packing makes the archive. The time limit of each call is kept.
std::vector<long long> TimeLimits;
int ArchiverThatFailsOnBadZip(const ArchiverCall& call) {
    TimeLimits.push_back(call.TimeLimitSeconds);
    const std::string& archive = call.Arguments.front();
    if (call.Command == "e") {
        if (archive.size() >= 7 && archive.compare(archive.size() - 7, 7, "bad.zip") == 0)
            return 10;
        WriteBytes(SystemPath(call.Arguments.back() + "1CV77.DAT"), "{\"h\",{\"Documents\"}}\r\n");
        return ArchiverSuccess;
    }
    WriteBytes(SystemPath(archive), "packed");
    return ArchiverSuccess;
}

// The run log cannot be opened, or takes only its first lines.
int LogWritesAllowed = 0;
FileHandle RunLogFile = NoFile;

FileHandle LogRefusedOpen(const std::string& path, OpenMode mode, long& error) {
    if (mode == OpenMode::AppendOrCreate) {
        error = 13;
        return NoFile;
    }
    return TrackedOpen(path, mode, error);
}

FileHandle LogRememberedOpen(const std::string& path, OpenMode mode, long& error) {
    FileHandle file = TrackedOpen(path, mode, error);
    if (mode == OpenMode::AppendOrCreate)
        RunLogFile = file;
    return file;
}

long long LogWriteThatFillsUp(FileHandle file, const char* data, std::size_t size, long& error) {
    if (file == RunLogFile && LogWritesAllowed-- <= 0) {
        error = 28; // no space
        return -1;
    }
    return Real.WriteToFile(file, data, size, error);
}

} // namespace

TEST(RunMessages, BytesOfTheFrameLines) {
    EXPECT_EQ(Text(TooFewParameters),
              " \xCF\xE5\xF0\xE5\xE4\xE0\xED\xEE \xED\xE5\xE4\xEE\xF1\xF2\xE0\xF2\xEE\xF7\xED\xEE\xE5 "
              "\xF7\xE8\xF1\xEB\xEE \xEF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xEE\xE2!");
    EXPECT_EQ(Text(RunStarted), "\xD1\xF2\xE0\xF0\xF2.");
    EXPECT_EQ(Text(RunStopped), "\xD1\xF2\xEE\xEF.");
    EXPECT_EQ(Text(RunRefused), "\xC7\xE0\xEF\xF3\xF1\xEA \xEE\xF2\xEC\xE5\xED\xB8\xED: "
                                "\xEF\xF0\xE5\xE4\xFB\xE4\xF3\xF9\xE8\xE9 \xE7\xE0\xEF\xF3\xF1\xEA "
                                "\xE5\xF9\xB8 \xED\xE5 \xE7\xE0\xE2\xE5\xF0\xF8\xB8\xED");
    EXPECT_EQ(Text(NoAccessToConditionsFile), "\xCD\xE5\xF2 \xE4\xEE\xF1\xF2\xF3\xEF\xE0 \xEA "
                                              "\xF4\xE0\xE9\xEB\xF3 - 1C_VEMA2.dat");
    EXPECT_EQ(Text(LoadingBaseList), "\xC7\xE0\xE3\xF0\xF3\xE7\xEA\xE0 \xF4\xE0\xE9\xEB\xE0 - 1C_BASE2.dat");
    EXPECT_EQ(Text(CannotOpenConditionsFile),
              "\xCD\xE5 \xF3\xE4\xE0\xEB\xEE\xF1\xFC \xEE\xF2\xEA\xF0\xFB\xF2\xFC \xF4\xE0\xE9\xEB \xF1 "
              "\xF3\xF1\xEB\xEE\xE2\xE8\xFF\xEC\xE8 \xE2\xFB\xE3\xF0\xF3\xE7\xEA\xE8 (1C_VEMA2.dat)!");
    EXPECT_EQ(Text(CannotOpenBaseList),
              "\xCD\xE5 \xF3\xE4\xE0\xEB\xEE\xF1\xFC \xEE\xF2\xEA\xF0\xFB\xF2\xFC \xF4\xE0\xE9\xEB \xF1\xEE "
              "\xF1\xEF\xE8\xF1\xEA\xEE\xEC \xE1\xE0\xE7 (1C_BASE2.dat)!");
}

TEST_F(RunDriverTest, WithoutAnArgumentOneLineGoesToTheLogOfTheCurrentFolder) {
    RestoreCurrentFolder restore;
    fs::current_path(Scratch.Path);
    WriteBytes("log.txt", "earlier\r\n");

    EXPECT_EQ(Run({}), 1);
    EXPECT_TRUE(OpenLogs.empty());
    // The stamp's own blank, then the text's: two blanks before "Передано".
    EXPECT_EQ(ReadBytes("log.txt"), "earlier\r\n"
                                    "2\xA0"
                                    "009:3:5:9:7:4:  \xCF\xE5\xF0\xE5\xE4\xE0\xED\xEE "
                                    "\xED\xE5\xE4\xEE\xF1\xF2\xE0\xF2\xEE\xF7\xED\xEE\xE5 "
                                    "\xF7\xE8\xF1\xEB\xEE \xEF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xEE\xE2!\r\n");
    // No settings file is looked at, nothing else is made.
    std::vector<std::string> names;
    for (const fs::directory_entry& item : fs::directory_iterator(Scratch.Path))
        names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"log.txt"});
}

TEST_F(RunDriverTest, SettingsFilesThatCannotBeUsedEndTheRunWithStatusOne) {
    enum class State { Missing, ReadOnly, Usable };
    struct Case {
        const char* Name;
        State Conditions;
        State BaseList;
        std::vector<std::string> Texts;
    } cases[] = {
        {"no conditions file",
         State::Missing,
         State::Usable,
         {Text(RunStarted), Text(NoAccessToConditionsFile),
          Cause("1C_VEMA2.dat: " + Text(Cp1251("путь не найден")))}},
        {"read-only conditions file",
         State::ReadOnly,
         State::Usable,
         {Text(RunStarted), Text(CannotOpenConditionsFile),
          Cause("1C_VEMA2.dat: " + Text(Cp1251("файл только для чтения")))}},
        {"no base list",
         State::Usable,
         State::Missing,
         {Text(RunStarted), Text(LoadingConditionsFile), Text(NoAccessToBaseList),
          Cause("1C_BASE2.dat: " + Text(Cp1251("путь не найден")))}},
        {"read-only base list",
         State::Usable,
         State::ReadOnly,
         {Text(RunStarted), Text(LoadingConditionsFile), Text(CannotOpenBaseList),
          Cause("1C_BASE2.dat: " + Text(Cp1251("файл только для чтения")))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder{"run"};
        Settings = folder.Path;
        if (c.Conditions != State::Missing) {
            WriteBytes(Settings + "1C_VEMA2.dat", "Base1,1,Invoice,1\r\n");
            if (c.Conditions == State::ReadOnly)
                MakeReadOnly(Settings + "1C_VEMA2.dat");
        }
        if (c.BaseList != State::Missing) {
            WriteBaseList("1,Base1,base1.zip\r\n");
            if (c.BaseList == State::ReadOnly)
                MakeReadOnly(Settings + "1C_BASE2.dat");
        }
        EXPECT_EQ(Run({Settings}), ExitNotStarted);
        EXPECT_TRUE(OpenLogs.empty()) << "the log of an early exit was left open";
        // The cause names the file with the full path that was tried.
        std::vector<std::string> expected = c.Texts;
        std::string& cause = expected.back();
        cause.insert(Text(CauseLineStart).size(), Settings);
        EXPECT_EQ(LogTexts(), expected);
    }
}

TEST_F(RunDriverTest, ACompleteRunHandsTheEnabledBasesOverInFileOrder) {
    WriteBytes(Settings + "1C_VEMA2.dat", "BaseA,1,Invoice,2,3,Moscow\r\nBaseC,2,Goods,1\r\n");
    WriteBaseList("1,BaseA,a.zip\r\n0,BaseB,b.zip\r\n1,BaseC,c.zip\r\n");

    // A second argument is ignored. The archiver that cannot be started fails both bases.
    EXPECT_EQ(Run({Settings, "ignored"}), ExitBaseFailed);
    EXPECT_TRUE(OpenLogs.empty()); // closed after "Стоп."
    std::string firstRun = LogBytes();
    std::vector<std::string> texts = LogTexts();
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[0], Text(RunStarted));
    EXPECT_EQ(texts[1], Text(LoadingConditionsFile));
    EXPECT_EQ(texts[2], Text(LoadingBaseList));
    EXPECT_EQ(texts.back(), Text(RunStopped));
    EXPECT_TRUE(IsSummary(texts[texts.size() - 2], SummaryUpToDuration(2, 0, 2, "BaseA, BaseC")))
        << texts[texts.size() - 2];

    // Whatever a base writes after its first line, the bases begin in file order, the disabled one never.
    std::vector<std::string> begun;
    for (const std::string& text : texts)
        if (text.find(Text(Cp1251("-Начата обработка архива!"))) != std::string::npos)
            begun.push_back(text);
    EXPECT_EQ(begun, (std::vector<std::string>{BaseStarted("BaseA"), BaseStarted("BaseC")}));

    // The CR of the CR LF line ends never reaches a folder: the work folders are made in the input
    // folder itself.
    ASSERT_FALSE(CreatedFolders.empty());
    EXPECT_EQ(CreatedFolders.front(), Settings + "in\\TEMP0\\");
    for (const std::string& folder : CreatedFolders)
        EXPECT_EQ(folder.rfind(Settings + "in\\TEMP", 0), 0u) << folder;

    // A second run appends to the same log.
    EXPECT_EQ(Run({Settings}), ExitBaseFailed);
    std::string bothRuns = LogBytes();
    ASSERT_EQ(bothRuns.size(), 2 * firstRun.size());
    EXPECT_EQ(bothRuns.substr(0, firstRun.size()), firstRun);
    EXPECT_EQ(bothRuns.substr(firstRun.size()), firstRun);
}

namespace {

// What the lock of the settings folder looks like from another run while a base is being processed.
std::string LockPathToProbe;
LockResult LockSeenByAnotherRun = LockResult::Failed;

int ArchiverThatProbesTheLock(const ArchiverCall&) {
    FileHandle probe = NoFile;
    SystemError error;
    LockSeenByAnotherRun = OpenLockedFile(LockPathToProbe, OpenMode::AppendOrCreate, probe, error);
    if (probe != NoFile)
        CloseFile(probe, error);
    return ArchiverNotStarted;
}

} // namespace

TEST_F(RunDriverTest, OneRunAtATimeOnASettingsFolder) {
    WriteBytes(Settings + "1C_VEMA2.dat", "");
    WriteBaseList("1,Base1,base1.zip\r\n");
    const std::string lockPath = Settings + RunLockFileName;

    // While a run goes, its lock is held; after it has ended, the lock is free and the file stays.
    LockPathToProbe = lockPath;
    LockSeenByAnotherRun = LockResult::Failed;
    System.RunArchiver = ArchiverThatProbesTheLock;
    EXPECT_EQ(Run({Settings}), ExitBaseFailed); // the archiver of this test packs nothing
    EXPECT_EQ(LockSeenByAnotherRun, LockResult::HeldElsewhere);
    EXPECT_TRUE(fs::exists(lockPath));
    const std::vector<std::string> completed = LogTexts();
    EXPECT_EQ(completed.front(), Text(RunStarted));
    EXPECT_EQ(completed.back(), Text(RunStopped));
    fs::remove(Settings + "log.txt");

    // A run that finds the lock held writes its one line, touches nothing else and ends with 4.
    FileHandle held = NoFile;
    SystemError error;
    ASSERT_EQ(OpenLockedFile(lockPath, OpenMode::AppendOrCreate, held, error), LockResult::Locked);
    CreatedFolders.clear();
    EXPECT_EQ(Run({Settings}), 4);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{Text(RunRefused)});
    EXPECT_TRUE(CreatedFolders.empty());
    CloseFile(held, error);

    // The lock file left behind, as a killed run leaves it, does not stop the next run.
    EXPECT_EQ(Run({Settings}), ExitBaseFailed);
    std::vector<std::string> texts = LogTexts();
    EXPECT_EQ(texts.size(), 1 + completed.size());
    EXPECT_EQ(texts[1], Text(RunStarted));
}

TEST_F(RunDriverTest, ALockFileThatCannotBeOpenedLeavesTheRunGoing) {
    WriteBytes(Settings + "1C_VEMA2.dat", "");
    WriteBaseList("0,Base1,base1.zip\r\n");
    fs::create_directories(fs::path(Settings) / RunLockFileName);
    EXPECT_EQ(Run({Settings}), 0);
    EXPECT_EQ(LogTexts().back(), Text(RunStopped));
}

TEST_F(RunDriverTest, CarriageReturnsNeverReachAValueOrABaseName) {
    // Both documents stay only when neither value, "Moscow" at the end of its line and "A,B" with a
    // comma in it, has kept the CR of its line end.
    WriteBytes(Settings + "1C_VEMA2.dat", "Base1,1,Invoice,2,3,Moscow\r\nBase1,1,Order,4,2,A,B\r\n");
    WriteBaseList("1,Base1,base1.zip\r\n");
    System.RunArchiver = ArchiverThatUnpacksTwoDocuments;
    EXPECT_EQ(Run({Settings}), ExitBaseFailed); // the packing fails
    std::vector<std::string> counts;
    for (const std::string& text : LogTexts())
        if (text.rfind("     ", 0) == 0 && text.rfind(Text(CauseLineStart), 0) != 0)
            counts.push_back(text.substr(text.size() - 1));
    EXPECT_EQ(counts, (std::vector<std::string>{"2", "2", "0"}))
        << "documents before and after filtering, no row removed";
    fs::remove(Settings + "log.txt");
    System.RunArchiver = ArchiverThatFails;

    WriteBaseList("1,Base1,base1.zip\r\n");
    EXPECT_EQ(Run({Settings}), ExitBaseFailed);
    std::vector<std::string> texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), BaseStarted("Base1")), texts.end());
    for (const std::string& text : texts)
        EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

TEST_F(RunDriverTest, NothingEnabledAndNoConditionsStillCompletes) {
    WriteBytes(Settings + "1C_VEMA2.dat", "");
    WriteBaseList("0,Base1,base1.zip\r\n 1,Base2,base2.zip\r\n");
    EXPECT_EQ(Run({Settings}), 0);
    // The flag with a blank before it is told, and the base stays disabled.
    const std::string flagFinding =
        Text(Cp1251("Предупреждение: 1C_BASE2.dat, строка 4: признак « 1» - не 0 и "
                    "не 1; база не обрабатывается"));
    std::vector<std::string> texts = LogTexts();
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_TRUE(IsSummary(texts[4], SummaryUpToDuration(0, 0, 0))) << texts[4];
    texts.erase(texts.begin() + 4);
    EXPECT_EQ(texts, (std::vector<std::string>{Text(RunStarted), Text(LoadingConditionsFile),
                                               Text(LoadingBaseList), flagFinding, Text(RunStopped)}));
}

TEST_F(RunDriverTest, TheArgumentIsAPlainPrefixOfTheFileNames) {
    // Without a trailing separator the names are joined to the last folder name.
    WriteBytes(Settings + "cfg1C_VEMA2.dat", "");
    WriteBytes(Settings + "cfg1C_BASE2.dat", "in\r\nout\r\n");
    EXPECT_EQ(Run({Settings + "cfg"}), 0);
    std::string log = ReadBytes(Settings + "cfglog.txt");
    EXPECT_NE(log.find(Text(RunStopped)), std::string::npos);
    EXPECT_FALSE(fs::exists(Settings + "log.txt"));
}

#ifndef _WIN32
TEST_F(RunDriverTest, OnLinuxBackslashesInTheArgumentAreSeparators) {
    WriteBytes(Settings + "1C_VEMA2.dat", "");
    WriteBytes(Settings + "1C_BASE2.dat", "in\r\nout\r\n");
    std::string argument = Settings.substr(0, Settings.size() - 1) + "\\";
    EXPECT_EQ(Run({argument}), 0);
    EXPECT_NE(LogBytes().find(Text(RunStopped)), std::string::npos);
}
#endif

TEST_F(RunDriverTest, SettingsFindingsFollowTheBaseListLineWithAStampEach) {
    WriteBytes(Settings + "1C_VEMA2.dat", "B1,1,\"Order\",1\r\nB1,1,Order,1\r\nb2,1,\"Order\",1\r\n");
    WriteBaseList("1,B1,b1.zip\r\n0,B2,b2.zip\r\n");
    EXPECT_EQ(Run({Settings}), ExitBaseFailed);
    std::vector<std::string> texts = LogTexts();
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[2], Text(LoadingBaseList));
    EXPECT_EQ(texts[3],
              Text(Cp1251("Предупреждение: 1C_VEMA2.dat, строка 2: вид «Order» - без кавычек, а в файле "
                          "данных вид записан в кавычках: «\"Order\"»")));
    EXPECT_EQ(texts[4],
              Text(Cp1251(
                  "Предупреждение: 1C_VEMA2.dat, строка 3: база «b2» не найдена в списке баз (есть «B2»)")));
    EXPECT_EQ(texts[5], BaseStarted("B1"));
    // The check changes nothing the run does: the conditions are loaded as written.
    EXPECT_EQ(texts.back(), Text(RunStopped));
}

TEST_F(RunDriverTest, TheConsoleModesCreateNoLogFile) {
    RestoreCurrentFolder restore;
    fs::current_path(Scratch.Path);
    WriteBytes(Settings + "1C_VEMA2.dat", "B1,1,\"Order\",1\r\n");
    WriteBaseList("1,B1,b1.zip\r\n");
    const struct {
        std::vector<std::string> Arguments;
        int Status;
        const char* Shows; // a piece of standard output
    } cases[] = {
        {{"--help"}, 0, "exchange-filter --check"},
        {{"-h", Settings}, 0, "exchange-filter --check"},
        {{"--version"}, 0, "exchange-filter "},
        {{"--dryrun", Settings}, 1, ""},
        // The base's archive is missing: the dry run says so in the log's words, and fails as a run would.
        {{"--dry-run", Settings}, 2, "-B1-"},
        {{"--dry-run", Settings + "missing"}, 1, ""},
        {{Settings, "-n"}, 1, ""},
        {{"--check"}, 1, ""},
        {{"--check", Settings}, 0, "B1, "},
        {{"--check", Settings + "missing"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + " " + (c.Arguments.size() > 1 ? c.Arguments[1] : ""));
        testing::internal::CaptureStdout();
        EXPECT_EQ(Run(c.Arguments), c.Status);
        const std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_NE(shown.find(c.Shows), std::string::npos) << shown;
        EXPECT_FALSE(fs::exists(Settings + "log.txt"));
        EXPECT_FALSE(fs::exists(Settings + "in/log.txt"));
        EXPECT_TRUE(OpenLogs.empty());
    }
}

TEST_F(RunDriverTest, TheCheckPrintsTheFindingsAndTheConditionsPerBase) {
    WriteBytes(Settings + "1C_VEMA2.dat", "B1,1,\"Order\",1\r\nB1,2,\"Goods\",1\r\nb1,3,\"Rows\",1\r\n");
    WriteBaseList("1,B1,b1.zip\r\n0,B2,b2.zip\r\n");
    MakeReadOnly(Settings + "1C_VEMA2.dat"); // the check only reads
    const std::string before = ReadBytes(Settings + "1C_VEMA2.dat") + ReadBytes(Settings + "1C_BASE2.dat");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run({"--check", Settings}), 2);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadBytes(Settings + "1C_VEMA2.dat") + ReadBytes(Settings + "1C_BASE2.dat"), before);
    EXPECT_FALSE(fs::exists(Settings + "log.txt"));
#ifndef _WIN32
    // On Linux the console gets UTF-8.
    EXPECT_EQ(shown, "Предупреждение: 1C_VEMA2.dat, строка 3: база «b1» не найдена в списке баз (есть «B1»)\n"
                     "Условия выгрузки по включённым базам:\n"
                     "  B1, архив b1.zip: документы - 1, элементы справочников - 1, строки документов - 0\n"
                     "Замечаний: 1.\n");
#endif
}

TEST_F(RunDriverTest, AFolderArgumentWithoutItsSeparatorNamesTheFolder) {
    WriteBytes(Settings + "1C_VEMA2.dat", "");
    WriteBaseList("");
    const std::string folder = Scratch.Root.string();
    for (const std::string& argument : {folder, folder + "  ", folder + "/ "}) {
        SCOPED_TRACE("[" + argument + "]");
        EXPECT_EQ(Run({argument}), 0);
        EXPECT_NE(LogBytes().find(Text(RunStopped)), std::string::npos);
        EXPECT_FALSE(fs::exists(folder + "log.txt"));
        fs::remove(Settings + "log.txt");
    }
    // A prefix that names settings files keeps working as a prefix, even where a folder of that name
    // is there as well.
    fs::create_directories(Settings + "cfg");
    WriteBytes(Settings + "cfg1C_VEMA2.dat", "");
    WriteBytes(Settings + "cfg1C_BASE2.dat", "in\r\nout\r\n");
    EXPECT_EQ(Run({Settings + "cfg"}), 0);
    EXPECT_NE(ReadBytes(Settings + "cfglog.txt").find(Text(RunStopped)), std::string::npos);
    EXPECT_FALSE(fs::exists(Settings + "cfg/log.txt"));
}

// The exit status says what the scheduler must know: a base failed, or the log did not take the
// run's lines (the bases are processed all the same).
TEST_F(RunDriverTest, TheExitStatusTellsFailedBasesAndALostLog) {
    WriteBytes(Settings + "1C_VEMA2.dat", "");
    System.RunArchiver = ArchiverThatFailsOnBadZip;
    struct Case {
        const char* What;
        std::string Entries;
        std::function<void()> Arrange;
        int Status;
        std::string Summary; // empty: the log holds no summary
    } cases[] = {
        {"every base done", "1,B1,b1.zip\r\n0,B2,bad.zip\r\n1,B3,b3.zip\r\n", [] {}, ExitDone,
         SummaryUpToDuration(2, 2, 0)},
        {"one base failed", "1,B1,b1.zip\r\n1,B2,bad.zip\r\n1,B3,b3.zip\r\n", [] {}, ExitBaseFailed,
         SummaryUpToDuration(3, 2, 1, "B2")},
        {"the same base failed twice", "1,B2,bad.zip\r\n1,B1,b1.zip\r\n1,B2,bad.zip\r\n", [] {},
         ExitBaseFailed, SummaryUpToDuration(3, 1, 2, "B2, B2")},
        {"the log cannot be opened", "1,B1,b1.zip\r\n1,B2,bad.zip\r\n",
         [] { System.OpenFileAt = LogRefusedOpen; }, ExitLogUnusable, ""},
        {"the log fills up after its first line", "1,B1,b1.zip\r\n1,B3,b3.zip\r\n",
         [] {
             LogWritesAllowed = 1;
             System.OpenFileAt = LogRememberedOpen;
             System.WriteToFile = LogWriteThatFillsUp;
         },
         ExitLogUnusable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(fs::path(Settings) / "out");
        fs::remove(Settings + "log.txt");
        WriteBaseList(c.Entries);
        c.Arrange();
        EXPECT_EQ(Run({Settings}), c.Status);
        System.OpenFileAt = TrackedOpen;
        System.WriteToFile = Real.WriteToFile;
        // Whatever the log did, every base that could be done was packed.
        EXPECT_EQ(fs::exists(fs::path(Settings) / "out" / "b1.zip"),
                  c.Entries.find("b1.zip") != std::string::npos);
        EXPECT_EQ(fs::exists(fs::path(Settings) / "out" / "b3.zip"),
                  c.Entries.find("1,B3") != std::string::npos);
        if (c.Summary.empty()) {
            EXPECT_LE(LogTexts().size(), 1u);
            continue;
        }
        std::vector<std::string> texts = LogTexts();
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts.back(), Text(RunStopped));
        EXPECT_TRUE(IsSummary(texts[texts.size() - 2], c.Summary)) << texts[texts.size() - 2];
    }
}

TEST_F(RunDriverTest, TheArchiverTimeoutReachesEveryArchiverCall) {
    WriteBytes(Settings + "1C_VEMA2.dat", "");
    WriteBaseList("1,B1,b1.zip\r\n");
    System.RunArchiver = ArchiverThatFailsOnBadZip;
    const struct {
        std::vector<std::string> Arguments;
        long long Seconds;
    } cases[] = {
        {{Settings}, 120 * 60},
        {{"--archiver-timeout=5", Settings}, 300},
        {{Settings, "--archiver-timeout=0"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments[0]);
        TimeLimits.clear();
        EXPECT_EQ(Run(c.Arguments), ExitDone);
        EXPECT_EQ(TimeLimits, (std::vector<long long>{c.Seconds, c.Seconds}));
    }
}
