/*
 * Sets the row list's cursor, then hands over to the shared group walk, which starts from wherever
 * that cursor stands.
 */
#include "filters/DocumentRowFilter.h"

#include "filters/ObjectGroupFilter.h"

std::size_t FilterDocumentRows(NodePool& pool, NodeList& rows, std::string_view baseName,
                               const UnloadConditionList& conditions) {
    Rewind(rows);
    if (CurrentNode(rows) == nullptr)
        return 0;
    Advance(rows); // the first member is never judged
    return FilterObjectGroups(pool, rows, conditions, ClassDocumentRows, baseName, nullptr);
}
