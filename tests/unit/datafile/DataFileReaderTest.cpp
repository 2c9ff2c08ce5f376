#include "datafile/DataFileReader.h"

#include "platform/Platform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

using DataFileReader = EmptyPoolAfterEach;

// The top list of a file that must read, freed afterwards.
std::string TopOf(std::string_view bytes) {
    DataFile read = ReadDataBytes(bytes);
    EXPECT_EQ(read.Status, DataFileStatus::Read) << bytes;
    if (read.Top == nullptr)
        return "<refused>";
    EXPECT_NE(CurrentNode(*read.Top), nullptr);
    EXPECT_NE(CurrentNode(*read.Top)->Children, nullptr); // Current is the outermost group
    std::string result = Compact(*read.Top);
    FreeRead(read);
    return result;
}

// The content of a document inside `{"h",{"D",` ... `}}`: a list below level 2, where texts are nodes.
std::string DocumentOf(std::string_view document) {
    std::string file = "{\"h\",{\"D\",";
    file += document;
    file += "}}";
    std::string top = TopOf(file);
    std::string_view prefix = "G(<\"h\"> G[\"D\"](G(";
    std::string_view suffix = ")))";
    if (top.compare(0, prefix.size(), prefix) != 0 || top.size() < prefix.size() + suffix.size())
        return "unexpected: " + top;
    return top.substr(prefix.size(), top.size() - prefix.size() - suffix.size());
}

// The indented listing of a tree, one node per line, as a reader of the file would draw it.
void List(const NodeList& list, int indent, std::string& out) {
    for (const NodeLink* link = list.First; link != nullptr; link = link->Next) {
        out.append(static_cast<std::size_t>(indent), ' ');
        const DataNode& node = *link->Node;
        if (node.Children == nullptr) {
            out += "text  ";
            out += node.Text;
            out += '\n';
        } else {
            out += "group";
            if (!node.Tag.empty()) {
                out += " Tag ";
                out += node.Tag;
            }
            out += '\n';
            List(*node.Children, indent + 2, out);
        }
    }
}

} // namespace

TEST_F(DataFileReader, WorkedExample) {
    const std::string file(WorkedExampleFile);
    DataFile read = ReadDataBytes(file);
    ASSERT_EQ(read.Status, DataFileStatus::Read);
    std::string listing;
    List(*read.Top, 0, listing);
    // The line end inside the quoted value that spans lines 3 and 4 is part of the value and stays.
    EXPECT_EQ(listing, "text  Exchange file\n"
                       "group\n"
                       "  text  \"Hdr\",\"7.7\",\"p1\",\"p2\r\nsuffix\"\n"
                       "  group Tag \"Constants\"\n"
                       "  group Tag \"Documents\"\n"
                       "    group\n"
                       "      text  \"Invoice\",\"17\"\n"
                       "      group\n"
                       "        text  \"Rows\"\n"
                       "        group\n"
                       "          text  \"r1\",\"2\"\n"
                       "        group\n"
                       "          text  \"r2\",\"3\"\n"
                       "    group\n"
                       "      text  \"Order\",\"18\"\n"
                       "  group Tag \"References\"\n"
                       "    group\n"
                       "      text  \"Goods\",\"g1\"\n");
    DataNode* outermost = CurrentNode(*read.Top);
    ASSERT_NE(outermost, nullptr);
    ASSERT_NE(outermost->Children, nullptr);
    EXPECT_EQ(Count(*FindByTag(*outermost->Children, "\"Constants\"")->Children), 0u);
    DataNode* documents = FindByTag(*outermost->Children, "\"Documents\"");
    ASSERT_NE(documents, nullptr);
    EXPECT_EQ(Count(*documents->Children), 2u);
    FreeRead(read);
}

TEST_F(DataFileReader, WorkedExampleWithTheValueSplitOutsideQuotes) {
    // The same file with its line 3/4 break standing between two values: the lines are joined.
    EXPECT_EQ(TopOf("Exchange file\r\n{\"Hdr\",\"7.7\",\r\n\"p1\",\r\n\"p2suffix\",\r\n{\"Constants\"}}\r\n"),
              "<Exchange file> G(<\"Hdr\",\"7.7\",\"p1\",\"p2suffix\"> G[\"Constants\"]())");
}

TEST_F(DataFileReader, PiecesBetweenBraces) {
    struct Case {
        const char* Document;
        const char* Content;
    } cases[] = {
        // the comma between two groups is a separator; the one after the kind line is trimmed
        {"{\"k\",{\"a\"},{\"b\"}}", "<\"k\"> G(<\"a\">) G(<\"b\">)"},
        {"{\"k\",{\"a\"},,{\"b\"}}", "<\"k\"> G(<\"a\">) <> G(<\"b\">)"},
        {"{\"k\",{\"a\"},,,{\"b\"}}", "<\"k\"> G(<\"a\">) <,> G(<\"b\">)"},
        {"{\"k\",{\"a\"},,\"x\",{\"b\"}}", "<\"k\"> G(<\"a\">) <,\"x\"> G(<\"b\">)"},
        {"{\"k\",{\"a\"},\"x\"}", "<\"k\"> G(<\"a\">) <\"x\">"},
        {"{ \"k\" ,{\"a\"}}", "< \"k\" > G(<\"a\">)"}, // blanks are kept
        {"{ \"k\" , {\"a\"}}", "< \"k\" , > G(<\"a\">)"},
        // a group that begins with a group has no leading text
        {"{{\"a\"},\"k\"}", "G(<\"a\">) <\"k\">"},
        {"{\"k\",{{\"a\"}}}", "<\"k\"> G(G(<\"a\">))"},
        // empty values next to a brace are values, not separators
        {"{,\"a\",{\"b\"}}", "<,\"a\"> G(<\"b\">)"},
        {"{\"k\",{\"a\",}}", "<\"k\"> G(<\"a\",>)"},
        {"{\"k\",{,{\"a\"}}}", "<\"k\"> G(<> G(<\"a\">))"},
        {"{\"k\",{\"a\"},}", "<\"k\"> G(<\"a\">) <>"},
        {"{\"k\",{,}}", "<\"k\"> G(<,>)"},
        {"{\"k\",{,,}}", "<\"k\"> G(<,,>)"},
        {"{\"k\",{}}", "<\"k\"> G()"},
        // braces inside a quoted run are content; a doubled quote is two toggles
        {"{\"\xC1\xEE\xEB\xF2 {\xCC"
         "6}\",\"2\"}",
         "<\"\xC1\xEE\xEB\xF2 {\xCC"
         "6}\",\"2\">"},
        {"{\"say \"\"{hi}\"\" now\",{\"}\"}}", "<\"say \"\"{hi}\"\" now\"> G(<\"}\">)"},
        {"{\"\"\"\",{\"a\"}}", "<\"\"\"\"> G(<\"a\">)"},
        {"{\"a\",\"{\",\"}\",\"\"}", "<\"a\",\"{\",\"}\",\"\">"},
        // line ends: dropped outside runs (with the CR right before the LF), kept inside them
        {"{\"a\",\r\n\"b\"}", "<\"a\",\"b\">"},
        {"{\"a\",\r\n\r\n\n\"b\"}", "<\"a\",\"b\">"},
        {"{12\r\n34,\"b\"}", "<1234,\"b\">"},
        {"{\"a\"\r\"b\"}", "<\"a\"\r\"b\">"},
        {"{\"a\r\nb\",\"c\nd\",\"e\r\r\nf\"}", "<\"a\r\nb\",\"c\nd\",\"e\r\r\nf\">"},
        {"{\"k\",\r\n{\"a\"},\r\n{\"b\"}\r\n}", "<\"k\"> G(<\"a\">) G(<\"b\">)"},
        {"{\"k\",\r\n{\"a\r\n{b}\"}}", "<\"k\"> G(<\"a\r\n{b}\">)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentOf(c.Document), c.Content) << c.Document;
}

TEST_F(DataFileReader, TagsOfTheLevelOneGroups) {
    struct Case {
        const char* File;
        const char* Top;
    } cases[] = {
        // a content of text alone becomes the tag and leaves the list empty
        {"{\"h\",{\"Constants\"}}", "G(<\"h\"> G[\"Constants\"]())"},
        // the last text in front of a nested group wins
        {"{\"h\",{\"Documents\",{\"d1\"},\"second\",{\"d2\"}}}",
         "G(<\"h\"> G[\"second\"](G(<\"d1\">) G(<\"d2\">)))"},
        {"{\"h\",{\"Documents\",{\"d1\"},,{\"d2\"}}}", "G(<\"h\"> G(G(<\"d1\">) G(<\"d2\">)))"},
        // a text behind the last group is a node of the list
        {"{\"h\",{\"Documents\",{\"d1\"},\"tail\"}}", "G(<\"h\"> G[\"Documents\"](G(<\"d1\">) <\"tail\">))"},
        // a group that captures no name gets an empty tag, never the name of the group before
        {"{\"h\",{\"A\"},{{\"d\"}},{}}", "G(<\"h\"> G[\"A\"]() G(G(<\"d\">)) G())"},
        {"{\"h\",{\"A\"},{,{\"d\"}}}", "G(<\"h\"> G[\"A\"]() G(G(<\"d\">)))"},
        {"{\"h\",{\"A\"},{,}}", "G(<\"h\"> G[\"A\"]() G[,]())"},
        // only level-1 groups carry tags; the outermost group's texts are nodes
        {"{\"h\",{\"D\",{\"k\",{\"r\"}}}}", "G(<\"h\"> G[\"D\"](G(<\"k\"> G(<\"r\">))))"},
        {"{{\"D\"}}", "G(G[\"D\"]())"},
        {"{\"h\",{\"D\"},\"t\",{\"E\"}}", "G(<\"h\"> G[\"D\"]() <\"t\"> G[\"E\"]())"},
        // text in front of the outermost group is kept in the top list, text behind it is dropped
        {"head ,{\"h\"} tail", "<head > G(<\"h\">)"},
        {"\r\n\r\n{\"h\"}\r\n\r\n", "G(<\"h\">)"},
        {"{\"h\",{\"D\"}}", "G(<\"h\"> G[\"D\"]())"}, // no line end at the end of the file
    };
    for (const Case& c : cases)
        EXPECT_EQ(TopOf(c.File), c.Top) << c.File;
}

TEST_F(DataFileReader, MalformedFilesAreRefusedWithTheirOffset) {
    struct Case {
        std::string File;
        std::size_t Offset;
        std::string Found = ""; // the bytes from the offset, to the line end or the excerpt's size
    } cases[] = {
        {"", 0},                                   // no group
        {"no braces at all\r\n", 18},              // no group
        {"{}", 1, "}"},                            // an outermost group without content
        {"{\r\n}\r\n", 3, "}"},                    // the same over two lines
        {"{\"h\"", 4},                             // ends inside the outermost group
        {"{\"h\",{\"D\",{\"d\"}}", 16},            // ends inside a nested group
        {"{\"h\"}}", 5, "}"},                      // a "}" that closes nothing
        {"}", 0, "}"},                             //
        {"{\"h\"},{\"i\"}", 6, "{\"i\"}"},         // a second top-level group
        {"{\"h\"}\r\n{\"i\"}\r\n{", 7, "{\"i\"}"}, // up to the line end
        {"{\"h}", 4},                              // ends inside a quoted run
        {"{\"h\"} \"tail", 11},                    // also behind the outermost group
        {"{\"h\",{\"a}\"}", 11},                   // a brace in a run closes nothing
        {"{\"h\",\"x\r\n}\r\n", 12},               // a line end does not end a run
        {"{\"h\"}}" + std::string(40, 'x'), 5, "}" + std::string(ErrorExcerptSize - 1, 'x')},
    };
    for (const Case& c : cases) {
        DataFile read = ReadDataBytes(c.File);
        EXPECT_EQ(read.Status, DataFileStatus::Malformed) << c.File;
        EXPECT_EQ(read.ErrorOffset, c.Offset) << c.File;
        EXPECT_EQ(read.ErrorFound, c.Found) << c.File;
        EXPECT_EQ(read.Top, nullptr);
        EXPECT_EQ(LiveNodeObjects(read.Pool), 0u) << c.File;
    }
}

TEST_F(DataFileReader, NestingUpToTheLimitReads) {
    auto nested = [](int levels) {
        std::string file;
        for (int i = 0; i < levels; ++i)
            file += "{\"t\",";
        file += "\"end\"";
        file.append(static_cast<std::size_t>(levels), '}');
        return file;
    };
    DataFile read = ReadDataBytes(nested(MaxNestingDepth));
    ASSERT_EQ(read.Status, DataFileStatus::Read);
    int depth = 0;
    for (NodeList* list = read.Top; list != nullptr && list->Last != nullptr;
         list = list->Last->Node->Children)
        depth += list->Last->Node->Children != nullptr ? 1 : 0;
    EXPECT_EQ(depth, MaxNestingDepth);
    FreeRead(read);

    read = ReadDataBytes(nested(MaxNestingDepth + 1));
    EXPECT_EQ(read.Status, DataFileStatus::Malformed);
    EXPECT_EQ(read.ErrorOffset, 5u * MaxNestingDepth); // the brace that opens level 1001
}

TEST_F(DataFileReader, LongLinesAndManyGroupsOnALine) {
    // One line holding 200,000 groups and one text of 4 MB: read in one pass.
    std::string file = "{\"h\",{\"D\",{\"k\"";
    for (int i = 0; i < 200000; ++i)
        file += ",{\"r\",1}";
    file += "},{\"" + std::string(std::size_t{4} << 20, 'x') + "\"}}}";
    DataFile read = ReadDataBytes(file);
    ASSERT_EQ(read.Status, DataFileStatus::Read);
    NodeList& content = OutermostContent(read);
    NodeList& documents = *content.Last->Node->Children;
    EXPECT_EQ(Count(*documents.First->Node->Children), 200001u);
    EXPECT_EQ(documents.Last->Node->Children->First->Node->Text.size(), (std::size_t{4} << 20) + 2);
    FreeRead(read);
}

// ---- Reading a file through the system table --------------------------------------------------------

namespace {

struct FakeFile {
    std::string Bytes;
    std::size_t Position = 0;
    std::size_t Chunk = 7;       // bytes per read, to exercise the loop
    long long ReportedSize = -2; // -2: the real size
    int FailReadAt = -1;         // the n-th read returns -1
    int Reads = 0;
    bool EndEarly = false; // reads stop at half the size
    OpenMode Mode = OpenMode::ReadExisting;
    bool Opened = false;
    int Closed = 0;
};

FakeFile* Fake = nullptr;

FileHandle FakeOpen(const std::string& path, OpenMode mode, long& error) {
    Fake->Mode = mode;
    if (path == "missing") {
        error = 2; // ENOENT, ERROR_FILE_NOT_FOUND
        return NoFile;
    }
    Fake->Opened = true;
    return 42;
}

long long FakeSize(FileHandle, long&) {
    return Fake->ReportedSize == -2 ? static_cast<long long>(Fake->Bytes.size()) : Fake->ReportedSize;
}

long long FakeRead(FileHandle, char* buffer, std::size_t size, long& error) {
    if (Fake->Reads++ == Fake->FailReadAt) {
        error = 5; // EIO, ERROR_ACCESS_DENIED
        return -1;
    }
    std::size_t end = Fake->EndEarly ? Fake->Bytes.size() / 2 : Fake->Bytes.size();
    std::size_t n = std::min({size, Fake->Chunk, end - Fake->Position});
    std::memcpy(buffer, Fake->Bytes.data() + Fake->Position, n);
    Fake->Position += n;
    return static_cast<long long>(n);
}

bool FakeClose(FileHandle, long&) {
    ++Fake->Closed;
    return true;
}

class DataFileReading : public DataFileReader {
  protected:
    SystemCallTable Saved = System;
    FakeFile File;
    void SetUp() override {
        Fake = &File;
        System.OpenFileAt = FakeOpen;
        System.FileSizeOf = FakeSize;
        System.ReadFromFile = FakeRead;
        System.CloseFileHandle = FakeClose;
        File.Bytes = "head\r\n{\"h\",\r\n{\"Documents\",\r\n{\"Invoice\",{\"1\"}}}}\r\n";
    }
    void TearDown() override {
        System = Saved;
        Fake = nullptr;
        DataFileReader::TearDown();
    }
};

} // namespace

TEST_F(DataFileReading, ReadsTheWholeFileOpenedForReadingAndWriting) {
    DataFile read = ReadDataFile("in\\1CV77.DAT");
    ASSERT_EQ(read.Status, DataFileStatus::Read);
    EXPECT_EQ(File.Mode, OpenMode::ReadWriteExisting);
    EXPECT_EQ(File.Closed, 1);
    EXPECT_EQ(Compact(*read.Top), "<head> G(<\"h\"> G[\"Documents\"](G(<\"Invoice\"> G(<\"1\">))))");
    FreeRead(read);
}

TEST_F(DataFileReading, FailuresFreeEverything) {
    struct Case {
        const char* Name;
        void (*Arrange)(FakeFile&);
        const char* Path;
        DataFileStatus Status;
    } cases[] = {
        {"cannot open", [](FakeFile&) {}, "missing", DataFileStatus::CannotOpen},
        {"no size", [](FakeFile& f) { f.ReportedSize = -1; }, "in", DataFileStatus::ReadFailed},
        {"read error", [](FakeFile& f) { f.FailReadAt = 3; }, "in", DataFileStatus::ReadFailed},
        {"short read", [](FakeFile& f) { f.EndEarly = true; }, "in", DataFileStatus::ReadFailed},
        {"malformed", [](FakeFile& f) { f.Bytes += "}"; }, "in", DataFileStatus::Malformed},
        {"empty", [](FakeFile& f) { f.Bytes.clear(); }, "in", DataFileStatus::Malformed},
    };
    for (const Case& c : cases) {
        FakeFile fresh;
        fresh.Bytes = File.Bytes;
        File = fresh;
        c.Arrange(File);
        DataFile read = ReadDataFile(c.Path);
        EXPECT_EQ(read.Status, c.Status) << c.Name;
        EXPECT_EQ(read.Top, nullptr) << c.Name;
        EXPECT_EQ(File.Closed, File.Opened ? 1 : 0) << c.Name;
        EXPECT_EQ(LiveNodeObjects(read.Pool), 0u) << c.Name;
    }
}

TEST_F(DataFileReading, AFailedReadLeavesAnotherTreeIntact) {
    DataFile first = ReadDataFile("in");
    ASSERT_EQ(first.Status, DataFileStatus::Read);
    std::size_t live = LiveNodeObjects(first.Pool);
    std::string before = Compact(*first.Top);
    File.Position = 0;
    File.Bytes += "{";
    DataFile second = ReadDataFile("in");
    EXPECT_EQ(second.Status, DataFileStatus::Malformed);
    EXPECT_EQ(LiveNodeObjects(second.Pool), 0u);
    EXPECT_EQ(LiveNodeObjects(first.Pool), live);
    EXPECT_EQ(Compact(*first.Top), before);
    FreeRead(first);
}
