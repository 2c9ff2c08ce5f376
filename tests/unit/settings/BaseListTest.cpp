// The base list: the two folders, the entry lines, and the line breaks at the end of the file.
#include "settings/BaseList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Entry {
    bool Enabled;
    std::string BaseName;
    std::string ArchiveName;

    bool operator==(const Entry&) const = default;
};

struct BaseListCase {
    std::string Bytes;
    std::string Input;
    std::string Output;
    std::vector<Entry> Entries;
};

std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    return out << "{" << entry.Enabled << ", [" << entry.BaseName << "], [" << entry.ArchiveName << "]}";
}

TEST(LoadBaseList, TakesTheFoldersAndOneEntryPerLine) {
    const BaseListCase cases[] = {
        {"", "", "", {}},
        {"in", "in", "", {}},
        {"in\n", "in", "", {}},
        {"in\r\nout", "in", "out", {}},
        // A final line break after the second line gives one empty entry line, never processed.
        {"in\r\nout\r\n", "in", "out", {{false, "", ""}}},
        {"in\nout\n1,B,b.zip", "in", "out", {{true, "B", "b.zip"}}},
        {"in\nout\n1,B,b.zip\n", "in", "out", {{true, "B", "b.zip"}, {false, "", ""}}},
        {"in\r\nout\r\n1,B,b.zip\r\n0,C,c.zip\r\n",
         "in",
         "out",
         {{true, "B", "b.zip"}, {false, "C", "c.zip"}, {false, "", ""}}},
        // Empty lines in between are entries too.
        {"in\nout\n\n1,B,b.zip", "in", "out", {{false, "", ""}, {true, "B", "b.zip"}}},
        // Only the first byte of the line is the flag.
        {"i\no\n10,A,a\n1x,B,b\n0,C,c\n 1,D,d\n2,E,e\n1",
         "i",
         "o",
         {{true, "A", "a"},
          {true, "B", "b"},
          {false, "C", "c"},
          {false, "D", "d"},
          {false, "E", "e"},
          {true, "", ""}}},
        // A fourth field is ignored; a missing third one is empty.
        {"i\no\n1,A,a.zip,more\n1,B\n1,C,",
         "i",
         "o",
         {{true, "A", "a.zip"}, {true, "B", ""}, {true, "C", ""}}},
        // Blanks and double quotes belong to the names; Windows-1251 bytes are taken as they are.
        {" C:\\in \r\nD:\\out\\ \r\n1,\"Base, Inc\",a b.zip\r\n1, B ,\xC0\xF0\xF5\xE8\xE2.rar ",
         " C:\\in ",
         "D:\\out\\ ",
         {{true, "\"Base, Inc\"", "a b.zip"}, {true, " B ", "\xC0\xF0\xF5\xE8\xE2.rar "}}},
        // The same base twice is two entries.
        {"i\no\n1,A,a\n1,A,a", "i", "o", {{true, "A", "a"}, {true, "A", "a"}}},
        // Only a CR right before the LF is a line end.
        {"i\ro\n1,A,a\r\r\n", "i\ro", "1,A,a\r", {{false, "", ""}}},
    };
    for (const BaseListCase& c : cases) {
        const BaseList loaded = LoadBaseList(c.Bytes);
        std::vector<Entry> entries;
        for (const BaseEntry& entry : loaded.Entries)
            entries.push_back({entry.Enabled, entry.BaseName, entry.ArchiveName});
        EXPECT_EQ(loaded.InputFolder, c.Input) << "bytes [" << c.Bytes << "]";
        EXPECT_EQ(loaded.OutputFolder, c.Output) << "bytes [" << c.Bytes << "]";
        EXPECT_EQ(entries, c.Entries) << "bytes [" << c.Bytes << "]";
    }
}

} // namespace
