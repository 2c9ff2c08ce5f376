#include "filters/CatalogFilter.h"

#include "filters/ConditionEvaluation.h"
#include "filters/FilterMessages.h"
#include "settings/FieldSplitter.h"

namespace {

// Field 8 of every item line of this catalog kind gets the fixed text, when the base has any condition.
constexpr std::string_view Field8Kind = "214";
constexpr std::string_view Field8Text = "\"0|0|\"";

// The members of every catalog group, its kind line included; a member that is a line counts nothing.
std::size_t CountCatalogMembers(const NodeList& catalogs) {
    std::size_t total = 0;
    for (const NodeLink* link = catalogs.First; link != nullptr; link = link->Next) {
        if (link->Node->Children != nullptr)
            total += Count(*link->Node->Children);
    }
    return total;
}

// Applies the field-8 rule and judges the items of one catalog group (its members after the kind
// line), removing those that go. An item that is not a group with its item line first stays.
void FilterCatalogGroup(NodePool& pool, NodeList& members, SelectedConditions conditions, bool resetField8) {
    bool matchLatch = false; // one latch for every item of the group
    Rewind(members);
    Advance(members);
    while (const DataNode* item = CurrentNode(members)) {
        DataNode* itemLine = LineMemberOf(item, 0);
        if (itemLine != nullptr) {
            if (resetField8) {
                std::string text(itemLine->Text);
                if (ResetField8(text))
                    itemLine->Text = StoreText(pool, text);
            }
            if (!EvaluateConditions(conditions, itemLine->Text, matchLatch)) {
                // The kind line stands before every item: one step reaches the item that followed.
                RemoveCurrent(pool, members);
            }
        }
        Advance(members);
    }
}

} // namespace

bool ResetField8(std::string& line) {
    FieldWalk walk{line};
    FieldPlace place;
    for (int step = 1; step <= 8; ++step) {
        // A line whose walk ends, or starts over, before the eighth step has no field 8 of its own:
        // what GetField gives there would be an earlier field.
        if (walk.AtEnd || (step > 1 && walk.Position == 0))
            return false;
        place = StepField(walk);
    }
    const std::string_view old = std::string_view(line).substr(place.Begin, place.End - place.Begin);
    if (old == Field8Text)
        return false;
    line.replace(place.Begin, place.End - place.Begin, Field8Text);
    return true;
}

void FilterCatalogItems(NodePool& pool, NodeList& catalogs, std::string_view baseName,
                        const UnloadConditionList& conditions, RunLog& log) {
    if (catalogs.First == nullptr)
        return;
    WriteLogLine(
        log, {CatalogItemsBeforeUnload, PlainNumber(static_cast<long long>(CountCatalogMembers(catalogs)))});

    const bool baseHasConditions = CountBaseConditions(conditions, baseName) > 0;
    Rewind(catalogs);
    while (const DataNode* group = CurrentNode(catalogs)) {
        const DataNode* kindLine = LineMemberOf(group, 0);
        // A catalog group without items, or not of the expected shape, is left as it is.
        if (kindLine == nullptr || MemberOf(group, 1) == nullptr) {
            Advance(catalogs);
            continue;
        }
        const std::string_view kind = GetField(kindLine->Text, 1);
        NodeList& members = *group->Children;
        FilterCatalogGroup(pool, members, SelectConditions(conditions, ClassCatalogItems, baseName, kind),
                           baseHasConditions && kind == Field8Kind);
        if (members.First == members.Last) {
            // Only the kind line is left. Removing the first group leaves the cursor on the new first
            // one, which is taken next; otherwise one step from the group before reaches it.
            const bool first = catalogs.Current->Prev == nullptr;
            RemoveCurrent(pool, catalogs);
            if (first)
                continue;
        }
        Advance(catalogs);
    }

    WriteLogLine(
        log, {CatalogItemsAfterUnload, PlainNumber(static_cast<long long>(CountCatalogMembers(catalogs)))});
}
