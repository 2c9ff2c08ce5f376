// The field splitter: the table of lines and field numbers, quoted fields, and fields beyond the last.
#include "settings/FieldSplitter.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct FieldCase {
    const char* Line;
    int Number;
    const char* Field;
};

// In the lines below a double quote is \", as in the data files.
const FieldCase FieldCases[] = {
    {"1,Base,arch.zip", 1, "1"},
    {"1,Base,arch.zip", 2, "Base"},
    {"1,Base,arch.zip", 3, "arch.zip"},
    {"1,\"Base, Inc\",arch.zip", 2, "\"Base, Inc\""},
    {"1,\"Base, Inc\",arch.zip", 3, "arch.zip"},
    {"a,\"b\"c,d\",e", 2, "\"b\"c,d\""},
    {"\"A,B\",x", 1, "\"A"},
    {"\"A,B\",x", 2, "B\""},
    {"\"A,B\",x", 3, "x"},
    {"a,,c", 2, ""},
    {"a,b,", 3, ""},
    {",b,c", 1, ",b"},
    {",b,c", 2, "c"},
    {",\"x,y\",z", 1, ",\"x,y\""},
    {",\"x,y\",z", 2, "z"},
    {"a,\"\",b", 2, "\"\""},
    {"a,\",b", 2, "\""},
    {"a,\"b c", 2, "\"b c"},
    {"a,\"b c", 3, "a"},
    {"a,\"b c", 4, "\"b c"},
    {"abc", 1, "abc"},
    {"", 1, ""},
    {"1,Base,arch.zip", 0, ""},
    {"1,Base,arch.zip", -1, ""},
    {"", 0, ""},
    {"abc", INT_MIN, ""},
    // A carriage return is content: it belongs to the last field.
    {"a,b\r", 2, "b\r"},
    // Blanks belong to their fields.
    {" a , b ", 2, " b "},
    // A quoted field after an empty field, and a quote inside it that no comma follows.
    {"a,,\"x\"y,z\",w", 3, "\"x\"y,z\""},
    {"a,,\"x\"y,z\",w", 4, "w"},
    // A quoted field at the end of the line needs a comma after its closing quote.
    {"a,\"b\"", 2, "\"b\""},
    {"a,\"b\"", 3, "a"},
};

TEST(GetField, GivesTheFieldOfEveryExampleLine) {
    for (const FieldCase& c : FieldCases) {
        EXPECT_EQ(GetField(c.Line, c.Number), c.Field) << "line [" << c.Line << "] field " << c.Number;
    }
}

// Asking for fields past the last plain field gives the empty text, and the view stays inside the line.
TEST(GetField, FieldsBeyondTheLastAreEmptyAndNeverOutsideTheLine) {
    const FieldCase cases[] = {
        {"1,Base,arch.zip", 4, ""},
        {"1,Base,arch.zip", 100, ""},
        {"", 2, ""},
        {"abc", 2, ""},
        {"a,b,", 4, ""},
        {"1,Base", 3, ""},
        {"abc", INT_MAX, ""},
    };
    for (const FieldCase& c : cases) {
        const std::string line = c.Line; // own buffer, so ASan sees a read past it
        std::string_view field = GetField(line, c.Number);
        EXPECT_EQ(field, c.Field) << "line [" << c.Line << "] field " << c.Number;
        if (!field.empty()) {
            EXPECT_GE(field.data(), line.data());
            EXPECT_LE(field.data() + field.size(), line.data() + line.size());
        }
    }
}

// After a quoted field without its closing quote and comma the numbering starts over at the start of
// the line, however large the field number.
TEST(GetField, AnUnclosedQuotedFieldMakesTheFieldsRepeat) {
    const std::string line = "a,b,\"c d";
    for (int n = 1; n <= 12; ++n) {
        const char* expected[] = {"a", "b", "\"c d"};
        EXPECT_EQ(GetField(line, n), expected[(n - 1) % 3]) << n;
    }
    EXPECT_EQ(GetField(line, INT_MAX), "a"); // INT_MAX - 1 is a multiple of 3
    EXPECT_EQ(GetField(line, INT_MAX - 1), "\"c d");
}

TEST(GetField, ALineOpeningAnUnclosedQuotedFieldGivesEmptyFields) {
    for (int n : {1, 2, 3, 1000, INT_MAX}) {
        EXPECT_EQ(GetField(",\"abc,def", n), "") << n;
    }
}

// The step-by-step walk gives the same fields as GetField for each number in turn.
TEST(StepField, WalksTheSameFieldsAsGetField) {
    const char* lines[] = {"1,\"Base, Inc\",arch.zip", "a,\"b c", ",b,c", "", "a,,", ",\"x",
                           "\"A,B\",x,\"y\""};
    for (const char* text : lines) {
        std::string_view line = text;
        FieldWalk walk{line};
        for (int n = 1; n <= 8; ++n) {
            FieldPlace place = StepField(walk);
            EXPECT_EQ(line.substr(place.Begin, place.End - place.Begin), GetField(line, n))
                << "line [" << text << "] field " << n;
        }
    }
}

} // namespace
