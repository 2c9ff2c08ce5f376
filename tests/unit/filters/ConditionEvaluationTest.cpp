// The verdict on one object line: the condition types, their order, the type-6 latch and list items.
#include "filters/ConditionEvaluation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Conditions written as the tail of a conditions-file line: type, field number, value.
struct ConditionSet {
    std::vector<UnloadCondition> Records;
    std::vector<const UnloadCondition*> Pointers;

    explicit ConditionSet(const std::vector<std::string>& tails) {
        for (const std::string& tail : tails)
            Records.push_back(ParseConditionLine("Base,1,Kind," + tail));
        for (const UnloadCondition& record : Records)
            Pointers.push_back(&record);
    }
    SelectedConditions View() const { return SelectedConditions(Pointers.data(), Pointers.size()); }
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
    };
    for (const VerdictCase& c : cases) {
        ConditionSet conditions(c.Conditions);
        bool matchLatch = false;
        EXPECT_EQ(EvaluateConditions(conditions.View(), c.Line, matchLatch), c.Keep) << Describe(c);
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

} // namespace
