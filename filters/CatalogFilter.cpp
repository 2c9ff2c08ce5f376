#include "filters/CatalogFilter.h"

#include "filters/ConditionEvaluation.h"
#include "filters/FilterMessages.h"
#include "settings/FieldSplitter.h"

#include <cstring>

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

// Adds the items of every catalog group that has a kind line to its kind's `Before` or `After`.
void CountCatalogItems(const NodeList& catalogs, KindCountMap& kinds, std::size_t KindCounts::*count) {
    for (const NodeLink* link = catalogs.First; link != nullptr; link = link->Next) {
        const DataNode* kindLine = LineMemberOf(link->Node, 0);
        if (kindLine != nullptr)
            CountsOfKind(kinds, GetField(kindLine->Text, 1)).*count += Count(*link->Node->Children) - 1;
    }
}

// One step of ResetField8's walk: StepField's, except that a quoted value runs from its opening quote
// to the first closing quote followed by a comma as the data file writes values: the opening quote
// never closes it, and a doubled quote inside it is content even when a comma follows. Quotes that
// neither close nor double, and the first field, are taken as StepField takes them.
FieldPlace StepValue(FieldWalk& walk) {
    const std::string_view line = walk.Line;
    const std::size_t start = walk.Position;
    if (walk.AtEnd || start + 1 >= line.size() || line[start] != ',' || line[start + 1] != '"')
        return StepField(walk);

    const std::size_t begin = start == 0 ? 0 : start + 1;
    // Values are short: a plain loop finds the closing quote sooner than calls would.
    for (std::size_t q = start + 2; q < line.size(); ++q) {
        if (line[q] != '"')
            continue;
        const char next = q + 1 < line.size() ? line[q + 1] : '\0';
        if (next == ',') {
            walk.Position = q + 1;
            return FieldPlace{begin, q + 1};
        }
        if (next == '"')
            ++q; // a doubled quote is content
    }
    // No closing quote and comma: as in StepField, the value runs to the end of the line and the walk
    // starts over.
    walk.Position = 0;
    return begin == 0 ? FieldPlace{0, 0} : FieldPlace{begin, line.size()};
}

// The field-8 rule as an object line change: item lines of kind 214 only.
void ResetField8Of214(NodePool& pool, std::string_view kind, DataNode& itemLine) {
    if (kind != Field8Kind)
        return;
    std::string text;
    if (ResetField8Into(itemLine.Text, text))
        itemLine.Text = StoreText(pool, text);
}

} // namespace

namespace {

// Where field 8 of `line` stands, when the line has one and it is not the fixed text yet.
bool Field8ToReset(std::string_view line, FieldPlace& place) {
    FieldWalk walk{line};
    for (int step = 1; step <= 8; ++step) {
        // A line whose walk ends, or starts over, before the eighth step has no field 8 of its own.
        if (walk.AtEnd || (step > 1 && walk.Position == 0))
            return false;
        place = StepValue(walk);
    }
    return line.substr(place.Begin, place.End - place.Begin) != Field8Text;
}

} // namespace

bool ResetField8(std::string& line) {
    FieldPlace place;
    if (!Field8ToReset(line, place))
        return false;
    line.replace(place.Begin, place.End - place.Begin, Field8Text);
    return true;
}

bool ResetField8Into(std::string_view line, std::string& changed) {
    FieldPlace place;
    if (!Field8ToReset(line, place))
        return false;
    // Laid out in place: the string keeps its room from one line to the next.
    const std::size_t rest = line.size() - place.End;
    changed.resize(place.Begin + Field8Text.size() + rest);
    char* to = changed.data();
    std::memcpy(to, line.data(), place.Begin);
    std::memcpy(to + place.Begin, Field8Text.data(), Field8Text.size());
    std::memcpy(to + place.Begin + Field8Text.size(), line.data() + place.End, rest);
    return true;
}

ObjectLineChange CatalogItemLineChange(const UnloadConditionList& conditions, std::string_view baseName) {
    return CountBaseConditions(conditions, baseName) > 0 ? ResetField8Of214 : nullptr;
}

bool ChangesItemsOfKind(ObjectLineChange change, std::string_view kind) {
    return change == ResetField8Of214 && kind == Field8Kind;
}

void WriteCatalogCountLines(RunLog& log, const FilterCounts& counts) {
    if (!counts.CatalogsCounted)
        return;
    WriteLogLine(
        log, {CatalogItemsBeforeUnload, PlainNumber(static_cast<long long>(counts.CatalogMembersBefore))});
    WriteLogLine(log,
                 {CatalogItemsAfterUnload, PlainNumber(static_cast<long long>(counts.CatalogMembersAfter))});
}

void FilterCatalogItems(NodePool& pool, NodeList& catalogs, std::string_view baseName,
                        const UnloadConditionList& conditions, RunLog& log, FilterCounts& counts) {
    if (catalogs.First == nullptr)
        return;
    const std::size_t before = CountCatalogMembers(catalogs);
    // The first line comes before the work, as a failure part way leaves it in the log.
    WriteLogLine(log, {CatalogItemsBeforeUnload, PlainNumber(static_cast<long long>(before))});
    CountCatalogItems(catalogs, counts.CatalogKinds, &KindCounts::Before);
    Rewind(catalogs);
    FilterObjectGroups(pool, catalogs, conditions, ClassCatalogItems, baseName,
                       CatalogItemLineChange(conditions, baseName));
    const std::size_t after = CountCatalogMembers(catalogs);
    WriteLogLine(log, {CatalogItemsAfterUnload, PlainNumber(static_cast<long long>(after))});
    CountCatalogItems(catalogs, counts.CatalogKinds, &KindCounts::After);
    counts.CatalogsCounted = true;
    counts.CatalogMembersBefore += before;
    counts.CatalogMembersAfter += after;
}
