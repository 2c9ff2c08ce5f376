// Any bytes as a data file: the reader never crashes and never reads outside its buffer; a file that
// reads without being malformed writes out, reads back to the same tree, and writes the same bytes
// again. A tree freed by walking it gives everything back to its pool.
#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "datafile/NodeTree.h"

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
    return 0;
}
