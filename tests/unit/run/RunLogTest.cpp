// The run log: the stamp of every line, appending and creating the file, CR LF line ends.
#include "run/RunLog.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <locale>
#include <string>

namespace {

namespace fs = std::filesystem;

// The clock that the replaced ReadLocalClock entry reads.
LocalTime FixedTime;
// Reads FixedTime at each call, so a test moves the clock by assigning that variable, with no need
// to replace the table entry again.
LocalTime ReadFixedTime() {
    return FixedTime;
}

// The process locale, a fixed clock and the run log for one test; everything put back at the end.
class RunLogTest : public ::testing::Test {
  protected:
    // Copied when the fixture is constructed, before SetUp replaces the clock entry, so it holds
    // the entries that TearDown puts back, including any that a test replaced itself.
    SystemCallTable SavedSystem = System;
    ScratchFolder Scratch{"runlog"};

    void SetUp() override {
        // The expected stamps depend on this locale: it groups thousands with the byte A0, so the
        // year 2009 is written as 2, A0, 009.
        InstallProcessLocale();
        FixedTime = {2009, 3, 5, 9, 7, 4};
        System.ReadLocalClock = ReadFixedTime;
    }
    void TearDown() override {
        // Closed before the assignment below overwrites the handle. Tests that closed the log
        // themselves get here too, so closing twice must work.
        CloseRunLog(RunLog);
        RunLog = RunLogFile{};
        LogStamp.clear();
        System = SavedSystem;
        // The locale is shared by the whole process and would otherwise carry over into later
        // tests.
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
};

// The literal is split after \xA0 because a hex escape takes every hex digit that follows, and
// would swallow the 009 of the year.
constexpr const char* Stamp = "2\xA0"
                              "009:3:5:9:7:4: ";

} // namespace

TEST_F(RunLogTest, StampOfTheLocalTime) {
    struct Case {
        LocalTime Time;
        std::string Stamp;
    } cases[] = {
        {{2009, 3, 5, 9, 7, 4},
         "2\xA0"
         "009:3:5:9:7:4: "},
        {{2010, 12, 31, 23, 59, 59},
         "2\xA0"
         "010:12:31:23:59:59: "},
        {{2011, 1, 1, 0, 0, 0},
         "2\xA0"
         "011:1:1:0:0:0: "},
        {{2026, 12, 21, 0, 0, 7},
         "2\xA0"
         "026:12:21:0:0:7: "},
    };
    for (const Case& c : cases) {
        FixedTime = c.Time;
        // Starts out non-empty to show that the stamp replaces the old text instead of being added
        // to it.
        std::string target = "previous stamp, replaced";
        MakeLogStamp(target);
        EXPECT_EQ(target, c.Stamp);
    }
    FixedTime = cases[0].Time;
    std::string target;
    MakeLogStamp(target);
    // 5 bytes for the grouped year, 10 for the five one-digit parts with their colons, 2 for the
    // closing colon and blank.
    EXPECT_EQ(target.size(), 17u);
}

TEST_F(RunLogTest, LinesAreAppendedToAnExistingLog) {
    WriteBytes(Scratch.Path + "log.txt", "2\xA0"
                                         "008:1:1:0:0:0: earlier\r\n");
    OpenRunLog(RunLog, Scratch.Path + "log.txt");
    ASSERT_FALSE(RunLog.Failed);
    WriteLogLine({"\xD1\xF2\xE0\xF0\xF2."});
    EXPECT_EQ(LogStamp, Stamp);
    FixedTime.Second = 5;
    // The pieces are joined with nothing between them, an empty one adds nothing, and the line end
    // comes from WriteLogLine.
    WriteLogLine({"-", "Base1", "-piece", "", " and more"});
    EXPECT_EQ(LogStamp, "2\xA0"
                        "009:3:5:9:7:5: ");
    // Each line is in the file as soon as it is written, before the log is closed.
    EXPECT_EQ(ReadBytes(Scratch.Path + "log.txt"), std::string("2\xA0"
                                                               "008:1:1:0:0:0: earlier\r\n") +
                                                       Stamp +
                                                       "\xD1\xF2\xE0\xF0\xF2.\r\n"
                                                       "2\xA0"
                                                       "009:3:5:9:7:5: " +
                                                       "-Base1-piece and more\r\n");
    CloseRunLog(RunLog);
    EXPECT_EQ(RunLog.File, NoFile);
}

TEST_F(RunLogTest, AMissingLogIsCreated) {
    OpenRunLog(RunLog, Scratch.Path + "log.txt");
    WriteLogLine({"line"});
    CloseRunLog(RunLog);
    EXPECT_EQ(ReadBytes(Scratch.Path + "log.txt"), std::string(Stamp) + "line\r\n");
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedDropsEveryLine) {
    // The folder does not exist, so the open fails; the last check shows that it is not created
    // either.
    OpenRunLog(RunLog, Scratch.Path + "missing\\log.txt");
    EXPECT_TRUE(RunLog.Failed);
    WriteLogLine({"lost"});
    EXPECT_EQ(LogStamp, Stamp); // the stamp is made all the same
    CloseRunLog(RunLog);
    EXPECT_FALSE(fs::exists(fs::path(Scratch.Path) / "missing"));
}

TEST_F(RunLogTest, AfterAFailedWriteLaterLinesAreDropped) {
    OpenRunLog(RunLog, Scratch.Path + "log.txt");
    WriteLogLine({"first"});
    auto realWrite = System.WriteToFile;
    System.WriteToFile = [](FileHandle, const char*, std::size_t, long& error) -> long long {
        error = 28; // ENOSPC
        return -1;
    };
    WriteLogLine({"fails"});
    // With the real write back, only the remembered failure can keep the next line out of the
    // file.
    System.WriteToFile = realWrite;
    WriteLogLine({"dropped"});
    CloseRunLog(RunLog);
    EXPECT_EQ(ReadBytes(Scratch.Path + "log.txt"), std::string(Stamp) + "first\r\n");
}

TEST_F(RunLogTest, CountsArePlainDigitsInTheRussianLocale) {
    EXPECT_EQ(FormatNumber(1234), "1\xA0"
                                  "234"); // the process locale is in force here
    EXPECT_EQ(PlainNumber(1234), "1234");
    EXPECT_EQ(PlainNumber(0), "0");
    // Too large for 32 bits, so a narrowed parameter would show here.
    EXPECT_EQ(PlainNumber(1234567890123), "1234567890123");
}
