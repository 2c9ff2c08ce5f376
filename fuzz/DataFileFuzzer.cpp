// Any bytes as a data file: the reader never crashes and never reads outside its buffer; a file that
// reads without being malformed writes out, reads back to the same tree, and writes the same bytes
// again. A tree freed by walking it gives everything back to its pool. The streamed stage, read in
// small chunks, gives the whole-tree stage's bytes, count lines and error offset, or leaves the file
// to the whole tree.
#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "datafile/NodeTree.h"
#include "filters/CatalogFilter.h"
#include "filters/DocumentFilter.h"
#include "filters/StreamFilter.h"
#include "log/RunLog.h"
#include "platform/SystemCalls.h"
#include "settings/UnloadConditions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "data file fuzzer: %s\n", what);
    std::abort();
}

// Same shape, texts and tags, walked through the lists' links (the cursors are left alone).
bool SameTree(const DataNode* a, const DataNode* b, int depth) {
    if (depth > MaxNestingDepth + 2)
        Finding("a tree deeper than the reader allows");
    if (a->Text != b->Text || a->Tag != b->Tag)
        return false;
    if ((a->Children == nullptr) != (b->Children == nullptr))
        return false;
    if (a->Children == nullptr)
        return true;
    const NodeLink* x = a->Children->First;
    const NodeLink* y = b->Children->First;
    for (; x != nullptr && y != nullptr; x = x->Next, y = y->Next)
        if (!SameTree(x->Node, y->Node, depth + 1))
            return false;
    return x == nullptr && y == nullptr;
}

// The outermost group of a complete read.
DataNode* OutermostGroup(const DataFile& read) {
    if (read.Top == nullptr)
        Finding("a complete read without a top list");
    DataNode* group = CurrentNode(*read.Top);
    if (group == nullptr || group->Children == nullptr)
        Finding("a complete read whose top list does not end in a group");
    return group;
}

// Conditions on short kinds and fields that fuzzed files hit often, the latch and field 8 among them.
const UnloadConditionList& Conditions() {
    static const UnloadConditionList list = [] {
        UnloadConditionList made;
        // P has no row conditions: what no condition names is written as it is read.
        LoadConditions(made, "B,1,K,1\r\nB,1,L,2,2,y\r\nB,3,R,3,2,x\r\nB,2,C,6,2,y\r\nB,2,C,6,3,z\r\n"
                             "B,2,214,3,2,n\r\nP,1,K,1\r\nP,2,C,2,2,y\r\n");
        return made;
    }();
    return list;
}

// The whole-tree stage and the streamed one on the same bytes.
void CompareStages(std::string_view bytes) {
    System.ReadLocalClock = [] { return LocalTime{2011, 2, 3, 4, 5, 6}; };
    static StreamScratch scratch; // reused as a run reuses it
    for (std::string_view base : {"B", "P", "Z"}) {
        RunLog treeLog;
        OpenMemoryLog(treeLog);
        DataFile read = ReadDataBytes(bytes);
        std::string tree;
        FilterCounts treeCounts;
        if (read.Status == DataFileStatus::Read) {
            NodeList& content = *CurrentNode(*read.Top)->Children;
            if (DataNode* documents = FindByTag(content, "\"Documents\""))
                FilterDocuments(read.Pool, *documents->Children, base, Conditions(), treeLog, treeCounts);
            if (DataNode* references = FindByTag(content, "\"References\""))
                FilterCatalogItems(read.Pool, *references->Children, base, Conditions(), treeLog, treeCounts);
            WriteDataBytes(content, tree);
        }
        // The small chunk with the narrow scan, the larger one with the widest the processor has; line
        // runs on, and off once.
        // The documents behind the first are read in parts of one document, one after the other, and of
        // a few of them on two threads.
        for (int way = 0; way < 5; ++way) {
            const std::size_t chunk = way == 0 || way == 3 ? 64 : 200;
            LimitScanWidth(scratch.Reader, way == 0 ? 0 : 2);
            UseLineRuns(scratch.Reader, way != 2);
            scratch.PartSize = way == 3 ? 1 : way == 4 ? 100 : 0;
            scratch.PartThreads = way == 4 ? 2 : 0;
            std::string out;
            StreamFilterResult result = StreamFilterDataBytes(scratch, bytes, out, base, Conditions(), chunk);
            if (result.Outcome == StreamOutcome::NeedsTree)
                continue;
            if (read.Status != DataFileStatus::Read) {
                if (result.Outcome != StreamOutcome::Malformed || result.ErrorOffset != read.ErrorOffset ||
                    result.ErrorFound != read.ErrorFound)
                    Finding("the streamed stage judges a malformed file otherwise");
                continue;
            }
            if (result.Outcome != StreamOutcome::Written)
                Finding("the streamed stage refuses a well-formed file");
            if (out != tree)
                Finding("the streamed stage writes other bytes than the whole tree");
            RunLog streamLog;
            OpenMemoryLog(streamLog);
            WriteDocumentCountLines(streamLog, result.Counts);
            WriteCatalogCountLines(streamLog, result.Counts);
            if (streamLog.Lines != treeLog.Lines)
                Finding("the streamed stage counts otherwise than the whole tree");
            if (!(result.Counts == treeCounts))
                Finding("the streamed stage counts other kinds or rows than the whole tree");
            if (LiveNodeObjects(scratch.Pool) != 1)
                Finding("the streamed stage leaves nodes behind");
        }
        FreeDataFile(read);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes are read from a copy of exactly their size, as a file is: a read past the end is caught.
    DataFile first = ReadDataBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (first.Status != DataFileStatus::Read) {
        if (first.Top != nullptr)
            Finding("a refused read that keeps a tree");
        if (first.Status != DataFileStatus::Malformed)
            Finding("a read from memory that reports a file failure");
        if (first.ErrorOffset > size)
            Finding("an error offset behind the end of the bytes");
        if (LiveNodeObjects(first.Pool) != 0)
            Finding("node objects of a refused read outlive it");
    } else {
        DataNode* group = OutermostGroup(first);
        std::string written;
        WriteDataBytes(*group->Children, written);

        DataFile again = ReadDataBytes(written);
        if (again.Status != DataFileStatus::Read)
            Finding("the written file does not read back");
        if (Count(*again.Top) != 1)
            Finding("the written file holds more than the outermost group");
        if (!SameTree(group, OutermostGroup(again), 0))
            Finding("the written file reads back to another tree");

        std::string rewritten;
        WriteDataBytes(*OutermostGroup(again)->Children, rewritten);
        if (rewritten != written)
            Finding("writing the re-read tree gives other bytes");
        FreeNodeList(again.Pool, again.Top);
        FreeNodeList(first.Pool, first.Top);
        if (LiveNodeObjects(again.Pool) != 0 || LiveNodeObjects(first.Pool) != 0)
            Finding("node objects outlive the tree that was freed");
    }
    CompareStages(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
