// The document filter and the document row filter: which documents, rows and row groups go, the
// type-6 latch of each, the count lines, and the worked document through the reader and the writer.
#include "filters/DocumentFilter.h"
#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "filters/DocumentRowFilter.h"
#include "log/RunLog.h"
#include "settings/FieldSplitter.h"
#include "settings/UnloadConditions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// ---- Trees ----------------------------------------------------------------------------------------

// Field 1 of each document's attribute line, which names the documents of these tests.
std::string DocumentNames(const NodeList& documents) {
    std::string names;
    for (const NodeLink* link = documents.First; link != nullptr; link = link->Next) {
        const DataNode* attributes = link->Node->Children->First->Next->Node;
        names += std::string(GetField(attributes->Children->First->Node->Text, 1));
    }
    return names;
}

// ---- Fixture: conditions, a fixed clock, a run log in memory and the trees ------------------------

class FilterTest : public FilterFixture {
  protected:
    // A row group: its kind line and one row per row line.
    DataNode* RowGroup(std::string_view kind, std::initializer_list<const char*> rowLines) {
        NodeList* members = ListOf({Line(kind)});
        for (const char* rowLine : rowLines)
            Append(Pool, *members, Group({Line(rowLine)}));
        return NewGroupNode(Pool, members, {});
    }

    // A document: kind line, attribute group, row part with its rows text and row list.
    DataNode* Document(std::string_view kind, std::string_view attributes,
                       std::initializer_list<DataNode*> rowGroups) {
        NodeList* rows = ListOf({Line("\"rows\"")});
        for (DataNode* rowGroup : rowGroups)
            Append(Pool, *rows, rowGroup);
        return Group(
            {Line(kind), Group({Line(attributes)}), Group({Line("\"x\""), NewGroupNode(Pool, rows, {})})});
    }

    DataNode* Document(std::string_view kind, std::string_view attributes) {
        return Document(kind, attributes, {RowGroup("\"Goods\"", {"\"r1\",\"A\""})});
    }

    // Reads `file` into a tree, filters its Documents group for `base`, and writes the tree back.
    std::string FilterDataFile(std::string_view file, std::string_view base) {
        return FilteredDataFile(file, "\"Documents\"", FilterDocuments, base, List, Log);
    }

    // The two count lines of the document filter and its row count line.
    std::string CountLines(const char* before, const char* after, const char* rowsRemoved = "0") const {
        return Stamp +
               "     \xCA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xEE \xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xEE\xE2 "
               "\xE4\xEE \xE2\xFB\xE3\xF0\xF3\xE7\xEA\xE8 - " +
               before + "\r\n" + Stamp +
               "     \xCA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xEE \xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xEE\xE2 "
               "\xEF\xEE\xF1\xEB\xE5 \xE2\xFB\xE3\xF0\xF3\xE7\xEA\xE8 - " +
               after + "\r\n" + Stamp +
               "     \xCA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xEE \xF1\xF2\xF0\xEE\xEA "
               "\xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xEE\xE2 \xF3\xE4\xE0\xEB\xE5\xED\xEE - " +
               rowsRemoved + "\r\n";
    }
};

using DocumentFilterTest = FilterTest;

class DocumentRowFilterTest : public FilterTest {
  protected:
    // Filters for base B a row list of the member "first" and `rowGroups`, and gives its shape after.
    std::string FilteredRows(std::initializer_list<DataNode*> rowGroups) {
        NodeList* rows = ListOf({Line("first")});
        for (DataNode* rowGroup : rowGroups)
            Append(Pool, *rows, rowGroup);
        FilterDocumentRows(Pool, *rows, "B", List);
        std::string shape = Shape(*rows);
        FreeNodeList(Pool, rows);
        return shape;
    }
};

// ---- Documents ------------------------------------------------------------------------------------

TEST_F(DocumentFilterTest, AnEmptyListWritesNoCountLine) {
    Conditions("B,1,\"D\",1\n");
    NodeList* documents = NewNodeList(Pool);
    FilterDocuments(Pool, *documents, "B", List, Log, Counts);
    EXPECT_EQ(TakeLog(), "");
    FreeNodeList(Pool, documents);
}

// Documents named by a letter each; those whose field 2 is "k" stay, "r" go. Every pattern must judge
// every document once: a skipped document would stay whatever its field says.
TEST_F(DocumentFilterTest, RemovesFirstLastNeighboursAndAllWithoutSkipping) {
    Conditions("B,1,\"D\",2,2,\"k\"\n");
    const struct {
        const char* Verdicts;
        const char* Left;
        const char* After;
    } cases[] = {
        {"rkk", "bc", "2"},  {"kkr", "ab", "2"},    {"krrk", "ad", "2"},
        {"rrkrr", "c", "1"}, {"rrr", "", "0"},      {"r", "", "0"},
        {"k", "a", "1"},     {"krkrk", "ace", "3"}, {"rkrrkr", "be", "2"},
    };
    static const char* const Names[] = {"a", "b", "c", "d", "e", "f"};
    for (const auto& c : cases) {
        NodeList* documents = NewNodeList(Pool);
        for (std::size_t i = 0; c.Verdicts[i] != '\0'; ++i) {
            std::string attributes = std::string(Names[i]) + ",\"" + c.Verdicts[i] + "\"";
            Append(Pool, *documents, Document("\"D\"", StoreText(Pool, attributes)));
        }
        FilterDocuments(Pool, *documents, "B", List, Log, Counts);
        EXPECT_EQ(DocumentNames(*documents), c.Left) << c.Verdicts;
        EXPECT_EQ(TakeLog(), CountLines(std::to_string(std::strlen(c.Verdicts)).c_str(), c.After))
            << c.Verdicts;
        FreeNodeList(Pool, documents);
    }
}

// Each document starts with a cleared latch: a match in one document lets nothing pass in the next.
TEST_F(DocumentFilterTest, EachDocumentStartsWithAClearedLatch) {
    Conditions("B,1,\"D\",6,2,A\nB,1,\"D\",6,2,B\n");
    NodeList* documents = ListOf({Document("\"D\"", "a,A"), Document("\"D\"", "b,C"),
                                  Document("\"D\"", "c,B"), Document("\"D\"", "d,C")});
    FilterDocuments(Pool, *documents, "B", List, Log, Counts);
    EXPECT_EQ(DocumentNames(*documents), "ac");
    FreeNodeList(Pool, documents);
}

TEST_F(DocumentFilterTest, SelectsByBaseClassAndExactKind) {
    Conditions("B,1,\"Invoice\",1\n"
               "B,1,Order,1\n"      // the kind in the data is quoted: no match
               "B,2,\"Order\",1\n"  // catalog items
               "B,3,\"Order\",1\n"  // document rows
               "C,1,\"Order\",1\n"  // another base
               "B,1,\"Order \",1\n" // a blank more
               "B,1,\"Act\",2,2,keep\n");
    NodeList* documents = ListOf({Document("\"Invoice\"", "i1,x"), Document("\"Order\"", "o1,x"),
                                  Document("\"Invoice\"", "i2,x"), Document("\"Act\"", "a1,keep"),
                                  Document("\"Act\"", "a2,drop"), Document("\"Order\"", "o2,x")});
    FilterDocuments(Pool, *documents, "B", List, Log, Counts);
    EXPECT_EQ(DocumentNames(*documents), "o1a1o2");
    EXPECT_EQ(TakeLog(), CountLines("6", "3"));
    FreeNodeList(Pool, documents);
}

TEST_F(DocumentFilterTest, NoConditionsKeepEveryDocumentAndItsRows) {
    Conditions("Other,1,\"D\",1\nOther,3,\"Goods\",1\n");
    NodeList* documents = ListOf({Document("\"D\"", "a,x"), Document("\"D\"", "b,y")});
    const std::string before = Shape(*documents);
    FilterDocuments(Pool, *documents, "B", List, Log, Counts);
    EXPECT_EQ(Shape(*documents), before);
    EXPECT_EQ(TakeLog(), CountLines("2", "2"));
    FreeNodeList(Pool, documents);
}

// The rows of a kept document are filtered; a row part or row list of one member is not handed on.
TEST_F(DocumentFilterTest, HandsTheRowsOfKeptDocumentsToTheRowFilter) {
    Conditions("B,3,\"Goods\",2,2,\"A\"\n");
    NodeList* documents = ListOf({
        Document("\"D\"", "a", {RowGroup("\"Goods\"", {"\"r1\",\"A\"", "\"r2\",\"B\""})}),
        // Row part of a single member.
        Group({Line("\"D\""), Group({Line("b")}), Group({Line("\"x\"")})}),
        // Row part without a row list group.
        Group({Line("\"D\""), Group({Line("c")}), Group({Line("\"x\""), Line("\"y\"")})}),
        // Only two members: no row part.
        Group({Line("\"D\""), Group({Line("d")})}),
    });
    FilterDocuments(Pool, *documents, "B", List, Log, Counts);
    EXPECT_EQ(Shape(*documents), "[\"D\"|[a]|[\"x\"|[\"rows\"|[\"Goods\"|[\"r1\",\"A\"]]]]]"
                                 "|[\"D\"|[b]|[\"x\"]]"
                                 "|[\"D\"|[c]|[\"x\"|\"y\"]]"
                                 "|[\"D\"|[d]]");
    FreeNodeList(Pool, documents);
}

// Documents lacking the usual shape stay, except that a type-1 condition needs no attribute line.
TEST_F(DocumentFilterTest, DocumentsOfAnotherShapeStayUnlessAType1ConditionNeedsNoLine) {
    Conditions("B,1,\"D\",2,1,never\nB,1,\"E\",2,1,never\nB,1,\"E\",1\n");
    NodeList* documents = ListOf({
        Line("\"D\",a line where a document is expected"),
        Group({}),
        Group({Group({Line("\"D\"")})}),   // no kind line
        Group({Line("\"D\"")}),            // no attribute group: type 2 cannot judge it
        Group({Line("\"D\""), Line("a")}), // the attribute part is a line
        Group({Line("\"D\""), Group({})}), // the attribute group is empty
        Group({Line("\"E\"")}),            // type 1 applies without a line
        Group({Line("\"E\""), Group({Group({})})}),
    });
    FilterDocuments(Pool, *documents, "B", List, Log, Counts);
    EXPECT_EQ(Shape(*documents),
              "\"D\",a line where a document is expected|[]|[[\"D\"]]|[\"D\"]|[\"D\"|a]|[\"D\"|[]]");
    EXPECT_EQ(TakeLog(), CountLines("8", "6"));
    FreeNodeList(Pool, documents);
}

// A document that stays has its rows filtered whatever its kind and attribute lines look like; only the
// shape of the row part decides.
TEST_F(DocumentFilterTest, TheRowsOfEveryDocumentThatStaysAreFiltered) {
    Conditions("B,3,K,1\nB,1,\"D\",2,1,never\n");
    const auto rowPart = [this] {
        return Group(
            {Line("\"x\""), Group({Line("\"rows\""), RowGroup("K", {"r1"}), RowGroup("L", {"r2"})})});
    };
    NodeList* documents = ListOf({
        Group({Line("\"E\""), Group({}), rowPart()}),                   // empty attribute group
        Group({Line("\"D\""), Group({Group({Line("a")})}), rowPart()}), // attribute group begins with a group
        Group({Line("\"D\""), Line("a"), rowPart()}),                   // the attribute part is a line
        Group({Group({Line("\"D\"")}), Group({Line("a")}), rowPart()}), // no kind line
    });
    FilterDocuments(Pool, *documents, "B", List, Log, Counts);
    const std::string rowsLeft = "[\"x\"|[\"rows\"|[L|[r2]]]]";
    EXPECT_EQ(Shape(*documents), "[\"E\"|[]|" + rowsLeft + "]|[\"D\"|[[a]]|" + rowsLeft + "]|[\"D\"|a|" +
                                     rowsLeft + "]|[[\"D\"]|[a]|" + rowsLeft + "]");
    // Each document lost the row r1 and the row group K with it.
    EXPECT_EQ(TakeLog(), CountLines("4", "4", "8"));
    FreeNodeList(Pool, documents);
}

// The counts by kind: documents before and after, the rows and row groups removed from the documents
// that stay, and the row kinds of every document met, removed ones included, that the base's row
// conditions name ("Hidden" is named by none).
TEST_F(DocumentFilterTest, CountsDocumentsAndRemovedRowsByKind) {
    Conditions("B,1,\"Gone\",1\nB,3,\"Goods\",2,2,\"A\"\nB,3,\"Spare\",1\n");
    NodeList* documents = ListOf({
        Document("\"Order\"", "o1",
                 {RowGroup("\"Goods\"", {"\"r1\",\"A\"", "\"r2\",\"B\"", "\"r3\",\"C\""}),
                  RowGroup("\"Spare\"", {"s1"})}),
        Document("\"Gone\"", "g1", {RowGroup("\"Hidden\"", {"h1"}), RowGroup("\"Goods\"", {"\"r4\",\"B\""})}),
        Document("\"Order\"", "o2", {RowGroup("\"Goods\"", {"\"r5\",\"B\""})}),
        Group({Group({Line("\"Order\"")})}), // no kind line
    });
    FilterDocuments(Pool, *documents, "B", List, Log, Counts);
    FreeNodeList(Pool, documents);

    FilterCounts expected;
    // o1 lost r2, r3, s1 and the group Spare; o2 lost r5 and its group Goods.
    expected.DocumentKinds = {{"", {1, 1, 0}}, {"\"Gone\"", {1, 0, 0}}, {"\"Order\"", {2, 2, 6}}};
    expected.RowKinds = {"\"Goods\"", "\"Spare\""};
    expected.DocumentsCounted = true;
    expected.DocumentsBefore = 4;
    expected.DocumentsAfter = 3;
    expected.DocumentRowsRemoved = 6;
    EXPECT_EQ(Counts, expected);
    EXPECT_EQ(TakeLog(), CountLines("4", "3", "6"));
}

TEST_F(DocumentFilterTest, CountsArePlainDigits) {
    Conditions("B,1,\"D\",2,2,k\n");
    NodeList* documents = NewNodeList(Pool);
    for (int i = 0; i < 1234; ++i)
        Append(Pool, *documents, Group({Line("\"D\""), Group({Line(i < 1000 ? "x,k" : "x,r")})}));
    FilterDocuments(Pool, *documents, "B", List, Log, Counts);
    EXPECT_EQ(TakeLog(), CountLines("1234", "1000"));
    FreeNodeList(Pool, documents);
}

// ---- Rows -----------------------------------------------------------------------------------------

// Rows named by field 1; those whose field 2 is "k" stay, "r" go. Every row is judged once.
TEST_F(DocumentRowFilterTest, RemovesFirstLastNeighboursAndAllRowsWithoutSkipping) {
    Conditions("B,3,G,2,2,k\n");
    const struct {
        std::initializer_list<const char*> Rows;
        const char* Left;
    } cases[] = {
        {{"a,r", "b,k", "c,k"}, "first|[G|[b,k]|[c,k]]"},
        {{"a,k", "b,k", "c,r"}, "first|[G|[a,k]|[b,k]]"},
        {{"a,k", "b,r", "c,r", "d,k"}, "first|[G|[a,k]|[d,k]]"},
        {{"a,r", "b,r", "c,k", "d,r"}, "first|[G|[c,k]]"},
        {{"a,r", "b,r"}, "first"},
        {{"a,r"}, "first"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilteredRows({RowGroup("G", c.Rows)}), c.Left) << *c.Rows.begin();
}

TEST_F(DocumentRowFilterTest, RemovesTheFirstAndLastRowGroupsAndVisitsTheRest) {
    Conditions("B,3,Gone,1\nB,3,Kept,3,1,x\n");
    EXPECT_EQ(
        FilteredRows({RowGroup("Gone", {"g1"}), RowGroup("Kept", {"x", "y"}), RowGroup("Gone", {"g2", "g3"}),
                      RowGroup("Kept", {"x"}), RowGroup("Gone", {"g4"})}),
        "first|[Kept|[y]]");
}

// The first member is never judged; a group of only its kind line, or a row without its line, stays.
TEST_F(DocumentRowFilterTest, LeavesTheFirstMemberAndRowsOfAnotherShape) {
    Conditions("B,3,G,1\n");
    NodeList* rows = ListOf({
        Group({Line("G"), Group({Line("r")})}),
        Group({Line("G")}),
        Line("G"),
        Group({Group({Line("G")}), Group({Line("r")})}),
        Group({Line("G"), Line("a row that is a line"), Group({}), Group({Line("r")})}),
    });
    FilterDocumentRows(Pool, *rows, "B", List);
    EXPECT_EQ(Shape(*rows), "[G|[r]]|[G]|G|[[G]|[r]]|[G|a row that is a line|[]]");
    FreeNodeList(Pool, rows);

    NodeList* empty = NewNodeList(Pool);
    FilterDocumentRows(Pool, *empty, "B", List);
    EXPECT_EQ(Count(*empty), 0u);
    FreeNodeList(Pool, empty);
}

// The latch belongs to the row group: set by one row, it lets the later rows of that group pass.
TEST_F(DocumentRowFilterTest, TheLatchLastsForOneRowGroup) {
    Conditions("B,3,G,6,2,A\nB,3,G,6,2,B\n");
    const struct {
        std::initializer_list<const char*> Rows;
        const char* Left;
    } cases[] = {
        {{"1,A", "2,C"}, "first|[G|[1,A]|[2,C]]"},
        {{"1,C", "2,A"}, "first|[G|[2,A]]"},
        {{"1,C", "2,B", "3,C", "4,D"}, "first|[G|[2,B]|[3,C]|[4,D]]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilteredRows({RowGroup("G", c.Rows)}), c.Left);

    // A second group of the same kind starts with a cleared latch.
    EXPECT_EQ(FilteredRows({RowGroup("G", {"1,A"}), RowGroup("G", {"2,C", "3,B"})}),
              "first|[G|[1,A]]|[G|[3,B]]");
}

// ---- Through the reader and the writer ------------------------------------------------------------

TEST_F(DocumentFilterTest, TheWorkedDocumentStaysForAQuotedValueAndGoesForAPlainOne) {
    const std::string file =
        "{\"Hdr\",\r\n"
        "{\"Documents\",\r\n"
        "{\"Invoice\",{\"17\",\"A\",\"B\"},{\"x\",{\"rows\",{\"Goods\",{\"r1\",\"A\"},{\"r2\","
        "\"B\"}}}}},\r\n"
        "{\"Order\",{\"18\",\"C\"},{\"x\",{\"rows\"}}}},\r\n"
        "{\"References\",\r\n"
        "{\"Goods\",{\"g1\"}}}}\r\n";

    Conditions("Base1,1,\"Invoice\",2,2,\"A\"\n");
    EXPECT_EQ(FilterDataFile(file, "Base1"), "{\"Hdr\",\r\n"
                                             "{\"Documents\",\r\n"
                                             "{\"Invoice\",\r\n"
                                             "{\"17\",\"A\",\"B\"},\r\n"
                                             "{\"x\",\r\n"
                                             "{\"rows\",\r\n"
                                             "{\"Goods\",\r\n"
                                             "{\"r1\",\"A\"},\r\n"
                                             "{\"r2\",\"B\"}}}}},\r\n"
                                             "{\"Order\",\r\n"
                                             "{\"18\",\"C\"},\r\n"
                                             "{\"x\",\r\n"
                                             "{\"rows\"}}}},\r\n"
                                             "{\"References\",\r\n"
                                             "{\"Goods\",\r\n"
                                             "{\"g1\"}}}}\r\n");
    EXPECT_EQ(TakeLog(), CountLines("2", "2"));

    Conditions("Base1,1,\"Invoice\",2,2,A\n");
    EXPECT_EQ(FilterDataFile(file, "Base1"), "{\"Hdr\",\r\n"
                                             "{\"Documents\",\r\n"
                                             "{\"Order\",\r\n"
                                             "{\"18\",\"C\"},\r\n"
                                             "{\"x\",\r\n"
                                             "{\"rows\"}}}},\r\n"
                                             "{\"References\",\r\n"
                                             "{\"Goods\",\r\n"
                                             "{\"g1\"}}}}\r\n");
    EXPECT_EQ(TakeLog(), CountLines("2", "1"));

    // The condition is for Base1 only: for another base the file comes back as the writer lays it out.
    Conditions("");
    const std::string unfiltered = FilterDataFile(file, "Base1");
    Conditions("Base1,1,\"Invoice\",2,2,A\n");
    EXPECT_EQ(FilterDataFile(file, "Base2"), unfiltered);
}

// A document without an attribute line stays unless a type-1 condition applies to it, and then its rows
// are filtered as any kept document's: no excluded row reaches the written file.
TEST_F(DocumentFilterTest, ADocumentWithoutAnAttributeLineKeepsOnlyTheRowsItMay) {
    // The document kept, with its attribute group as the writer lays it out, and only the row group L.
    const auto kept = [](const char* attributes) {
        return std::string("{\"h\",\r\n"
                           "{\"Documents\",\r\n"
                           "{\"D\",\r\n") +
               attributes +
               ",\r\n"
               "{\"rp\",\r\n"
               "{\"rl\",\r\n"
               "{\"L\",\r\n"
               "{\"r2\"}}}}}}}\r\n";
    };
    const std::string removed = "{\"h\",\r\n"
                                "{\"Documents\"}}\r\n";
    const struct {
        const char* Attributes;
        const char* Conditions;
        std::string Written;
    } cases[] = {
        {"{}", "B1,3,\"K\",1\n", kept("{}")},
        // A condition that needs the attribute line cannot judge the document: it stays by its shape.
        {"{}", "B1,3,\"K\",1\nB1,1,\"D\",2,1,\"x\"\n", kept("{}")},
        {"{}", "B1,3,\"K\",1\nB1,1,\"D\",1\n", removed},
        {"{{\"a\"}}", "B1,3,\"K\",1\n", kept("{{\"a\"}}")},
        {"{{\"a\"}}", "B1,3,\"K\",1\nB1,1,\"D\",2,1,\"x\"\n", kept("{{\"a\"}}")},
        {"{{\"a\"}}", "B1,3,\"K\",1\nB1,1,\"D\",1\n", removed},
    };
    for (const auto& c : cases) {
        Conditions(c.Conditions);
        const std::string file = std::string("{\"h\",{\"Documents\",{\"D\",") + c.Attributes +
                                 ",{\"rp\",{\"rl\",{\"K\",{\"r1\"}},{\"L\",{\"r2\"}}}}}}}\r\n";
        EXPECT_EQ(FilterDataFile(file, "B1"), c.Written) << c.Attributes << " " << c.Conditions;
        // A kept document lost the row r1 and its group K; a removed one's rows are not counted.
        EXPECT_EQ(TakeLog(), c.Written == removed ? CountLines("1", "0", "0") : CountLines("1", "1", "2"))
            << c.Conditions;
    }
}

} // namespace
