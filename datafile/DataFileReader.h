#pragma once
// Reads an exchange data file into the node tree. The file is values separated by commas and nested
// in braces; a brace or a line break inside a double-quoted value is content, not structure.

#include "datafile/NodeTree.h"
#include "platform/Platform.h"

#include <cstddef>
#include <string>
#include <string_view>

enum class DataFileStatus {
    Read,       // the tree is complete
    CannotOpen, // the file could not be opened for reading and writing
    ReadFailed, // the file could not be read completely
    Malformed,  // the file ends inside a group or a quoted value, a "}" closes nothing, the top level
                // holds no group, several groups or a group without content, or groups nest too deep
};

// One data file in memory, the value a read gives: its tree and the pool that owns the tree, the
// file's bytes and every text. On Read, Top is the reader's top list, whose CurrentNode is the
// outermost group; on any other status Top is null and nothing is left allocated in the pool. The tree
// lives as long as the value, and goes with it (or with FreeDataFile) in one step.
struct DataFile {
    NodePool Pool;
    NodeList* Top = nullptr;
    DataFileStatus Status = DataFileStatus::Read;
    std::size_t ErrorOffset = 0; // for Malformed: the byte offset in the file where reading stopped
    std::string ErrorFound;      // for Malformed: the bytes from there, at most to the line end and
                                 // ErrorExcerptSize; empty when the file ends there
    SystemError Error;           // for CannotOpen and ReadFailed: what the system said

    DataFile() = default;
    DataFile(DataFile&& other) noexcept;
    DataFile& operator=(DataFile&& other) noexcept;
    ~DataFile() = default;
};

// Frees the tree and everything of the pool at once; Top is null afterwards.
void FreeDataFile(DataFile& file);

// A format error shows at most so many bytes of what was found where reading stopped.
inline constexpr std::size_t ErrorExcerptSize = 24;

// Groups nest at most this deep; a deeper file is malformed.
inline constexpr int MaxNestingDepth = 1000;

// Reads the file at `path` (opened for reading and writing, as an existing file) into a tree. When
// memory runs out, std::bad_alloc comes through with the file closed; what was built of the tree goes
// with the value's pool.
DataFile ReadDataFile(const std::string& path);

// Reads the bytes into a tree, from a copy of them in the pool of the value returned.
DataFile ReadDataBytes(std::string_view bytes);
