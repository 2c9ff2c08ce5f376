#include "settings/UnloadConditions.h"

#include "settings/FieldSplitter.h"
#include "settings/TextLines.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

constexpr std::size_t NoComma = std::string_view::npos;

// The number in front of a field: leading white space, an optional sign, decimal digits up to the
// first other byte. No digits read as 0; beyond the 32-bit range, the nearest end of the range.
std::int32_t ReadNumber(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    constexpr long long Limit = static_cast<long long>(std::numeric_limits<std::int32_t>::max()) + 1;
    long long magnitude = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        if (magnitude < Limit)
            magnitude = magnitude * 10 + (field[i] - '0');
    }
    if (negative)
        return magnitude >= Limit ? std::numeric_limits<std::int32_t>::min()
                                  : static_cast<std::int32_t>(-magnitude);
    return magnitude >= Limit ? std::numeric_limits<std::int32_t>::max()
                              : static_cast<std::int32_t>(magnitude);
}

// The next comma after the one found before it; after a missing one the search starts at the
// beginning of the line again.
std::size_t NextComma(std::string_view line, std::size_t previous) {
    return line.find(',', previous == NoComma ? 0 : previous + 1);
}

// The bytes between two commas: a missing comma at the front stands for the start of the line, a
// missing one at the end for the end of the line.
std::string_view Between(std::string_view line, std::size_t front, std::size_t back) {
    const std::size_t begin = front == NoComma ? 0 : front + 1;
    const std::size_t end = back == NoComma ? line.size() : back;
    if (end <= begin)
        return {};
    return line.substr(begin, end - begin);
}

// A selection's key within one base.
struct SelectionKey {
    std::int32_t ObjectClass = 0;
    std::string_view ObjectKind;

    bool operator==(const SelectionKey&) const = default;
};

struct SelectionKeyHash {
    std::size_t operator()(const SelectionKey& key) const {
        // The golden-ratio mixing constant, cut to the width of std::size_t on a 32-bit build.
        constexpr auto Mix = static_cast<std::size_t>(0x9E3779B97F4A7C15ull);
        std::size_t h = std::hash<std::string_view>()(key.ObjectKind);
        h ^=
            static_cast<std::size_t>(static_cast<std::uint32_t>(key.ObjectClass)) + Mix + (h << 6) + (h >> 2);
        return h;
    }
};

} // namespace

// The records of one class, base name and kind in file order, and beside each the items of its value
// list when it has one.
struct ConditionSelection {
    std::vector<const UnloadCondition*> Records;
    std::vector<ValueListItems> Lists;
};

// A selection looked up lately, with its key held as text of its own (the kind asked for is mostly a
// view into a data file being read).
struct RecentSelection {
    bool Filled = false;
    std::int32_t ObjectClass = 0;
    std::string BaseName;
    std::string ObjectKind;
    SelectedConditions Selected;
};

// How many selections are remembered: the kinds of documents, rows and catalogs of one base that a
// data file asks for again and again, object by object.
constexpr std::size_t RecentSelectionCount = 16;

// The records of one base name in file order, and, once the base is first asked for, its selections
// by class and kind: a run asks for the bases it unloads, often one of many that a long file names.
struct BaseConditions {
    std::vector<const UnloadCondition*> Records;
    bool Grouped = false;
    std::unordered_map<SelectionKey, ConditionSelection, SelectionKeyHash> Selections;
};

// The records grouped by base name, and within a base by class and kind. Keys, pointers and list items
// refer into the records, so the index is dropped whenever the records change. The selections looked
// up lately are found again by comparing their keys, which costs less than hashing them.
struct ConditionIndex {
    mutable std::unordered_map<std::string_view, BaseConditions> Bases;
    mutable RecentSelection Recent[RecentSelectionCount];
    mutable std::size_t NextRecent = 0; // the entry the next selection not remembered takes
};

UnloadConditionList::UnloadConditionList() = default;
UnloadConditionList::UnloadConditionList(const UnloadConditionList& other) : Records(other.Records) {}
UnloadConditionList::UnloadConditionList(UnloadConditionList&& other) noexcept = default;
UnloadConditionList::~UnloadConditionList() = default;

UnloadConditionList& UnloadConditionList::operator=(const UnloadConditionList& other) {
    if (this != &other) {
        Index.reset();
        Records = other.Records;
    }
    return *this;
}

UnloadConditionList& UnloadConditionList::operator=(UnloadConditionList&& other) noexcept {
    if (this != &other) {
        Records = std::move(other.Records);
        Index = std::move(other.Index);
        other.Records.clear();
    }
    return *this;
}

const ConditionIndex& IndexOf(const UnloadConditionList& list) {
    if (list.Index != nullptr)
        return *list.Index;
    auto index = std::make_unique<ConditionIndex>();
    // Consecutive records mostly name the same base.
    BaseConditions* last = nullptr;
    std::string_view lastName;
    for (const UnloadCondition& record : list.Records) {
        if (last == nullptr || !SameText(lastName, record.BaseName)) {
            last = &index->Bases[record.BaseName];
            lastName = record.BaseName;
        }
        last->Records.push_back(&record);
    }
    list.Index = std::move(index);
    return *list.Index;
}

namespace {

// The selections of a base by class and kind, with the items of each type 4/5 list split, made the
// first time the base is asked for. Made apart and then taken over, so that memory running out part
// way leaves the base as it was.
void GroupBase(BaseConditions& base) {
    if (base.Grouped)
        return;
    std::unordered_map<SelectionKey, ConditionSelection, SelectionKeyHash> selections;
    for (const UnloadCondition* record : base.Records) {
        // Classes other than the three of the filters are never asked for.
        if (record->ObjectClass == ClassDocuments || record->ObjectClass == ClassCatalogItems ||
            record->ObjectClass == ClassDocumentRows)
            selections[SelectionKey{record->ObjectClass, record->ObjectKind}].Records.push_back(record);
    }
    for (auto& entry : selections) {
        ConditionSelection& selection = entry.second;
        selection.Lists.resize(selection.Records.size());
        for (std::size_t i = 0; i < selection.Records.size(); ++i) {
            const UnloadCondition& record = *selection.Records[i];
            if (record.ConditionType == 4 || record.ConditionType == 5)
                selection.Lists[i] = SplitValueList(record.Value);
        }
    }
    base.Selections = std::move(selections);
    base.Grouped = true;
}

// Fills a fresh record from one line, so that a loaded file's records are made where they stay.
void ParseConditionInto(std::string_view line, UnloadCondition& record) {
    const std::size_t c0 = line.find(',');
    record.BaseName.assign(Between(line, NoComma, c0));
    const std::size_t c1 = NextComma(line, c0);
    record.ObjectClass = ReadNumber(Between(line, c0, c1));
    const std::size_t c2 = NextComma(line, c1);
    record.ObjectKind.assign(Between(line, c1, c2));
    const std::size_t c3 = NextComma(line, c2);
    record.ConditionType = ReadNumber(Between(line, c2, c3));
    if (record.ConditionType == 1)
        return;
    const std::size_t c4 = NextComma(line, c3);
    record.FieldNumber = ReadNumber(Between(line, c3, c4));
    record.Value.assign(Between(line, c4, NoComma));
}

} // namespace

UnloadCondition ParseConditionLine(std::string_view line) {
    UnloadCondition record;
    ParseConditionInto(line, record);
    return record;
}

void AppendCondition(UnloadConditionList& list, UnloadCondition record) {
    list.Index.reset();
    list.Records.push_back(std::move(record));
}

void ClearConditions(UnloadConditionList& list) {
    list.Index.reset();
    list.Records.clear();
    list.Records.shrink_to_fit();
}

std::span<const UnloadCondition> ConditionRecords(const UnloadConditionList& list) {
    return list.Records;
}

SelectedConditions SelectConditions(const UnloadConditionList& list, std::int32_t objectClass,
                                    std::string_view baseName, std::string_view objectKind) {
    const ConditionIndex& index = IndexOf(list);
    for (const RecentSelection& recent : index.Recent) {
        if (recent.Filled && recent.ObjectClass == objectClass && SameText(recent.ObjectKind, objectKind) &&
            SameText(recent.BaseName, baseName))
            return recent.Selected;
    }
    SelectedConditions selected;
    auto base = index.Bases.find(baseName);
    if (base != index.Bases.end()) {
        GroupBase(base->second);
        auto found = base->second.Selections.find(SelectionKey{objectClass, objectKind});
        if (found != base->second.Selections.end())
            selected = SelectedConditions{found->second.Records, found->second.Lists};
    }
    // Remembered only once its key is complete: memory running out part way leaves the entry unused.
    RecentSelection& entry = index.Recent[index.NextRecent];
    index.NextRecent = (index.NextRecent + 1) % RecentSelectionCount;
    entry.Filled = false;
    entry.ObjectClass = objectClass;
    entry.BaseName.assign(baseName);
    entry.ObjectKind.assign(objectKind);
    entry.Selected = selected;
    entry.Filled = true;
    return selected;
}

std::size_t CountBaseConditions(const UnloadConditionList& list, std::string_view baseName) {
    const ConditionIndex& index = IndexOf(list);
    auto found = index.Bases.find(baseName);
    return found == index.Bases.end() ? 0 : found->second.Records.size();
}

void LoadConditions(UnloadConditionList& list, std::string_view fileBytes) {
    list.Index.reset();
    // Room for every line at once: a list of many lines is not moved as it grows.
    const auto lines = static_cast<std::size_t>(std::count(fileBytes.begin(), fileBytes.end(), '\n')) + 1;
    list.Records.reserve(list.Records.size() + lines);
    std::size_t position = 0;
    std::string_view line;
    while (NextLine(fileBytes, position, line))
        ParseConditionInto(line, list.Records.emplace_back());
}
