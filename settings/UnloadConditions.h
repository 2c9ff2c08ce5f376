#pragma once
// The unload-conditions file: one rule per line, which objects a peripheral base must not receive.

#include <cstddef>
#include <cstdint>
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
// valid until the list changes.
using SelectedConditions = std::span<const UnloadCondition* const>;

struct ConditionIndex; // built once from the records, on the first query after a change

// All records of the conditions file in file order, with an index by class, base name and kind.
struct UnloadConditionList {
    std::vector<UnloadCondition> Records;
    ConditionIndex* Index = nullptr; // owned; null until a query builds it
};

// The process-wide list (defined with the other process-wide objects of the run).
extern UnloadConditionList ConditionList;

// One line (without its line end) into a record; never fails.
UnloadCondition ParseConditionLine(std::string_view line);

// Appends a record at the end.
void AppendCondition(UnloadConditionList& list, UnloadCondition record);

// Removes every record and the index.
void ClearConditions(UnloadConditionList& list);

// The records whose ObjectClass, BaseName and ObjectKind equal the arguments, in file order.
SelectedConditions SelectConditions(UnloadConditionList& list, std::int32_t objectClass,
                                    std::string_view baseName, std::string_view objectKind);
inline SelectedConditions SelectConditions(std::int32_t objectClass, std::string_view baseName,
                                           std::string_view objectKind) {
    return SelectConditions(ConditionList, objectClass, baseName, objectKind);
}

// The number of records whose BaseName equals `baseName`, whatever their class and kind.
std::size_t CountBaseConditions(UnloadConditionList& list, std::string_view baseName);
inline std::size_t CountBaseConditions(std::string_view baseName) {
    return CountBaseConditions(ConditionList, baseName);
}

// Loads every line of the conditions file's bytes into `list`, in file order.
void LoadConditions(UnloadConditionList& list, std::string_view fileBytes);
