#include "filters/DocumentRowFilter.h"

#include "filters/ObjectGroupFilter.h"

void FilterDocumentRows(NodePool& pool, NodeList& rows, std::string_view baseName,
                        const UnloadConditionList& conditions) {
    Rewind(rows);
    if (CurrentNode(rows) == nullptr)
        return;
    Advance(rows); // the first member is never judged
    FilterObjectGroups(pool, rows, conditions, ClassDocumentRows, baseName, nullptr);
}
