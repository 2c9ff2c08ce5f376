// The unload conditions: the line parser, loading the file's lines, and the two queries on the list.
#include "settings/UnloadConditions.h"

#include "settings/TextLines.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

struct ParseCase {
    const char* Line;
    UnloadCondition Record; // ObjectClass, BaseName, ObjectKind, ConditionType, FieldNumber, Value
};

const ParseCase ParseCases[] = {
    {"Base1,1,Invoice,2,3,Moscow", {1, "Base1", "Invoice", 2, 3, "Moscow"}},
    {"Base1,2,Goods,4,2,A,B,C", {2, "Base1", "Goods", 4, 2, "A,B,C"}},
    {"Base1,1,Invoice,1", {1, "Base1", "Invoice", 1, 0, ""}},
    {"Base1,1,Invoice,1,5,X", {1, "Base1", "Invoice", 1, 0, ""}},
    {"Base,x1,Kind, 2 ,+3,V", {0, "Base", "Kind", 2, 3, "V"}},
    {"Base,1,Kind,2,3,", {1, "Base", "Kind", 2, 3, ""}},
    {"", {0, "", "", 0, 0, ""}},
    {"Base", {0, "Base", "Base", 0, 0, "Base"}},
    {"Base,1", {1, "Base", "Base", 1, 0, ""}},
    {"Base,1,Kind", {1, "Base", "Kind", 0, 1, "Kind"}},
    {"Base,1,Kind,2", {1, "Base", "Kind", 2, 0, "1,Kind,2"}},
    {"Base,1,Kind,2,3", {1, "Base", "Kind", 2, 3, "Base,1,Kind,2,3"}},
    // The value is the rest of the line: commas, blanks and double quotes included.
    {"B,1,K,4,2,\"A, B\",C ", {1, "B", "K", 4, 2, "\"A, B\",C "}},
    // Blanks and quotes belong to the texts; numbers read what stands in front.
    {" B ,1,\"K\",2,3,V", {1, " B ", "\"K\"", 2, 3, "V"}},
    {"B,2x,K,6,\t7z,V", {2, "B", "K", 6, 7, "V"}},
    {"B,-1,K,2,-5,V", {-1, "B", "K", 2, -5, "V"}},
    {"B,+,K,- 2,3,V", {0, "B", "K", 0, 3, "V"}},
    {"B,99999999999,K,2,-99999999999,V", {INT_MAX, "B", "K", 2, INT_MIN, "V"}},
    {"B,2147483647,K,2,-2147483648,V", {INT_MAX, "B", "K", 2, INT_MIN, "V"}},
    {"B,1,\xCD\xE0\xEA\xEB\xE0\xE4\xED\xE0\xFF,2,1,\xCC\xEE\xF1\xEA\xE2\xE0",
     {1, "B", "\xCD\xE0\xEA\xEB\xE0\xE4\xED\xE0\xFF", 2, 1, "\xCC\xEE\xF1\xEA\xE2\xE0"}},
    // Empty fields, and a line whose one comma comes round for every field after the second.
    {",1,K,2,3,V", {1, "", "K", 2, 3, "V"}},
    {"B,,K,,,V", {0, "B", "K", 0, 0, "V"}},
    {"5,2", {2, "5", "5", 2, 5, "2"}},
    // Lines longer than eight bytes: all five commas among the first eight bytes, commas on either
    // edge of an eight-byte word, four commas only, none at all, a CR inside the line.
    {",,,,,,,,X", {0, "", "", 0, 0, ",,,X"}},
    {"1234567,2,4567890,3,4,rest,of,it", {2, "1234567", "4567890", 3, 4, "rest,of,it"}},
    {"12345678,3,01234567,4,5,\"D01\",\"D02\"", {3, "12345678", "01234567", 4, 5, "\"D01\",\"D02\""}},
    {"BaseName,1,KindName,2,ValueNumber",
     {1, "BaseName", "KindName", 2, 0, "BaseName,1,KindName,2,ValueNumber"}},
    {"NoCommasHereAtAll", {0, "NoCommasHereAtAll", "NoCommasHereAtAll", 0, 0, "NoCommasHereAtAll"}},
    {"B,1,K\r,2,3,V", {1, "B", "K\r", 2, 3, "V"}},
    // Texts too long to be kept inside a record.
    {"LongBaseNameOfTwentyOne,3,\"DocumentKindThatIsLong\",4,12,\"D01\",\"D02\",\"D03\",\"D04\"",
     {3, "LongBaseNameOfTwentyOne", "\"DocumentKindThatIsLong\"", 4, 12, "\"D01\",\"D02\",\"D03\",\"D04\""}},
};

void ExpectRecord(const UnloadCondition& actual, const UnloadCondition& expected, const std::string& what) {
    EXPECT_EQ(actual.BaseName, expected.BaseName) << what;
    EXPECT_EQ(actual.ObjectClass, expected.ObjectClass) << what;
    EXPECT_EQ(actual.ObjectKind, expected.ObjectKind) << what;
    EXPECT_EQ(actual.ConditionType, expected.ConditionType) << what;
    EXPECT_EQ(actual.FieldNumber, expected.FieldNumber) << what;
    EXPECT_EQ(actual.Value, expected.Value) << what;
}

TEST(ParseConditionLine, ReadsEveryExampleLine) {
    for (const ParseCase& c : ParseCases)
        ExpectRecord(ParseConditionLine(c.Line), c.Record, std::string("line [") + c.Line + "]");
}

// A loaded file's records are made in place, line by line: each is the record the parser gives its line,
// whatever the line end and whatever stood in the records before it.
TEST(LoadConditions, MakesEveryExampleLineTheRecordTheParserGivesIt) {
    std::string bytes;
    for (std::size_t i = 0; i < std::size(ParseCases); ++i)
        bytes += std::string(ParseCases[i].Line) + (i + 1 == std::size(ParseCases) ? ""
                                                    : i % 2 == 0                   ? "\r\n"
                                                                                   : "\n");
    UnloadConditionList list;
    LoadConditions(list, bytes);
    LoadConditions(list, bytes); // after records of its own, which move to make room
    ASSERT_EQ(ConditionRecords(list).size(), 2 * std::size(ParseCases));
    for (std::size_t i = 0; i < ConditionRecords(list).size(); ++i) {
        const ParseCase& c = ParseCases[i % std::size(ParseCases)];
        ExpectRecord(ConditionRecords(list)[i], c.Record, std::string("loaded line [") + c.Line + "]");
    }
}

// The list keeps the bytes of every file loaded one after another: a file's last line ends where that
// file ends, also when the next file follows it in the list's bytes, and a CR without its LF stays in it.
TEST(LoadConditions, AFilesLastLineEndsWithItsFile) {
    UnloadConditionList list;
    LoadConditions(list, "A,1,K,2,1,V\r");
    LoadConditions(list, "A,1,K,2,1,W\r\nA,1,K,2,1,X");
    LoadConditions(list, "A,1,K,2,1,Y\n");
    std::vector<std::string> selected;
    for (const UnloadCondition* record : SelectConditions(list, 1, "A", "K"))
        selected.push_back(record->Value);
    EXPECT_EQ(selected, (std::vector<std::string>{"V\r", "W", "X", "Y"}));
    std::vector<std::string> all;
    for (const UnloadCondition& record : ConditionRecords(list))
        all.push_back(record.Value);
    EXPECT_EQ(all, selected);
}

// A list of its own for each test.
class ConditionListTest : public ::testing::Test {
  protected:
    UnloadConditionList List;

    void Load(std::string_view bytes) { LoadConditions(List, std::string(bytes)); }

    // The values of the selected records, which tell them apart in these tests.
    std::vector<std::string> SelectedValues(std::int32_t objectClass, std::string_view base,
                                            std::string_view kind) {
        std::vector<std::string> values;
        for (const UnloadCondition* record : SelectConditions(List, objectClass, base, kind))
            values.push_back(record->Value);
        return values;
    }
};

TEST_F(ConditionListTest, LoadsOneRecordPerLineWhateverTheLineEnds) {
    struct Case {
        std::string Bytes;
        std::vector<std::string> BaseNames;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"A,1,K,1", {"A"}},
        {"A,1,K,1\n", {"A"}},
        {"A,1,K,1\r\nB,1,K,1\r\n", {"A", "B"}},
        {"A,1,K,1\r\n\r\nB,1,K,1", {"A", "", "B"}},
    };
    for (const Case& c : cases) {
        Load(c.Bytes);
        std::vector<std::string> names;
        for (const UnloadCondition& record : ConditionRecords(List))
            names.push_back(record.BaseName);
        EXPECT_EQ(names, c.BaseNames) << "bytes [" << c.Bytes << "]";
        ClearConditions(List);
    }
}

TEST_F(ConditionListTest, CarriageReturnsOfTheLineEndsNeverReachAValue) {
    Load("A,1,K,2,3,V\r\nA,1,K,4,3,X,Y\r\nA,1,K,2,3,W");
    EXPECT_EQ(SelectedValues(1, "A", "K"), (std::vector<std::string>{"V", "X,Y", "W"}));
}

TEST_F(ConditionListTest, SelectsInFileOrderWhateverStandsBetween) {
    Load("A,1,K,2,1,first\n"
         "A,2,K,2,1,other class\n"
         "B,1,K,2,1,other base\n"
         "A,1,L,2,1,other kind\n"
         "A,1,K,2,1,second\n"
         "A,1,K,2,1,second\n"
         "A,3,K,2,1,rows\n"
         "A,1,K,1\n");
    EXPECT_EQ(SelectedValues(1, "A", "K"), (std::vector<std::string>{"first", "second", "second", ""}));
    EXPECT_EQ(SelectedValues(2, "A", "K"), (std::vector<std::string>{"other class"}));
    EXPECT_EQ(SelectedValues(3, "A", "K"), (std::vector<std::string>{"rows"}));
    EXPECT_EQ(SelectedValues(1, "B", "K"), (std::vector<std::string>{"other base"}));
    EXPECT_EQ(SelectedValues(1, "A", "L"), (std::vector<std::string>{"other kind"}));
}

TEST_F(ConditionListTest, SelectionComparesTextsExactly) {
    Load("Base,1,\"Kind\",2,1,quoted\n"
         "Base,1,Kind,2,1,plain\n"
         "\xC1\xE0\xE7\xE0,1,Kind,2,1,cyrillic\n");
    const struct {
        const char* Base;
        const char* Kind;
        std::vector<std::string> Values;
    } cases[] = {
        {"Base", "Kind", {"plain"}},
        {"Base", "\"Kind\"", {"quoted"}},
        {"Base ", "Kind", {}},
        {"base", "Kind", {}},
        {"Base", "Kind ", {}},
        {"Base", "kind", {}},
        {"Bas", "Kind", {}},
        {"\xC1\xE0\xE7\xE0", "Kind", {"cyrillic"}},
        {"\xE1\xE0\xE7\xE0", "Kind", {}}, // lower-case first letter
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectedValues(1, c.Base, c.Kind), c.Values) << c.Base << "/" << c.Kind;
}

// A data file asks for the same few kinds again and again, through views into bytes that change
// between the questions; every answer must be the one for the key asked, however many keys take
// turns and whatever the bytes the earlier questions were asked through hold now.
TEST_F(ConditionListTest, SelectionsAskedAgainThroughChangingBytesAnswerForTheKeyAsked) {
    std::string lines;
    for (int k = 0; k < 24; ++k)
        for (const char* base : {"A", "AB"})
            for (int objectClass : {1, 2, 3})
                lines += std::string(base) + "," + std::to_string(objectClass) + ",K" + std::to_string(k) +
                         ",2,1," + base + std::to_string(objectClass) + "/" + std::to_string(k) + "\n";
    Load(lines);
    std::string kindBytes;
    std::string baseBytes;
    for (int round = 0; round < 3; ++round) {
        // 20 keys in turn outnumber what is remembered; then 4 asked again and again.
        for (int n = 0; n < 60; ++n) {
            const int k = round == 2 ? n % 4 : n % 20;
            const std::string base = n % 3 == 0 ? "AB" : "A";
            const int objectClass = 1 + n % 3;
            kindBytes = "K" + std::to_string(k);
            baseBytes = base;
            const std::string expected = base + std::to_string(objectClass) + "/" + std::to_string(k);
            std::vector<std::string> values;
            for (const UnloadCondition* record : SelectConditions(List, objectClass, baseBytes, kindBytes))
                values.push_back(record->Value);
            kindBytes.assign("K99"); // the bytes asked through change at once
            baseBytes.assign("AB");
            EXPECT_EQ(values, std::vector<std::string>{expected}) << round << " " << n;
            EXPECT_TRUE(SelectedValues(objectClass, base, "K" + std::to_string(k) + "x").empty());
            EXPECT_TRUE(SelectedValues(objectClass, base + "x", "K" + std::to_string(k)).empty());
        }
    }
}

TEST_F(ConditionListTest, ClassesOtherThanTheFiltersAreLoadedButNeverSelected) {
    Load("A,0,K,1\nA,4,K,1\nA,-1,K,1\nA,x,K,1\n\n");
    EXPECT_EQ(ConditionRecords(List).size(), 5u);
    for (std::int32_t objectClass : {0, 4, -1})
        EXPECT_TRUE(SelectConditions(List, objectClass, "A", "K").empty()) << objectClass;
    EXPECT_TRUE(SelectConditions(List, 0, "", "").empty()); // the empty line
    EXPECT_EQ(CountBaseConditions(List, "A"), 4u);
    EXPECT_EQ(CountBaseConditions(List, ""), 1u); // the empty line counts for the empty base name
}

// The selection hands out records the list holds, the same ones every time and equal to the list's
// records, and follows a change of the list.
TEST_F(ConditionListTest, SelectionPointsIntoTheListAndFollowsItsChanges) {
    Load("A,1,K,2,1,V\n");
    SelectedConditions selected = SelectConditions(List, 1, "A", "K");
    ASSERT_EQ(selected.size(), 1u);
    ExpectRecord(*selected[0], ConditionRecords(List)[0], "the selected record");
    EXPECT_EQ(SelectConditions(List, 1, "A", "K")[0], selected[0]);
    EXPECT_EQ(SelectConditions(List, 1, "A", "K").Records.data(), selected.Records.data());
    EXPECT_EQ(CountBaseConditions(List, "A"), 1u);

    AppendCondition(List, ParseConditionLine("A,1,K,3,1,W"));
    EXPECT_EQ(SelectedValues(1, "A", "K"), (std::vector<std::string>{"V", "W"}));
    EXPECT_EQ(CountBaseConditions(List, "A"), 2u);

    ClearConditions(List);
    EXPECT_TRUE(SelectConditions(List, 1, "A", "K").empty());
    EXPECT_EQ(CountBaseConditions(List, "A"), 0u);
}

// Beside each selected record the selection holds the items of its list (types 4 and 5 only), cut
// out of that record's own value: in a copy out of the copy's records, in a moved list out of the
// records that moved, and after a change out of the records as they are then.
TEST_F(ConditionListTest, SelectionHoldsTheItemsOfEachListCutOutOfItsOwnRecord) {
    const auto expectLists = [](const UnloadConditionList& list,
                                const std::vector<std::vector<std::string>>& items, const char* what) {
        const SelectedConditions selected = SelectConditions(list, 2, "A", "K");
        ASSERT_EQ(selected.size(), items.size()) << what;
        ASSERT_EQ(selected.Lists.size(), items.size()) << what;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string& value = selected[i]->Value;
            std::vector<std::string> texts;
            for (std::string_view item : selected.Lists[i].Sorted) {
                texts.emplace_back(item);
                if (!item.empty()) {
                    EXPECT_GE(item.data(), value.data()) << what << ": not in the record's value";
                    EXPECT_LE(item.data() + item.size(), value.data() + value.size()) << what;
                }
            }
            EXPECT_EQ(texts, items[i]) << what << ", record " << i;
        }
    };
    Load("A,2,K,4,1,B,A,B\nA,2,K,2,1,X,Y\nA,2,K,5,1,,C,\nA,1,K,4,1,Q\n");
    const std::vector<std::vector<std::string>> items{{"A", "B"}, {}, {"", ",C"}};
    expectLists(List, items, "loaded");

    UnloadConditionList copy(List);
    expectLists(copy, items, "copy");
    UnloadConditionList moved = std::move(copy);
    expectLists(moved, items, "moved");

    AppendCondition(moved, ParseConditionLine("A,2,K,4,1,F,\"D,E\",G"));
    std::vector<std::vector<std::string>> more = items;
    more.push_back({"", "\"D,E\"", "F", "G"});
    expectLists(moved, more, "appended");
    expectLists(List, items, "the original after the copy changed");
}

// Many bases and kinds, one line of each in turn, with names that agree in all but their first byte,
// their last, a byte in the middle or their length: each is found by its whole name, and only by it.
TEST_F(ConditionListTest, FindsEachOfManyBasesAndKindsByItsWholeName) {
    std::vector<std::string> bases{"", "A", "AB", "ABC", "ABCD", "ABCDE"};
    for (char c = 'a'; c <= 'z'; ++c) {
        bases.push_back(std::string(1, c) + "ase01");
        bases.push_back(std::string("Base0") + c);
        bases.push_back(std::string("Base") + c + "Shop01");
        bases.push_back(std::string("SameStartSameEnd") + c + "SameStartSameEnd");
    }
    const std::vector<std::string> kinds{"K", "\"Invoice\"", "\"Invoice\" ", "Kind", "KindKindKind", "kind"};
    std::string lines;
    for (int round = 0; round < 3; ++round)
        for (std::size_t k = 0; k < kinds.size(); ++k)
            for (std::size_t b = 0; b < bases.size(); ++b)
                lines += bases[b] + ",1," + kinds[k] + ",2,1," + std::to_string(b) + "/" + std::to_string(k) +
                         "/" + std::to_string(round) + "\n";
    // One base with many kinds of every class.
    for (int n = 0; n < 60; ++n)
        lines += "Many," + std::to_string(1 + n % 3) + ",K" + std::to_string(n) + ",2,1,many" +
                 std::to_string(n) + "\n";
    Load(lines);
    for (std::size_t b = 0; b < bases.size(); ++b) {
        EXPECT_EQ(CountBaseConditions(List, bases[b]), 3 * kinds.size()) << "[" << bases[b] << "]";
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const std::string key = std::to_string(b) + "/" + std::to_string(k) + "/";
            EXPECT_EQ(SelectedValues(1, bases[b], kinds[k]),
                      (std::vector<std::string>{key + "0", key + "1", key + "2"}))
                << "[" << bases[b] << "] [" << kinds[k] << "]";
        }
        EXPECT_EQ(CountBaseConditions(List, bases[b] + "x"), 0u) << "[" << bases[b] << "x]";
        EXPECT_TRUE(SelectedValues(2, bases[b], kinds[0]).empty()) << "[" << bases[b] << "]";
    }
    for (const char* absent :
         {"Base0", "Base0aa", "Base0{", "SameStartSameEndSameStartSameEnd", "ABCDEF", "Bas"})
        EXPECT_EQ(CountBaseConditions(List, absent), 0u) << absent;
    EXPECT_TRUE(SelectedValues(1, "A", "Kin").empty());
    EXPECT_TRUE(SelectedValues(1, "A", "KindKindKinD").empty());
    EXPECT_EQ(CountBaseConditions(List, "Many"), 60u);
    for (int n = 0; n < 60; ++n) {
        EXPECT_EQ(SelectedValues(1 + n % 3, "Many", "K" + std::to_string(n)),
                  std::vector<std::string>{"many" + std::to_string(n)})
            << n;
        EXPECT_TRUE(SelectedValues(1 + (n + 1) % 3, "Many", "K" + std::to_string(n)).empty()) << n;
    }
}

TEST_F(ConditionListTest, CountsTheConditionsOfABaseOfEveryClassAndKind) {
    Load("A,1,K,1\nA,2,L,1\nA,3,M,2,1,V\nA,7,N,1\nB,1,K,1\nA ,1,K,1\n");
    EXPECT_EQ(CountBaseConditions(List, "A"), 4u);
    EXPECT_EQ(CountBaseConditions(List, "B"), 1u);
    EXPECT_EQ(CountBaseConditions(List, "A "), 1u);
    EXPECT_EQ(CountBaseConditions(List, "C"), 0u);
}

// Whether a base has conditions of a class: by the base's whole name, over every kind, and never for a
// class the filters do not ask for.
TEST_F(ConditionListTest, TellsWhetherABaseHasConditionsOfAClass) {
    Load("A,1,K,1\nB,3,M,2,1,V\nA,7,N,1\nA ,3,K,1\nB,2,L,3,1,W\n");
    const struct {
        const char* Base;
        std::int32_t ObjectClass;
        bool Has;
    } cases[] = {
        {"A", 1, true}, {"A", 3, false}, {"A", 2, false}, {"A", 7, false}, {"B", 3, true},
        {"B", 2, true}, {"B", 1, false}, {"A ", 3, true}, {"a", 1, false}, {"C", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasClassConditions(List, c.Base, c.ObjectClass), c.Has)
            << "[" << c.Base << "] " << c.ObjectClass;
    AppendCondition(List, ParseConditionLine("A,3,R,1"));
    EXPECT_TRUE(HasClassConditions(List, "A", 3)); // a change reaches the next question
}

// Every change made after a query reaches the next query, whatever the change and whether or not the
// records moved in memory.
TEST_F(ConditionListTest, EveryChangeAfterAQueryReachesTheNextQuery) {
    const struct {
        const char* Name;
        std::function<void(UnloadConditionList&)> Change;
        std::vector<std::string> Selected;
        std::size_t BaseCount;
    } cases[] = {
        {"append",
         [](UnloadConditionList& l) { AppendCondition(l, ParseConditionLine("A,1,K,2,1,W")); },
         {"V", "W"},
         2},
        {"load more lines",
         [](UnloadConditionList& l) { LoadConditions(l, "A,1,K,2,1,W\nA,2,K,1\n"); },
         {"V", "W"},
         3},
        {"clear", [](UnloadConditionList& l) { ClearConditions(l); }, {}, 0},
        // As many records as before, in the same place or not: only the index knows the old ones.
        {"clear and load the same number",
         [](UnloadConditionList& l) {
             ClearConditions(l);
             LoadConditions(l, "A,1,K,2,1,X\n");
         },
         {"X"},
         1},
        {"assign another list",
         [](UnloadConditionList& l) {
             UnloadConditionList other;
             LoadConditions(other, "A,1,K,2,1,Y\nB,1,K,1\n");
             l = other;
         },
         {"Y"},
         1},
        {"move another list in",
         [](UnloadConditionList& l) {
             UnloadConditionList other;
             LoadConditions(other, "A,1,K,2,1,Z\n");
             SelectConditions(other, 1, "A", "K"); // its index moves along with its records
             l = std::move(other);
         },
         {"Z"},
         1},
    };
    for (const auto& c : cases) {
        UnloadConditionList list;
        LoadConditions(list, "A,1,K,2,1,V\n");
        ASSERT_EQ(SelectConditions(list, 1, "A", "K").size(), 1u) << c.Name;
        ASSERT_EQ(CountBaseConditions(list, "A"), 1u) << c.Name;
        c.Change(list);
        std::vector<std::string> values;
        // A record of a list that is gone would be read after its memory was freed (the sanitizer
        // build stops there).
        for (const UnloadCondition* record : SelectConditions(list, 1, "A", "K"))
            values.push_back(record->Value);
        EXPECT_EQ(values, c.Selected) << c.Name;
        EXPECT_EQ(CountBaseConditions(list, "A"), c.BaseCount) << c.Name;
    }
}

// A queried list frees its index when it goes; a copy builds an index of its own over its own records,
// so it answers alike and outlives the original.
TEST_F(ConditionListTest, ListsThatGoLeaveNothingAndCopiesStandAlone) {
    if (!LeakChecksAvailable)
        GTEST_SKIP() << "no LeakSanitizer in this build";
    ASSERT_FALSE(LeaksNow()) << "a leak from before this test";
    {
        UnloadConditionList queried;
        LoadConditions(queried, "A,1,K,2,1,V\nA,2,L,1\n");
        EXPECT_EQ(SelectConditions(queried, 1, "A", "K").size(), 1u);
        EXPECT_EQ(CountBaseConditions(queried, "A"), 2u);
    }
    EXPECT_FALSE(LeaksNow()) << "a list that went out of scope left its index behind";

    UnloadConditionList copy;
    {
        UnloadConditionList original;
        LoadConditions(original, "A,1,K,2,1,V\n");
        SelectConditions(original, 1, "A", "K");
        copy = original;
        UnloadConditionList constructed(original);
        SelectedConditions selected = SelectConditions(constructed, 1, "A", "K");
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(selected[0]->Value, "V");
    }
    SelectedConditions selected = SelectConditions(copy, 1, "A", "K");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]->Value, "V"); // read from the copy's own bytes, the original being gone
    EXPECT_EQ(ConditionRecords(copy)[0].Value, "V");
    EXPECT_FALSE(LeaksNow());
}

// Records with texts too long to be kept inside them, beside records of short texts: whatever is done
// to the list, its records keep their texts, and once the lists go nothing is left behind.
TEST_F(ConditionListTest, RecordsWithLongTextsKeepThemAndLeaveNothingBehind) {
    ASSERT_FALSE(LeaksNow()) << "a leak from before this test";
    const std::string longBase = "ABaseNameLongerThanARecordHolds";
    const std::string longKind = "\"AKindLongerThanARecordHolds\"";
    const std::string longValue = "\"D01\",\"D02\",\"D03\",\"D04\",\"D05\"";
    const std::string bytes = "A,1,K,2,1,V\r\n" + longBase + ",1,K,2,1,V\r\nA,1," + longKind +
                              ",2,1,V\r\nA,2,K,4,1," + longValue + "\r\nA,3,K,1\r\n";
    const std::vector<std::string> texts{"A", "K", "V", longBase,  "K", "V", "A", longKind,
                                         "V", "A", "K", longValue, "A", "K", ""};
    const auto textsOf = [](const UnloadConditionList& list) {
        std::vector<std::string> all;
        for (const UnloadCondition& record : ConditionRecords(list)) {
            all.push_back(record.BaseName);
            all.push_back(record.ObjectKind);
            all.push_back(record.Value);
        }
        return all;
    };
    const auto twice = [&texts] {
        std::vector<std::string> all = texts;
        all.insert(all.end(), texts.begin(), texts.end());
        return all;
    };
    const struct {
        const char* Name;
        std::function<void(UnloadConditionList& list, UnloadConditionList& other)> Make;
        std::vector<std::string> Texts;
    } cases[] = {
        {"loaded", [&](UnloadConditionList& l, UnloadConditionList&) { LoadConditions(l, bytes); }, texts},
        {"loaded twice, the records moving to make room",
         [&](UnloadConditionList& l, UnloadConditionList&) {
             LoadConditions(l, bytes);
             LoadConditions(l, bytes);
         },
         twice()},
        {"appended one by one",
         [&](UnloadConditionList& l, UnloadConditionList&) {
             std::size_t position = 0;
             std::string_view line;
             while (NextLine(bytes, position, line))
                 AppendCondition(l, ParseConditionLine(line));
         },
         texts},
        {"appended after a load",
         [&](UnloadConditionList& l, UnloadConditionList&) {
             LoadConditions(l, bytes);
             std::size_t position = 0;
             std::string_view line;
             while (NextLine(bytes, position, line))
                 AppendCondition(l, ParseConditionLine(line));
         },
         twice()},
        {"a copy",
         [&](UnloadConditionList& l, UnloadConditionList& other) {
             LoadConditions(other, bytes);
             UnloadConditionList copy(other);
             l = std::move(copy);
         },
         texts},
        {"assigned over long texts",
         [&](UnloadConditionList& l, UnloadConditionList& other) {
             LoadConditions(l, bytes + bytes);
             LoadConditions(other, bytes);
             l = other;
         },
         texts},
        {"moved over long texts",
         [&](UnloadConditionList& l, UnloadConditionList& other) {
             LoadConditions(l, bytes + bytes);
             LoadConditions(other, bytes);
             SelectConditions(other, 1, "A", "K");
             l = std::move(other);
         },
         texts},
        {"cleared and loaded again",
         [&](UnloadConditionList& l, UnloadConditionList&) {
             LoadConditions(l, bytes);
             ClearConditions(l);
             LoadConditions(l, bytes);
         },
         texts},
    };
    for (const auto& c : cases) {
        {
            UnloadConditionList list;
            UnloadConditionList other;
            c.Make(list, other);
            EXPECT_EQ(textsOf(list), c.Texts) << c.Name;
            EXPECT_EQ(CountBaseConditions(list, longBase), c.Texts.size() / texts.size()) << c.Name;
            EXPECT_EQ(SelectConditions(list, 1, "A", longKind).size(), c.Texts.size() / texts.size())
                << c.Name;
        }
        EXPECT_FALSE(LeaksNow()) << c.Name;
    }
}

} // namespace
