#include "filters/DocumentFilter.h"

#include "filters/ConditionEvaluation.h"
#include "filters/DocumentRowFilter.h"
#include "filters/FilterMessages.h"
#include "filters/ObjectGroupFilter.h"
#include "run/RunLog.h"
#include "settings/FieldSplitter.h"

namespace {

// Whether one document stays: its kind line, then the group whose first member is the attribute line.
// A document without a kind line stays; one without an attribute line goes only when a type-1
// condition applies to it, since such a condition needs no line.
bool KeepDocument(const DataNode* document, std::string_view baseName) {
    const DataNode* kindLine = LineMemberOf(document, 0);
    if (kindLine == nullptr)
        return true;
    SelectedConditions conditions = SelectConditions(ClassDocuments, baseName, GetField(kindLine->Text, 1));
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

void FilterDocuments(NodeList& documents, std::string_view baseName) {
    const std::size_t before = Count(documents);
    MakeLogStamp(LogStamp);
    if (before == 0)
        return;
    WriteStampedLine(RunLog, LogStamp, {DocumentsBeforeUnload, PlainNumber(static_cast<long long>(before))});

    Rewind(documents);
    while (const DataNode* document = CurrentNode(documents)) {
        if (!KeepDocument(document, baseName)) {
            RemoveAndStepOn(documents);
            continue;
        }
        // Every document that stays has its rows filtered, whatever its kind and attribute lines.
        if (NodeList* rows = RowListOf(document))
            FilterDocumentRows(*rows, baseName);
        Advance(documents);
    }

    MakeLogStamp(LogStamp);
    WriteStampedLine(RunLog, LogStamp,
                     {DocumentsAfterUnload, PlainNumber(static_cast<long long>(Count(documents)))});
}
