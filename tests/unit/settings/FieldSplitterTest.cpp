// The field splitter: the table of lines and field numbers, quoted fields, fields beyond the last, one
// walk for many fields, and the items of a list.
#include "settings/FieldSplitter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

// The field rule taken byte by byte, one field after another: the reference for the walks, which
// look at sixteen bytes at a time where the line has them.
std::string_view FieldByteByByte(std::string_view line, int n) {
    const std::size_t size = line.size();
    std::size_t position = 0;
    bool atEnd = false;
    std::size_t begin = 0;
    std::size_t end = 0;
    for (int step = 1; step <= n; ++step) {
        if (atEnd)
            return {};
        begin = position == 0 ? 0 : position + 1;
        if (position + 1 < size && line[position] == ',' && line[position + 1] == '"') {
            std::size_t q = position + 1;
            while (q + 1 < size && !(line[q] == '"' && line[q + 1] == ','))
                ++q;
            if (q + 1 < size) {
                end = q + 1;
                position = q + 1;
            } else {
                end = begin == 0 ? 0 : size;
                position = 0;
            }
            continue;
        }
        std::size_t comma = position + 1;
        while (comma < size && line[comma] != ',')
            ++comma;
        end = std::min(comma, size);
        position = end;
        atEnd = comma >= size;
    }
    return n < 1 ? std::string_view() : line.substr(begin, end - begin);
}

// Lines of fields from empty to longer than one look, plain and quoted, so that commas and quotes fall
// on every place of a look and next to the line's end; each line in a buffer of its own size.
TEST(GetField, GivesTheByteByByteFieldWhereverTheFieldsEndAgainstTheLooks) {
    std::mt19937 random(23);
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        const std::size_t fields = random() % 8;
        for (std::size_t f = 0; f < fields; ++f) {
            if (f > 0)
                line += ',';
            const std::size_t length = random() % 3 == 0 ? random() % 40 : random() % 6;
            const bool quoted = random() % 2 == 0;
            if (quoted)
                line += '"';
            for (std::size_t k = 0; k < length; ++k)
                line += "ab\",, "[random() % 6];
            if (quoted && random() % 4 != 0)
                line += '"';
        }
        const std::string own(line);
        for (int n = 1; n <= 10; ++n)
            ASSERT_EQ(GetField(own, n), FieldByteByByte(own, n)) << "line [" << own << "] field " << n;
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

// A line of `count` plain fields f1, f2, ...; `tail` after them.
std::string NumberedFields(int count, const std::string& tail = "") {
    std::string line;
    for (int n = 1; n <= count; ++n) {
        line.append(n > 1 ? ",f" : "f");
        line.append(std::to_string(n));
    }
    line.append(tail);
    return line;
}

// FieldOf must give GetField's view itself: the same bytes at the same place of the line.
void ExpectFieldsAsGetField(std::string_view line, int largest, const std::vector<int>& numbers) {
    LineFields fields;
    SplitLine(fields, line, largest);
    EXPECT_LE(fields.Count, KeptFieldCount);
    for (int n : numbers) {
        const std::string_view expected = GetField(line, n);
        const std::string_view field = FieldOf(fields, n);
        EXPECT_EQ(field, expected) << "line [" << line << "] split to " << largest << ", field " << n;
        if (!expected.empty()) {
            EXPECT_EQ(field.data(), expected.data()) << "line [" << line << "] field " << n;
        }
    }
}

std::vector<int> TestedNumbers(int upTo) {
    std::vector<int> numbers{INT_MIN, -1, 0, INT_MAX - 2, INT_MAX - 1, INT_MAX};
    for (int n = 1; n <= upTo; ++n)
        numbers.push_back(n);
    return numbers;
}

// One walk serves every field number, whether the walk stopped at the end of the line, at a walk back
// to the start (the fields repeat, even when their period is longer than the fields kept), at the
// number asked for or at the number of fields kept.
TEST(SplitLine, GivesGetFieldsFieldForEveryNumberWhereverTheWalkStopped) {
    std::vector<std::string> lines;
    for (const FieldCase& c : FieldCases)
        lines.push_back(c.Line);
    lines.push_back(",\"abc,def");
    lines.push_back("a,b,\"c d");
    lines.push_back(NumberedFields(KeptFieldCount - 1));
    lines.push_back(NumberedFields(KeptFieldCount));
    lines.push_back(NumberedFields(KeptFieldCount + 1));
    lines.push_back(NumberedFields(150));
    lines.push_back(NumberedFields(KeptFieldCount - 1, ",\"open"));
    lines.push_back(NumberedFields(KeptFieldCount, ",\"open"));
    lines.push_back(NumberedFields(90, ",\"open"));
    lines.push_back(NumberedFields(70, ",\"x,y\",\"\"\"z\"\"\",\"w"));
    const std::vector<int> numbers = TestedNumbers(2 * KeptFieldCount + 40);
    for (const std::string& line : lines) {
        for (int largest :
             {INT_MIN, 0, 1, 2, 3, 5, KeptFieldCount - 1, KeptFieldCount, KeptFieldCount + 1, INT_MAX})
            ExpectFieldsAsGetField(line, largest, numbers);
    }
}

TEST(SplitLine, GivesGetFieldsFieldOnRandomLines) {
    std::mt19937 random(5);
    const std::vector<int> numbers = TestedNumbers(KeptFieldCount + 30);
    for (int i = 0; i < 4000; ++i) {
        const std::string line = RandomSplitterText(random, i % 4 == 0 ? 400 : 30);
        const int largest = static_cast<int>(random() % (KeptFieldCount + 20));
        ExpectFieldsAsGetField(line, i % 3 == 0 ? INT_MAX : largest, numbers);
    }
}

TEST(SplitValueList, HoldsEachItemOnceInByteOrder) {
    const struct {
        const char* List;
        std::vector<std::string_view> Items;
    } cases[] = {
        {"", {""}},
        {"A", {"A"}},
        {"B,A,B", {"A", "B"}},
        {"A,,A", {"", "A"}},
        {"A,", {"", "A"}},
        // A comma in the first place separates nothing.
        {",A", {",A"}},
        {",,A", {",", "A"}},
        // A comma inside a quoted item is an item more: a field beyond the last, the empty text.
        {"A,\"B,C\",D", {"", "\"B,C\"", "A", "D"}},
        {"\"\"\"x\"\",y\",z", {"\"\"\"x\"\"", "y\"", "z"}},
        // An unclosed quoted item sends the walk back to the start: the items repeat.
        {"a,\"b c", {"\"b c", "a"}},
        {"a,\"b,c", {"\"b,c", "a"}},
        {",\"x,y", {""}},
        {"\xC1,\xC0,A", {"A", "\xC0", "\xC1"}},
    };
    for (const auto& c : cases) {
        const ValueListItems items = SplitValueList(c.List);
        EXPECT_EQ(items.Sorted, c.Items) << "[" << c.List << "]";
        for (std::string_view item : items.Sorted) {
            EXPECT_TRUE(HasListItem(items, item)) << "[" << item << "] in [" << c.List << "]";
            EXPECT_TRUE(InListOneItemAtATime(item, c.List)) << "[" << item << "] in [" << c.List << "]";
        }
    }
}

// Membership in the split list answers as the item-by-item rule on random lists, for their items, for
// the fields after them, and for random texts.
TEST(SplitValueList, AnswersAsTheItemByItemRule) {
    std::mt19937 random(17);
    for (int i = 0; i < 3000; ++i) {
        const std::string list = RandomSplitterText(random, i % 5 == 0 ? 200 : 20);
        const ValueListItems items = SplitValueList(list);
        std::vector<std::string> probes{"", "a", "b", ",", "\"", "\"\""};
        for (int k = 1; k <= 40; ++k)
            probes.emplace_back(GetField(list, k));
        for (int k = 0; k < 10; ++k)
            probes.push_back(RandomSplitterText(random, 6));
        for (const std::string& probe : probes)
            EXPECT_EQ(HasListItem(items, probe), InListOneItemAtATime(probe, list))
                << "[" << probe << "] in [" << list << "]";
    }
}

std::string NumberedItem(int k) {
    std::string item = "v";
    item.append(std::to_string(k));
    return item;
}

TEST(SplitValueList, ALongListWithRepeatsAndAnEmptyItem) {
    std::string list;
    for (int k = 0; k < 6000; ++k)
        list.append(NumberedItem(k % 4000)).append(",");
    const ValueListItems items = SplitValueList(list);
    EXPECT_EQ(items.Sorted.size(), 4001u);
    for (int k = 0; k < 4000; ++k)
        EXPECT_TRUE(HasListItem(items, NumberedItem(k))) << k;
    for (const char* absent : {"v4000", "v", "v01", "v1 ", " v1", "v1,v2"})
        EXPECT_FALSE(HasListItem(items, absent)) << absent;
    EXPECT_TRUE(HasListItem(items, ""));
}

// Texts are compared four bytes at a time: every length up to a few words, equal texts and texts that
// differ in any one byte (the first, the last and those between the words), and texts that differ only
// in their length. Each text stands in a buffer of exactly its size, so a read past its end shows
// under the sanitizers.
TEST(SameText, AnswersAsByteForByteEqualityForEveryLengthAndEveryByte) {
    for (std::size_t n = 0; n <= 20; ++n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text.push_back(static_cast<char>('a' + i));
        const std::unique_ptr<char[]> a(new char[n]);
        const std::unique_ptr<char[]> b(new char[n]);
        std::memcpy(a.get(), text.data(), n);
        std::memcpy(b.get(), text.data(), n);
        EXPECT_TRUE(SameText({a.get(), n}, {b.get(), n})) << n;
        for (std::size_t i = 0; i < n; ++i) {
            b[i] = static_cast<char>(b[i] ^ 0x80);
            EXPECT_FALSE(SameText({a.get(), n}, {b.get(), n})) << n << " at " << i;
            b[i] = a[i];
        }
        if (n > 0) {
            EXPECT_FALSE(SameText({a.get(), n}, {b.get(), n - 1})) << n;
        }
    }
}

} // namespace
