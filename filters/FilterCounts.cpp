/*
 * Looks kinds up by view, building a string just for new ones.
 */
#include "filters/FilterCounts.h"

KindCounts& CountsOfKind(KindCountMap& kinds, std::string_view kind) {
    auto found = kinds.find(kind);
    if (found == kinds.end())
        found = kinds.emplace(std::string(kind), KindCounts{}).first;
    // The reference stays valid across later inserts, as map nodes do not move.
    return found->second;
}

void NoteKind(std::set<std::string, std::less<>>& kinds, std::string_view kind) {
    if (kinds.find(kind) == kinds.end())
        kinds.emplace(kind);
}
