#pragma once
// The walk that the row filter and the catalog filter share: a list of object groups, each a kind line
// followed by its objects, every object judged on its line, and the step of a list's cursor after a
// removal.

#include "datafile/NodeTree.h"
#include "settings/UnloadConditions.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Removes the Current link of `list` (which must not be null) with everything under it and leaves the
// cursor on the link that followed it, null after the last: a walk goes on from there without a step.
void RemoveAndStepOn(NodePool& pool, NodeList& list);

// Changes the line of one object of a group of kind `groupKind` before the object is judged.
using ObjectLineChange = void (*)(NodePool& pool, std::string_view groupKind, DataNode& objectLine);

// Judges one object of a group (a group whose first member is its line) after `change` when given;
// true when it stays. An object of any other shape stays unjudged. `matchLatch` is the group's.
bool KeepObject(NodePool& pool, const DataNode& object, SelectedConditions conditions, std::string_view kind,
                ObjectLineChange change, bool& matchLatch);

// Walks `groups` from its Current link to the end. For every group that has a kind line and at least
// one object: selects the conditions of `objectClass` for the base and the kind (field 1 of the kind
// line), judges each object (a group whose first member is its line) with one latch for the whole
// group, after `change` when given, and removes the objects that go; a group left with only its kind
// line is removed. Members of any other shape stay as they are. Gives the number of members removed
// from the groups, a removed group's kind line counted as one.
std::size_t FilterObjectGroups(NodePool& pool, NodeList& groups, const UnloadConditionList& conditions,
                               std::int32_t objectClass, std::string_view baseName, ObjectLineChange change);
