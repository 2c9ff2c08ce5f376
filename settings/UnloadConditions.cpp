#include "settings/UnloadConditions.h"

#include "settings/FieldSplitter.h"
#include "settings/TextLines.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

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

// ReadNumber of a field; a field of one digit, as most are, is read at once.
[[gnu::always_inline]] inline std::int32_t FieldNumberOf(std::string_view field) {
    if (field.size() == 1 && field[0] >= '0' && field[0] <= '9')
        return field[0] - '0';
    return ReadNumber(field);
}

// The commas the fields are cut at: in front of the class, the kind, the type, the field number and
// the value.
constexpr std::size_t FieldCommas = 5;

// The commas in the order the fields take them: the line's commas from the first on, after its last
// comma a missing one (given as the line's size), and then the line's commas again from the first on.
// One walk over the line finds them, eight bytes at a time where the bytes stand in memory lowest
// first.
[[gnu::always_inline]] inline void FindFieldCommas(std::string_view line,
                                                   std::size_t (&commas)[FieldCommas]) {
    std::size_t found = 0;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t EveryByte = 0x0101010101010101u;
        constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7Fu;
        for (; line.size() - i >= 8; i += 8) {
            std::uint64_t bytes;
            std::memcpy(&bytes, line.data() + i, sizeof bytes);
            const std::uint64_t x = bytes ^ (EveryByte * static_cast<unsigned char>(','));
            // The high bit of exactly the bytes that are commas (zero in x): no carry crosses a byte.
            for (std::uint64_t hits = ~(((x & Low7) + Low7) | x | Low7); hits != 0; hits &= hits - 1) {
                commas[found] = i + static_cast<unsigned>(std::countr_zero(hits)) / 8;
                if (++found == FieldCommas)
                    return;
            }
        }
    }
    for (; i < line.size(); ++i) {
        if (line[i] == ',') {
            commas[found] = i;
            if (++found == FieldCommas)
                return;
        }
    }
    commas[found] = line.size();
    for (std::size_t k = found + 1; k < FieldCommas; ++k)
        commas[k] = commas[k - found - 1];
}

// The field between two of those commas: it begins after the one in front, or at the start of the line
// when that one is missing, and ends at the one behind, or at the end of the line when that one is
// missing; empty when it would end before it begins.
[[gnu::always_inline]] inline std::string_view Between(std::string_view line, std::size_t front,
                                                       std::size_t back) {
    const std::size_t begin = front == line.size() ? 0 : front + 1;
    return back > begin ? std::string_view(line.data() + begin, back - begin) : std::string_view();
}

// Fills a fresh record from one line, so that a loaded file's records are made where they stay. The
// texts are appended to the record's empty strings, which copies their bytes and nothing more.
[[gnu::always_inline]] inline void ParseConditionInto(std::string_view line, UnloadCondition& record) {
    std::size_t commas[FieldCommas];
    FindFieldCommas(line, commas);
    record.BaseName.append(line.data(), commas[0]);
    record.ObjectClass = FieldNumberOf(Between(line, commas[0], commas[1]));
    record.ObjectKind.append(Between(line, commas[1], commas[2]));
    record.ConditionType = FieldNumberOf(Between(line, commas[2], commas[3]));
    if (record.ConditionType == 1)
        return;
    record.FieldNumber = FieldNumberOf(Between(line, commas[3], commas[4]));
    record.Value.append(Between(line, commas[4], line.size()));
}

// ---- The index's tables -----------------------------------------------------------------------------

// The number of a base or of a selection in the index. A list holds far fewer records than 32 bits
// count: each record takes a line and a score of bytes of the list and its index.
using EntryNumber = std::uint32_t;

// The hash of a base name or a kind, taken four bytes at a time as SameText compares them.
[[gnu::always_inline]] inline std::uint32_t TextHash(std::string_view text) {
    constexpr std::uint32_t Mix = 0x9E3779B9u;
    const std::size_t n = text.size();
    auto h = static_cast<std::uint32_t>(n) * Mix;
    const auto add = [&h](std::uint32_t part) { h = (std::rotl(h, 5) ^ part) * Mix; };
    if (n < 4) {
        for (std::size_t i = 0; i < n; ++i)
            add(static_cast<unsigned char>(text[i]));
    } else {
        add(TextWordAt(text.data()));
        for (std::size_t i = 4; i + 4 < n; i += 4)
            add(TextWordAt(text.data() + i));
        add(TextWordAt(text.data() + n - 4));
    }
    // Every byte reaches the low bits, which pick the slot.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

std::uint32_t SelectionHash(std::int32_t objectClass, std::string_view objectKind) {
    return TextHash(objectKind) ^ (static_cast<std::uint32_t>(objectClass) * 0x85EBCA6Bu);
}

// The slots of a table of entries held in a vector beside it, found by open addressing: a slot holds
// an entry's number + 1, or 0 when free. Its size is a power of two, more than twice the entries.
using EntrySlots = std::vector<EntryNumber>;

constexpr std::size_t FirstSlotCount = 16;

// The slot of the entry that `same` accepts, or the free slot where that entry belongs; a slot to
// change in a table to change, one to read in a table to read.
template <typename Slots, typename Same>
[[gnu::always_inline]] inline auto& SlotFor(Slots& slots, std::uint32_t hash, Same same) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        auto& slot = slots[at];
        if (slot == 0 || same(slot - 1))
            return slot;
    }
}

// Twice the slots, once the entries fill half of them.
template <typename Entry> void GrowWhenHalfFull(EntrySlots& slots, const std::vector<Entry>& entries) {
    if (entries.size() * 2 <= slots.size())
        return;
    EntrySlots grown(slots.size() * 2, 0);
    const std::size_t mask = grown.size() - 1;
    for (std::size_t n = 0; n < entries.size(); ++n) {
        std::size_t at = entries[n].Hash & mask;
        while (grown[at] != 0)
            at = (at + 1) & mask;
        grown[at] = static_cast<EntryNumber>(n + 1);
    }
    slots = std::move(grown);
}

} // namespace

// The records of one class, base name and kind in file order, and beside each the items of its value
// list when it has one.
struct ConditionSelection {
    std::int32_t ObjectClass = 0;
    std::string_view ObjectKind;
    std::uint32_t Hash = 0;
    std::vector<const UnloadCondition*> Records;
    std::vector<ValueListItems> Lists;
};

// A selection looked up lately, with its key held as text of its own (the kind asked for is mostly a
// view into a data file being read).
struct RecentSelection {
    bool Filled = false;
    std::uint32_t Hash = 0; // of the class and kind (SelectionHash), compared first
    std::int32_t ObjectClass = 0;
    std::string BaseName;
    std::string ObjectKind;
    SelectedConditions Selected;
};

// How many selections are remembered: the kinds of documents, rows and catalogs of one base that a
// data file asks for again and again, object by object.
constexpr std::size_t RecentSelectionCount = 16;

// One base name: how many records name it and where the first and the last of them stand, and, once
// the base is first asked for, its records of the three filtered classes and its selections of them by
// class and kind: a run asks for the bases it unloads, often one of many that a long file names.
struct BaseConditions {
    std::string_view Name;
    std::uint32_t Hash = 0;
    std::size_t Count = 0;
    std::size_t First = 0;
    std::size_t Last = 0;
    bool Grouped = false;
    std::vector<UnloadCondition> Records; // made all at once: the selections point into them
    std::vector<ConditionSelection> Selections;
    EntrySlots SelectionSlots;
};

// The base of every record by number, and the bases by name, each grouped by class and kind when it is
// first asked for. Keys, pointers and list items refer into the list's bytes and records, so the index
// is dropped whenever they change. The selections looked up lately are found again by comparing their
// keys, which costs less than hashing them. Every record, once asked for all together, is kept here too.
struct ConditionIndex {
    std::vector<EntryNumber> BaseOf; // for every record in file order
    mutable std::vector<BaseConditions> Bases;
    EntrySlots BaseSlots;
    mutable RecentSelection Recent[RecentSelectionCount];
    mutable std::size_t NextRecent = 0;       // the entry the next selection not remembered takes
    mutable std::vector<UnloadCondition> All; // empty until asked for, then one for every stored place
};

// The size a stored place has when it names a record appended whole.
constexpr std::size_t AppendedRecord = static_cast<std::size_t>(-1);

// What a list holds, to read: where its records stand, its bytes and its records appended whole.
struct StoredConditions {
    std::span<const StoredCondition> Stored;
    std::string_view Text;
    std::span<const UnloadCondition> Appended;
};

StoredConditions StoredOf(const UnloadConditionList& list) {
    return StoredConditions{
        list.Stored, list.Text == nullptr ? std::string_view() : std::string_view(*list.Text), list.Appended};
}

UnloadConditionList::UnloadConditionList() = default;
UnloadConditionList::UnloadConditionList(const UnloadConditionList& other)
    : Stored(other.Stored),
      Text(other.Text == nullptr ? nullptr : std::make_unique<std::string>(*other.Text)),
      Appended(other.Appended) {}
UnloadConditionList::UnloadConditionList(UnloadConditionList&& other) noexcept = default;
UnloadConditionList::~UnloadConditionList() = default;

UnloadConditionList& UnloadConditionList::operator=(const UnloadConditionList& other) {
    if (this != &other) {
        Index.reset();
        Stored = other.Stored;
        Text = other.Text == nullptr ? nullptr : std::make_unique<std::string>(*other.Text);
        Appended = other.Appended;
    }
    return *this;
}

UnloadConditionList& UnloadConditionList::operator=(UnloadConditionList&& other) noexcept {
    if (this != &other) {
        Stored = std::move(other.Stored);
        Text = std::move(other.Text);
        Appended = std::move(other.Appended);
        Index = std::move(other.Index);
        other.Stored.clear();
        other.Appended.clear();
    }
    return *this;
}

namespace {

// The line of a record loaded from a file.
std::string_view LineOf(const StoredConditions& stored, const StoredCondition& at) {
    return stored.Text.substr(at.At, at.Size);
}

// The record numbered `i` in file order, made from its line or copied.
UnloadCondition RecordOf(const StoredConditions& stored, std::size_t i) {
    const StoredCondition& at = stored.Stored[i];
    if (at.Size == AppendedRecord)
        return stored.Appended[at.At];
    UnloadCondition record;
    ParseConditionInto(LineOf(stored, at), record);
    return record;
}

// The bytes of a line up to its first comma: the base name its record has.
std::string_view BaseNameOfLine(std::string_view line) {
    const void* comma = std::memchr(line.data(), ',', line.size());
    return comma == nullptr
               ? line
               : line.substr(0, static_cast<std::size_t>(static_cast<const char*>(comma) - line.data()));
}

std::string_view BaseNameOf(const StoredConditions& stored, std::size_t i) {
    const StoredCondition& at = stored.Stored[i];
    if (at.Size == AppendedRecord)
        return stored.Appended[at.At].BaseName;
    return BaseNameOfLine(LineOf(stored, at));
}

// The slot of the base named `name`: its number + 1, or 0 when no record names it.
template <typename Index>
[[gnu::always_inline]] inline auto& BaseSlot(Index& index, std::string_view name, std::uint32_t hash) {
    return SlotFor(index.BaseSlots, hash, [&](EntryNumber n) {
        const BaseConditions& base = index.Bases[n];
        return base.Hash == hash && SameText(base.Name, name);
    });
}

// The number of the base named `name`, or nullptr when no record names it.
const EntryNumber* FindBase(const ConditionIndex& index, std::string_view name) {
    const EntryNumber& slot = BaseSlot(index, name, TextHash(name));
    return slot == 0 ? nullptr : &slot;
}

// The records numbered by base as they come, in file order. The names are views into the records,
// which must stay where they are until the index is dropped.
struct BaseNumbering {
    ConditionIndex& Index;
    EntryNumber Last = 0; // the base of the record before
    std::string_view LastName;
};

BaseNumbering StartNumbering(ConditionIndex& index, std::size_t records) {
    index.BaseOf.reserve(records);
    index.BaseSlots.assign(FirstSlotCount, 0);
    return BaseNumbering{index, 0, {}};
}

// Numbers the next record, named `name`, adding its base when no record before named it.
// Consecutive records mostly name the same base; otherwise the base is looked up by its name.
[[gnu::always_inline]] inline void NumberNext(BaseNumbering& numbering, std::string_view name) {
    ConditionIndex& index = numbering.Index;
    const std::size_t i = index.BaseOf.size();
    if (i == 0 || !SameText(numbering.LastName, name)) {
        const std::uint32_t hash = TextHash(name);
        EntryNumber& slot = BaseSlot(index, name, hash);
        if (slot != 0) {
            numbering.Last = slot - 1;
        } else {
            numbering.Last = static_cast<EntryNumber>(index.Bases.size());
            BaseConditions& added = index.Bases.emplace_back();
            added.Name = name;
            added.Hash = hash;
            added.First = i;
            slot = numbering.Last + 1;
            GrowWhenHalfFull(index.BaseSlots, index.Bases); // after which `slot` is no place of the table
        }
        numbering.LastName = name;
    }
    index.BaseOf.push_back(numbering.Last);
    BaseConditions& base = index.Bases[numbering.Last];
    ++base.Count;
    base.Last = i;
}

// Numbers every record the list holds, in file order.
void NumberStored(BaseNumbering& numbering, const StoredConditions& stored) {
    for (std::size_t i = 0; i < stored.Stored.size(); ++i)
        NumberNext(numbering, BaseNameOf(stored, i));
}

} // namespace

const ConditionIndex& IndexOf(const UnloadConditionList& list) {
    if (list.Index != nullptr)
        return *list.Index;
    const StoredConditions stored = StoredOf(list);
    auto index = std::make_unique<ConditionIndex>();
    BaseNumbering numbering = StartNumbering(*index, stored.Stored.size());
    NumberStored(numbering, stored);
    list.Index = std::move(index);
    return *list.Index;
}

namespace {

// Classes other than the three of the filters are never asked for.
bool FilteredClass(std::int32_t objectClass) {
    return objectClass == ClassDocuments || objectClass == ClassCatalogItems ||
           objectClass == ClassDocumentRows;
}

template <typename Slots>
auto& SelectionSlot(const std::vector<ConditionSelection>& selections, Slots& slots, std::int32_t objectClass,
                    std::string_view objectKind, std::uint32_t hash) {
    return SlotFor(slots, hash, [&](EntryNumber n) {
        const ConditionSelection& selection = selections[n];
        return selection.Hash == hash && selection.ObjectClass == objectClass &&
               SameText(selection.ObjectKind, objectKind);
    });
}

// The records of base `number` of the three filtered classes, and their selections by class and kind
// with the items of each type 4/5 list split, made the first time the base is asked for. Made apart and
// then taken over, so that memory running out part way leaves the base as it was.
void GroupBase(const ConditionIndex& index, EntryNumber number, const StoredConditions& stored) {
    BaseConditions& base = index.Bases[number];
    if (base.Grouped)
        return;
    // Room for all of them at once: the selections point into the records.
    std::vector<UnloadCondition> records;
    records.reserve(base.Count);
    for (std::size_t i = base.First; i <= base.Last; ++i) {
        if (index.BaseOf[i] != number)
            continue;
        UnloadCondition record = RecordOf(stored, i);
        if (FilteredClass(record.ObjectClass))
            records.push_back(std::move(record));
    }
    std::vector<ConditionSelection> selections;
    EntrySlots slots(FirstSlotCount, 0);
    // Consecutive records mostly belong to the same selection.
    EntryNumber last = 0;
    for (const UnloadCondition& record : records) {
        if (selections.empty() || selections[last].ObjectClass != record.ObjectClass ||
            !SameText(selections[last].ObjectKind, record.ObjectKind)) {
            const std::uint32_t hash = SelectionHash(record.ObjectClass, record.ObjectKind);
            EntryNumber& slot = SelectionSlot(selections, slots, record.ObjectClass, record.ObjectKind, hash);
            if (slot != 0) {
                last = slot - 1;
            } else {
                last = static_cast<EntryNumber>(selections.size());
                ConditionSelection& added = selections.emplace_back();
                added.ObjectClass = record.ObjectClass;
                added.ObjectKind = record.ObjectKind;
                added.Hash = hash;
                slot = last + 1;
                GrowWhenHalfFull(slots, selections); // after which `slot` is no place of the table
            }
        }
        selections[last].Records.push_back(&record);
    }
    for (ConditionSelection& selection : selections) {
        selection.Lists.resize(selection.Records.size());
        for (std::size_t i = 0; i < selection.Records.size(); ++i) {
            const UnloadCondition& record = *selection.Records[i];
            if (record.ConditionType == 4 || record.ConditionType == 5)
                selection.Lists[i] = SplitValueList(record.Value);
        }
    }
    // A moved vector keeps its elements where they are, and with them the views into them.
    base.Records = std::move(records);
    base.Selections = std::move(selections);
    base.SelectionSlots = std::move(slots);
    base.Grouped = true;
}

// The selection of a class and kind whose SelectionHash is `hash`; null when the base has none.
const ConditionSelection* FindSelectionOf(const BaseConditions& base, std::int32_t objectClass,
                                          std::string_view objectKind, std::uint32_t hash) {
    const EntryNumber& slot =
        SelectionSlot(base.Selections, base.SelectionSlots, objectClass, objectKind, hash);
    return slot == 0 ? nullptr : &base.Selections[slot - 1];
}

} // namespace

UnloadCondition ParseConditionLine(std::string_view line) {
    UnloadCondition record;
    ParseConditionInto(line, record);
    return record;
}

void AppendCondition(UnloadConditionList& list, UnloadCondition record) {
    list.Index.reset();
    // Should the place not be made, the record stays behind the others, named by no place.
    list.Appended.push_back(std::move(record));
    list.Stored.push_back(StoredCondition{list.Appended.size() - 1, AppendedRecord});
}

void ClearConditions(UnloadConditionList& list) {
    list.Index.reset();
    list.Stored.clear();
    list.Stored.shrink_to_fit();
    list.Text.reset();
    list.Appended.clear();
    list.Appended.shrink_to_fit();
}

std::span<const UnloadCondition> ConditionRecords(const UnloadConditionList& list) {
    const ConditionIndex& index = IndexOf(list);
    const StoredConditions stored = StoredOf(list);
    if (index.All.size() != stored.Stored.size()) {
        std::vector<UnloadCondition> all;
        all.reserve(stored.Stored.size());
        for (std::size_t i = 0; i < stored.Stored.size(); ++i)
            all.push_back(RecordOf(stored, i));
        index.All = std::move(all);
    }
    return index.All;
}

SelectedConditions SelectConditions(const UnloadConditionList& list, std::int32_t objectClass,
                                    std::string_view baseName, std::string_view objectKind) {
    const ConditionIndex& index = IndexOf(list);
    const std::uint32_t hash = SelectionHash(objectClass, objectKind);
    for (const RecentSelection& recent : index.Recent) {
        if (recent.Hash == hash && recent.Filled && recent.ObjectClass == objectClass &&
            SameText(recent.ObjectKind, objectKind) && SameText(recent.BaseName, baseName))
            return recent.Selected;
    }
    SelectedConditions selected;
    if (const EntryNumber* slot = FindBase(index, baseName)) {
        const EntryNumber number = *slot - 1;
        GroupBase(index, number, StoredOf(list));
        if (const ConditionSelection* selection =
                FindSelectionOf(index.Bases[number], objectClass, objectKind, hash))
            selected = SelectedConditions{selection->Records, selection->Lists};
    }
    // Remembered only once its key is complete: memory running out part way leaves the entry unused.
    RecentSelection& entry = index.Recent[index.NextRecent];
    index.NextRecent = (index.NextRecent + 1) % RecentSelectionCount;
    entry.Filled = false;
    entry.Hash = hash;
    entry.ObjectClass = objectClass;
    entry.BaseName.assign(baseName);
    entry.ObjectKind.assign(objectKind);
    entry.Selected = selected;
    entry.Filled = true;
    return selected;
}

bool HasClassConditions(const UnloadConditionList& list, std::string_view baseName,
                        std::int32_t objectClass) {
    const ConditionIndex& index = IndexOf(list);
    const EntryNumber* slot = FindBase(index, baseName);
    if (slot == nullptr)
        return false;
    const EntryNumber number = *slot - 1;
    GroupBase(index, number, StoredOf(list));
    for (const ConditionSelection& selection : index.Bases[number].Selections) {
        if (selection.ObjectClass == objectClass)
            return true;
    }
    return false;
}

std::size_t CountBaseConditions(const UnloadConditionList& list, std::string_view baseName) {
    const ConditionIndex& index = IndexOf(list);
    const EntryNumber* slot = FindBase(index, baseName);
    return slot == nullptr ? 0 : index.Bases[*slot - 1].Count;
}

void LoadConditions(UnloadConditionList& list, std::string fileBytes) {
    list.Index.reset();
    const std::size_t lines = LineCount(fileBytes);
    if (lines == 0)
        return;
    if (list.Text == nullptr)
        list.Text = std::make_unique<std::string>();
    std::string& text = *list.Text;
    const std::size_t from = text.size();
    if (from == 0)
        text = std::move(fileBytes);
    else
        text.append(fileBytes);
    // Room for every line at once; the index numbers the lines by base as they are found, while their
    // names are at hand. The records of the list before come first.
    list.Stored.reserve(list.Stored.size() + lines);
    auto index = std::make_unique<ConditionIndex>();
    BaseNumbering numbering = StartNumbering(*index, list.Stored.capacity());
    NumberStored(numbering, StoredOf(list));
    std::size_t position = from;
    std::string_view line;
    while (NextLine(text, position, line)) {
        list.Stored.push_back(
            StoredCondition{static_cast<std::size_t>(line.data() - text.data()), line.size()});
        NumberNext(numbering, BaseNameOfLine(line));
    }
    list.Index = std::move(index);
}
