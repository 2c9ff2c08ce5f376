#include "filters/DocumentRowFilter.h"

#include "filters/ConditionEvaluation.h"
#include "settings/FieldSplitter.h"

namespace {

// Judges the rows of one row group (its members after the kind line) and removes those that go.
// A row that is not a group with its row line first stays as it is.
void FilterRowGroup(NodePool& pool, NodeList& members, SelectedConditions conditions) {
    bool matchLatch = false; // one latch for every row of the group
    Rewind(members);
    Advance(members);
    while (const DataNode* row = CurrentNode(members)) {
        const DataNode* rowLine = LineMemberOf(row, 0);
        if (rowLine != nullptr && !EvaluateConditions(conditions, rowLine->Text, matchLatch)) {
            // The kind line stands before every row: one step reaches the row that followed.
            RemoveCurrent(pool, members);
        }
        Advance(members);
    }
}

} // namespace

void FilterDocumentRows(NodePool& pool, NodeList& rows, std::string_view baseName,
                        const UnloadConditionList& conditions) {
    Rewind(rows);
    if (CurrentNode(rows) == nullptr)
        return;
    Advance(rows); // the first member is never judged
    while (const DataNode* group = CurrentNode(rows)) {
        const DataNode* kindLine = LineMemberOf(group, 0);
        // A row group with no row, or not of the expected shape, is left as it is.
        if (kindLine == nullptr || MemberOf(group, 1) == nullptr) {
            Advance(rows);
            continue;
        }
        NodeList& members = *group->Children;
        FilterRowGroup(
            pool, members,
            SelectConditions(conditions, ClassDocumentRows, baseName, GetField(kindLine->Text, 1)));
        if (members.First == members.Last) {
            // Only the kind line is left. The row list's first member stands before every row group.
            RemoveCurrent(pool, rows);
        }
        Advance(rows);
    }
}
