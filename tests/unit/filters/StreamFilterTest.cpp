// The streamed data stage against the whole-tree stage: the same bytes, count lines and counts on hand-made
// files of every shape the reader takes, on generated files (plain, tricky and dense), and on files
// that streaming must leave to the whole tree.
#include "filters/StreamFilter.h"

#include "settings/UnloadConditions.h"
#include "tools/generator/DataFileGenerator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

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
// back after the others: every kind is counted, noted and judged as the whole tree does it.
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
        file += ",{\"" + kind + "\",{a" + std::to_string(i % 3) + "},{x,{rows,{\"" + rows +
                "\",{1,x},{2,y}},{\"" + more + "\",{3,z}}}}}";
    }
    file += "}}";
    for (std::string_view base : {"B", "None"})
        EXPECT_TRUE(StreamedAsWholeTree(file, base, conditions)) << base;
}

// A text longer than many chunks, and deep nesting, stream like any other.
TEST(StreamFilter, LongTextsAndDeepGroupsStream) {
    UnloadConditionList conditions;
    LoadConditions(conditions, "B,2,\"C\",2,2,\"y\"\r\n");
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
                             "}}},{\"References\",{\"C\",{1,y," + hugeText + "},{2,n}}}}";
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
}

} // namespace
