#pragma once
#include "datafile/NodeTree.h"
#include "settings/UnloadConditions.h"

#include <cstddef>
#include <string_view>

// Removes from a kept document's row list the rows that the conditions exclude for the base, and the
// row groups that lose all their rows. The first member of the row list is never judged. What is
// removed goes back to `pool`, the pool of the tree. Gives the number of rows removed plus the number of
// row groups removed.
std::size_t FilterDocumentRows(NodePool& pool, NodeList& rows, std::string_view baseName,
                               const UnloadConditionList& conditions);
