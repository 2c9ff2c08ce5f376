#pragma once
#include "datafile/NodeTree.h"
#include "log/RunLog.h"
#include "settings/UnloadConditions.h"

#include <cstddef>
#include <string_view>

// Removes from the Documents group's content list the documents that the conditions exclude for
// the base, filters the rows of the documents that stay, and writes the two document count lines to
// `log`. What is removed goes back to `pool`, the pool of the tree.
void FilterDocuments(NodePool& pool, NodeList& documents, std::string_view baseName,
                     const UnloadConditionList& conditions, RunLog& log);

// Judges one document of the Documents group; when it stays, its rows are filtered. True when it
// stays.
bool FilterDocument(NodePool& pool, const DataNode& document, std::string_view baseName,
                    const UnloadConditionList& conditions);

// The two document count lines.
void WriteDocumentCountLines(RunLog& log, std::size_t before, std::size_t after);
