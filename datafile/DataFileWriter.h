#pragma once
// Writes the outermost group of a node tree back in the data file's fixed layout: one line per text,
// CR LF after every line, the closing braces on the last line of each group.

#include "datafile/NodeTree.h"
#include "platform/Platform.h"

#include <cstddef>
#include <string>

// The output goes to the file in pieces of at most this many bytes.
inline constexpr std::size_t DataFileOutputBufferSize = std::size_t{1} << 20;

// Writes the outermost group, given by its content list, over the file at `path` (created or
// truncated), streaming through a bounded buffer. False when the file cannot be opened, written or
// closed completely, with the first failure in `error`. When memory runs out, std::bad_alloc comes
// through with the file closed.
bool WriteDataFile(const std::string& path, NodeList& content, SystemError& error);
// The same where the reason does not matter to the caller.
bool WriteDataFile(const std::string& path, NodeList& content);

// The same layout into memory.
void WriteDataBytes(NodeList& content, std::string& out);
