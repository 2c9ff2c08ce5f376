// Any bytes as a conditions file or a base list give records and findings: no crash, every text of a record
// is a piece of its line's length, and the index finds every record that a plain scan finds.
#include "settings/BaseList.h"
#include "settings/SettingsCheck.h"
#include "settings/TextLines.h"
#include "settings/UnloadConditions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "settings fuzzer: %s\n", what);
    std::abort();
}

void CheckRecord(const UnloadCondition& record, std::string_view line) {
    if (record.BaseName.size() > line.size() || record.ObjectKind.size() > line.size() ||
        record.Value.size() > line.size())
        Finding("a condition text longer than its line");
    if (record.ConditionType == 1 && (record.FieldNumber != 0 || !record.Value.empty()))
        Finding("a condition of type 1 with a field number or a value");
}

// What a plain scan selects, compared with what the query gives, for one record's own keys.
void CheckSelection(const UnloadConditionList& list, const UnloadCondition& key) {
    std::size_t expected = 0;
    std::vector<const UnloadCondition*> scanned;
    for (const UnloadCondition& record : ConditionRecords(list))
        if (record.ObjectClass == key.ObjectClass && record.BaseName == key.BaseName &&
            record.ObjectKind == key.ObjectKind) {
            ++expected;
            scanned.push_back(&record);
        }
    SelectedConditions selected = SelectConditions(list, key.ObjectClass, key.BaseName, key.ObjectKind);
    const bool selectable = key.ObjectClass == ClassDocuments || key.ObjectClass == ClassCatalogItems ||
                            key.ObjectClass == ClassDocumentRows;
    if (selectable ? selected.size() != expected : !selected.empty())
        Finding("the selection differs from a scan of the records");
    const UnloadCondition* previous = nullptr;
    for (const UnloadCondition* record : selected) {
        if (record->ObjectClass != key.ObjectClass || record->BaseName != key.BaseName ||
            record->ObjectKind != key.ObjectKind)
            Finding("a selected condition with other keys");
        if (previous != nullptr && record <= previous)
            Finding("selected conditions out of file order");
        previous = record;
    }
    // The base's own records, made when it was first asked for, are the scan's records one by one.
    for (std::size_t i = 0; selectable && i < selected.size() && i < scanned.size(); ++i) {
        const UnloadCondition& a = *selected[i];
        const UnloadCondition& b = *scanned[i];
        if (a.ConditionType != b.ConditionType || a.FieldNumber != b.FieldNumber || a.Value != b.Value)
            Finding("a selected condition differs from the record of its line");
    }
    std::size_t sameBase = 0;
    for (const UnloadCondition& record : ConditionRecords(list))
        if (record.BaseName == key.BaseName)
            ++sameBase;
    if (CountBaseConditions(list, key.BaseName) != sameBase)
        Finding("the count of a base's conditions differs from a scan");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The whole input as one line, line feeds and all.
    CheckRecord(ParseConditionLine(bytes), bytes);

    std::size_t lines = 0;
    std::size_t position = 0;
    std::string_view line;
    while (NextLine(bytes, position, line)) {
        ++lines;
        if (position > size || line.size() > size)
            Finding("a line behind the end of the bytes");
    }

    UnloadConditionList list;
    LoadConditions(list, std::string(bytes));
    if (ConditionRecords(list).size() > lines + 1)
        Finding("more conditions than lines");
    position = 0;
    std::size_t index = 0;
    while (NextLine(bytes, position, line) && index < ConditionRecords(list).size())
        CheckRecord(ConditionRecords(list)[index++], line);
    for (std::size_t i = 0; i < ConditionRecords(list).size() && i < 8; ++i)
        CheckSelection(list, ConditionRecords(list)[i]);
    // A change after a query must reach the index as well.
    UnloadCondition extra = ParseConditionLine(bytes.substr(0, bytes.find('\n')));
    AppendCondition(list, extra);
    CheckSelection(list, extra);
    ClearConditions(list);
    if (!ConditionRecords(list).empty())
        Finding("conditions left after clearing");

    const BaseList bases = LoadBaseList(bytes);
    if (bases.Entries.size() > lines)
        Finding("more base entries than lines");
    if (bases.InputFolder.size() > size || bases.OutputFolder.size() > size)
        Finding("a folder longer than the base list");
    for (const BaseEntry& entry : bases.Entries)
        if (entry.BaseName.size() > size || entry.ArchiveName.size() > size)
            Finding("a base entry text longer than the base list");

    // The settings check, with the bytes as both files: every finding on a line of its file.
    const SettingsCheckResult checked = CheckSettings(bytes, bytes, {"c", "b"});
    for (const SettingsFinding& finding : checked.Findings)
        if (finding.LineNumber < 1 || finding.LineNumber > lines + 2 || finding.Text.empty())
            Finding("a settings finding outside its file");
    if (checked.Bases.size() > lines)
        Finding("more checked bases than lines");
    return 0;
}
