#pragma once
// Reads an exchange data file into the node tree. The file is values separated by commas and nested
// in braces; a brace or a line break inside a double-quoted value is content, not structure.

#include "datafile/NodeTree.h"
#include "platform/Platform.h"

#include <cstddef>
#include <string>

enum class DataFileStatus {
    Read,       // the tree is complete
    CannotOpen, // the file could not be opened for reading and writing
    ReadFailed, // the file could not be read completely
    Malformed,  // the file ends inside a group or a quoted value, a "}" closes nothing, the top level
                // holds no group, several groups or a group without content, or groups nest too deep
};

// What a read gives: on Read, Top is the reader's top list, whose CurrentNode is the outermost group;
// on any other status Top is null and nothing of the pool is left allocated for this read.
struct DataFileRead {
    NodeList* Top = nullptr;
    DataFileStatus Status = DataFileStatus::Read;
    std::size_t ErrorOffset = 0; // for Malformed: the byte offset in the file where reading stopped
    SystemError Error;           // for CannotOpen and ReadFailed: what the system said
};

// Groups nest at most this deep; a deeper file is malformed.
inline constexpr int MaxNestingDepth = 1000;

// Reads the file at `path` (opened for reading and writing, as an existing file) into a tree. When
// memory runs out, std::bad_alloc comes through with the file closed and what was built of the tree
// still in the pool (ReleaseWholePool gives it back).
DataFileRead ReadDataFile(const std::string& path);

// Reads `size` bytes at `bytes` into a tree. The bytes are parsed in place (texts that span line
// ends are joined inside the buffer), so they must stay valid while the tree lives: a block from
// ReserveTextBlock does.
DataFileRead ReadDataBytes(char* bytes, std::size_t size);
