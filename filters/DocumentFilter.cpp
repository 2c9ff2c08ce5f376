#include "filters/DocumentFilter.h"

#include "filters/ConditionEvaluation.h"
#include "filters/DocumentRowFilter.h"
#include "filters/FilterMessages.h"
#include "filters/ObjectGroupFilter.h"
#include "settings/FieldSplitter.h"

namespace {

// Whether one document stays, judged with the conditions of its kind: then the group whose first
// member is the attribute line. A document without a kind line stays.
bool KeepDocument(const DataNode* document, SelectedConditions conditions) {
    if (LineMemberOf(document, 0) == nullptr)
        return true;
    const DataNode* attributeLine = LineMemberOf(MemberOf(document, 1), 0);
    return KeepDocumentWithKindLine(conditions, attributeLine != nullptr,
                                    attributeLine != nullptr ? attributeLine->Text : std::string_view());
}

// The row list of a document: the second member of its row part, when both have two members.
NodeList* RowListOf(const DataNode* document) {
    DataNode* rowPart = MemberOf(document, 2);
    DataNode* rowGroup = MemberOf(rowPart, 1);
    if (rowGroup == nullptr || rowGroup->Children == nullptr || MemberOf(rowGroup, 1) == nullptr)
        return nullptr;
    return rowGroup->Children;
}

std::string Number(std::size_t count) {
    return PlainNumber(static_cast<long long>(count));
}

// The kind of a document: field 1 of its kind line (its first member, when that is a line); the empty
// text when it has none.
std::string_view DocumentKindOf(const DataNode& document) {
    const DataNode* kindLine = LineMemberOf(&document, 0);
    return kindLine != nullptr ? GetField(kindLine->Text, 1) : std::string_view();
}

// Judges a document by its kind line and its attribute group alone, with `kindConditions` the base's
// document conditions for its kind, and counts it (CountDocument). True when it stays.
bool CountDocumentByHead(const DataNode& document, SelectedConditions kindConditions, KindCounts& kind,
                         FilterCounts& counts) {
    const bool kept = KeepDocument(&document, kindConditions);
    CountDocument(kept, kind, counts);
    return kept;
}

} // namespace

bool KeepDocumentWithKindLine(SelectedConditions conditions, bool hasAttributeLine,
                              std::string_view attributeLine) {
    // Only a type-1 condition needs no line.
    if (!hasAttributeLine)
        return !HasRemoveCondition(conditions);
    bool matchLatch = false; // each document starts with a cleared latch
    return EvaluateConditions(conditions, attributeLine, matchLatch);
}

void CountDocument(bool kept, KindCounts& kind, FilterCounts& counts) {
    ++kind.Before;
    ++counts.DocumentsBefore;
    if (kept) {
        ++kind.After;
        ++counts.DocumentsAfter;
    }
}

SelectedConditions NoteRowKind(std::string_view kind, std::string_view baseName,
                               const UnloadConditionList& conditions, FilterCounts& counts) {
    const SelectedConditions selected = SelectConditions(conditions, ClassDocumentRows, baseName, kind);
    if (!selected.empty())
        NoteKind(counts.RowKinds, kind);
    return selected;
}

bool FilterDocument(NodePool& pool, const DataNode& document, std::string_view baseName,
                    const UnloadConditionList& conditions, FilterCounts& counts) {
    NodeList* rows = RowListOf(&document);
    if (rows != nullptr && rows->First != nullptr) {
        for (const NodeLink* link = rows->First->Next; link != nullptr; link = link->Next)
            if (const DataNode* kindLine = LineMemberOf(link->Node, 0))
                NoteRowKind(GetField(kindLine->Text, 1), baseName, conditions, counts);
    }
    const std::string_view kindName = DocumentKindOf(document);
    KindCounts& kind = CountsOfKind(counts.DocumentKinds, kindName);
    if (!CountDocumentByHead(document, SelectConditions(conditions, ClassDocuments, baseName, kindName), kind,
                             counts))
        return false;
    // Every document that stays has its rows filtered, whatever its kind and attribute lines.
    if (rows != nullptr) {
        const std::size_t removed = FilterDocumentRows(pool, *rows, baseName, conditions);
        kind.RowsRemoved += removed;
        counts.DocumentRowsRemoved += removed;
    }
    return true;
}

void WriteDocumentCountLines(RunLog& log, const FilterCounts& counts) {
    if (!counts.DocumentsCounted)
        return;
    WriteLogLine(log, {DocumentsBeforeUnload, Number(counts.DocumentsBefore)});
    WriteLogLine(log, {DocumentsAfterUnload, Number(counts.DocumentsAfter)});
    WriteLogLine(log, {DocumentRowsRemoved, Number(counts.DocumentRowsRemoved)});
}

void FilterDocuments(NodePool& pool, NodeList& documents, std::string_view baseName,
                     const UnloadConditionList& conditions, RunLog& log, FilterCounts& counts) {
    const std::size_t before = Count(documents);
    if (before == 0)
        return;
    // The first line comes before the work, as a failure part way leaves it in the log.
    WriteLogLine(log, {DocumentsBeforeUnload, Number(before)});
    const std::size_t rowsRemovedBefore = counts.DocumentRowsRemoved;
    Rewind(documents);
    while (const DataNode* document = CurrentNode(documents)) {
        if (FilterDocument(pool, *document, baseName, conditions, counts))
            Advance(documents);
        else
            RemoveAndStepOn(pool, documents);
    }
    WriteLogLine(log, {DocumentsAfterUnload, Number(Count(documents))});
    WriteLogLine(log, {DocumentRowsRemoved, Number(counts.DocumentRowsRemoved - rowsRemovedBefore)});
    counts.DocumentsCounted = true;
}
