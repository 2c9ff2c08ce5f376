#pragma once
// The settings check: what in the conditions file and the base list cannot mean what its writer meant
// (a rule that names no listed base, a kind without its quotes, a class or type out of range, a file
// saved in another encoding...). It reads the two files' bytes only; the run goes on as before, and the
// check changes nothing that the filters do.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One finding: the file's bare name, the line (from 1), and what is wrong, in Windows-1251.
struct SettingsFinding {
    std::string FileName;
    std::size_t LineNumber = 0;
    std::string Text;

    bool operator==(const SettingsFinding&) const = default;
};

// The conditions of one enabled entry of the base list, counted by class as the filters select them.
struct BaseConditionCounts {
    std::string BaseName;
    std::string ArchiveName;
    std::size_t Documents = 0;
    std::size_t CatalogItems = 0;
    std::size_t DocumentRows = 0;

    bool operator==(const BaseConditionCounts&) const = default;
};

struct SettingsCheckResult {
    std::vector<SettingsFinding> Findings;  // the conditions file's first, each file in line order
    std::vector<BaseConditionCounts> Bases; // one per enabled entry, in file order
};

// The files' names as the findings name them.
struct SettingsFileNames {
    std::string_view Conditions;
    std::string_view BaseList;
};

// Checks both files. Never fails: any bytes give a result.
SettingsCheckResult CheckSettings(std::string_view conditionsBytes, std::string_view baseListBytes,
                                  SettingsFileNames names);

// "Предупреждение: <file>, строка <n>: <text>", the line that the run log and the console show.
std::string FindingLine(const SettingsFinding& finding);

// The text between the guillemets in which the findings and the console name what they quote: «text».
std::string Quoted(std::string_view text);
