#pragma once
// The verdict on one object line: the six condition types, their order and the type-6 latch.

#include "datafile/NodeTree.h"
#include "settings/UnloadConditions.h"

#include <cstddef>
#include <string_view>

// Keep (true) or remove (false) the object whose tested line is `line`. Type 1 removes at once; each
// condition of types 2 to 6 overwrites the verdict, so the last decides; type 6 acts through
// `matchLatch`, which the caller clears once per document, row group or catalog group. The line is
// walked once for all the fields the conditions compare, and the lists come split from the selection.
bool EvaluateConditions(SelectedConditions conditions, std::string_view line, bool& matchLatch);

// True when `field` equals one of the comma-separated items of `value` (items taken with GetField).
bool IsInValueList(std::string_view field, std::string_view value);

// True when a type-1 condition is among `conditions`: the object goes whatever its line says.
bool HasRemoveCondition(SelectedConditions conditions);

// ---- The shapes the filters expect ------------------------------------------------------------------

// Member `index` (from 0) of a group node; null when `node` is not a group or has fewer members.
// No cursor moves.
DataNode* MemberOf(const DataNode* node, std::size_t index);

// The text node that is member `index` of a group node; null when it is missing or is a group.
DataNode* LineMemberOf(const DataNode* node, std::size_t index);
