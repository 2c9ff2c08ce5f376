#pragma once
#include "datafile/NodeTree.h"
#include "filters/FilterCounts.h"
#include "filters/ObjectGroupFilter.h"
#include "log/RunLog.h"
#include "settings/UnloadConditions.h"

#include <cstddef>
#include <string>
#include <string_view>

// Removes from the References group's content list the catalog items that the conditions exclude for
// the base and the catalog groups that lose all their items, applies the field-8 rule of catalog
// kind "214", writes the two catalog count lines to `log`, and adds the items by kind and the totals
// to `counts`. Changed texts and what is removed live in, and go back to, `pool`, the pool of the tree.
void FilterCatalogItems(NodePool& pool, NodeList& catalogs, std::string_view baseName,
                        const UnloadConditionList& conditions, RunLog& log, FilterCounts& counts);

// Replaces field 8 of `line` with the fixed text "0|0|" in double quotes; a line with fewer than
// eight fields stays unchanged. A quoted value is taken whole, as the data file writes it: a doubled
// quote inside it is content, also before a comma, so the line's quotes stay balanced. True when the
// line was changed.
bool ResetField8(std::string& line);

// The same for a line held elsewhere: when the rule changes `line`, the changed line is put in
// `changed` (which must not hold `line`'s bytes) and the answer is true; else `changed` is left as it
// is.
bool ResetField8Into(std::string_view line, std::string& changed);

// The change that the catalog filter makes to the item lines of the base before judging them: the
// field-8 rule when the base has any condition, else none.
ObjectLineChange CatalogItemLineChange(const UnloadConditionList& conditions, std::string_view baseName);

// Whether `change` (one CatalogItemLineChange gave) changes the item lines of a catalog group of
// `kind`: the field-8 rule does on kind 214, as ResetField8 changes a line held as text.
bool ChangesItemsOfKind(ObjectLineChange change, std::string_view kind);

// The two catalog count lines of the totals of `counts` (one data file's), when its catalogs were
// counted.
void WriteCatalogCountLines(RunLog& log, const FilterCounts& counts);
