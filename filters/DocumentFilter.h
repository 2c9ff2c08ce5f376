#pragma once
#include "datafile/NodeTree.h"

#include <string_view>

// Removes from the Documents group's content list the documents that the conditions exclude for
// the base, filters the rows of the documents that stay, and writes the two document count lines.
void FilterDocuments(NodeList& documents, std::string_view baseName);
