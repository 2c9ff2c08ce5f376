#pragma once
// The unload-conditions file: one rule per line, which objects a peripheral base must not receive.

#include "settings/FieldSplitter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Object classes of a condition.
inline constexpr std::int32_t ClassDocuments = 1;
inline constexpr std::int32_t ClassCatalogItems = 2;
inline constexpr std::int32_t ClassDocumentRows = 3;

// One line of the conditions file.
struct UnloadCondition {
    std::int32_t ObjectClass = 0;
    std::string BaseName;
    std::string ObjectKind;
    std::int32_t ConditionType = 0;
    std::int32_t FieldNumber = 0;
    std::string Value;
};

// The conditions selected for one object class, base and kind, in file order; views into the records
// the list holds for that base (equal to the ones ConditionRecords gives), valid until the list changes.
// Walked, sized and indexed as its records.
struct SelectedConditions {
    std::span<const UnloadCondition* const> Records;
    // From SelectConditions: one entry per record, the items of its value list for types 4 and 5 and
    // nothing for the other types. Empty for a selection put together by hand.
    std::span<const ValueListItems> Lists;

    auto begin() const { return Records.begin(); }
    auto end() const { return Records.end(); }
    std::size_t size() const { return Records.size(); }
    bool empty() const { return Records.empty(); }
    const UnloadCondition* operator[](std::size_t i) const { return Records[i]; }
};

struct ConditionIndex; // made as a file is loaded, or on the first query after another change
struct StoredConditions;

// Where one record of a list stands: a line of the text loaded (its place and size), or a record
// appended whole (its number among those, and a size no line has).
struct StoredCondition {
    std::size_t At = 0;
    std::size_t Size = 0;
};

// All records of the conditions file in file order, with an index by base name, and within a base by
// class and kind, that also holds the items of every type-4 and type-5 value list, split once. A loaded
// file is kept as the bytes it was handed over in, with the place of every line and its base; a line
// becomes a record only when its base is first asked for (its selections are made then) or when the
// records are read all together. So a long list of many bases costs little more than its bytes, of
// which a run filters for a few. The records change only through the routines below, and each of them
// drops the index (loading a file makes the new one as it reads), so a query never sees an index of
// other records. A copy gets the records and builds its own index; a moved list keeps its index, which
// points into the bytes and records that moved with it.
struct UnloadConditionList {
    UnloadConditionList();
    UnloadConditionList(const UnloadConditionList& other);
    UnloadConditionList(UnloadConditionList&& other) noexcept;
    UnloadConditionList& operator=(const UnloadConditionList& other);
    UnloadConditionList& operator=(UnloadConditionList&& other) noexcept;
    ~UnloadConditionList();

  private:
    std::vector<StoredCondition> Stored; // every record in file order
    // The bytes of the files loaded, one after another; held apart, so that they stay where they are
    // when the list moves.
    std::unique_ptr<std::string> Text;
    std::vector<UnloadCondition> Appended;
    mutable std::unique_ptr<ConditionIndex> Index; // null until a load or a query makes it

    friend void AppendCondition(UnloadConditionList& list, UnloadCondition record);
    friend void ClearConditions(UnloadConditionList& list);
    friend void LoadConditions(UnloadConditionList& list, std::string fileBytes);
    friend StoredConditions StoredOf(const UnloadConditionList& list);
    friend const ConditionIndex& IndexOf(const UnloadConditionList& list);
};

// One line (without its line end) into a record; never fails.
UnloadCondition ParseConditionLine(std::string_view line);

// Appends a record at the end.
void AppendCondition(UnloadConditionList& list, UnloadCondition record);

// Removes every record and the index.
void ClearConditions(UnloadConditionList& list);

// Loads every line of the conditions file's bytes into `list`, after its records, in file order. The
// list keeps the bytes: a caller that has no more use for them hands them over (std::move).
void LoadConditions(UnloadConditionList& list, std::string fileBytes);

// The records in file order, to read; valid until the list changes. The lines loaded become records
// the first time this is asked after a change.
std::span<const UnloadCondition> ConditionRecords(const UnloadConditionList& list);

// The records whose ObjectClass, BaseName and ObjectKind equal the arguments, in file order.
SelectedConditions SelectConditions(const UnloadConditionList& list, std::int32_t objectClass,
                                    std::string_view baseName, std::string_view objectKind);

// Whether a record whose BaseName equals `baseName` has the object class `objectClass`, one of the
// three classes the filters ask for.
bool HasClassConditions(const UnloadConditionList& list, std::string_view baseName, std::int32_t objectClass);

// The number of records whose BaseName equals `baseName`, whatever their class and kind.
std::size_t CountBaseConditions(const UnloadConditionList& list, std::string_view baseName);
