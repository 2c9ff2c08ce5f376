#include "filters/ObjectGroupFilter.h"

#include "filters/ConditionEvaluation.h"
#include "settings/FieldSplitter.h"

namespace {

// Judges the objects of one group (its members after the kind line) and removes those that go; gives
// how many went.
std::size_t FilterObjects(NodePool& pool, NodeList& members, SelectedConditions conditions,
                          std::string_view kind, ObjectLineChange change) {
    bool matchLatch = false; // one latch for every object of the group
    std::size_t removed = 0;
    Rewind(members);
    Advance(members);
    while (const DataNode* object = CurrentNode(members)) {
        if (KeepObject(pool, *object, conditions, kind, change, matchLatch)) {
            Advance(members);
        } else {
            RemoveAndStepOn(pool, members);
            ++removed;
        }
    }
    return removed;
}

} // namespace

bool KeepObject(NodePool& pool, const DataNode& object, SelectedConditions conditions, std::string_view kind,
                ObjectLineChange change, bool& matchLatch) {
    DataNode* objectLine = LineMemberOf(&object, 0);
    if (objectLine == nullptr)
        return true;
    if (change != nullptr)
        change(pool, kind, *objectLine);
    return EvaluateConditions(conditions, objectLine->Text, matchLatch);
}

void RemoveAndStepOn(NodePool& pool, NodeList& list) {
    // Removing the first link leaves the cursor on the new first one; any other removal leaves it on
    // the link before, one step short of the link that followed.
    const bool first = list.Current->Prev == nullptr;
    RemoveCurrent(pool, list);
    if (!first)
        Advance(list);
}

std::size_t FilterObjectGroups(NodePool& pool, NodeList& groups, const UnloadConditionList& conditions,
                               std::int32_t objectClass, std::string_view baseName, ObjectLineChange change) {
    std::size_t removed = 0;
    while (const DataNode* group = CurrentNode(groups)) {
        const DataNode* kindLine = LineMemberOf(group, 0);
        // A group without objects, or not of the expected shape, is left as it is.
        if (kindLine == nullptr || MemberOf(group, 1) == nullptr) {
            Advance(groups);
            continue;
        }
        const std::string_view kind = GetField(kindLine->Text, 1);
        NodeList& members = *group->Children;
        removed += FilterObjects(pool, members, SelectConditions(conditions, objectClass, baseName, kind),
                                 kind, change);
        if (members.First == members.Last) {
            RemoveAndStepOn(pool, groups); // only the kind line is left
            ++removed;
        } else {
            Advance(groups);
        }
    }
    return removed;
}
