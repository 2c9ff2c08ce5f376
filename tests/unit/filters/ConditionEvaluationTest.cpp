// The verdict on one object line: the condition types, their order, the type-6 latch and list items.
#include "filters/ConditionEvaluation.h"

#include "settings/FieldSplitter.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

// Conditions written as the tail of a conditions-file line: type, field number, value. The selection
// from a condition list holds the items of its lists split once; the one put together by hand leaves
// the lists to be split on every evaluation. Both must judge alike.
struct ConditionSet {
    UnloadConditionList List;
    std::vector<const UnloadCondition*> Pointers;

    explicit ConditionSet(const std::vector<std::string>& tails) {
        for (const std::string& tail : tails)
            AppendCondition(List, ParseConditionLine("Base,1,Kind," + tail));
        Init();
    }
    ConditionSet() = default;
    void Init() {
        for (const UnloadCondition& record : ConditionRecords(List))
            Pointers.push_back(&record);
    }
    SelectedConditions View() const { return SelectConditions(List, ClassDocuments, "Base", "Kind"); }
    SelectedConditions HandMade() const { return SelectedConditions{Pointers, {}}; }
};

struct VerdictCase {
    std::vector<std::string> Conditions;
    const char* Line;
    bool Keep;
};

std::string Describe(const VerdictCase& c) {
    std::string text = "line [" + std::string(c.Line) + "] conditions";
    for (const std::string& condition : c.Conditions)
        text += " [" + condition + "]";
    return text;
}

TEST(EvaluateConditions, JudgesALineByItsConditionsInOrder) {
    const VerdictCase cases[] = {
        // Nothing selected: the object stays.
        {{}, "a,b", true},
        // The last condition of types 2 to 6 decides.
        {{"2,3,A", "3,4,B"}, "x,y,A,C", true},
        {{"2,3,A", "3,4,B"}, "x,y,Q,C", true},
        {{"2,3,A", "3,4,B"}, "x,y,A,B", false},
        {{"6,2,A", "2,5,X"}, "1,A,3,4,Y", false},
        {{"6,2,A", "2,5,X"}, "1,C,3,4,X", true},
        // Type-6 conditions standing last are alternatives.
        {{"6,2,A", "6,2,B"}, "x,A", true},
        {{"6,2,A", "6,2,B"}, "x,B", true},
        {{"6,2,A", "6,2,B"}, "x,C", false},
        {{"6,2,A", "6,3,B"}, "x,C,B", true},
        // Type 1 removes wherever it stands.
        {{"2,2,A", "1"}, "x,A", false},
        {{"1", "2,2,A"}, "x,A", false},
        {{"6,2,A", "1,2,A"}, "x,A", false},
        // Lists: items are GetField's fields of the value, blanks included.
        {{"4,2,A,B,C"}, "x,B", true},
        {{"4,2,A, B"}, "x,B", false},
        {{"4,2,A, B"}, "x, B", true},
        {{"4,2,A"}, "x,A", true},
        {{"4,2,A"}, "x,AB", false},
        {{"5,2,A,B"}, "x,B", false},
        {{"5,2,A,B"}, "x,C", true},
        {{"5,2,"}, "x,", false},
        {{"5,2,"}, "x,y", true},
        // Quotes kept by GetField are part of the field.
        {{"2,2,A"}, "x,\"A\",y", false},
        {{"2,2,\"A\""}, "x,\"A\",y", true},
        {{"3,2,A"}, "x,\"A\",y", true},
        // Unknown types do nothing.
        {{"0,2,A"}, "x,B", true},
        {{"2,2,A", "7,2,B"}, "x,A", true},
        {{"2,2,A", "7,2,B"}, "x,B", false},
        {{"-1,2,A"}, "x,B", true},
        // A field number of 0 or below tests the empty text.
        {{"2,0,"}, "x,y", true},
        {{"2,0,A"}, "A,A", false},
        {{"2,-3,"}, "x", true},
        // A field beyond the last is the empty text.
        {{"2,9,"}, "a,b", true},
        {{"3,9,"}, "a,b", false},
        // After an unclosed quoted field the fields repeat from field 1.
        {{"2,4,a"}, "a,b,\"c d", true},
        {{"2,6,\"c d"}, "a,b,\"c d", true},
        {{"2,2147483647,a"}, "a,b,\"c d", true},
        {{"2,2147483647,"}, ",\"abc,def", true},
        // Several conditions on one field, and one on a field before another.
        {{"2,3,C", "3,3,D", "4,1,X,Y,A"}, "A,B,C", true},
        {{"2,3,C", "3,3,D", "4,1,X,Y"}, "A,B,C", false},
        {{"2,3,C", "4,1,X,Y", "3,3,D"}, "A,B,C", true},
        // A list whose items hold quotes and commas, with an empty item and a repeat.
        {{"4,2,\"A,B\",,\"A,B\""}, "x,\"A,B\",y", true},
        {{"4,2,\"A,B\",,\"A,B\""}, "x,,y", true},
        // The first item is never a quoted one: it ends at the first comma.
        {{"4,2,\"A,B\",C"}, "x,\"A", true},
        {{"4,2,\"A,B\",C"}, "x,B\"", true},
        {{"4,2,\"A,B\",C"}, "x,\"A,B\"", false},
    };
    for (const VerdictCase& c : cases) {
        ConditionSet conditions(c.Conditions);
        ASSERT_EQ(conditions.View().size(), c.Conditions.size());
        bool matchLatch = false;
        EXPECT_EQ(EvaluateConditions(conditions.View(), c.Line, matchLatch), c.Keep) << Describe(c);
        matchLatch = false;
        EXPECT_EQ(EvaluateConditions(conditions.HandMade(), c.Line, matchLatch), c.Keep) << Describe(c);
    }
}

TEST(EvaluateConditions, TheLatchOutlivesOneEvaluationAndOnlyType6SetsIt) {
    ConditionSet alternatives({"6,2,A", "6,2,B"});
    bool matchLatch = false;
    EXPECT_FALSE(EvaluateConditions(alternatives.View(), "x,C", matchLatch));
    EXPECT_FALSE(matchLatch);
    EXPECT_TRUE(EvaluateConditions(alternatives.View(), "x,A", matchLatch));
    EXPECT_TRUE(matchLatch);
    // A later line passes by the latch alone.
    EXPECT_TRUE(EvaluateConditions(alternatives.View(), "x,C", matchLatch));

    // A match sets the latch even when a later condition removes the object.
    ConditionSet matchThenRemove({"6,2,A", "2,3,X"});
    matchLatch = false;
    EXPECT_FALSE(EvaluateConditions(matchThenRemove.View(), "x,A,Y", matchLatch));
    EXPECT_TRUE(matchLatch);

    // Types 2 to 5 neither read nor change it.
    ConditionSet plain({"2,2,A", "3,2,B", "4,2,A", "5,2,B"});
    matchLatch = true;
    EXPECT_FALSE(EvaluateConditions(plain.View(), "x,B", matchLatch));
    EXPECT_TRUE(matchLatch);
    matchLatch = false;
    EXPECT_TRUE(EvaluateConditions(plain.View(), "x,A", matchLatch));
    EXPECT_FALSE(matchLatch);
}

TEST(IsInValueList, MatchesTheItemsThatGetFieldFindsInTheValue) {
    const struct {
        const char* Field;
        const char* Value;
        bool Found;
    } cases[] = {
        {"B", "A,B,C", true},
        {"C", "A,B,C", true},
        {"D", "A,B,C", false},
        {"B", "A, B", false},
        {" B", "A, B", true},
        {"", "", true},
        {"x", "", false},
        {"", "A,", true},
        {"", "A", false},
        // A comma in the first place separates nothing.
        {"A", ",A", false},
        {",A", ",A", true},
        // A quoted item keeps its quotes; a comma inside it counts as an item more, which asks for a
        // field beyond the last.
        {"\"B\"", "A,\"B\",C", true},
        {"B", "A,\"B\",C", false},
        {"\"B,C\"", "A,\"B,C\",D", true},
        {"", "A,\"B,C\",D", true},
        {"\"B,C\"", "A,\"B,C\"", true},
        {"\xC0", "\xC1,\xC0", true},
        {"\xE0", "\xC1,\xC0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInValueList(c.Field, c.Value), c.Found) << "[" << c.Field << "] in [" << c.Value << "]";
}

// ---- The verdict compared with the plain rule -------------------------------------------------------

// The plain rule: each condition takes its field with GetField, and each item of a list too.
bool PlainVerdict(const std::vector<UnloadCondition>& conditions, std::string_view line, bool& matchLatch) {
    bool keep = true;
    for (const UnloadCondition& condition : conditions) {
        const int type = condition.ConditionType;
        if (type == 1)
            return false;
        if (type < 2 || type > 6)
            continue;
        const std::string_view field = GetField(line, condition.FieldNumber);
        if (type == 2)
            keep = field == condition.Value;
        else if (type == 3)
            keep = field != condition.Value;
        else if (type == 4)
            keep = InListOneItemAtATime(field, condition.Value);
        else if (type == 5)
            keep = !InListOneItemAtATime(field, condition.Value);
        else if (field == condition.Value)
            keep = matchLatch = true;
        else
            keep = matchLatch;
    }
    return keep;
}

// A random value for a condition that meets the lines now and then: a field of a sample line, a list
// of such fields and random texts (empty items, repeats and a leading comma come with them), or a
// random text.
std::string RandomValue(std::mt19937& random, const std::string& sample) {
    const auto someField = [&] { return std::string(GetField(sample, static_cast<int>(random() % 8))); };
    switch (random() % 4) {
    case 0:
        return someField();
    case 1:
    case 2: {
        std::string list = random() % 4 == 0 ? "," : "";
        for (std::size_t n = 1 + random() % 6; n > 0; --n)
            list += (random() % 2 == 0 ? someField() : RandomSplitterText(random, 4)) + (n > 1 ? "," : "");
        return list;
    }
    default:
        return RandomSplitterText(random, 8);
    }
}

int RandomFieldNumber(std::mt19937& random) {
    static constexpr int Special[] = {
        INT_MIN,     -1,     0, KeptFieldCount - 1, KeptFieldCount, KeptFieldCount + 1, KeptFieldCount + 7,
        INT_MAX - 1, INT_MAX};
    if (random() % 4 == 0)
        return Special[random() % std::size(Special)];
    return static_cast<int>(random() % 9);
}

// Random condition sets judge random lines, one after another with the latch carried along, as the
// plain rule judges them: from the selection of a condition list and from a hand-made one.
TEST(EvaluateConditions, JudgesAsEveryConditionTakingItsOwnFieldAndWalkingItsOwnList) {
    static constexpr int Types[] = {2, 2, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 1, 0, 7, -1};
    std::mt19937 random(29);
    std::size_t kept = 0, removed = 0;
    for (int set = 0; set < 1500; ++set) {
        // Long lines now and then, so that field numbers past the fields kept reach real fields.
        const std::size_t longest = set % 6 == 0 ? 500 : 30;
        const std::string sample = RandomSplitterText(random, longest);
        std::vector<UnloadCondition> records;
        for (std::size_t n = random() % 7; n > 0; --n) {
            UnloadCondition record;
            record.ObjectClass = ClassDocuments;
            record.BaseName = "Base";
            record.ObjectKind = "Kind";
            record.ConditionType = Types[random() % std::size(Types)];
            record.FieldNumber = RandomFieldNumber(random);
            record.Value = RandomValue(random, sample);
            records.push_back(record);
        }
        ConditionSet conditions;
        for (const UnloadCondition& record : records)
            AppendCondition(conditions.List, record);
        conditions.Init();
        bool plainLatch = random() % 4 == 0;
        bool listLatch = plainLatch;
        bool handLatch = plainLatch;
        for (int i = 0; i < 12; ++i) {
            // The sample line itself, or lines like it: the conditions' fields meet some of them.
            std::string line = i == 0 ? sample : RandomSplitterText(random, longest);
            if (i % 3 == 1)
                line = sample.substr(0, random() % (sample.size() + 1)) + line;
            const bool expected = PlainVerdict(records, line, plainLatch);
            (expected ? kept : removed) += 1;
            const std::string why = "line [" + line + "] in set " + std::to_string(set);
            EXPECT_EQ(EvaluateConditions(conditions.View(), line, listLatch), expected) << why;
            EXPECT_EQ(listLatch, plainLatch) << why;
            EXPECT_EQ(EvaluateConditions(conditions.HandMade(), line, handLatch), expected) << why;
            EXPECT_EQ(handLatch, plainLatch) << why;
        }
    }
    // Both verdicts must be common, or the comparison says little.
    EXPECT_GT(kept, 3000u);
    EXPECT_GT(removed, 3000u);
}

// Fields past those one walk keeps, on a line of plain fields and on one whose fields repeat after an
// unclosed quoted field further on than that; and a list of thousands of items.
TEST(EvaluateConditions, FieldsPastTheKeptOnesAndLongLists) {
    std::string line;
    for (int n = 1; n <= KeptFieldCount + 20; ++n)
        line += "f" + std::to_string(n) + ",";
    const std::string repeating = line + "\"open";
    const int past = KeptFieldCount + 10;
    const std::string pastField = "f" + std::to_string(past);
    const int period = KeptFieldCount + 21;

    std::string longList;
    for (int k = 0; k < 5000; ++k)
        longList += "f" + std::to_string(k % 3000) + ",";
    longList += "f" + std::to_string(past);

    const struct {
        std::vector<std::string> Conditions;
        const std::string& Line;
        bool Keep;
    } cases[] = {
        {{"2," + std::to_string(past) + "," + pastField}, line, true},
        {{"2,1,f1", "2," + std::to_string(past) + "," + pastField}, line, true},
        {{"2," + std::to_string(past) + ",f1"}, line, false},
        {{"2," + std::to_string(KeptFieldCount + 21) + ","}, line, true},
        {{"2," + std::to_string(KeptFieldCount + 22) + ","}, line, true},
        {{"2," + std::to_string(period) + ",\"open"}, repeating, true},
        {{"2," + std::to_string(period + 1) + ",f1"}, repeating, true},
        {{"2,2147483647,f" + std::to_string((INT_MAX - 1) % period + 1)}, repeating, true},
        {{"4,3," + longList}, line, true},
        {{"4," + std::to_string(past) + "," + longList}, line, true},
        {{"5,3," + longList}, line, false},
        {{"4," + std::to_string(KeptFieldCount + 21) + "," + longList}, line, false},
        {{"4," + std::to_string(KeptFieldCount + 21) + "," + longList + ","}, line, true},
    };
    for (const auto& c : cases) {
        const ConditionSet conditions(c.Conditions);
        bool matchLatch = false;
        EXPECT_EQ(EvaluateConditions(conditions.View(), c.Line, matchLatch), c.Keep)
            << c.Conditions.back().substr(0, 40);
    }
}

} // namespace
