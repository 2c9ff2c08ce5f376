#include "filters/DocumentFilter.h"

#include "filters/ConditionEvaluation.h"
#include "filters/DocumentRowFilter.h"
#include "filters/FilterMessages.h"
#include "filters/ObjectGroupFilter.h"
#include "settings/FieldSplitter.h"

namespace {

// Whether one document stays: its kind line, then the group whose first member is the attribute line.
// A document without a kind line stays; one without an attribute line goes only when a type-1
// condition applies to it, since such a condition needs no line.
bool KeepDocument(const DataNode* document, std::string_view baseName,
                  const UnloadConditionList& conditionList) {
    const DataNode* kindLine = LineMemberOf(document, 0);
    if (kindLine == nullptr)
        return true;
    SelectedConditions conditions =
        SelectConditions(conditionList, ClassDocuments, baseName, GetField(kindLine->Text, 1));
    bool matchLatch = false; // each document starts with a cleared latch
    const DataNode* attributeLine = LineMemberOf(MemberOf(document, 1), 0);
    if (attributeLine == nullptr)
        return !HasRemoveCondition(conditions);
    return EvaluateConditions(conditions, attributeLine->Text, matchLatch);
}

// The row list of a kept document: the second member of its row part, when both have two members.
NodeList* RowListOf(const DataNode* document) {
    DataNode* rowPart = MemberOf(document, 2);
    DataNode* rowGroup = MemberOf(rowPart, 1);
    if (rowGroup == nullptr || rowGroup->Children == nullptr || MemberOf(rowGroup, 1) == nullptr)
        return nullptr;
    return rowGroup->Children;
}

} // namespace

bool FilterDocument(NodePool& pool, const DataNode& document, std::string_view baseName,
                    const UnloadConditionList& conditions) {
    if (!KeepDocument(&document, baseName, conditions))
        return false;
    // Every document that stays has its rows filtered, whatever its kind and attribute lines.
    if (NodeList* rows = RowListOf(&document))
        FilterDocumentRows(pool, *rows, baseName, conditions);
    return true;
}

void WriteDocumentCountLines(RunLog& log, std::size_t before, std::size_t after) {
    WriteLogLine(log, {DocumentsBeforeUnload, PlainNumber(static_cast<long long>(before))});
    WriteLogLine(log, {DocumentsAfterUnload, PlainNumber(static_cast<long long>(after))});
}

void FilterDocuments(NodePool& pool, NodeList& documents, std::string_view baseName,
                     const UnloadConditionList& conditions, RunLog& log) {
    const std::size_t before = Count(documents);
    if (before == 0)
        return;
    Rewind(documents);
    while (const DataNode* document = CurrentNode(documents)) {
        if (FilterDocument(pool, *document, baseName, conditions))
            Advance(documents);
        else
            RemoveAndStepOn(pool, documents);
    }
    WriteDocumentCountLines(log, before, Count(documents));
}
