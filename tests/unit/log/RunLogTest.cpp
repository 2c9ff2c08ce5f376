// The run log: the stamp of every line, appending and creating the file, CR LF line ends, a log kept in
// memory.
#include "log/RunLog.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The clock that the replaced ReadLocalClock entry reads.
LocalTime FixedTime;
// Has the signature of the table's clock entry and returns whatever FixedTime holds when it is
// called, so a test that changes FixedTime changes the stamp of the next line.
LocalTime ReadFixedTime() {
    return FixedTime;
}

// A fixed clock and a run log for one test; the system table put back at the end.
class RunLogTest : public ::testing::Test {
  protected:
    // Copied while the fixture is constructed, which is before SetUp replaces the clock, so it
    // holds the table as the test found it.
    SystemCallTable SavedSystem = System;
    ScratchFolder Scratch{"runlog"};
    RunLog Log;

    void SetUp() override {
        // FixedTime is a global that several tests change, so it is set again before every test.
        FixedTime = {2009, 3, 5, 9, 7, 4};
        System.ReadLocalClock = ReadFixedTime;
    }
    void TearDown() override {
        // Runs after tests that have closed the log themselves, so closing a closed log has to be
        // harmless. Assigning the whole table afterwards also undoes the file entries that single
        // tests replace.
        CloseRunLog(Log);
        System = SavedSystem;
    }
};

// The byte A0 is the Windows-1251 no-break space that groups the year's thousands. The literal is
// split because a hex escape takes in every hex digit after it: written in one piece, \xA0009
// would be a single escape.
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
        std::string target = "previous stamp, replaced";
        MakeLogStamp(target);
        EXPECT_EQ(target, c.Stamp);
    }
    FixedTime = cases[0].Time;
    std::string target;
    MakeLogStamp(target);
    // Counted in bytes without leading zeros: five for the grouped year, two for each of the five
    // fields after it, and two for the closing colon and space.
    EXPECT_EQ(target.size(), 17u);
}

TEST_F(RunLogTest, LinesAreAppendedToAnExistingLog) {
    WriteBytes(Scratch.Path + "log.txt", "2\xA0"
                                         "008:1:1:0:0:0: earlier\r\n");
    OpenRunLog(Log, Scratch.Path + "log.txt");
    ASSERT_FALSE(Log.Failed);
    WriteLogLine(Log, {"\xD1\xF2\xE0\xF0\xF2."});
    EXPECT_EQ(Log.Stamp, Stamp);
    FixedTime.Second = 5;
    // The pieces are joined without a separator, and the empty one adds nothing.
    WriteLogLine(Log, {"-", "Base1", "-piece", "", " and more"});
    EXPECT_EQ(Log.Stamp, "2\xA0"
                         "009:3:5:9:7:5: ");
    // Each line is in the file as soon as it is written, before the log is closed.
    EXPECT_EQ(ReadBytes(Scratch.Path + "log.txt"), std::string("2\xA0"
                                                               "008:1:1:0:0:0: earlier\r\n") +
                                                       Stamp +
                                                       "\xD1\xF2\xE0\xF0\xF2.\r\n"
                                                       "2\xA0"
                                                       "009:3:5:9:7:5: " +
                                                       "-Base1-piece and more\r\n");
    CloseRunLog(Log);
    EXPECT_EQ(Log.File, NoFile);
}

TEST_F(RunLogTest, AMissingLogIsCreated) {
    OpenRunLog(Log, Scratch.Path + "log.txt");
    WriteLogLine(Log, {"line"});
    CloseRunLog(Log);
    EXPECT_EQ(ReadBytes(Scratch.Path + "log.txt"), std::string(Stamp) + "line\r\n");
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedDropsEveryLine) {
    OpenRunLog(Log, Scratch.Path + "missing\\log.txt");
    EXPECT_TRUE(Log.Failed);
    WriteLogLine(Log, {"lost"});
    EXPECT_EQ(Log.Stamp, Stamp); // the stamp is made all the same
    CloseRunLog(Log);
    EXPECT_FALSE(fs::exists(fs::path(Scratch.Path) / "missing"));
}

TEST_F(RunLogTest, AfterAFailedWriteLaterLinesAreDropped) {
    OpenRunLog(Log, Scratch.Path + "log.txt");
    WriteLogLine(Log, {"first"});
    // The real write comes back before the third line, so that line can be missing only because
    // the log remembers the failure.
    auto realWrite = System.WriteToFile;
    System.WriteToFile = [](FileHandle, const char*, std::size_t, long& error) -> long long {
        error = 28; // ENOSPC
        return -1;
    };
    WriteLogLine(Log, {"fails"});
    System.WriteToFile = realWrite;
    WriteLogLine(Log, {"dropped"});
    CloseRunLog(Log);
    EXPECT_EQ(ReadBytes(Scratch.Path + "log.txt"), std::string(Stamp) + "first\r\n");
}

TEST_F(RunLogTest, ALogInMemoryKeepsItsLinesAndTouchesNoFile) {
    // Replacing both entries turns any file access into a test failure, even one whose result the
    // log would ignore.
    System.OpenFileAt = [](const std::string&, OpenMode, long&) {
        ADD_FAILURE() << "a file was opened";
        return NoFile;
    };
    System.WriteToFile = [](FileHandle, const char*, std::size_t, long&) -> long long {
        ADD_FAILURE() << "a file was written";
        return -1;
    };
    OpenMemoryLog(Log);
    WriteLogLine(Log, {"-", "Base1", "-piece"});
    FixedTime.Second = 5;
    WriteLogLine(Log, {"second"});
    EXPECT_EQ(Log.Lines, std::string(Stamp) + "-Base1-piece\r\n"
                                              "2\xA0"
                                              "009:3:5:9:7:5: second\r\n");
    EXPECT_EQ(Log.Stamp, "2\xA0"
                         "009:3:5:9:7:5: ");
}

TEST_F(RunLogTest, ALogIsClosedWhenItGoes) {
    // Static because a lambda without captures, which is what converts to the table's plain
    // function, cannot reach a local variable. It is set to zero separately since it outlives one
    // run of the test.
    static int closed = 0;
    closed = 0;
    System.CloseFileHandle = [](FileHandle file, long& error) {
        ++closed;
        // Takes the close function from a fresh default table. Going through System would call
        // this lambda again without end.
        return SystemCallTable(DefaultSystemCalls()).CloseFileHandle(file, error);
    };
    {
        RunLog scoped;
        OpenRunLog(scoped, Scratch.Path + "log.txt");
        ASSERT_NE(scoped.File, NoFile);
        WriteLogLine(scoped, {"line"});
    }
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(ReadBytes(Scratch.Path + "log.txt"), std::string(Stamp) + "line\r\n");
}

TEST_F(RunLogTest, CountsArePlainDigitsWhereTheStampIsGrouped) {
    // 1234 becomes "1", the no-break space and "234" here, while PlainNumber leaves the digits
    // together, also for a value beyond 32 bits.
    EXPECT_EQ(FormatNumber(1234), "1\xA0"
                                  "234");
    EXPECT_EQ(PlainNumber(1234), "1234");
    EXPECT_EQ(PlainNumber(0), "0");
    EXPECT_EQ(PlainNumber(1234567890123), "1234567890123");
}
