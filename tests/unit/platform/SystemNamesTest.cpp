// Names between the program and the system: Windows-1251 in the program, the system's own names on
// disk, and the names that have no Windows-1251 form carried whole as tokens.
#include "pipeline/WorkFolderRemoval.h"
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file system name given as UTF-8 (Linux bytes; on Windows its UTF-16 form), or as raw bytes.
fs::path NameOnDisk(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

} // namespace

TEST(SystemNames, EveryNameComesBackToTheSystemWholeAndIsShownWithQuestionMarks) {
    struct Case {
        const char* Label;
        std::string System;  // the system's bytes (UTF-8, or any bytes of a Linux name)
        std::string Program; // the program's text, Windows-1251 and tokens
        std::string Shown;
    } cases[] = {
        {"ascii", "1CV77.DAT", "1CV77.DAT", "1CV77.DAT"},
        {"cyrillic", "Папка №1", "\xCF\xE0\xEF\xEA\xE0 \xB9\x31", "\xCF\xE0\xEF\xEA\xE0 \xB9\x31"},
        {"letter without 1251 form", "Grüße.txt",
         "Gr\x01"
         "C3BCC39F\x01"
         "e.txt",
         "Gr??e.txt"},
        {"four-byte character", "a\xF0\x9F\x98\x80.txt",
         "a\x01"
         "F09F9880\x01.txt",
         "a?.txt"},
        // Bytes that are no UTF-8 (a name written in Windows-1251 by another program).
        {"not utf-8", "\xCE\xF2\xF7\xB8\xF2",
         "\x01"
         "CEF2F7B8F2\x01",
         "?????"},
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         "a\x01"
         "C0AF\x01"
         "b",
         "a??b"},
        {"backslash in a name", "a\\b",
         "a\x01"
         "5C\x01"
         "b",
         "a\\b"},
        {"the token mark in a name",
         "a\x01"
         "b",
         "a\x01"
         "01\x01"
         "b",
         "a\x01"
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string program = ProgramPathOf(c.System, false);
        EXPECT_EQ(program, c.Program);
        EXPECT_EQ(SystemBytesOf(program, false), c.System);
        EXPECT_EQ(ShownPath(program), c.Shown);
    }
    // In a path or an argument a backslash separates folders; what looks like a token but is none
    // is ordinary text.
    EXPECT_EQ(ProgramPathOf("D:\\Обмен\\", true), "D:\\\xCE\xE1\xEC\xE5\xED\\");
    EXPECT_EQ(SystemBytesOf("in\\TEMP0\\", true), "in/TEMP0/");
    for (const std::string text : {"\x01", "\x01\x01",
                                   "\x01"
                                   "ABC\x01",
                                   "\x01zz\x01"}) {
        EXPECT_EQ(SystemBytesOf(text, false), text);
        EXPECT_EQ(ShownPath(text), text);
    }
}

// Names on disk that the settings could never spell are listed, opened, shown and removed all the same.
TEST(SystemNames, ListedNamesWithoutWindows1251FormReachTheirFiles) {
    ScratchFolder scratch{"names"};
    std::vector<fs::path> names = {NameOnDisk("Отчёт за май.txt"), NameOnDisk("Grüße.txt"),
                                   NameOnDisk("1CV77.DAT")};
#ifndef _WIN32
    names.push_back(fs::path(std::string("\xCE\xF2\xF7\xB8\xF2.txt")));
    names.push_back(fs::path(std::string("back\\slash")));
#endif
    fs::create_directories(scratch.Root / NameOnDisk("Папка ä") / "deeper");
    for (const fs::path& name : names) {
        WriteBytes(scratch.Root / name, name.string());
        WriteBytes(scratch.Root / NameOnDisk("Папка ä") / name, "inner");
    }
    std::vector<FolderEntry> entries;
    SystemError error;
    ASSERT_TRUE(ListFolder(scratch.SystemPathOf(""), entries, error));
    ASSERT_EQ(entries.size(), names.size() + 1);
    std::vector<std::string> shown;
    for (const FolderEntry& entry : entries) {
        shown.push_back(ShownPath(entry.Name));
        if (entry.Kind != EntryKind::File)
            continue;
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(scratch.SystemPathOf(entry.Name), OpenMode::ReadExisting, bytes))
            << shown.back();
        EXPECT_FALSE(bytes.empty());
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> expected = {
        "1CV77.DAT", "Gr??e.txt", "\xCE\xF2\xF7\xB8\xF2 \xE7\xE0 \xEC\xE0\xE9.txt", "\xCF\xE0\xEF\xEA\xE0 ?"};
#ifndef _WIN32
    expected.push_back("?????.txt");
    expected.push_back("back\\slash");
#endif
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);

    // The work folder goes whole, whatever its names.
    RemoveFolderTree(scratch.SystemPathOf(""));
    EXPECT_FALSE(fs::exists(scratch.Root));
}
