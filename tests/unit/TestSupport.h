// What the unit tests share: a scratch folder on the real file system with whole-file bytes in and
// out of it, the system-call table put back, hand-made trees and their one-line drawings, bytes read
// as the data file reader reads them, and the filter tests' fixture with the run log it captures.
#pragma once
#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "datafile/NodeTree.h"
#include "platform/Platform.h"
#include "platform/SystemCalls.h"
#include "run/RunLog.h"
#include "settings/UnloadConditions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

// ---- Files on the real file system ----------------------------------------------------------------

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
struct ScratchFolder {
    std::filesystem::path Root;
    std::string Path; // Root with its trailing separator

    // `purpose` goes into the folder's name, so that a folder left by a killed run says whose it was.
    explicit ScratchFolder(std::string_view purpose) {
        std::random_device seed;
        auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        Root = std::filesystem::temp_directory_path() / ("exchange-filter-" + std::string(purpose) + "-" +
                                                         std::to_string(seed()) + "-" + std::to_string(tick));
        std::filesystem::create_directories(Root);
        Path = Root.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    }
    ~ScratchFolder() {
        namespace fs = std::filesystem;
        // Read-only entries are made writable first: Windows refuses to delete them otherwise. A link
        // is left as it is: its permissions are those of what it points to, maybe outside the folder.
        std::error_code error;
        for (fs::recursive_directory_iterator item(Root, error), end; !error && item != end;
             item.increment(error)) {
            std::error_code ignored;
            if (!fs::is_symlink(item->symlink_status(ignored)))
                fs::permissions(item->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
        fs::remove_all(Root, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // A path in it as the system composes paths: a backslash before the name.
    std::string SystemPathOf(std::string_view name) const { return Root.string() + "\\" + std::string(name); }
    // A new folder in it, as the system names a work folder: with its trailing backslash.
    std::string MakeFolder(std::string_view name) const {
        std::filesystem::create_directories(Root / name);
        return SystemPathOf(name) + "\\";
    }
};

// Whole files in binary. A path given as bytes reaches the C++ library as bytes, one given as a
// filesystem path as that path.
inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteBytes(const std::string& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteBytes(const char* path, std::string_view bytes) {
    WriteBytes(std::string(path), bytes);
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
inline std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
inline std::string ReadBytes(const char* path) {
    return ReadBytes(std::string(path));
}

inline void MakeReadOnly(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// Puts the system-call table back as it was.
struct SystemTableGuard {
    SystemCallTable Saved = System;
    ~SystemTableGuard() { System = Saved; }
};

// ---- Trees ----------------------------------------------------------------------------------------

// The fixture of tests on trees from the pool: every test leaves the pool empty.
class EmptyPoolAfterEach : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(LiveNodeObjects(), 0u); }
};

// The eleven lines of the reader's worked example; its quoted value over lines 3 and 4 keeps its line end.
inline constexpr std::string_view WorkedExampleFile = "Exchange file\r\n"
                                                      "{\"Hdr\",\"7.7\",\r\n"
                                                      "\"p1\",\"p2\r\n"
                                                      "suffix\",\r\n"
                                                      "{\"Constants\"},\r\n"
                                                      "{\"Documents\",\r\n"
                                                      "{\"Invoice\",\"17\",\r\n"
                                                      "{\"Rows\",{\"r1\",\"2\"},{\"r2\",\"3\"}}},\r\n"
                                                      "{\"Order\",\"18\"}},\r\n"
                                                      "{\"References\",\r\n"
                                                      "{\"Goods\",\"g1\"}}}\r\n";

// Reads `bytes` the way ReadDataFile does: from a block of the pool, given back when refused.
inline DataFileRead ReadInPool(std::string_view bytes) {
    char* block = ReserveTextBlock(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    DataFileRead read = ReadDataBytes(block, bytes.size());
    if (read.Status != DataFileStatus::Read)
        ReleaseTextBlock(block);
    return read;
}

// The members of the outermost group of a file that has been read.
inline NodeList& OutermostContent(const DataFileRead& read) {
    return *CurrentNode(*read.Top)->Children;
}

// Hand-made trees: Line("x") a text node, ListOf({...}) a list, Group({...}) a group, tagged when given.
inline DataNode* Line(std::string_view text) {
    return NewTextNode(text);
}
inline NodeList* ListOf(std::initializer_list<DataNode*> members) {
    NodeList* list = NewNodeList();
    for (DataNode* member : members)
        Append(*list, member);
    return list;
}
inline DataNode* Group(std::initializer_list<DataNode*> members, std::string_view tag = {}) {
    return NewGroupNode(ListOf(members), tag);
}

// A list in one line: a text as <Text>, a group as G(...) or, with a tag, G[Tag](...).
inline std::string Compact(const NodeList& list) {
    std::string out;
    for (const NodeLink* link = list.First; link != nullptr; link = link->Next) {
        if (!out.empty())
            out += ' ';
        const DataNode& node = *link->Node;
        if (node.Children == nullptr) {
            EXPECT_TRUE(node.Tag.empty());
            out += '<';
            out += node.Text;
            out += '>';
        } else {
            EXPECT_TRUE(node.Text.empty());
            out += 'G';
            if (!node.Tag.empty()) {
                out += '[';
                out += node.Tag;
                out += ']';
            }
            out += '(';
            out += Compact(*node.Children);
            out += ')';
        }
    }
    return out;
}

// The list written out: texts as they are, groups in brackets, members separated by "|".
inline std::string Shape(const NodeList& list) {
    std::string text;
    for (const NodeLink* link = list.First; link != nullptr; link = link->Next) {
        if (link != list.First)
            text += "|";
        if (link->Node->Children == nullptr) {
            text += link->Node->Text;
        } else {
            text += '[';
            text += Shape(*link->Node->Children);
            text += ']';
        }
    }
    return text;
}

// Reads `file` into a tree, gives the members of its level-1 group tagged `tag` to `filter` for
// `base`, and writes the tree back.
inline std::string FilteredDataFile(std::string_view file, std::string_view tag,
                                    void (*filter)(NodeList&, std::string_view), std::string_view base) {
    DataFileRead read = ReadInPool(file);
    EXPECT_EQ(read.Status, DataFileStatus::Read);
    if (read.Top == nullptr)
        return {};
    NodeList& content = OutermostContent(read);
    DataNode* group = FindByTag(content, tag);
    EXPECT_NE(group, nullptr) << tag;
    if (group != nullptr)
        filter(*group->Children, base);
    std::string written;
    WriteDataBytes(content, written);
    FreeNodeList(read.Top);
    return written;
}

// ---- The filter tests' fixture: conditions, a fixed clock and a run log in a scratch folder -------

class FilterFixture : public ::testing::Test {
  protected:
    SystemCallTable SavedSystem = System;
    ScratchFolder Scratch{"filters"};
    std::string LogPath = Scratch.Path + "log.txt";
    std::string Stamp;
    std::size_t LiveBefore = 0;

    static LocalTime ReadFixedTime() { return LocalTime{2011, 2, 3, 4, 5, 6}; }

    void SetUp() override {
        System.ReadLocalClock = ReadFixedTime;
        OpenRunLog(RunLog, LogPath);
        ASSERT_FALSE(RunLog.Failed);
        MakeLogStamp(Stamp);
        ClearConditions(ConditionList);
        LiveBefore = LiveNodeObjects();
    }
    void TearDown() override {
        EXPECT_EQ(LiveNodeObjects(), LiveBefore) << "a tree of the test was left, or freed twice";
        ClearConditions(ConditionList);
        CloseRunLog(RunLog);
        RunLog = RunLogFile{};
        LogStamp.clear();
        System = SavedSystem;
    }

    void Conditions(std::string_view bytes) {
        ClearConditions(ConditionList);
        LoadConditions(ConditionList, bytes);
    }

    // What the run log holds so far, and empties it for the next step of a test.
    std::string TakeLog() {
        std::string bytes = ReadBytes(LogPath);
        CloseRunLog(RunLog);
        std::ofstream(LogPath, std::ios::binary | std::ios::trunc).close();
        OpenRunLog(RunLog, LogPath);
        return bytes;
    }
};
