/*
 * Checks how a tree of nodes is turned back into data file bytes, first in memory and then through
 * a replaced system call table. The memory tests read bytes, write the outermost content and
 * compare the text, or build odd trees by hand and read the result back. The file tests swap the
 * operating system calls for fakes that record what they receive and can be told to fail, so chunk
 * sizes, reserved room and error paths become visible. Trees have to be written before they are
 * freed, and the fakes work only while the fixture has pointed them at its record.
 */
#include "datafile/DataFileWriter.h"
#include "datafile/DataFileReader.h"

#include "platform/Platform.h"
#include "tools/generator/DataFileGenerator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using DataFileWriter = EmptyPoolAfterEach;

// Reads `file`, writes its outermost group back and frees the tree.
std::string Rewritten(std::string_view file) {
    // EXPECT does not stop the function, so a refused file still reaches the null check below and
    // yields a marker that matches no expected output. The content is written to a string before
    // FreeRead, since the tree must not be used afterwards.
    DataFile read = ReadDataBytes(file);
    EXPECT_EQ(read.Status, DataFileStatus::Read) << file;
    if (read.Top == nullptr)
        return "<refused>";
    std::string out;
    WriteDataBytes(OutermostContent(read), out);
    FreeRead(read);
    return out;
}

// Walks the links directly instead of using the cursor functions, which would change the state
// being checked. It goes down into each child list, so one cursor left standing at any depth gives
// false; an empty list with a null cursor passes. The recursion is as deep as the tree, which
// suits the shallow trees built here.
bool AllCursorsAtNull(const NodeList& list) {
    if (list.Current != nullptr)
        return false;
    for (const NodeLink* link = list.First; link != nullptr; link = link->Next) {
        if (link->Node->Children != nullptr && !AllCursorsAtNull(*link->Node->Children))
            return false;
    }
    return true;
}

} // namespace

TEST_F(DataFileWriter, WorkedExample) {
    const std::string file(WorkedExampleFile);
    EXPECT_EQ(Rewritten(file), "{\"Hdr\",\"7.7\",\"p1\",\"p2\r\n"
                               "suffix\",\r\n"
                               "{\"Constants\"},\r\n"
                               "{\"Documents\",\r\n"
                               "{\"Invoice\",\"17\",\r\n"
                               "{\"Rows\",\r\n"
                               "{\"r1\",\"2\"},\r\n"
                               "{\"r2\",\"3\"}}},\r\n"
                               "{\"Order\",\"18\"}},\r\n"
                               "{\"References\",\r\n"
                               "{\"Goods\",\"g1\"}}}\r\n");

    // With the line break between two values instead, the first text is joined onto one line.
    std::string joined = file;
    // The 12 bytes replaced are two quotes, "p2", CR LF and "suffix" (2 + 2 + 2 + 6). The line
    // break moves from inside the quoted text to the gap before it, where it is layout and not
    // data, so the rewrite drops it.
    joined.replace(joined.find("\"p2\r\nsuffix\""), 12, "\r\n\"p2suffix\"");
    EXPECT_EQ(Rewritten(joined), "{\"Hdr\",\"7.7\",\"p1\",\"p2suffix\",\r\n"
                                 "{\"Constants\"},\r\n"
                                 "{\"Documents\",\r\n"
                                 "{\"Invoice\",\"17\",\r\n"
                                 "{\"Rows\",\r\n"
                                 "{\"r1\",\"2\"},\r\n"
                                 "{\"r2\",\"3\"}}},\r\n"
                                 "{\"Order\",\"18\"}},\r\n"
                                 "{\"References\",\r\n"
                                 "{\"Goods\",\"g1\"}}}\r\n");
}

// Each case names a place where the separator or the closing braces are easy to get wrong. In "an
// empty tag" the empty text between the two groups takes the place of "Documents", so the expected
// group starts with a bare comma. The literals of the last case are split after \xCC because a hex
// escape takes in every hex digit that follows and would swallow the 6.
TEST_F(DataFileWriter, Layout) {
    struct Case {
        const char* Name;
        const char* File;
        const char* Written;
    } cases[] = {
        {"only the first text", "{\"h\"}", "{\"h\"}\r\n"},
        {"a group ending in a text, not last", "{\"h\",{\"D\",{\"d\"},\"t\"},{\"E\",{\"e\"}}}",
         "{\"h\",\r\n{\"D\",\r\n{\"d\"},\r\n\"t\"},\r\n{\"E\",\r\n{\"e\"}}}\r\n"},
        {"an emptied group, not last", "{\"h\",{\"Documents\"},{\"R\",{\"g\"}}}",
         "{\"h\",\r\n{\"Documents\"},\r\n{\"R\",\r\n{\"g\"}}}\r\n"},
        {"an emptied group, last", "{\"h\",{\"R\",{\"g\"}},{\"Documents\"}}",
         "{\"h\",\r\n{\"R\",\r\n{\"g\"}},\r\n{\"Documents\"}}\r\n"},
        {"an empty text behind a group", "{\"h\",{\"D\",{\"k\",{\"r\"},}}}",
         "{\"h\",\r\n{\"D\",\r\n{\"k\",\r\n{\"r\"},\r\n}}}\r\n"},
        {"three levels close at once", "{\"h\",{\"D\",{\"k\",{\"x\",{\"g\",{\"r\"}}}}},{\"E\"}}",
         "{\"h\",\r\n{\"D\",\r\n{\"k\",\r\n{\"x\",\r\n{\"g\",\r\n{\"r\"}}}}},\r\n{\"E\"}}\r\n"},
        {"empty values next to braces", "{,\"a\",{\"D\",{,\"b\",{\"c\",}}}}",
         "{,\"a\",\r\n{\"D\",\r\n{,\"b\",\r\n{\"c\",}}}}\r\n"},
        {"an empty tag", "{\"h\",{\"Documents\",{\"d1\"},,{\"d2\"}}}",
         "{\"h\",\r\n{,\r\n{\"d1\"},\r\n{\"d2\"}}}\r\n"},
        {"braces and line ends in quotes",
         "{\"h\",{\"R\",{214,{\"\xC1\xEE\xEB\xF2 {\xCC"
         "6}\",\"a\r\nb\",\"\"\"}\"\"\"}}}}",
         "{\"h\",\r\n{\"R\",\r\n{214,\r\n{\"\xC1\xEE\xEB\xF2 {\xCC"
         "6}\",\"a\r\nb\",\"\"\"}\"\"\"}}}}\r\n"},
    };
    for (const Case& c : cases) {
        // The second pass feeds the output back in: the expected layout must be a fixed point, or
        // files would drift each time they are rewritten.
        std::string written = Rewritten(c.File);
        EXPECT_EQ(written, c.Written) << c.Name;
        EXPECT_EQ(Rewritten(written), written) << c.Name; // what is written reads back the same
    }
}

// The trees are built by hand to reach shapes that the reading tests above do not cover. All of
// them are created in the pool when the table is initialised, and the loop frees each one in its
// turn, so leaving the loop early leaves the later trees alive.
TEST_F(DataFileWriter, OtherShapesKeepTheirBracesBalanced) {
    struct Case {
        const char* Name;
        NodeList* Content;
        const char* Written;
        const char* ReadBack; // the outermost content as the reader gives it back
    } cases[] = {
        {"outermost content begins with a group", ListOf({Group({Group({Line("d")})}, "\"D\"")}),
         "{{\"D\",\r\n{d}}}\r\n", "G[\"D\"](G(<d>))"},
        {"a text between level-1 groups",
         ListOf({Line("h"), Group({}, "\"A\""), Line("x"), Group({}, "\"B\"")}),
         "{h,\r\n{\"A\"},\r\nx,\r\n{\"B\"}}\r\n", "<h> G[\"A\"]() <x> G[\"B\"]()"},
        {"a text last in the outermost content", ListOf({Line("h"), Group({}, "\"A\""), Line("x")}),
         "{h,\r\n{\"A\"},\r\nx}\r\n", "<h> G[\"A\"]() <x>"},
        {"empty outermost content", ListOf({}), "{}\r\n", nullptr},
        {"a level-2 list that begins with a text",
         ListOf({Line("h"), Group({Line("t"), Group({Line("d")})}, "\"D\"")}),
         "{h,\r\n{\"D\",\r\nt,\r\n{d}}}\r\n", "<h> G[\"D\",t](G(<d>))"},
        {"an empty group below level 1", ListOf({Line("h"), Group({Group({Line("k"), Group({})})}, "\"D\"")}),
         "{h,\r\n{\"D\",\r\n{k,\r\n{}}}}\r\n", "<h> G[\"D\"](G(<k> G()))"},
        {"an empty group first below level 1",
         ListOf({Line("h"), Group({Group({Group({}), Line("k")})}, "\"D\"")}),
         "{h,\r\n{\"D\",\r\n{{},\r\nk}}}\r\n", "<h> G[\"D\"](G(G() <k>))"},
        {"a group below level 1 that begins with a group",
         ListOf({Line("h"), Group({Group({Group({Line("r")}), Line("k")})}, "\"D\"")}),
         "{h,\r\n{\"D\",\r\n{{r},\r\nk}}}\r\n", "<h> G[\"D\"](G(G(<r>) <k>))"},
        {"two texts in front of the first group",
         ListOf({Line("h"), Group({Group({Line("a"), Line("b"), Group({Line("r")})})}, "\"D\"")}),
         "{h,\r\n{\"D\",\r\n{a,\r\nb,\r\n{r}}}}\r\n", "<h> G[\"D\"](G(<a,b> G(<r>)))"},
    };
    for (const Case& c : cases) {
        std::string written;
        WriteDataBytes(*c.Content, written);
        EXPECT_EQ(written, c.Written) << c.Name;
        // The writer moves the cursors of the lists it visits and is expected to leave them past
        // the end, so a caller has to rewind before using them again.
        EXPECT_TRUE(AllCursorsAtNull(*c.Content)) << c.Name;
        FreeNodeList(Pool, c.Content);
        // The empty outermost content is checked only for its bytes, "{}" and a line end, and is
        // not read back.
        if (c.ReadBack == nullptr)
            continue;
        // What comes back need not have the same nodes as what was written. Two neighbouring text
        // nodes "a" and "b" go out on lines of their own and return as the single line <a,b>, and
        // the text "t" of the level-2 list returns beside its group's tag.
        DataFile read = ReadDataBytes(written);
        ASSERT_EQ(read.Status, DataFileStatus::Read) << c.Name;
        EXPECT_EQ(Compact(OutermostContent(read)), c.ReadBack) << c.Name;
        FreeRead(read);
    }
}

// Two properties are checked on larger input: reading the rewritten bytes gives the same tree as
// the original file, and writing that second tree gives the same bytes again. The original and the
// first rewrite are not compared, because their layout may differ.
TEST_F(DataFileWriter, GeneratedFilesRoundTripAndTheRewriteIsStable) {
    struct Case {
        std::uint64_t Seed;
        bool Tricky;
    } cases[] = {{1, false}, {2, true}, {77, false}, {78, true}};
    for (const Case& c : cases) {
        GeneratorOptions options;
        options.Tricky = c.Tricky;
        std::string file = GenerateDataBytes(c.Seed, 600 * 1024, options);
        EXPECT_EQ(file, GenerateDataBytes(c.Seed, 600 * 1024, options)) << "deterministic";

        DataFile first = ReadDataBytes(file);
        ASSERT_EQ(first.Status, DataFileStatus::Read) << c.Seed;
        // The tree is kept as a compact string because the nodes are freed before the second read.
        std::string tree = Compact(OutermostContent(first));
        std::string once;
        WriteDataBytes(OutermostContent(first), once);
        FreeRead(first);

        DataFile second = ReadDataBytes(once);
        ASSERT_EQ(second.Status, DataFileStatus::Read) << c.Seed;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which are
        // hundreds of kilobytes long.
        EXPECT_TRUE(Compact(OutermostContent(second)) == tree) << c.Seed;
        std::string twice;
        WriteDataBytes(OutermostContent(second), twice);
        FreeRead(second);
        EXPECT_TRUE(once == twice) << c.Seed;

        // the layout: a line per text ending in a comma or in the closing braces, all with CR LF
        ASSERT_GE(once.size(), 3u);
        // The size check before this is an ASSERT because front() and the subtraction of 3 need at
        // least that many bytes.
        EXPECT_EQ(once.front(), '{');
        EXPECT_EQ(once.substr(once.size() - 3), "}\r\n");
        EXPECT_EQ(once.find("\n\r\n"), std::string::npos) << "no empty lines";
        // The check for a CR before each LF is made only for files generated without the Tricky
        // option. The output is expected to start with a brace, so a line feed is found at index 1
        // or later and once[i - 1] exists.
        if (!c.Tricky) {
            bool everyLineFeedBehindACarriageReturn = true;
            for (std::size_t i = once.find('\n'); i != std::string::npos; i = once.find('\n', i + 1))
                everyLineFeedBehindACarriageReturn =
                    everyLineFeedBehindACarriageReturn && once[i - 1] == '\r';
            EXPECT_TRUE(everyLineFeedBehindACarriageReturn);
        }
    }
}

// ---- Writing a file through the system table ----------------------------------------------------------

namespace {

// Both the script and the record of one fake file: the Fail members are set before a write, the
// others are read after it. Assigning a new FakeOutput clears both, so failures have to be set
// after the reset.
struct FakeOutput {
    std::string Bytes;
    std::vector<std::size_t> Writes;
    // Index of the write that fails, counted from 0; -1 matches no count and lets all writes
    // through.
    int FailWriteAt = -1;
    bool FailOpen = false;
    bool FailClose = false;
    OpenMode Mode = OpenMode::ReadExisting;
    int Closed = 0;
    bool FailReserve = false;
    bool FailSetEnd = false;
    std::vector<long long> Reserved; // the room asked for, call by call
    std::vector<long long> EndsSet;  // the ends set, call by call
    bool EndSetAfterClose = false;
};

// The fakes are plain functions with no argument for test state, so they reach the current record
// through this pointer. It is null outside a running DataFileWriting test, and calling a fake then
// would dereference null.
FakeOutput* Output = nullptr;

FileHandle FakeOpen(const std::string&, OpenMode mode, long&) {
    Output->Mode = mode;
    // The number 9 only has to differ from NoFile; the other fakes ignore the handle.
    return Output->FailOpen ? NoFile : 9;
}

long long FakeWrite(FileHandle, const char* data, std::size_t size, long& error) {
    // A failed call adds nothing to Writes, so the count stays at FailWriteAt and further attempts
    // fail too. With FailWriteAt 1, the first chunk is stored and the second is refused.
    if (static_cast<int>(Output->Writes.size()) == Output->FailWriteAt) {
        error = 28; // ENOSPC
        return -1;
    }
    Output->Writes.push_back(size);
    Output->Bytes.append(data, size);
    return static_cast<long long>(size);
}

bool FakeClose(FileHandle, long&) {
    // Counted even when the close is set to fail, so a test can tell a failed close from one that
    // was not attempted.
    ++Output->Closed;
    return !Output->FailClose;
}

bool FakeReserve(FileHandle, long long bytes, long& error) {
    // Recorded before the outcome is decided, so a refused request still shows in the list.
    Output->Reserved.push_back(bytes);
    if (Output->FailReserve)
        error = 28; // ENOSPC
    return !Output->FailReserve;
}

bool FakeSetEnd(FileHandle, long long size, long& error) {
    Output->EndsSet.push_back(size);
    // Once true it stays true, so a later call in the right order cannot hide an earlier one made
    // after the close.
    Output->EndSetAfterClose = Output->EndSetAfterClose || Output->Closed > 0;
    if (Output->FailSetEnd)
        error = 5; // EIO
    return !Output->FailSetEnd;
}

class DataFileWriting : public DataFileWriter {
  protected:
    // Copied when the fixture is constructed, before SetUp replaces entries, so it holds the table
    // as it was before the test.
    SystemCallTable Saved = System;
    FakeOutput File;
    void SetUp() override {
        Output = &File;
        System.OpenFileAt = FakeOpen;
        System.WriteToFile = FakeWrite;
        System.CloseFileHandle = FakeClose;
        System.ReserveFileRoom = FakeReserve;
        System.SetFileEnd = FakeSetEnd;
    }
    void TearDown() override {
        // The table is global and outlives the test, so without this later tests would call the
        // fakes with a null Output. The base TearDown has to be called explicitly, because the
        // override hides it.
        System = Saved;
        Output = nullptr;
        DataFileWriter::TearDown();
    }
};

// The bytes WriteDataFile gives for `file`, to compare with WriteDataBytes.
void ExpectFileEqualsMemory(std::string_view file, FakeOutput& output, const char* name) {
    // The output passed in must be the object that Output points to, otherwise the fakes record
    // elsewhere and the comparisons below look at an empty record. The ASSERT leaves only this
    // helper, not the calling test.
    DataFile read = ReadDataBytes(file);
    ASSERT_EQ(read.Status, DataFileStatus::Read) << name;
    output = FakeOutput();
    EXPECT_TRUE(WriteDataFile("out\\1CV77.DAT", OutermostContent(read))) << name;
    std::string memory;
    // The same tree is written a second time without rewinding, so the writer must not depend on
    // where the first pass left the cursors.
    WriteDataBytes(OutermostContent(read), memory);
    FreeRead(read);
    EXPECT_EQ(output.Mode, OpenMode::WriteNew);
    EXPECT_EQ(output.Closed, 1);
    EXPECT_TRUE(output.Bytes == memory) << name;
    for (std::size_t size : output.Writes)
        EXPECT_LE(size, DataFileOutputBufferSize) << name;
}

} // namespace

TEST_F(DataFileWriting, StreamsInBoundedChunksWithTheSameBytes) {
    ExpectFileEqualsMemory("{\"h\",{\"D\",{\"d\"}}}", File, "small");
    EXPECT_EQ(File.Bytes, "{\"h\",\r\n{\"D\",\r\n{\"d\"}}}\r\n");

    ExpectFileEqualsMemory(GenerateDataBytes(5, 3 << 20, GeneratorOptions{}), File, "generated");
    EXPECT_GE(File.Writes.size(), 3u);

    // A run of 990 closing braces in which the buffer fills: the first line is made just so long that
    // the buffer's end falls on the first, a middle or the last brace of the run, or just behind it.
    // Up to the run the output is the first line (text + 5 bytes), "{\"D\"," (6), 989 lines "{a,"
    // (5 each) and "{a,b," (7); the run starts 3 bytes before that end.
    std::string deep;
    for (int i = 0; i < 990; ++i)
        deep += "{a,";
    deep += "b";
    deep.append(990, '}');
    // Adds up to 4960 bytes of output ahead of the run, not counting the first text. The 3 taken
    // off is the comma with CR LF, which is not written where a closing brace follows.
    const std::size_t runStart = 5 + 6 + 989 * 5 + 7 - 3;
    for (std::size_t intoRun : {0u, 1u, 2u, 495u, 989u, 990u, 991u}) {
        // Puts the start of the run at the buffer size minus intoRun. With intoRun 2, two closing
        // braces fit in front of the buffer's end and the third falls just behind it. The two
        // quotes count as part of textSize, hence the 2 taken off below.
        std::size_t textSize = DataFileOutputBufferSize - runStart - intoRun;
        std::string file = "{\"" + std::string(textSize - 2, 'p') + "\",{\"D\"," + deep + "}}";
        ExpectFileEqualsMemory(file, File, "closing run");
        // The first chunk must have the same length wherever the end falls in the run: three bytes
        // short of the buffer, the size of a comma with CR LF.
        EXPECT_EQ(File.Writes.front(), DataFileOutputBufferSize - 3) << intoRun;
    }

    // A text longer than the buffer.
    ExpectFileEqualsMemory("{\"h\",{\"D\",{\"" + std::string(std::size_t{3} << 20, 'x') + "\"},{\"e\"}}}",
                           File, "long text");
}

TEST_F(DataFileWriting, FailuresAreReported) {
    // Large enough to need several chunks, since failAt 2 below takes effect only if a third write
    // is attempted.
    std::string file = GenerateDataBytes(9, 3 << 20, GeneratorOptions{});
    DataFile read = ReadDataBytes(file);
    ASSERT_EQ(read.Status, DataFileStatus::Read);
    NodeList& content = OutermostContent(read);

    File = FakeOutput();
    File.FailOpen = true;
    EXPECT_FALSE(WriteDataFile("out", content));
    // A failed open gives no handle, so there must be nothing to close.
    EXPECT_EQ(File.Closed, 0);

    for (int failAt : {0, 1, 2}) {
        File = FakeOutput();
        File.FailWriteAt = failAt;
        EXPECT_FALSE(WriteDataFile("out", content)) << failAt;
        // The handle is released exactly once even though the write failed.
        EXPECT_EQ(File.Closed, 1);
        EXPECT_EQ(File.Writes.size(), static_cast<std::size_t>(failAt)) << "nothing written after a failure";
    }

    File = FakeOutput();
    File.FailClose = true;
    // All bytes were accepted here, yet the file still counts as failed, because a system may
    // report a write error only at close.
    EXPECT_FALSE(WriteDataFile("out", content));

    File = FakeOutput();
    // The tree survives the abandoned attempts above: after a reset of the record the same content
    // is written successfully.
    EXPECT_TRUE(WriteDataFile("out", content));
    FreeRead(read);
}

// Room asked for a file is a hint: the bytes are the same whether the system sets it aside or not, and
// what was set aside is given back at the end, down to the bytes written, before the file is closed.
// Giving it back is part of finishing the file: when that fails, so does the file.
TEST_F(DataFileWriting, RoomSetAsideIsGivenBackDownToTheBytesWritten) {
    const std::string generated = GenerateDataBytes(4, 3 << 20, GeneratorOptions{});
    DataFile read = ReadDataBytes(generated);
    ASSERT_EQ(read.Status, DataFileStatus::Read);
    // The same parts into memory.
    std::string memory;
    {
        // Uses the same OutputContent call as the files below, so the two results differ only in
        // where the bytes go.
        DataFileOutput inMemory;
        BeginOutputToMemory(inMemory, memory);
        OutputContent(inMemory, OutermostContent(read));
        SystemError ignored;
        ASSERT_TRUE(EndOutput(inMemory, ignored));
    }
    // The order of the rows matters: the last one must directly follow the failed write, to show
    // that a reused output carries no error over. A refused reservation leaves the file written
    // with no operation named, while a failure to set the end names one and makes the file fail.
    const struct {
        const char* What;
        long long Expected;
        bool FailReserve;
        bool FailSetEnd;
        int FailWriteAt;
        bool Written;        // EndOutput reports the file written
        bool EndSet;         // the end is set, at the bytes written
        const char* Failure; // the operation EndOutput names
    } cases[] = {
        {"no room asked for", 0, false, false, -1, true, false, ""},
        {"room asked for", 5 << 20, false, false, -1, true, true, ""},
        {"less room asked for than written", 1000, false, false, -1, true, true, ""},
        {"room not set aside", 5 << 20, true, false, -1, true, false, ""},
        {"end not set", 5 << 20, false, true, -1, false, true, "set file end"},
        {"a write fails", 5 << 20, false, false, 1, false, false, "write"},
        {"a file after one whose write failed", 5 << 20, false, false, -1, true, true, ""},
    };
    DataFileOutput output; // one output for every file, as a run reuses it across bases
    for (const auto& c : cases) {
        File = FakeOutput();
        File.FailReserve = c.FailReserve;
        File.FailSetEnd = c.FailSetEnd;
        File.FailWriteAt = c.FailWriteAt;
        SystemError error;
        // Starting the output succeeds even in the row where the reservation is refused.
        ASSERT_TRUE(BeginOutput(output, "out", error, c.Expected)) << c.What;
        OutputContent(output, OutermostContent(read));
        EXPECT_EQ(EndOutput(output, error), c.Written) << c.What;
        EXPECT_EQ(error.Operation, c.Failure) << c.What;
        EXPECT_EQ(File.Closed, 1) << c.What;
        // With an expected size of 0 no reservation is requested at all; otherwise there is
        // exactly one, for the full size given.
        EXPECT_EQ(File.Reserved,
                  c.Expected > 0 ? std::vector<long long>{c.Expected} : std::vector<long long>{})
            << c.What;
        if (c.EndSet) {
            // The end must equal the bytes really written, whether the room asked for was larger
            // (5 MiB) or smaller (1000 bytes).
            EXPECT_EQ(File.EndsSet, std::vector<long long>{static_cast<long long>(File.Bytes.size())})
                << c.What;
            EXPECT_FALSE(File.EndSetAfterClose) << c.What;
        } else {
            // Nothing is trimmed when no room was obtained or when a write failed.
            EXPECT_TRUE(File.EndsSet.empty()) << c.What;
        }
        if (c.Written) {
            EXPECT_TRUE(File.Bytes == memory) << c.What;
        }
    }
    FreeRead(read);
}
