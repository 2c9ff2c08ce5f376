#include "filters/DocumentRowFilter.h"

#include "filters/ObjectGroupFilter.h"

void FilterDocumentRows(NodeList& rows, std::string_view baseName) {
    Rewind(rows);
    if (CurrentNode(rows) == nullptr)
        return;
    Advance(rows); // the first member is never judged
    FilterObjectGroups(rows, ConditionList, ClassDocumentRows, baseName, nullptr);
}
