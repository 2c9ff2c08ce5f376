// The catalog filter: which items and catalog groups go, the latch of a group, the field-8 rule of
// catalog kind 214, the count lines, and the worked catalog group through the reader and the writer.
#include "filters/CatalogFilter.h"
#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "filters/DocumentFilter.h"
#include "log/RunLog.h"
#include "platform/Cp1251.h"
#include "settings/FieldSplitter.h"
#include "settings/UnloadConditions.h"
#include "tools/generator/DataFileGenerator.h"

#include "GetFieldsField8.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>

namespace {

// ---- Fixture: conditions, a fixed clock, a run log in memory and the trees ------------------------

class CatalogFilterTest : public FilterFixture {
  protected:
    // A catalog group: its kind line and one item per item line.
    DataNode* Catalog(std::string_view kind, std::initializer_list<const char*> itemLines) {
        NodeList* members = ListOf({Line(kind)});
        for (const char* itemLine : itemLines)
            Append(Pool, *members, Group({Line(itemLine)}));
        return NewGroupNode(Pool, members, {});
    }

    // The two count lines of the catalog filter.
    std::string CountLines(const char* before, const char* after) const {
        const std::string counted =
            "     \xCA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xEE \xFD\xEB\xE5\xEC\xE5\xED\xF2\xEE\xE2 "
            "\xF1\xEF\xF0\xE0\xE2\xEE\xF7\xED\xE8\xEA\xE0 ";
        return Stamp + counted + "\xE4\xEE \xE2\xFB\xE3\xF0\xF3\xE7\xEA\xE8 - " + before + "\r\n" + Stamp +
               counted + "\xEF\xEE\xF1\xEB\xE5 \xE2\xFB\xE3\xF0\xF3\xE7\xEA\xE8 - " + after + "\r\n";
    }

    // Reads `file` into a tree, filters its References group for `base`, and writes the tree back.
    std::string FilterDataFile(std::string_view file, std::string_view base) {
        return FilteredDataFile(file, "\"References\"", FilterCatalogItems, base, List, Log);
    }

    // Filters `catalogs` for base B, frees it and gives its shape after filtering.
    std::string Filtered(NodeList* catalogs) {
        FilterCatalogItems(Pool, *catalogs, "B", List, Log, Counts);
        std::string shape = Shape(*catalogs);
        FreeNodeList(Pool, catalogs);
        return shape;
    }
};

// ---- Items and groups -----------------------------------------------------------------------------

TEST_F(CatalogFilterTest, AnEmptyListWritesNoCountLine) {
    Conditions("B,2,K,1\n");
    EXPECT_EQ(Filtered(NewNodeList(Pool)), "");
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(CatalogFilterTest, CountsTheMembersOfEveryGroupKindLinesIncluded) {
    Conditions("B,2,Gone,1\n");
    NodeList* catalogs = ListOf({Catalog("K", {"a", "b"}), Catalog("Gone", {"a", "b", "c", "d"})});
    EXPECT_EQ(Filtered(catalogs), "[K|[a]|[b]]");
    // The after count drops by the removed group's whole member count.
    EXPECT_EQ(TakeLog(), CountLines("8", "3"));

    catalogs = NewNodeList(Pool);
    for (int i = 0; i < 617; ++i)
        Append(Pool, *catalogs, Catalog("K", {"a"}));
    FilterCatalogItems(Pool, *catalogs, "B", List, Log, Counts);
    FreeNodeList(Pool, catalogs);
    EXPECT_EQ(TakeLog(), CountLines("1234", "1234"));
}

// The items of every kind before and after, kind lines not counted; the totals are the log's.
TEST_F(CatalogFilterTest, CountsTheItemsOfEveryKind) {
    Conditions("B,2,Gone,1\nB,2,K,2,1,a\n");
    NodeList* catalogs = ListOf({Catalog("K", {"a", "b"}), Catalog("Gone", {"a", "b", "c"}),
                                 Catalog("K", {"c"}), Catalog("Empty", {})});
    EXPECT_EQ(Filtered(catalogs), "[K|[a]]|[Empty]");
    FilterCounts expected;
    expected.CatalogKinds = {{"Empty", {0, 0, 0}}, {"Gone", {3, 0, 0}}, {"K", {3, 1, 0}}};
    expected.CatalogsCounted = true;
    expected.CatalogMembersBefore = 10;
    expected.CatalogMembersAfter = 3;
    EXPECT_EQ(Counts, expected);
    EXPECT_EQ(TakeLog(), CountLines("10", "3"));
}

// Items named by field 1; those whose field 2 is "k" stay, "r" go. Every item is judged once.
TEST_F(CatalogFilterTest, RemovesFirstLastNeighboursAndAllItemsWithoutSkipping) {
    Conditions("B,2,K,2,2,k\n");
    const struct {
        std::initializer_list<const char*> Items;
        const char* Left;
    } cases[] = {
        {{"a,r", "b,k", "c,k"}, "[K|[b,k]|[c,k]]"},
        {{"a,k", "b,k", "c,r"}, "[K|[a,k]|[b,k]]"},
        {{"a,k", "b,r", "c,r", "d,k"}, "[K|[a,k]|[d,k]]"},
        {{"a,r", "b,r", "c,k", "d,r"}, "[K|[c,k]]"},
        {{"a,r", "b,r"}, ""},
    };
    for (const auto& c : cases) {
        NodeList* catalogs = ListOf({Catalog("K", c.Items)});
        EXPECT_EQ(Filtered(catalogs), c.Left);
    }
}

TEST_F(CatalogFilterTest, RemovesTheFirstLastAndEveryGroupAndFiltersTheRest) {
    Conditions("B,2,Gone,1\nB,2,K,3,1,x\n");
    NodeList* catalogs =
        ListOf({Catalog("Gone", {"g1"}), Catalog("K", {"x", "y"}), Catalog("Gone", {"g2", "g3"}),
                Catalog("K", {"x", "z"}), Catalog("Gone", {"g4"})});
    EXPECT_EQ(Filtered(catalogs), "[K|[y]]|[K|[z]]");
    EXPECT_EQ(TakeLog(), CountLines("13", "4"));

    catalogs = ListOf({Catalog("Gone", {"g1"}), Catalog("Gone", {"g2"})});
    EXPECT_EQ(Filtered(catalogs), "");
    EXPECT_EQ(TakeLog(), CountLines("4", "0"));
}

// Groups and items lacking the usual shape stay: a group of only its kind line among them.
TEST_F(CatalogFilterTest, LeavesGroupsAndItemsOfAnotherShape) {
    Conditions("B,2,K,1\n");
    NodeList* catalogs = ListOf({
        Catalog("K", {}),
        Line("K"),
        Group({}),
        Group({Group({Line("K")}), Group({Line("a")})}),
        Group({Line("K"), Line("an item that is a line"), Group({}), Group({Group({})}), Group({Line("a")})}),
    });
    EXPECT_EQ(Filtered(catalogs), "[K]|K|[]|[[K]|[a]]|[K|an item that is a line|[]|[[]]]");
    EXPECT_EQ(TakeLog(), CountLines("8", "7"));
}

TEST_F(CatalogFilterTest, TheLatchLastsForOneCatalogGroup) {
    Conditions("B,2,K,6,3,A\nB,2,K,6,3,B\n");
    const struct {
        std::initializer_list<const char*> Items;
        const char* Left;
    } cases[] = {
        {{"1,x,A", "2,x,C"}, "[K|[1,x,A]|[2,x,C]]"},
        {{"1,x,C", "2,x,A"}, "[K|[2,x,A]]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Filtered(ListOf({Catalog("K", c.Items)})), c.Left);
    // The next group of the same kind starts with a cleared latch.
    EXPECT_EQ(Filtered(ListOf({Catalog("K", {"1,x,A"}), Catalog("K", {"2,x,C", "3,x,B"})})),
              "[K|[1,x,A]]|[K|[3,x,B]]");
}

// ---- The field-8 rule -----------------------------------------------------------------------------

// An item line whose field 8 holds a doubled quote before a comma, and the line with field 8 reset.
constexpr auto DoubledQuoteLine =
    Cp1251("\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"ОАО \"\"Заря\"\", филиал\",\"9\"");
constexpr std::string_view DoubledQuoteLineReset = "\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"0|0|\",\"9\"";

TEST(ResetField8, ReplacesExactlyField8) {
    const struct {
        std::string_view Line;
        std::string_view After;
    } cases[] = {
        {"1,a,b,c,d,e,f,old,z", "1,a,b,c,d,e,f,\"0|0|\",z"},
        {"\"1\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"old\",\"z\"",
         "\"1\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"0|0|\",\"z\""},
        {"1,a,b,c,d,e,f,old", "1,a,b,c,d,e,f,\"0|0|\""},
        {"1,a,b,c,d,e,f,\"o,l\"d\",z", "1,a,b,c,d,e,f,\"0|0|\",z"},
        {"1,a,b,c,d,e,f,,z", "1,a,b,c,d,e,f,\"0|0|\",z"},
        {"1,a,b,c,d,e,f,", "1,a,b,c,d,e,f,\"0|0|\""},
        // The same text earlier in the line stays.
        {"old,old,b,c,d,e,f,old,old", "old,old,b,c,d,e,f,\"0|0|\",old"},
        // A quoted field 8 without its closing quote and comma runs to the end of the line.
        {"1,a,b,c,d,e,f,\"old,z", "1,a,b,c,d,e,f,\"0|0|\""},
        // Fewer than eight fields: the walk ends, or starts over, before the eighth step.
        {"1,a,b,c,d,e,f", "1,a,b,c,d,e,f"},
        {"", ""},
        {"1,\"a,b,c,d,e,f,g,h", "1,\"a,b,c,d,e,f,g,h"},
        {"1,a,b,c,d,e,\"f,g,h", "1,a,b,c,d,e,\"f,g,h"},
        {",\"a,b,c,d,e,f,g,h", ",\"a,b,c,d,e,f,g,h"},
        // A doubled quote is content of its value, also before a comma: the whole value is field 8.
        {DoubledQuoteLine, DoubledQuoteLineReset},
        {"1,a,b,c,d,e,f,\"x\"\", y\"", "1,a,b,c,d,e,f,\"0|0|\""},
        {"1,a,b,c,d,e,f,\"x\"\",\"\"y\"\"\",z", "1,a,b,c,d,e,f,\"0|0|\",z"},
        {"1,a,b,c,d,e,f,\"x\"\"\",z", "1,a,b,c,d,e,f,\"0|0|\",z"},
        {"1,a,b,c,d,e,f,\"\"\"\"\"\",z", "1,a,b,c,d,e,f,\"0|0|\",z"},
        {"1,a,b,c,d,e,f,\"\",z", "1,a,b,c,d,e,f,\"0|0|\",z"},
        // The opening quote does not close a value that begins with a comma.
        {"1,a,b,c,d,e,f,\",x\",z", "1,a,b,c,d,e,f,\"0|0|\",z"},
        // Such values before field 8 do not move it.
        {"1,\"a\"\", b\",\",c\",d,e,f,g,old,z", "1,\"a\"\", b\",\",c\",d,e,f,g,\"0|0|\",z"},
        {"1,a,\"\"\",\"\"\",d,e,f,g,old,z", "1,a,\"\"\",\"\"\",d,e,f,g,\"0|0|\",z"},
        // A value that runs to the end of the line leaves fewer than eight fields.
        {"1,\"a\"\",b,c,d,e,f,g,h\"", "1,\"a\"\",b,c,d,e,f,g,h\""},
    };
    for (const auto& c : cases) {
        std::string line(c.Line);
        const bool changed = ResetField8(line);
        EXPECT_EQ(line, c.After) << c.Line;
        EXPECT_EQ(changed, c.Line != c.After) << c.Line;
        // The same rule on a line held elsewhere: the changed line comes apart, the old one stays.
        std::string into = "left as it was";
        EXPECT_EQ(ResetField8Into(c.Line, into), changed) << c.Line;
        EXPECT_EQ(into, changed ? std::string(c.After) : "left as it was") << c.Line;
    }
    std::string fixed = "1,a,b,c,d,e,f,\"0|0|\",z";
    EXPECT_FALSE(ResetField8(fixed));
    EXPECT_EQ(fixed, "1,a,b,c,d,e,f,\"0|0|\",z");
}

// Only a doubled quote before a comma, or a quoted value that begins with a comma, makes field 8 other
// than GetField's: on every other line the rule changes the same bytes as GetField's field 8 would.
TEST(ResetField8, ReplacesGetFieldsField8UnlessAValueHoldsADoubledQuoteBeforeACommaOrBeginsWithAComma) {
    std::mt19937 random(11);
    std::size_t compared = 0, changed = 0, differing = 0;
    for (int i = 0; i < 60000; ++i) {
        std::string line(random() % 25, 'a');
        for (char& byte : line) {
            const auto pick = random() % 20;
            byte = pick < 8 ? ',' : pick < 13 ? '"' : 'a';
        }
        std::string reset = line;
        ResetField8(reset);
        if (line.find("\"\",") == std::string::npos && line.find(",\",") == std::string::npos) {
            ++compared;
            changed += reset != line ? 1u : 0u;
            EXPECT_EQ(reset, ResetGetFieldsField8(line)) << line;
        } else {
            differing += reset != ResetGetFieldsField8(line) ? 1u : 0u;
        }
    }
    EXPECT_GT(compared, 12000u);
    EXPECT_GT(changed, 2000u);
    EXPECT_GT(differing, 600u);
}

// On lines of values as the data file writes them (a quoted value with its inner quotes doubled, a plain
// value without quotes and commas) the rule replaces exactly value 8, and the quotes stay balanced:
// quoted values of a few pieces, and of so many that they run over the sixteen bytes looked at at once.
TEST(ResetField8, ReplacesTheWholeEighthValueOfWrittenValues) {
    static const char* const Pieces[] = {"a", ",", " ", "\"\"", "{", "}"};
    std::mt19937 random(23);
    for (int i = 0; i < 16000; ++i) {
        const std::size_t pieces = i < 8000 ? 6 : 30;
        const std::size_t count = 8 + random() % 4;
        std::string line, expected;
        for (std::size_t v = 1; v <= count; ++v) {
            std::string value;
            // The first field is never a quoted one, and never empty: a comma at the start of a line
            // does not end a field (the code of an item comes first).
            if (v == 1) {
                value.assign(1 + random() % 2, 'b');
            } else if (random() % 2 == 0) {
                value.push_back('"');
                for (std::size_t n = random() % pieces; n > 0; --n)
                    value.append(Pieces[random() % std::size(Pieces)]);
                value.push_back('"');
            } else {
                value.assign(random() % 3, 'b');
            }
            const std::string separator = v == 1 ? "" : ",";
            line += separator + value;
            expected += separator + (v == 8 ? std::string("\"0|0|\"") : value);
        }
        std::string reset = line;
        ResetField8(reset);
        EXPECT_EQ(reset, expected) << line;
        EXPECT_EQ(std::count(reset.begin(), reset.end(), '"') % 2, 0) << line;
    }
}

// Lines shaped as item lines are (a quoted code first, then numbers, empty values and short quoted
// texts), some with a comma inside a quoted value, a quote inside a plain one or a value left open,
// of lengths around the 64 bytes whose commas and quotes are found at once: the rule changes the same
// bytes as GetField's field 8 would, where the two take field 8 alike.
TEST(ResetField8, ItemLinesGetTheEighthFieldOfTheWalk) {
    static const char* const Values[] = {"",         "7",        "5530", "\"D02\"", "\"a b\"", "\"x,y\"",
                                         "\"8|7|\"", "\"0|0|\"", "a\"b", "\"open",  ",",       "\"\""};
    std::mt19937 random(31);
    std::size_t changed = 0;
    for (int i = 0; i < 40000; ++i) {
        std::string line =
            random() % 4 == 0 ? "\"1,2\"" : "\" " + std::to_string(random() % 1000000) + "  \"";
        for (std::size_t v = 6 + random() % 6; v > 0; --v) {
            const std::size_t pick = random() % 40;
            line += ",";
            line += pick < std::size(Values) ? Values[pick] : std::to_string(random() % 100000);
        }
        if (line.find("\"\",") != std::string::npos || line.find(",\",") != std::string::npos)
            continue;
        std::string reset = line;
        changed += ResetField8(reset) ? 1u : 0u;
        EXPECT_EQ(reset, ResetGetFieldsField8(line)) << line;
    }
    EXPECT_GT(changed, 20000u);
}

TEST_F(CatalogFilterTest, Field8OfKind214IsResetWhenTheBaseHasAnyCondition) {
    constexpr const char* Old = "[1,a,b,c,d,e,f,old,z]|[2,a,b,c,d,e,f,old,z]";
    constexpr const char* Reset = "[1,a,b,c,d,e,f,\"0|0|\",z]|[2,a,b,c,d,e,f,\"0|0|\",z]";
    const struct {
        const char* Conditions;
        const char* Kind;
        std::string Left;
    } cases[] = {
        // No condition for this base at all: nothing changes.
        {"", "214", std::string("[214|") + Old + "]"},
        {"Other,1,D,1\n", "214", std::string("[214|") + Old + "]"},
        // Conditions for documents only, or of a class no filter uses: every 214 item is reset, none goes.
        {"B,1,D,1\n", "214", std::string("[214|") + Reset + "]"},
        {"B,9,X,1\n", "214", std::string("[214|") + Reset + "]"},
        // Only the kind 214 exactly, taken as field 1 of the kind line.
        {"B,1,D,1\n", "0214", std::string("[0214|") + Old + "]"},
        {"B,1,D,1\n", "214 ", std::string("[214 |") + Old + "]"},
        {"B,1,D,1\n", "\"214\"", std::string("[\"214\"|") + Old + "]"},
        {"B,1,D,1\n", "214,x", std::string("[214,x|") + Reset + "]"},
        // A condition on field 8 tests the fixed text.
        {"B,2,214,2,8,\"0|0|\"\n", "214", std::string("[214|") + Reset + "]"},
        {"B,2,214,2,8,old\n", "214", ""},
    };
    for (const auto& c : cases) {
        Conditions(c.Conditions);
        EXPECT_EQ(Filtered(ListOf({Catalog(c.Kind, {"1,a,b,c,d,e,f,old,z", "2,a,b,c,d,e,f,old,z"})})), c.Left)
            << c.Conditions << " kind [" << c.Kind << "]";
    }
}

// ---- Through the reader and the writer ------------------------------------------------------------

TEST_F(CatalogFilterTest, TheWorkedCatalogGroupGetsTheFixedTextInField8) {
    const std::string file = "{\"Hdr\",\r\n"
                             "{\"Documents\"},\r\n"
                             "{\"References\",\r\n"
                             "{214,{\"1\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"old\",\"z\"}},\r\n"
                             "{\"214\",{\"1\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"old\",\"z\"}}}}\r\n";
    const std::string kept = "{\"Hdr\",\r\n"
                             "{\"Documents\"},\r\n"
                             "{\"References\",\r\n"
                             "{214,\r\n"
                             "{\"1\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"old\",\"z\"}},\r\n"
                             "{\"214\",\r\n"
                             "{\"1\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"old\",\"z\"}}}}\r\n";

    // Without any condition for the base the file comes back as the writer lays it out.
    Conditions("Other,1,\"Invoice\",1\n");
    EXPECT_EQ(FilterDataFile(file, "Base1"), kept);
    EXPECT_EQ(TakeLog(), CountLines("4", "4"));

    Conditions("Base1,1,\"Invoice\",1\n");
    EXPECT_EQ(FilterDataFile(file, "Base1"),
              "{\"Hdr\",\r\n"
              "{\"Documents\"},\r\n"
              "{\"References\",\r\n"
              "{214,\r\n"
              "{\"1\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"0|0|\",\"z\"}},\r\n"
              "{\"214\",\r\n"
              "{\"1\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"old\",\"z\"}}}}\r\n");
    EXPECT_EQ(TakeLog(), CountLines("4", "4"));
}

// The field-8 value with a doubled quote before a comma is replaced whole: the written file keeps its
// quotes balanced and reads back with every item in its place.
TEST_F(CatalogFilterTest, AField8WithADoubledQuoteBeforeACommaIsReplacedWhole) {
    const std::string item = std::string(DoubledQuoteLine);
    const std::string file = "{\"Hdr\",\r\n"
                             "{\"Documents\"},\r\n"
                             "{\"References\",\r\n"
                             "{214,{" +
                             item + "},{\"k\"},{" + item + "}}}}\r\n";
    Conditions("Base1,1,\"Invoice\",1\n");
    const std::string written = FilterDataFile(file, "Base1");
    EXPECT_EQ(written, "{\"Hdr\",\r\n"
                       "{\"Documents\"},\r\n"
                       "{\"References\",\r\n"
                       "{214,\r\n"
                       "{" +
                           std::string(DoubledQuoteLineReset) +
                           "},\r\n"
                           "{\"k\"},\r\n"
                           "{" +
                           std::string(DoubledQuoteLineReset) + "}}}}\r\n");
    EXPECT_EQ(TakeLog(), CountLines("4", "4"));

    DataFile read = ReadDataBytes(written);
    ASSERT_EQ(read.Status, DataFileStatus::Read);
    EXPECT_EQ(Shape(*FindByTag(OutermostContent(read), "\"References\"")->Children),
              "[214|[" + std::string(DoubledQuoteLineReset) + "]|[\"k\"]|[" +
                  std::string(DoubledQuoteLineReset) + "]]");
    FreeRead(read);
}

// Generated files with doubled quotes before commas, inside field 8 of kind 214 and before it: after
// both filters and the writer every file reads back, as the tree that was written.
TEST_F(CatalogFilterTest, FilteredGeneratedFilesReadBack) {
    Conditions("Base01,1,\"Invoice\",1\n"
               "Base01,1,\"Payment\",3,3,\"D04\"\n"
               "Base01,3,\"Services\",2,2,\"D07\"\n"
               "Base01,2,214,3,3,\"D01\"\n"
               "Base01,2,\"Contractors\",6,3,\"D02\"\n");
    GeneratorOptions tricky;
    tricky.Tricky = true;
    std::size_t field8Moved = 0; // items whose field 8 is not the one GetField delimits
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const std::string file = GenerateDataBytes(seed, 48 * 1024, tricky);
        DataFile read = ReadDataBytes(file);
        ASSERT_EQ(read.Status, DataFileStatus::Read) << seed;
        NodeList& content = OutermostContent(read);
        NodeList& catalogs = *FindByTag(content, "\"References\"")->Children;
        for (const NodeLink* group = catalogs.First; group != nullptr; group = group->Next) {
            const NodeList& members = *group->Node->Children;
            if (members.First->Node->Text != "214")
                continue;
            for (const NodeLink* itemLink = members.First->Next; itemLink != nullptr;
                 itemLink = itemLink->Next) {
                std::string line(itemLink->Node->Children->First->Node->Text);
                const std::string byGetField = ResetGetFieldsField8(line);
                ResetField8(line);
                field8Moved += line != byGetField ? 1u : 0u;
            }
        }
        FilterDocuments(read.Pool, *FindByTag(content, "\"Documents\"")->Children, "Base01", List, Log,
                        Counts);
        FilterCatalogItems(read.Pool, catalogs, "Base01", List, Log, Counts);
        const std::string tree = Compact(content);
        std::string written;
        WriteDataBytes(content, written);
        FreeRead(read);

        DataFile again = ReadDataBytes(written);
        ASSERT_EQ(again.Status, DataFileStatus::Read) << seed;
        EXPECT_TRUE(Compact(OutermostContent(again)) == tree) << seed;
        FreeRead(again);
    }
    EXPECT_GT(field8Moved, 0u);
}

} // namespace
