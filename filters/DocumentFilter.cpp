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
bool KeepDocument(const DataNode* document, const DataNode* kindLine, std::string_view baseName,
                  const UnloadConditionList& conditionList) {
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

// The row list of a document: the second member of its row part, when both have two members.
NodeList* RowListOf(const DataNode* document) {
    DataNode* rowPart = MemberOf(document, 2);
    DataNode* rowGroup = MemberOf(rowPart, 1);
    if (rowGroup == nullptr || rowGroup->Children == nullptr || MemberOf(rowGroup, 1) == nullptr)
        return nullptr;
    return rowGroup->Children;
}

// The kinds of the row groups of a row list (its members after the first); no cursor moves.
void NoteRowKinds(const NodeList* rows, std::set<std::string, std::less<>>& rowKinds) {
    if (rows == nullptr || rows->First == nullptr)
        return;
    for (const NodeLink* link = rows->First->Next; link != nullptr; link = link->Next)
        if (const DataNode* kindLine = LineMemberOf(link->Node, 0))
            NoteKind(rowKinds, GetField(kindLine->Text, 1));
}

std::string Number(std::size_t count) {
    return PlainNumber(static_cast<long long>(count));
}

} // namespace

void FilterDocuments(NodePool& pool, NodeList& documents, std::string_view baseName,
                     const UnloadConditionList& conditions, RunLog& log, FilterCounts& counts) {
    const std::size_t before = Count(documents);
    if (before == 0)
        return;
    WriteLogLine(log, {DocumentsBeforeUnload, Number(before)});

    std::size_t rowsRemoved = 0;
    Rewind(documents);
    while (const DataNode* document = CurrentNode(documents)) {
        const DataNode* kindLine = LineMemberOf(document, 0);
        KindCounts& kind =
            CountsOfKind(counts.DocumentKinds, kindLine != nullptr ? GetField(kindLine->Text, 1) : "");
        ++kind.Before;
        NodeList* rows = RowListOf(document);
        NoteRowKinds(rows, counts.RowKinds);
        if (!KeepDocument(document, kindLine, baseName, conditions)) {
            RemoveAndStepOn(pool, documents);
            continue;
        }
        ++kind.After;
        // Every document that stays has its rows filtered, whatever its kind and attribute lines.
        if (rows != nullptr) {
            const std::size_t removed = FilterDocumentRows(pool, *rows, baseName, conditions);
            kind.RowsRemoved += removed;
            rowsRemoved += removed;
        }
        Advance(documents);
    }

    const std::size_t after = Count(documents);
    WriteLogLine(log, {DocumentsAfterUnload, Number(after)});
    WriteLogLine(log, {DocumentRowsRemoved, Number(rowsRemoved)});
    counts.DocumentsCounted = true;
    counts.DocumentsBefore += before;
    counts.DocumentsAfter += after;
    counts.DocumentRowsRemoved += rowsRemoved;
}
