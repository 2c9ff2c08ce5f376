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

// The conditions selected for one object class, base and kind, in file order; views into the list,
// valid until the list changes. Walked, sized and indexed as its records.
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

// All records of the conditions file in file order, with an index by base name, and within a base by
// class and kind, that also holds the items of every type-4 and type-5 value list, split once (a base's
// selections are made when the base is first asked for). The records change only through the routines
// below, and each of them drops the index (loading a file makes the new one as it reads), so a query
// never sees an index of other records. A copy gets the records and builds its own index; a moved list
// keeps its index, which points into the records that moved with it.
struct UnloadConditionList {
    UnloadConditionList();
    UnloadConditionList(const UnloadConditionList& other);
    UnloadConditionList(UnloadConditionList&& other) noexcept;
    UnloadConditionList& operator=(const UnloadConditionList& other);
    UnloadConditionList& operator=(UnloadConditionList&& other) noexcept;
    ~UnloadConditionList();

  private:
    std::vector<UnloadCondition> Records;
    mutable std::unique_ptr<ConditionIndex> Index; // null until a load or a query makes it

    friend void AppendCondition(UnloadConditionList& list, UnloadCondition record);
    friend void ClearConditions(UnloadConditionList& list);
    friend void LoadConditions(UnloadConditionList& list, std::string_view fileBytes);
    friend std::span<const UnloadCondition> ConditionRecords(const UnloadConditionList& list);
    friend const ConditionIndex& IndexOf(const UnloadConditionList& list);
};

// One line (without its line end) into a record; never fails.
UnloadCondition ParseConditionLine(std::string_view line);

// Appends a record at the end.
void AppendCondition(UnloadConditionList& list, UnloadCondition record);

// Removes every record and the index.
void ClearConditions(UnloadConditionList& list);

// Loads every line of the conditions file's bytes into `list`, after its records, in file order.
void LoadConditions(UnloadConditionList& list, std::string_view fileBytes);

// The records in file order, to read; valid until the list changes.
std::span<const UnloadCondition> ConditionRecords(const UnloadConditionList& list);

// The records whose ObjectClass, BaseName and ObjectKind equal the arguments, in file order.
SelectedConditions SelectConditions(const UnloadConditionList& list, std::int32_t objectClass,
                                    std::string_view baseName, std::string_view objectKind);

// Whether a record whose BaseName equals `baseName` has the object class `objectClass`, one of the
// three classes the filters ask for.
bool HasClassConditions(const UnloadConditionList& list, std::string_view baseName, std::int32_t objectClass);

// The number of records whose BaseName equals `baseName`, whatever their class and kind.
std::size_t CountBaseConditions(const UnloadConditionList& list, std::string_view baseName);
