#include "filters/CatalogFilter.h"

#include "filters/FilterMessages.h"
#include "filters/ObjectGroupFilter.h"
#include "run/RunLog.h"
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

// The field-8 rule as an object line change: item lines of kind 214 only.
void ResetField8Of214(std::string_view kind, DataNode& itemLine) {
    if (kind != Field8Kind)
        return;
    std::string text(itemLine.Text);
    if (ResetField8(text))
        itemLine.Text = StoreText(text);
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

void FilterCatalogItems(NodeList& catalogs, std::string_view baseName) {
    if (catalogs.First == nullptr)
        return;
    MakeLogStamp(LogStamp);
    WriteStampedLine(
        RunLog, LogStamp,
        {CatalogItemsBeforeUnload, PlainNumber(static_cast<long long>(CountCatalogMembers(catalogs)))});

    const bool baseHasConditions = CountBaseConditions(baseName) > 0;
    Rewind(catalogs);
    FilterObjectGroups(catalogs, ConditionList, ClassCatalogItems, baseName,
                       baseHasConditions ? ResetField8Of214 : nullptr);

    MakeLogStamp(LogStamp);
    WriteStampedLine(
        RunLog, LogStamp,
        {CatalogItemsAfterUnload, PlainNumber(static_cast<long long>(CountCatalogMembers(catalogs)))});
}
