#pragma once
#include "datafile/NodeTree.h"
#include "filters/FilterCounts.h"
#include "log/RunLog.h"
#include "settings/UnloadConditions.h"

#include <cstddef>
#include <string_view>

// Removes from the Documents group's content list the documents that the conditions exclude for
// the base, filters the rows of the documents that stay, writes the document count lines and the
// row count line to `log`, and adds what it counted to `counts`: the documents and the rows removed
// by kind, every row kind met, the totals. What is removed goes back to `pool`, the pool of the tree.
void FilterDocuments(NodePool& pool, NodeList& documents, std::string_view baseName,
                     const UnloadConditionList& conditions, RunLog& log, FilterCounts& counts);

// Judges one member of the Documents group; when it stays, its rows are filtered. Adds it to
// `counts` as FilterDocuments does: its kind's documents before and after and the rows removed, the
// row kinds it has, the totals of documents and rows (not DocumentsCounted). True when it stays.
bool FilterDocument(NodePool& pool, const DataNode& document, std::string_view baseName,
                    const UnloadConditionList& conditions, FilterCounts& counts);

// Whether a document that has a kind line stays, by its attribute line (the first member of its second
// member, when both are there) and `conditions`, the base's document conditions for its kind. One
// without an attribute line goes only when a type-1 condition applies to it.
bool KeepDocumentWithKindLine(SelectedConditions conditions, bool hasAttributeLine,
                              std::string_view attributeLine);

// Counts one document judged, its rows aside, as FilterDocument counts it: in `kind`, its kind's
// counts, and in the totals.
void CountDocument(bool kept, KindCounts& kind, FilterCounts& counts);

// Notes a row kind (field 1 of a row group's kind line) as FilterDocument notes the row kinds it meets;
// gives the base's row conditions for that kind.
SelectedConditions NoteRowKind(std::string_view kind, std::string_view baseName,
                               const UnloadConditionList& conditions, FilterCounts& counts);

// The document count lines and the row count line of the totals of `counts` (one data file's), when
// its documents were counted.
void WriteDocumentCountLines(RunLog& log, const FilterCounts& counts);
