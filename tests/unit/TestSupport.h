// What the unit tests share: a scratch folder on the real file system with whole-file bytes in and
// out of it, the system-call table put back, hand-made trees and their one-line drawings, leak checks,
// the filter tests' fixture with the run log it keeps in memory, and random text for the splitters.
#pragma once
#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "datafile/NodeTree.h"
#include "filters/CatalogFilter.h"
#include "filters/DocumentFilter.h"
#include "filters/FilterCounts.h"
#include "filters/StreamFilter.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "platform/SystemCalls.h"
#include "settings/FieldSplitter.h"
#include "settings/UnloadConditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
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
#include <utility>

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

// Random text of up to `longest` bytes, thick with the splitter's commas and double quotes (doubled
// ones too) among a few letters, a blank and a byte above 0x7F: lines and lists to compare splitters on.
inline std::string RandomSplitterText(std::mt19937& random, std::size_t longest) {
    static constexpr char Bytes[] = {',', ',', ',', '"', '"', 'a', 'b', ' ', '\xC0'};
    std::string text(random() % (longest + 1), 'a');
    for (char& byte : text)
        byte = Bytes[random() % std::size(Bytes)];
    return text;
}

// Whether `text` is an item of `list` by the plain rule, each item k = 1, 2, ... taken with GetField
// on its own: what every faster membership test must answer.
inline bool InListOneItemAtATime(std::string_view text, std::string_view list) {
    std::size_t items = 1;
    for (std::size_t i = 1; i < list.size(); ++i)
        items += list[i] == ',' ? 1u : 0u;
    for (std::size_t k = 1; k <= items; ++k) {
        if (GetField(list, static_cast<int>(std::min<std::size_t>(k, INT_MAX))) == text)
            return true;
    }
    return false;
}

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

// ---- Leaks ----------------------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define EXCHANGE_FILTER_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EXCHANGE_FILTER_LEAK_CHECKS 1
#endif
#endif
#if defined(EXCHANGE_FILTER_LEAK_CHECKS)
#include <sanitizer/lsan_interface.h>
#endif

// True when LeakSanitizer is in the build, so that LeaksNow can see anything.
inline constexpr bool LeakChecksAvailable =
#if defined(EXCHANGE_FILTER_LEAK_CHECKS)
    true;
#else
    false;
#endif

// True when memory is allocated now that nothing points to any more (LeakSanitizer reports it).
inline bool LeaksNow() {
#if defined(EXCHANGE_FILTER_LEAK_CHECKS)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

// ---- Trees ----------------------------------------------------------------------------------------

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

// The members of the outermost group of a file that has been read.
inline NodeList& OutermostContent(const DataFile& read) {
    return *CurrentNode(*read.Top)->Children;
}

// Frees the tree of a file that has been read by walking it, as RemoveCurrent and FreeNodeList free,
// and checks that the walk gave everything back to the file's pool.
inline void FreeRead(DataFile& read) {
    FreeNodeList(read.Pool, read.Top);
    read.Top = nullptr;
    EXPECT_EQ(LiveNodeObjects(read.Pool), 0u) << "the walk left objects of the tree in its pool";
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

// The fixture of tests on trees: every test's hand-made trees come from its pool, and leave it empty.
class EmptyPoolAfterEach : public ::testing::Test {
  protected:
    NodePool Pool;
    void TearDown() override {
        EXPECT_EQ(LiveNodeObjects(Pool), 0u) << "a tree of the test was left, or freed twice";
    }

    // Hand-made trees: Line("x") a text node, ListOf({...}) a list, Group({...}) a group, tagged when
    // given.
    DataNode* Line(std::string_view text) { return NewTextNode(Pool, text); }
    NodeList* ListOf(std::initializer_list<DataNode*> members) {
        NodeList* list = NewNodeList(Pool);
        for (DataNode* member : members)
            Append(Pool, *list, member);
        return list;
    }
    DataNode* Group(std::initializer_list<DataNode*> members, std::string_view tag = {}) {
        return NewGroupNode(Pool, ListOf(members), tag);
    }
};

// ---- The streamed stage against the whole tree ---------------------------------------------------

// The whole-tree stage in memory: the file read, its Documents and References groups filtered for
// `base` (the count lines going to `log`, what the filters count to `counts`), and the tree written
// back. Empty when it is malformed, with its offset in `errorOffset` and what stands there in
// `errorFound`.
inline std::string WholeTreeStage(std::string_view file, std::string_view base,
                                  const UnloadConditionList& conditions, RunLog& log, FilterCounts& counts,
                                  bool& malformed, std::size_t& errorOffset, std::string& errorFound) {
    DataFile read = ReadDataBytes(file);
    malformed = read.Status != DataFileStatus::Read;
    errorOffset = read.ErrorOffset;
    errorFound = read.ErrorFound;
    if (malformed)
        return {};
    NodeList& content = OutermostContent(read);
    if (DataNode* documents = FindByTag(content, "\"Documents\""))
        FilterDocuments(read.Pool, *documents->Children, base, conditions, log, counts);
    if (DataNode* references = FindByTag(content, "\"References\""))
        FilterCatalogItems(read.Pool, *references->Children, base, conditions, log, counts);
    std::string written;
    WriteDataBytes(content, written);
    FreeDataFile(read);
    return written;
}

// The streamed stage gives the whole-tree stage's bytes, count lines and counts (per kind, rows
// removed, row kinds met) for `file`, read in chunks
// of several sizes (the smallest refill the buffer many times inside one text), its structure looked
// for at most `scanWidth` wide (see LimitScanWidth), with and without line runs (see UseLineRuns). True when
// the stream decided the file itself rather than leaving it to the whole tree.
inline bool StreamedAsWholeTree(std::string_view file, std::string_view base,
                                const UnloadConditionList& conditions, int scanWidth = 2) {
    // One fixed clock for both logs: only what the lines say is compared.
    const SystemCallTable saved = System;
    System.ReadLocalClock = [] { return LocalTime{2011, 2, 3, 4, 5, 6}; };
    RunLog treeLog;
    OpenMemoryLog(treeLog);
    bool malformed = false;
    std::size_t errorOffset = 0;
    std::string errorFound;
    FilterCounts treeCounts;
    const std::string tree =
        WholeTreeStage(file, base, conditions, treeLog, treeCounts, malformed, errorOffset, errorFound);
    bool streamed = true;
    struct Way {
        std::size_t Chunk;
        bool LineRuns;
        std::size_t DocumentParts = 0;
        std::size_t PartThreads = 0;
    };
    // Lines in the writer's layout are copied a run at a time, and once taken brace by brace; the
    // documents behind the first are read in parts of one document, one after the other, and of a few
    // hundred bytes on two threads.
    for (const Way way : {Way{64, true}, Way{1000, true}, Way{StreamChunkSize, true}, Way{1000, false},
                          Way{64, true, 1, 0}, Way{1000, true, 300, 2}}) {
        const std::size_t chunk = way.Chunk;
        SCOPED_TRACE(way.LineRuns ? "line runs" : "no line runs");
        SCOPED_TRACE("document parts " + std::to_string(way.DocumentParts) + " on " +
                     std::to_string(way.PartThreads) + " threads");
        StreamScratch scratch;
        scratch.PartSize = way.DocumentParts;
        scratch.PartThreads = way.PartThreads;
        LimitScanWidth(scratch.Reader, scanWidth);
        UseLineRuns(scratch.Reader, way.LineRuns);
        std::string out;
        StreamFilterResult result = StreamFilterDataBytes(scratch, file, out, base, conditions, chunk);
        if (result.Outcome == StreamOutcome::NeedsTree) {
            streamed = false;
            continue;
        }
        if (malformed) {
            EXPECT_EQ(result.Outcome, StreamOutcome::Malformed) << "chunk " << chunk;
            EXPECT_EQ(result.ErrorOffset, errorOffset) << "chunk " << chunk;
            EXPECT_EQ(result.ErrorFound, errorFound) << "chunk " << chunk;
            EXPECT_EQ(result.Counts, FilterCounts()) << "chunk " << chunk;
            continue;
        }
        EXPECT_EQ(result.Outcome, StreamOutcome::Written) << "chunk " << chunk;
        EXPECT_EQ(out, tree) << "chunk " << chunk;
        RunLog streamLog;
        OpenMemoryLog(streamLog);
        WriteDocumentCountLines(streamLog, result.Counts);
        WriteCatalogCountLines(streamLog, result.Counts);
        EXPECT_EQ(streamLog.Lines, treeLog.Lines) << "chunk " << chunk;
        EXPECT_TRUE(result.Counts == treeCounts) << "chunk " << chunk;
        EXPECT_EQ(LiveNodeObjects(scratch.Pool), 1u) << "only the scratch's anchor list is left";
    }
    System = saved;
    return streamed;
}

// A filter as the pipeline calls it: the tree's pool, a content list, the base, the conditions, the log.
using TreeFilter = void (*)(NodePool&, NodeList&, std::string_view, const UnloadConditionList&, RunLog&,
                            FilterCounts&);

// Reads `file` into a tree, gives the members of its level-1 group tagged `tag` to `filter` for
// `base`, and writes the tree back.
inline std::string FilteredDataFile(std::string_view file, std::string_view tag, TreeFilter filter,
                                    std::string_view base, const UnloadConditionList& conditions,
                                    RunLog& log) {
    FilterCounts counts;
    DataFile read = ReadDataBytes(file);
    EXPECT_EQ(read.Status, DataFileStatus::Read);
    if (read.Top == nullptr)
        return {};
    NodeList& content = OutermostContent(read);
    DataNode* group = FindByTag(content, tag);
    EXPECT_NE(group, nullptr) << tag;
    if (group != nullptr)
        filter(read.Pool, *group->Children, base, conditions, log, counts);
    std::string written;
    WriteDataBytes(content, written);
    FreeRead(read);
    StreamedAsWholeTree(file, base, conditions);
    return written;
}

// ---- The filter tests' fixture: conditions, a fixed clock and a run log in memory -----------------

class FilterFixture : public EmptyPoolAfterEach {
  protected:
    SystemCallTable SavedSystem = System;
    UnloadConditionList List;
    RunLog Log;
    FilterCounts Counts; // what the filters of a test counted, added up over the test
    std::string Stamp;

    static LocalTime ReadFixedTime() { return LocalTime{2011, 2, 3, 4, 5, 6}; }

    void SetUp() override {
        System.ReadLocalClock = ReadFixedTime;
        OpenMemoryLog(Log);
        MakeLogStamp(Stamp);
    }
    void TearDown() override {
        EmptyPoolAfterEach::TearDown();
        System = SavedSystem;
    }

    void Conditions(std::string_view bytes) {
        ClearConditions(List);
        LoadConditions(List, std::string(bytes));
    }

    // What the run log holds so far, and empties it for the next step of a test.
    std::string TakeLog() {
        std::string lines = std::move(Log.Lines);
        Log.Lines.clear();
        return lines;
    }
};
