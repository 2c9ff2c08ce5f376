// The streamed data stage against the whole-tree stage: the same bytes, count lines and counts on hand-made
// files of every shape the reader takes, on generated files (plain, tricky and dense), and on files
// that streaming must leave to the whole tree.
#include "filters/StreamFilter.h"

#include "settings/UnloadConditions.h"
#include "tools/generator/DataFileGenerator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Conditions that remove and keep documents, rows and catalog items of the generated files, with
// the latch and the field-8 rule at work.
UnloadConditionList GeneratedConditions() {
    UnloadConditionList list;
    LoadConditions(list, "Base01,1,\"Invoice\",1\r\n"
                         "Base01,1,\"Order\",3,3,\"D01\"\r\n"
                         "Base01,3,\"Goods\",3,2,\"D02\"\r\n"
                         "Base01,3,\"Services\",6,2,\"D03\"\r\n"
                         "Base01,2,\"Goods\",6,3,\"D01\"\r\n"
                         "Base01,2,\"Goods\",6,3,\"D04\"\r\n"
                         "Base01,2,\"Contractors\",1\r\n"
                         "Base01,2,214,3,3,\"D05\"\r\n"
                         "Base01,2,33,5,3,\"D06\"\r\n"
                         // no row conditions: documents of other kinds and catalog groups of other
                         // kinds are written as they are read
                         "Base03,1,\"Invoice\",3,3,\"D01\"\r\n"
                         "Base03,2,\"Goods\",2,3,\"D02\"\r\n");
    return list;
}

TEST(StreamFilter, GeneratedFilesStreamToTheWholeTreesBytesAndCounts) {
    const UnloadConditionList conditions = GeneratedConditions();
    for (std::uint64_t seed : {1u, 2u, 3u, 7u, 42u}) {
        for (int mode = 0; mode < 3; ++mode) {
            GeneratorOptions options;
            options.Tricky = mode == 1;
            options.Dense = mode == 2;
            const std::string file = GenerateDataBytes(seed, 96 * 1024, options);
            SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(mode));
            for (std::string_view base : {"Base01", "Base02", "Base03"})
                EXPECT_TRUE(StreamedAsWholeTree(file, base, conditions));
        }
    }
}

// The documents behind the first, and the items of a judged catalog group without a latch, are read in
// parts wherever the list holds only such groups: the generated files' lists are read so, on threads
// and without, and each gives the bytes and counts of the stage without parts.
TEST(StreamFilter, GeneratedListsAreReadInParts) {
    const UnloadConditionList conditions = GeneratedConditions();
    for (int mode = 0; mode < 3; ++mode) {
        GeneratorOptions options;
        options.Tricky = mode == 1;
        options.Dense = mode == 2;
        const std::string file = GenerateDataBytes(5, 64 * 1024, options);
        StreamScratch whole;
        whole.PartSize = 0;
        std::string expected;
        const StreamFilterResult wholeResult =
            StreamFilterDataBytes(whole, file, expected, "Base01", conditions, 4096);
        StreamScratch parted; // reused, as a run reuses it, with its threads
        for (const auto& [partSize, threads] :
             {std::pair<std::size_t, std::size_t>{1, 0}, {700, 3}, {5000, 2}}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " parts " + std::to_string(partSize) + " on " +
                         std::to_string(threads) + " threads");
            parted.PartSize = partSize;
            parted.PartThreads = threads;
            std::string out;
            const StreamFilterResult result =
                StreamFilterDataBytes(parted, file, out, "Base01", conditions, 4096);
            EXPECT_EQ(result.Outcome, StreamOutcome::Written);
            EXPECT_EQ(out, expected);
            EXPECT_TRUE(result.Counts == wholeResult.Counts);
            EXPECT_GT(parted.PartsRead, 0u);
        }
    }
}

// Every width of the scan finds the same structure: quoted runs that span blocks, braces and line
// ends inside them (the tricky files), and the dense files' short groups.
TEST(StreamFilter, EveryScanWidthGivesTheWholeTreesResult) {
    const UnloadConditionList conditions = GeneratedConditions();
    for (int width = 0; width <= 2; ++width) {
        for (int mode = 1; mode < 3; ++mode) {
            GeneratorOptions options;
            options.Tricky = mode == 1;
            options.Dense = mode == 2;
            const std::string file = GenerateDataBytes(5, 48 * 1024, options);
            SCOPED_TRACE("width " + std::to_string(width) + " mode " + std::to_string(mode));
            EXPECT_TRUE(StreamedAsWholeTree(file, "Base01", conditions, width));
        }
    }
}

// Files of every shape: each is streamed (or left to the whole tree where the table says so) and
// must give the whole tree's result.
TEST(StreamFilter, HandMadeShapesGiveTheWholeTreesResult) {
    UnloadConditionList conditions;
    LoadConditions(conditions, "B,1,\"K\",1\r\n"
                               "B,2,\"C\",2,2,\"y\"\r\n"
                               "B,2,214,3,2,\"z\"\r\n"
                               "B,3,\"R\",3,2,\"x\"\r\n"
                               // a base without row conditions: what no condition names is written
                               // as it is read
                               "P,1,\"K\",1\r\n"
                               "P,2,\"C\",2,2,\"y\"\r\n");
    struct Case {
        std::string_view File;
        bool Streamed;
    };
    const Case cases[] = {
        {WorkedExampleFile, true},
        {"{h,{\"Documents\",{\"K\",{1}},{\"L\",{2},{r,{\"R\",{1,x},{2,y}}}}},{\"References\",{\"C\",{1,y},{2,"
         "n}},"
         "{214,{1,a,b,c,d,e,f,g,h}},{\"C\",{1,n}},{\"C\"}}}",
         true},
        // every document and every catalog group goes: the groups are written empty
        {"{h,{\"Documents\",{\"K\",{1}},{\"K\",{2}}},{\"References\",{\"C\",{1,n}}}}", true},
        {"{h,{\"References\",{\"C\",{1,n}},t},{\"Documents\",{\"K\",{1}},tail}}", true},
        // a catalog group whose first member is a group, texts among the items, an item that is a line
        {"{h,{\"References\",{{1,n},x,{2,n}},{\"C\",{1,n},t,{2,y},u}}}", true},
        {"{h,{\"References\",{\"C\",{1,n},\"t\"}}}", true},
        // groups with no member, names from the content's text alone, a second Documents group
        {"{h,{\"Constants\"},{},{\"Documents\"},{\"Documents\",{\"K\",{1}}}}", true},
        {"{h,{\"Documents\",{\"K\",{1}}},{\"Documents\",{\"K\",{1}}},{\"References\"}}", true},
        {"{h,{\"Documents\",{\"L\",{1}},,{\"K\",{2}}}}", false},
        {"{h,{\"Other\",{\"K\",{1}},\"Documents\",{\"K\",{2}}}}", false},
        {"{h,{\"Documents\",{\"K\",{1}},\"Documents\",{\"K\",{2}}}}", true},
        {"{h,{{\"K\",{1}}}}", true},
        // rows removed, a row group that loses every row, a document without a kind line, a row kind
        // met only in a removed document, a catalog group of a kind met twice
        {"{h,{\"Documents\",{\"L\",{2},{r,{\"R\",{1,x}},{\"S\",{1,x}}}},{{1}},{\"K\",{1},{r,{\"T\",{1}}}},"
         "{\"L\",{3},{r,{\"R\",{1,x},{2,y}}}}},{\"References\",{\"C\",{1,n}},{\"C\",{2,y}}}}",
         true},
        {"{h,{\"Documents\",x}}", true},
        {"lead\r\n{h\r\n,x,{\"Documents\",\r\n{\"K\"\r\n,{1}}},y}trail", true},
        {"{\"a\r\nb{\",{\"Documents\",{\"L\",{\"}\"},{r,{\"R\",{1,\"x\"},{2,x}}}}}}", true},
        {"{,,{\"References\",,{\"C\",,{1,y},,{2,n}}},,}", true},
        {"{x}", true},
        // malformed: the same offset as the whole tree finds
        {"", true},
        {"text only", true},
        {"{h,{\"Documents\",{\"K\",{1}}}", true},
        {"{h}}", true},
        {"{h}{g}", true},
        {"{}", true},
        {"{h,\"open quote}", true},
        // groups written as they are read: texts among their groups, groups inside, and an end inside
        {"{h,{\"Documents\",{\"Z\",{1},t,{2,{3}},u},{{1},{2}},{\"K\",{1}}},{\"References\",{\"D\",{1},x,{2}},"
         "{{1},{2}},{\"C\",{1,y}},{214,{1,a,b,c,d,e,f,g,h}}},{\"Other\",{a,{b},c},{{d}}}}",
         true},
        // items judged by their line as they are read: groups inside items that stay and go, an item
        // without a line, an empty one, texts among them, an end inside an item that goes
        {"{h,{\"References\",{\"C\",{1,n,{deep,{x}}},{2,y,{d}},{{g},h},{},t,{3,n},u},{\"C\",{1,n},{2,n}},"
         "{214,{1,a,b,c,d,e,f,g,\"h\"},{2,y,b,c,d,e,f,\"0|0|\",{i}}}}}",
         true},
        {"{h,{\"References\",{\"C\",{1,n,{deep", true},
        {"{h,{\"Documents\",{\"Z\",{1},{2", true},
        {"{h,{\"Other\",{a,{b}}", true},
        {"{h,{\"References\",{\"D\",{1},{2}}}}}", true},
        // what stands where reading stopped, read on over the chunk's end, cut at the line end
        {"{h,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa}} after the surplus brace", true},
        {"{h,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa}}x\r\n{g}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.File));
        for (std::string_view base : {"B", "None", "P"}) {
            const bool streamed = StreamedAsWholeTree(c.File, base, conditions);
            EXPECT_EQ(streamed, c.Streamed);
        }
    }
}

// Documents and row groups of many more kinds than the stage remembers, in turns that bring each kind
// back after the others, and kind lines that name one kind with more behind it: every kind is counted,
// noted and judged as the whole tree does it.
TEST(StreamFilter, MoreKindsThanTheStageRemembersGiveTheWholeTreesResult) {
    UnloadConditionList conditions;
    LoadConditions(conditions, "B,1,\"K3\",1\r\n"
                               "B,1,\"K7\",3,1,\"a1\"\r\n"
                               "B,1,\"K30\",6,1,\"a2\"\r\n"
                               "B,3,\"R2\",3,2,\"x\"\r\n"
                               "B,3,\"R11\",2,2,\"y\"\r\n"
                               "B,3,\"R35\",4,2,\"x,z\"\r\n");
    std::string file = "{h,{\"Documents\"";
    for (int i = 0; i < 400; ++i) {
        const std::string kind = "K" + std::to_string(i * 7 % 41);
        const std::string rows = "R" + std::to_string(i % 37);
        const std::string more = "R" + std::to_string((i * 5 + 3) % 37);
        const std::string behind = i % 3 == 0 ? ",n" + std::to_string(i % 4) : "";
        file += ",{\"" + kind + "\"" + behind + ",{a" + std::to_string(i % 3) + "},{x,{rows,{\"" + rows +
                "\"" + behind + ",{1,x},{2,y}},{\"" + more + "\",{3,z}}}}}";
    }
    file += "}}";
    for (std::string_view base : {"B", "None"})
        EXPECT_TRUE(StreamedAsWholeTree(file, base, conditions)) << base;
}

// Documents of random shapes, mostly as the data file lays them out (kind line, attribute group, row
// part with its row list of row groups and rows) and now and then not: members missing, texts and
// groups where the other stands, empty groups, groups inside rows and attribute groups. The heads and
// rows are judged with removing, comparing, latching and listing conditions, and a document that goes
// has row groups of kinds met nowhere else.
class DocumentShapes {
  public:
    explicit DocumentShapes(std::uint32_t seed) : Engine(seed) {}

    // Whether the last file made has a text in front of a document that names the group otherwise,
    // which leaves the file to the whole tree.
    bool Renamed = false;

    std::string File() {
        std::string file = "{h,{\"Documents\"";
        std::string name = "\"Documents\"";
        const std::uint32_t documents = 1 + Below(24);
        for (std::uint32_t i = 0; i < documents; ++i) {
            // A text in front of a document names the group anew: mostly with its own name.
            if (i != 0 && Chance(4)) {
                name = Chance(75) ? "\"Documents\"" : Text();
                file += "," + name;
            }
            file += "," + Document();
        }
        Renamed = name != "\"Documents\"";
        if (Chance(8))
            file += "," + Text();
        return file + "},{\"References\",{\"C\",{1,y}}}}";
    }

  private:
    std::mt19937 Engine;

    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Engine() % n); }
    bool Chance(std::uint32_t percent) { return Below(100) < percent; }

    std::string Text() {
        static const char* const values[] = {"x", "y", "\"x\"", "\"y\"", "a1", "\"a2\"", "z", "1", "\"\""};
        std::string text = values[Below(std::size(values))];
        for (std::uint32_t i = Below(3); i > 0; --i)
            text += std::string(",") + values[Below(std::size(values))];
        return text;
    }

    std::string Kind(char letter) {
        if (Chance(10))
            return Text();
        return "\"" + std::string(1, letter) + std::to_string(Below(letter == 'K' ? 5 : 6)) + "\"";
    }

    // A group of texts and groups of no particular shape.
    std::string Any(int depth) {
        std::string group = "{";
        const std::uint32_t members = Below(4);
        for (std::uint32_t i = 0; i < members; ++i) {
            if (i != 0)
                group += ",";
            group += depth > 0 && Chance(40) ? Any(depth - 1) : Text();
        }
        return group + "}";
    }

    // A member that is usually `usual` and otherwise a text, an empty group or a group of no shape.
    std::string Member(std::string usual) {
        const std::uint32_t roll = Below(100);
        if (roll < 80)
            return usual;
        if (roll < 88)
            return Text();
        if (roll < 93)
            return "{}";
        return Any(2);
    }

    std::string Row() {
        std::string row = "{";
        if (Chance(85))
            row += Text();
        if (Chance(15))
            row += std::string(row.size() > 1 ? "," : "") + Any(2);
        return row + "}";
    }

    std::string RowGroup() {
        std::string group = "{";
        bool first = true;
        if (Chance(90)) {
            group += Kind('R');
            first = false;
        }
        for (std::uint32_t i = Below(5); i > 0; --i) {
            group += first ? "" : ",";
            group += Chance(85) ? Row() : Text();
            first = false;
        }
        return group + "}";
    }

    std::string RowList() {
        std::string list = "{" + (Chance(85) ? std::string("rows") : Any(1));
        for (std::uint32_t i = Below(4); i > 0; --i)
            list += "," + Member(RowGroup());
        return list + "}";
    }

    std::string RowPart() {
        std::string part = "{" + (Chance(85) ? std::string("x") : Any(1)) + "," + Member(RowList());
        if (Chance(15))
            part += "," + Member(RowList());
        return part + "}";
    }

    std::string Document() {
        // Now and then a document of a kind line alone, or of nothing.
        if (Chance(4))
            return "{" + Kind('K') + "}";
        if (Chance(2))
            return "{}";
        std::string document = "{";
        std::string attributes = "{" + (Chance(85) ? Text() : Any(1));
        if (Chance(10))
            attributes += "," + Any(1);
        attributes += "}";
        std::vector<std::string> members;
        if (Chance(90))
            members.push_back(Kind('K'));
        members.push_back(Member(attributes));
        if (Chance(85))
            members.push_back(Member(RowPart()));
        for (std::uint32_t i = Chance(15) ? 1 + Below(2) : 0; i > 0; --i)
            members.push_back(Chance(50) ? Text() : Member(RowPart()));
        for (std::size_t i = 0; i < members.size(); ++i)
            document += (i != 0 ? "," : "") + members[i];
        return document + "}";
    }
};

TEST(StreamFilter, RandomDocumentShapesGiveTheWholeTreesResult) {
    UnloadConditionList conditions;
    LoadConditions(conditions, "B,1,\"K1\",1\r\n"
                               "B,1,\"K2\",3,1,\"x\"\r\n"
                               "B,1,\"K3\",6,2,\"y\"\r\n"
                               "B,1,\"K4\",5,1,\"x,a1\"\r\n"
                               "B,3,\"R1\",3,1,\"x\"\r\n"
                               "B,3,\"R2\",2,1,\"y\"\r\n"
                               "B,3,\"R3\",4,2,\"y,a1\"\r\n"
                               "B,3,\"R4\",6,1,\"z\"\r\n"
                               "B,3,\"R5\",1\r\n"
                               // conditions on the heads alone: the rows are written as they are read
                               "P,1,\"K2\",3,1,\"y\"\r\n"
                               "P,1,\"K3\",1\r\n");
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        DocumentShapes shapes(seed);
        const std::string file = shapes.File();
        SCOPED_TRACE(file);
        for (std::string_view base : {"B", "P", "None"})
            ASSERT_EQ(StreamedAsWholeTree(file, base, conditions), !shapes.Renamed) << base;
        if (HasFailure())
            break;
    }
}

// A text longer than many chunks, and deep nesting, stream like any other.
TEST(StreamFilter, LongTextsAndDeepGroupsStream) {
    UnloadConditionList conditions;
    LoadConditions(conditions, "B,2,\"C\",2,2,\"y\"\r\n"
                               "B,1,\"K\",3,1,\"1\"\r\n"
                               "B,3,\"R\",3,1,\"x\"\r\n");
    const std::string longText(20000, 'v');
    std::string deep = "{h,{\"References\",{\"C\",{1,y," + longText + "},{2," + longText + "}}";
    for (int i = 0; i < 200; ++i)
        deep += ",{\"C\",{1,y}}";
    deep += "},{\"Deep\"," + std::string(900, '{') + "x" + std::string(900, '}') + "}}";
    EXPECT_TRUE(StreamedAsWholeTree(deep, "B", conditions));
    EXPECT_TRUE(StreamedAsWholeTree(deep, "None", conditions));
    // Texts longer than the output's buffer, in a rest written as it is read and in an item judged.
    const std::string hugeText(DataFileOutputBufferSize + DataFileOutputBufferSize / 2, 'w');
    const std::string huge = "{h,{\"Other\",{a,{" + hugeText + "},{" + hugeText +
                             "}}},{\"References\",{\"C\",{1,y," + hugeText +
                             "},{2,n}}},{\"Documents\",{\"K\",{1," + hugeText + "},{x,{rows,{\"R\",{x," +
                             hugeText + "},{y," + hugeText + "}}}}}}}";
    for (std::string_view base : {"B", "None"}) {
        RunLog log;
        OpenMemoryLog(log);
        FilterCounts counts;
        bool malformed = false;
        std::size_t errorOffset = 0;
        std::string errorFound;
        const std::string tree =
            WholeTreeStage(huge, base, conditions, log, counts, malformed, errorOffset, errorFound);
        StreamScratch scratch;
        std::string out;
        const StreamFilterResult result = StreamFilterDataBytes(scratch, huge, out, base, conditions);
        EXPECT_EQ(result.Outcome, StreamOutcome::Written);
        EXPECT_TRUE(out == tree) << base;
        EXPECT_EQ(result.Counts, counts);
    }
    // Too deep inside a group written as it is read: malformed at the same byte.
    const std::string tooDeep = "{h,{\"Deep\",{x," + std::string(1000, '{') + std::string(1001, '}') + "}}";
    EXPECT_TRUE(StreamedAsWholeTree(tooDeep, "None", conditions));
    // The same inside a document's head and inside one of its rows, with the document judged.
    for (const std::string& document :
         {"{\"K\",{1," + std::string(1000, '{'), "{\"K\",{1},{x,{rows,{\"R\",{x," + std::string(1000, '{')}) {
        const std::string deepDocument = "{h,{\"Documents\"," + document + std::string(1001, '}') + "}}";
        EXPECT_TRUE(StreamedAsWholeTree(deepDocument, "B", conditions));
    }
    // And inside a document that goes, which is read on by its depth alone: in its head, and in one of
    // its rows (a base with row conditions and one without), as deep as the reader takes and deeper.
    UnloadConditionList going;
    LoadConditions(going, "B,1,\"G\",1\r\n"
                          "B,3,\"R\",3,1,\"x\"\r\n"
                          "P,1,\"G\",1\r\n");
    struct Deep {
        std::string_view Document; // up to the deep part
        std::size_t Open;          // the groups open there
    };
    for (const Deep place : {Deep{"{\"G\",{1,{2},", 4}, Deep{"{\"G\",{1},{x,{rows,{\"R\",{x},{y,", 7}}) {
        // The document that goes first in its list (the pass began in it) and behind another; one
        // group deeper than the reader takes.
        for (const auto& [first, extra] : {std::pair{true, 0u}, std::pair{false, 0u}, std::pair{false, 1u}}) {
            const std::size_t depth = static_cast<std::size_t>(MaxNestingDepth) - place.Open + extra;
            const std::string file = "{h,\r\n{\"Documents\",\r\n" +
                                     std::string(first ? "" : "{\"K\",{1}},\r\n") +
                                     std::string(place.Document) + std::string(depth, '{') +
                                     std::string(depth + place.Open - 2, '}') + ",\r\n{\"K\",{2}}}}";
            SCOPED_TRACE(std::string(place.Document) + (first ? " first" : "") + " extra " +
                         std::to_string(extra));
            DataFile read = ReadDataBytes(file);
            EXPECT_EQ(read.Status == DataFileStatus::Read, extra == 0);
            FreeRead(read);
            for (std::string_view base : {"B", "P"})
                EXPECT_TRUE(StreamedAsWholeTree(file, base, going)) << base;
        }
    }
}

// Lines that stand as the writer lays them out are copied a run at a time; whatever a run meets that
// the writer would lay out otherwise, it either mends (a line end inside a text, "},{" and "text,{" on
// one line) or leaves to the pass brace by brace. Each piece below stands in a document's row part,
// inside a catalog item that stays and one that goes, among a catalog group's items written as read,
// and in a group of its own, all in the writer's layout around it.
TEST(StreamFilter, LinesInTheWritersLayoutStreamAsTheyStand) {
    UnloadConditionList conditions;
    LoadConditions(conditions, "B,2,\"C\",2,2,\"y\"\r\n"
                               "B,1,\"K\",3,1,\"1\"\r\n"
                               "P,1,\"K\",1\r\n");
    const std::string_view pieces[] = {
        "{\"a\"},\r\n{\"b\"}",
        "{\"a\",\r\n{\"b\",\r\n{\"c\"}},\r\n{\"d\"}},\r\n{\"e\"}",
        // line ends inside a text: CR LF, a lone LF, a CR kept in front of the one that goes
        "{\"a\",\r\n\"b\",1\r\n.5,\n2,\r\r\n3}",
        "{\"a\"\r\n}",
        "{\r\n}",
        "{\r\n{\"a\"}}",
        // on one line: the writer ends the line behind the comma, or puts one in
        "{\"a\"},{\"b\"},{\"c\"}",
        "{\"a\",{\"b\",{\"c\"}}}",
        "{\"a\"{\"b\"}}",
        "{,{\"b\"}}",
        "{,\r\n{\"b\"}}",
        // what a run leaves to the pass: texts behind a group, a line without its comma, line ends
        // the writer would not put, and a mend followed by what is left
        "{\"a\"},\r\n\"t\"",
        "{\"a\"},\r\n,\"t\"",
        "{\"a\"}\r\n,{\"b\"}",
        "{\"a\"}{\"b\"}",
        "{\"a\"}\r\n{\"b\"}",
        "{\"a\"},\n{\"b\"}",
        "{\"a\"}, \n{\"b\"}",
        "{\"a\"\r\n{\"b\"}}",
        "{\"a\",\n{\"b\"}}",
        "{\"a\",\r\n\r\n{\"b\"}}",
        "{\"a\"},{\"b\"\r\n{\"c\"}}",
        "{\"a\"},\r\n}",
        "{{{}}},\r\n{}",
        // braces, commas and line ends inside quoted texts are text
        "{\"a},\r\n{\"},\r\n{\"{\",\"}\"},\r\n{\"x\r\ny\"}",
    };
    for (std::string_view piece : pieces) {
        const std::string p(piece);
        const std::string file = "{\"#Hdr\",\r\n{\"Documents\",\r\n{\"K\",\r\n{1},\r\n{\"x\",\r\n{" + p +
                                 "}}},\r\n{\"Z\",\r\n{2},\r\n{\"x\",\r\n{" + p +
                                 "}}}},\r\n{\"References\",\r\n{\"C\",\r\n{1,y,\r\n{" + p +
                                 "}},\r\n{2,n,\r\n{" + p + "}}},\r\n{\"D\",\r\n{" + p + "},\r\n{" + p +
                                 "}}},\r\n{\"Other\",\r\n{" + p + "}}}\r\n";
        SCOPED_TRACE(file);
        for (std::string_view base : {"B", "P", "None"})
            EXPECT_TRUE(StreamedAsWholeTree(file, base, conditions));
    }
}

// Row groups one behind the other in a document's row list, mostly in the writer's layout: runs of
// rows inside them, judged at each row's "}", and what the pass takes brace by brace between them.
// Each list stands in documents that stay, in one that goes, and with the row part holding more
// behind its row list or a group in front of the list's first row group.
TEST(StreamFilter, RowGroupsOneBehindTheOtherGiveTheWholeTreesResult) {
    UnloadConditionList conditions;
    LoadConditions(conditions, "B,3,\"R\",3,2,\"x\"\r\n"
                               "B,3,\"T\",6,2,\"m\"\r\n"
                               "B,3,\"\",3,2,\"x\"\r\n"
                               "B,1,\"G\",1\r\n");
    const std::string_view lists[] = {
        // a first row that stays and one behind it that goes; one that goes and one that stays; all go
        "{\"R\",\r\n{1,\"y\"},\r\n{2,\"x\"},\r\n{3,\"y\"}},\r\n{\"R\",\r\n{1,\"x\"},\r\n{2,\"y\"}},\r\n"
        "{\"R\",\r\n{1,\"x\"},\r\n{2,\"x\"}},\r\n{\"R\",\r\n{1,\"y\"}}",
        // rows not judged, a group of its kind line alone, a group without one, the latch
        "{\"S\",\r\n{1,\"x\"}},\r\n{\"R\"},\r\n{{1,\"x\"}},\r\n{\"T\",\r\n{1,\"a\"},\r\n{2,\"m\"},\r\n{3,"
        "\"b\"}},"
        "\r\n{\"T\",\r\n{1,\"b\"}},\r\n{\"R\",\r\n{1,\"y\"}}",
        // a first row with a group inside, an empty first row, an empty kind line, rows over two lines
        "{\"R\",\r\n{1,\"y\",\r\n{\"n\"}}},\r\n{\"R\",\r\n{},\r\n{1,\"x\"}},\r\n{,\r\n{1,\"y\"}},\r\n"
        "{\"R\",\r\n{1,\r\n\"x\"},\r\n{2,\"y\"}},\r\n{\"R\r\n\",\r\n{1,\"y\"}}",
        // on one line: groups behind groups, kind lines in front of rows
        "{\"R\",{1,\"x\"},{2,\"y\"}},{\"R\",{1,\"y\"}},{\"S\",{1,\"x\"}},\r\n{\"R\"{1,\"y\"}}",
        // what the run leaves to the pass: a text behind a group, a kind line alone on a line
        "{\"R\",\r\n{1,\"y\"}},\r\n\"t\",\r\n{\"R\",\r\n{1,\"y\"}},\r\n{\"R\"\r\n,{1,\"y\"}}",
    };
    for (std::string_view list : lists) {
        const std::string l(list);
        const std::string document = "{\"K\",\r\n{\"a\"},\r\n{\"x\",\r\n{\"rows\",\r\n" + l + "}}}";
        const std::string file = "{\"#Hdr\",\r\n{\"Documents\",\r\n" + document +
                                 ",\r\n{\"G\",\r\n{\"a\"},\r\n{\"x\",\r\n{\"rows\",\r\n" + l + "}}},\r\n" +
                                 document + ",\r\n{\"K\",\r\n{\"b\"},\r\n{\"x\",\r\n{\"rows\",\r\n" + l +
                                 "},\r\n\"tail\",\r\n{\"more\"}}},\r\n{\"K\",\r\n{\"c\"},\r\n{\"x\",\r\n{"
                                 "\"rows\",\r\n{\"R\",\r\n{1,\"y\"}}},\r\n{\"x\"},\r\n{\"rows\",\r\n" +
                                 l +
                                 "}}},\r\n"
                                 "{\"K\",\r\n{\"d\"},\r\n{\"x\",\r\n{{\"R\",\r\n{1,\"x\"}},\r\n" +
                                 l + "}}}}}\r\n";
        SCOPED_TRACE(file);
        for (std::string_view base : {"B", "None"})
            EXPECT_TRUE(StreamedAsWholeTree(file, base, conditions));
    }
}

// Where a base has no conditions on documents or rows, the documents are only counted by their kinds,
// and a run goes on from one document to the next, taking each kind line behind its "{". Each shape
// below stands between documents in the writer's layout, of several kinds, on a base without
// conditions, on one with conditions on catalog items alone, and on one whose documents are judged.
TEST(StreamFilter, RunsAcrossDocumentsCountEveryKind) {
    UnloadConditionList conditions;
    LoadConditions(conditions, "C,2,\"C\",2,1,\"1\"\r\n"
                               "B,1,\"K\",3,1,\"1\"\r\n");
    const std::string_view shapes[] = {
        "{\"K\",\r\n{1}}",
        // kind lines as the pass takes them: a line end inside the kind, more fields behind it, an
        // empty one, and none at all
        "{K\r\nX,\r\n{1}}",
        "{\"K\"\r\n,\r\n{1}}",
        "{\"L\",\"more\",2,\r\n{1}}",
        "{,\r\n{1}}",
        "{\r\n{1}}",
        "{{\"K\",\r\n{1}}}",
        "{{1},\r\n{\"L\",\r\n{2}}}",
        // documents of a kind line alone, empty, and on one line with what follows
        "{\"K\"}",
        "{}",
        "{\"K\",{1}},{\"L\",{2}}",
        "{\"K\",\r\n{1}},{\"L\",\r\n{2}}",
        // line ends between documents that the writer would not put
        "{\"K\",\r\n{1}}\r\n,{\"L\",\r\n{2}}",
        "{\"K\",\r\n{1}},\n{\"L\",\r\n{2}}",
        // the kind's text holds what is structure elsewhere
        "{\"K},\r\n{\",\r\n{1}}",
        // last: a text of the list between documents, which names the group anew (the file is then
        // left to the whole tree)
        "{\"K\",\r\n{1}},\r\n\"t\",\r\n{\"L\",\r\n{2}}",
    };
    const std::string_view renaming = shapes[std::size(shapes) - 1];
    const std::string around = "{\"K\",\r\n{\"a\"},\r\n{\"x\",\r\n{\"rows\",\r\n{\"R\",\r\n{1,\"y\"}}}}},\r\n"
                               "{\"L\",\r\n{\"b\"}},\r\n{\"M\",\r\n{\"c\"},\r\n{2}}";
    for (std::string_view shape : shapes) {
        const std::string s(shape);
        const std::string file = "{\"#Hdr\",\r\n{\"Documents\",\r\n" + around + ",\r\n" + s + ",\r\n" +
                                 around + ",\r\n" + s +
                                 "},\r\n{\"References\",\r\n{\"C\",\r\n{1,\r\n{1}},\r\n{2}}}}\r\n";
        SCOPED_TRACE(file);
        for (std::string_view base : {"None", "C", "B"})
            EXPECT_EQ(StreamedAsWholeTree(file, base, conditions), shape != renaming) << base;
    }
    // Documents that open the list, and one that closes it.
    for (std::string_view shape : shapes) {
        const std::string s(shape);
        const std::string file =
            "{\"#Hdr\",\r\n{\"Documents\",\r\n" + s + ",\r\n" + around + ",\r\n" + s + "}}\r\n";
        SCOPED_TRACE(file);
        EXPECT_EQ(StreamedAsWholeTree(file, "None", conditions), shape != renaming);
    }
}

// A file as the writer writes it comes out of the stage unchanged where nothing is removed: every line
// of it is copied in runs, long enough to send the output's buffer on in their middle.
TEST(StreamFilter, AFileInTheWritersLayoutIsWrittenAsItIsRead) {
    UnloadConditionList none;
    for (int mode = 0; mode < 3; ++mode) {
        GeneratorOptions options;
        options.Tricky = mode == 1;
        options.Dense = mode == 2;
        DataFile read = ReadDataBytes(GenerateDataBytes(11, 3 * 1024 * 1024, options));
        ASSERT_EQ(read.Status, DataFileStatus::Read);
        std::string written;
        WriteDataBytes(OutermostContent(read), written);
        FreeRead(read);
        SCOPED_TRACE("mode " + std::to_string(mode));
        for (std::size_t chunk : {std::size_t{4096}, StreamChunkSize}) {
            StreamScratch scratch;
            std::string out;
            const StreamFilterResult result =
                StreamFilterDataBytes(scratch, written, out, "Base01", none, chunk);
            EXPECT_EQ(result.Outcome, StreamOutcome::Written);
            EXPECT_TRUE(out == written) << "chunk " << chunk;
        }
        EXPECT_TRUE(StreamedAsWholeTree(written, "Base01", GeneratedConditions()));
    }
}

// Nesting as deep as the reader takes, and one deeper, in lines of the writer's layout: a run takes
// the one and leaves the other to the pass, which refuses it at the same byte as the whole tree.
TEST(StreamFilter, DeepLinesInTheWritersLayoutStream) {
    UnloadConditionList none;
    // The groups of a level-2 group's list are written through from the first one on: the run takes
    // the lines behind its "}".
    for (int depth : {MaxNestingDepth - 4, MaxNestingDepth - 3}) {
        std::string file = "{\"#Hdr\",\r\n{\"Other\",\r\n{\"g\",\r\n{\"a\"},\r\n";
        for (int i = 0; i < depth; ++i)
            file += "{\"x\",\r\n";
        file += "{\"y\"" + std::string(static_cast<std::size_t>(depth) + 1, '}') + "}}}\r\n";
        SCOPED_TRACE(depth);
        EXPECT_TRUE(StreamedAsWholeTree(file, "None", none));
    }
}

// ---- Files read a chunk ahead ---------------------------------------------------------------------

// The reads of the file, counted, the `failAt`-th one failing (-1: none); the system's read does the
// others.
long long (*RealRead)(FileHandle, char*, std::size_t, long&) = nullptr;
int ReadsMade = 0;
int FailReadAt = -1;

long long CountedRead(FileHandle file, char* buffer, std::size_t size, long& error) {
    if (ReadsMade++ == FailReadAt) {
        error = 5; // EIO, ERROR_ACCESS_DENIED
        return -1;
    }
    return RealRead(file, buffer, size, error);
}

struct ReadFile {
    StreamFilterResult Result;
    std::string Written;
    int Reads = 0;
};

// How a stage reads its lists: in parts of `Size` bytes on `Threads` threads, or without parts.
struct PartWay {
    std::size_t Size = 0;
    std::size_t Threads = 0;
};

ReadFile StreamFile(const std::string& bytes, std::size_t chunk, const UnloadConditionList& conditions,
                    int failAt = -1, PartWay parts = {}) {
    ScratchFolder folder("read-ahead");
    const std::string in = folder.Path + "1CV77.DAT";
    const std::string out = folder.Path + "1CV77.NEW";
    WriteBytes(in, bytes);
    SystemTableGuard guard;
    RealRead = System.ReadFromFile;
    System.ReadFromFile = CountedRead;
    ReadsMade = 0;
    FailReadAt = failAt;
    StreamScratch scratch;
    scratch.PartSize = parts.Size;
    scratch.PartThreads = parts.Threads;
    ReadFile read;
    read.Result = StreamFilterDataFile(scratch, in, out, "Base01", conditions, chunk);
    read.Reads = ReadsMade;
    if (read.Result.Outcome == StreamOutcome::Written)
        read.Written = ReadBytes(out);
    return read;
}

// A file read from the disk a chunk ahead gives what the same bytes give from memory: with every
// kind of refill (texts kept in front of the chunk read ahead, and one longer than the room there,
// which is moved to the buffer's front with the chunk copied in behind), with the reads of a file
// shorter than a chunk made as before, and with an error found in front of the chunk read ahead,
// whose excerpt goes on into that chunk.
TEST(StreamFilter, AFileReadAChunkAheadGivesWhatItsBytesGive) {
    GeneratorOptions dense;
    dense.Dense = true;
    std::string generated = GenerateDataBytes(5, 400 * 1024, dense);
    // A text longer than the room in front of a chunk, read across several refills.
    std::string longText = "{\"Long\",\r\n{\"" + std::string(150 * 1024, 'q') + "\"}},\r\n";
    std::string withLong = generated;
    withLong.insert(withLong.find("{\"References\""), longText);
    const UnloadConditionList conditions = GeneratedConditions();
    struct Case {
        const char* Name;
        std::string Bytes;
        std::size_t Chunk;
    } cases[] = {
        {"dense, small chunks", generated, 4096},
        // chunks that are not whole blocks: the masks made with a chunk do not serve
        {"chunks of 1000 bytes", generated, 1000},
        {"a text longer than the room", withLong, 8192},
        {"shorter than a chunk", generated, StreamChunkSize},
    };
    // The lists are read without parts, and in parts that the scan takes across refills.
    for (const PartWay parts : {PartWay{}, PartWay{3000, 2}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (parts.Size != 0 ? ", in parts" : ""));
            StreamScratch scratch;
            scratch.PartSize = 0;
            std::string expected;
            const StreamFilterResult fromBytes =
                StreamFilterDataBytes(scratch, c.Bytes, expected, "Base01", conditions, c.Chunk);
            ASSERT_EQ(fromBytes.Outcome, StreamOutcome::Written);
            const ReadFile read = StreamFile(c.Bytes, c.Chunk, conditions, -1, parts);
            EXPECT_EQ(read.Result.Outcome, StreamOutcome::Written);
            EXPECT_TRUE(read.Written == expected);
            EXPECT_TRUE(read.Result.Counts == fromBytes.Counts);
            // Every chunk once, and the read that finds the end.
            EXPECT_EQ(read.Reads, static_cast<int>((c.Bytes.size() + c.Chunk - 1) / c.Chunk) + 1);
        }
    }
    // A stray "}" 10 bytes in front of the third chunk's start: the excerpt takes bytes read ahead.
    const std::size_t chunk = 4096;
    std::string malformed = generated;
    malformed.insert(3 * chunk - 10, "}");
    StreamScratch scratch;
    std::string ignored;
    const StreamFilterResult fromBytes =
        StreamFilterDataBytes(scratch, malformed, ignored, "Base01", conditions, chunk);
    ASSERT_EQ(fromBytes.Outcome, StreamOutcome::Malformed);
    const ReadFile read = StreamFile(malformed, chunk, conditions);
    EXPECT_EQ(read.Result.Outcome, StreamOutcome::Malformed);
    EXPECT_EQ(read.Result.ErrorOffset, fromBytes.ErrorOffset);
    EXPECT_EQ(read.Result.ErrorFound, fromBytes.ErrorFound);
}

// A read that fails, whether the scan or the thread reading ahead made it, ends the stage with the
// failure and its reason, and no read follows it. An error found in front of a chunk whose read failed
// is the file's error; its excerpt ends where the bytes read end.
TEST(StreamFilter, AReadThatFailsAheadIsReportedWhereItsChunkIsNeeded) {
    GeneratorOptions dense;
    dense.Dense = true;
    const std::string bytes = GenerateDataBytes(6, 100 * 1024, dense);
    // Also where the read is made for a part of a list being taken.
    for (const PartWay parts : {PartWay{}, PartWay{3000, 2}}) {
        for (int failAt : {0, 1, 2, 7}) {
            SCOPED_TRACE(std::to_string(failAt) + (parts.Size != 0 ? ", in parts" : ""));
            const ReadFile read = StreamFile(bytes, 4096, GeneratedConditions(), failAt, parts);
            EXPECT_EQ(read.Result.Outcome, StreamOutcome::ReadFailed);
            EXPECT_EQ(read.Result.Error.Code, 5);
            EXPECT_EQ(read.Reads, failAt + 1);
        }
    }
    // A surplus "}" behind the outermost group, 10 bytes in front of the fourth chunk, whose read fails.
    const std::size_t chunk = 4096;
    const std::string head = "{\"h\",\r\n{\"Other\",\r\n{\"";
    std::string malformed = head + std::string(3 * chunk - 10 - head.size() - 4, 'x') + "\"}}}";
    malformed += "}" + std::string(chunk, 'y');
    const ReadFile read = StreamFile(malformed, chunk, GeneratedConditions(), 3);
    EXPECT_EQ(read.Result.Outcome, StreamOutcome::Malformed);
    EXPECT_EQ(read.Result.ErrorOffset, 3 * chunk - 10);
    EXPECT_EQ(read.Result.ErrorFound, "}" + std::string(9, 'y'));
    EXPECT_EQ(read.Reads, 4);
}

} // namespace
