#include "settings/SettingsCheck.h"

#include "settings/BaseList.h"
#include "settings/FieldSplitter.h"
#include "settings/SettingsMessages.h"
#include "settings/TextLines.h"
#include "settings/UnloadConditions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace {

constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool HasBlankAtAnEnd(std::string_view text) {
    return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsAllDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!IsDigit(c))
            return false;
    return true;
}

// A number field as an administrator writes one: blanks around it allowed, an optional sign, digits
// and nothing else. (The loader reads "2x" as 2 and "x2" as 0 without a word.)
bool IsPlainNumber(std::string_view field) {
    std::string_view text = TrimBlanks(field);
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    return IsAllDigits(text);
}

// The lower-case Windows-1251 byte of a letter; any other byte as it is.
char LowerCase(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z')
        return static_cast<char>(byte + 0x20);
    if (byte >= 0xC0 && byte <= 0xDF) // А to Я
        return static_cast<char>(byte + 0x20);
    // The letters outside the two alphabets: Ё, and the Ukrainian, Belarusian and Serbian ones.
    constexpr std::array<std::array<unsigned char, 2>, 15> Pairs = {{{0xA8, 0xB8},
                                                                     {0x80, 0x90},
                                                                     {0x81, 0x83},
                                                                     {0x8A, 0x9A},
                                                                     {0x8C, 0x9C},
                                                                     {0x8D, 0x9D},
                                                                     {0x8E, 0x9E},
                                                                     {0x8F, 0x9F},
                                                                     {0xA1, 0xA2},
                                                                     {0xA3, 0xBC},
                                                                     {0xA5, 0xB4},
                                                                     {0xAA, 0xBA},
                                                                     {0xAF, 0xBF},
                                                                     {0xB2, 0xB3},
                                                                     {0xBD, 0xBE}}};
    for (const auto& pair : Pairs)
        if (byte == pair[0])
            return static_cast<char>(pair[1]);
    return c;
}

// What two names share when they differ only by letter case or blanks.
std::string LooseKey(std::string_view name) {
    std::string key;
    for (char c : name)
        if (!IsBlank(c))
            key += LowerCase(c);
    return key;
}

// Windows treats file names in any letter case as the same file.
std::string FileNameKey(std::string_view name) {
    std::string key;
    for (char c : name)
        key += LowerCase(c);
    return key;
}

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// A line that an editor saved as UTF-8: valid UTF-8 throughout, with at least one Cyrillic letter in
// it (the two-byte forms beginning 0xD0 or 0xD1). Windows-1251 Russian text practically never is:
// a letter of its upper half there is followed by a letter, not by a continuation byte.
bool LooksLikeUtf8Cyrillic(std::string_view line) {
    bool cyrillic = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const auto lead = static_cast<unsigned char>(line[i]);
        std::size_t length = 0;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        else
            return false;
        if (i + length > line.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if (!IsContinuation(static_cast<unsigned char>(line[i + k])))
                return false;
        if (length == 2 && (lead == 0xD0 || lead == 0xD1))
            cyrillic = true;
        i += length;
    }
    return cyrillic;
}

// The kind as the data file writes a named kind: between double quotes, one at each end.
std::string InQuotes(std::string_view kind) {
    while (!kind.empty() && kind.front() == '"')
        kind.remove_prefix(1);
    while (!kind.empty() && kind.back() == '"')
        kind.remove_suffix(1);
    std::string quoted = "\"";
    quoted += kind;
    quoted += '"';
    return quoted;
}

std::string Joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces)
        text += piece;
    return text;
}

// Collects the findings of one file.
struct FileFindings {
    std::string_view FileName;
    std::vector<SettingsFinding>& Findings;
    bool EncodingReported = false;

    void Add(std::size_t lineNumber, std::string text) {
        Findings.push_back(SettingsFinding{std::string(FileName), lineNumber, std::move(text)});
    }

    // The encoding is told once per file, at the first line where it shows. True when the line is
    // UTF-8 text.
    bool CheckEncoding(std::size_t lineNumber, std::string_view line) {
        if (!LooksLikeUtf8Cyrillic(line))
            return false;
        if (!EncodingReported)
            Add(lineNumber, std::string(Utf8Text.View()));
        EncodingReported = true;
        return true;
    }
};

// The lines of a file, numbered from 1; a byte order mark in front of the first is taken off and told.
struct NumberedLines {
    std::vector<std::string_view> Lines;
};

NumberedLines SplitLines(std::string_view bytes, FileFindings& findings) {
    NumberedLines result;
    if (bytes.substr(0, Utf8ByteOrderMark.size()) == Utf8ByteOrderMark) {
        findings.Add(1, std::string(ByteOrderMark.View()));
        findings.EncodingReported = true;
        bytes.remove_prefix(Utf8ByteOrderMark.size());
    }
    std::size_t position = 0;
    std::string_view line;
    while (NextLine(bytes, position, line))
        result.Lines.push_back(line);
    return result;
}

// ---- The base list --------------------------------------------------------------------------------

struct ListedEntry {
    std::size_t LineNumber = 0;
    BaseEntry Entry;
};

std::vector<ListedEntry> CheckBaseList(const NumberedLines& file, FileFindings& findings) {
    std::vector<ListedEntry> entries;
    for (std::size_t i = 0; i < file.Lines.size(); ++i)
        findings.CheckEncoding(i + 1, file.Lines[i]);
    if (file.Lines.empty() || file.Lines[0].empty())
        findings.Add(1, std::string(NoInputFolder.View()));
    if (file.Lines.size() < 2 || file.Lines[1].empty())
        findings.Add(2, std::string(NoOutputFolder.View()));

    std::map<std::string, std::size_t> enabledArchives; // file-name key -> line of its first entry
    for (std::size_t i = 2; i < file.Lines.size(); ++i) {
        const std::string_view line = file.Lines[i];
        const std::size_t number = i + 1;
        if (line.empty())
            continue;
        ListedEntry listed{number, ParseBaseEntry(line)};
        const BaseEntry& entry = listed.Entry;

        const std::string_view flag = GetField(line, 1);
        if (flag != "0" && flag != "1")
            findings.Add(number,
                         Joined({FlagWord, Quoted(flag), FlagNeitherZeroNorOne,
                                 entry.Enabled ? FlagTakenAsEnabled.View() : FlagTakenAsDisabled.View()}));
        if (entry.BaseName.empty())
            findings.Add(number, std::string(NoBaseName.View()));
        else if (HasBlankAtAnEnd(entry.BaseName))
            findings.Add(number, Joined({BaseNameWord, Quoted(entry.BaseName), BlankAtAnEnd}));
        if (entry.ArchiveName.empty())
            findings.Add(number, std::string(NoArchiveName.View()));
        else if (HasBlankAtAnEnd(entry.ArchiveName))
            findings.Add(number, Joined({ArchiveNameWord, Quoted(entry.ArchiveName), BlankAtAnEnd}));

        if (entry.Enabled && !entry.ArchiveName.empty()) {
            auto [first, isNew] = enabledArchives.emplace(FileNameKey(entry.ArchiveName), number);
            if (!isNew) {
                const std::string earlier = std::to_string(first->second);
                findings.Add(number, Joined({ArchiveWord, Quoted(entry.ArchiveName), ArchiveAlsoOnLine,
                                             earlier, ArchiveReplaces, earlier}));
            }
        }
        entries.push_back(std::move(listed));
    }
    return entries;
}

// ---- The conditions file --------------------------------------------------------------------------

// The base names of the base list, exactly and as names that differ only by letter case or blanks.
struct ListedBases {
    std::set<std::string, std::less<>> Names;
    std::map<std::string, std::string> ByLooseKey; // loose key -> the first listed name with it

    explicit ListedBases(const std::vector<ListedEntry>& entries) {
        for (const ListedEntry& listed : entries) {
            Names.insert(listed.Entry.BaseName);
            ByLooseKey.emplace(LooseKey(listed.Entry.BaseName), listed.Entry.BaseName);
        }
    }

    bool Has(std::string_view name) const { return Names.find(name) != Names.end(); }

    // The listed base that a name not in the list most likely means; empty when there is none.
    std::string_view Nearest(std::string_view name) const {
        auto found = ByLooseKey.find(LooseKey(name));
        return found == ByLooseKey.end() ? std::string_view() : std::string_view(found->second);
    }
};

// The first item of a list value (types 4 and 5) with a blank at either end, split as the filters
// split the list; for the other types the value itself. Empty when there is none.
std::string_view ValueWithBlank(std::string_view value, std::int32_t type) {
    if (type != 4 && type != 5)
        return HasBlankAtAnEnd(value) ? value : std::string_view();
    FieldWalk walk{value};
    for (std::size_t guard = 0; guard <= value.size() && !walk.AtEnd; ++guard) {
        const FieldPlace place = StepField(walk);
        const std::string_view item = value.substr(place.Begin, place.End - place.Begin);
        if (HasBlankAtAnEnd(item))
            return item;
        if (walk.Position == 0)
            break; // an unclosed quoted item: the walk starts over
    }
    return {};
}

void CheckConditionLine(std::string_view line, std::size_t number, bool utf8, const ListedBases& bases,
                        FileFindings& findings) {
    std::array<std::size_t, 5> commas{};
    std::size_t count = 0;
    for (std::size_t from = 0; count < commas.size(); ++count) {
        const std::size_t comma = line.find(',', from);
        if (comma == std::string_view::npos)
            break;
        commas[count] = comma;
        from = comma + 1;
    }
    if (count < 3) {
        findings.Add(number, std::string(IncompleteCondition.View()));
        return;
    }
    auto between = [&](std::size_t front, std::size_t back) {
        return line.substr(front + 1, back - front - 1);
    };
    const std::string_view base = line.substr(0, commas[0]);
    const std::string_view objectClass = between(commas[0], commas[1]);
    const std::string_view kind = between(commas[1], commas[2]);
    const std::string_view type = count > 3 ? between(commas[2], commas[3]) : line.substr(commas[2] + 1);
    const UnloadCondition record = ParseConditionLine(line);

    if (!utf8 && !bases.Has(base)) {
        std::string text = Joined({BaseWord, Quoted(base), BaseNotListed});
        const std::string_view nearest = bases.Nearest(base);
        if (!nearest.empty())
            text += Joined({BaseListedAs, Quoted(nearest), BaseListedAsEnd});
        findings.Add(number, std::move(text));
    }

    if (!IsPlainNumber(objectClass))
        findings.Add(number, Joined({ClassWord, Quoted(objectClass), NotANumber}));
    else if (record.ObjectClass < ClassDocuments || record.ObjectClass > ClassDocumentRows)
        findings.Add(number, Joined({ClassWord, TrimBlanks(objectClass), ClassOutOfRange}));

    if (kind.empty())
        findings.Add(number, std::string(NoKind.View()));
    else if (HasBlankAtAnEnd(kind))
        findings.Add(number, Joined({KindWord, Quoted(kind), BlankAtAnEnd}));
    else if (!IsAllDigits(kind) && !(kind.size() >= 2 && kind.front() == '"' && kind.back() == '"'))
        findings.Add(number, Joined({KindWord, Quoted(kind), KindWithoutQuotes, Quoted(InQuotes(kind))}));

    if (!IsPlainNumber(type)) {
        findings.Add(number, Joined({TypeWord, Quoted(type), NotANumber}));
        return;
    }
    const std::string_view typeText = TrimBlanks(type);
    if (record.ConditionType < 1 || record.ConditionType > 6) {
        findings.Add(number, Joined({TypeWord, typeText, TypeOutOfRange}));
        return;
    }
    if (record.ConditionType == 1) {
        if (count > 3)
            findings.Add(number, std::string(TypeOneTakesNoMore.View()));
        return;
    }
    if (count < 5) {
        findings.Add(number, Joined({TypeWord, typeText, TypeNeedsFieldAndValue}));
        return;
    }
    const std::string_view fieldNumber = between(commas[3], commas[4]);
    if (!IsPlainNumber(fieldNumber))
        findings.Add(number, Joined({FieldNumberWord, Quoted(fieldNumber), NotANumber}));
    else if (record.FieldNumber < 1)
        findings.Add(number, Joined({FieldNumberWord, TrimBlanks(fieldNumber), FieldNumberBelowOne}));
    if (record.Value.empty())
        findings.Add(number, Joined({TypeWord, typeText, TypeNeedsValue}));
    else if (const std::string_view blank = ValueWithBlank(record.Value, record.ConditionType);
             !blank.empty())
        findings.Add(number, Joined({ValueWord, Quoted(blank), BlankAtAnEnd}));
}

} // namespace

std::string Quoted(std::string_view text) {
    std::string quoted(QuoteOpen.View());
    quoted += text;
    quoted += QuoteClose.View();
    return quoted;
}

SettingsCheckResult CheckSettings(std::string_view conditionsBytes, std::string_view baseListBytes,
                                  SettingsFileNames names) {
    SettingsCheckResult result;
    std::vector<SettingsFinding> baseListFindings;
    FileFindings conditionsFile{names.Conditions, result.Findings};
    FileFindings baseListFile{names.BaseList, baseListFindings};

    const NumberedLines conditionLines = SplitLines(conditionsBytes, conditionsFile);
    const std::vector<ListedEntry> entries =
        CheckBaseList(SplitLines(baseListBytes, baseListFile), baseListFile);

    const ListedBases bases(entries);
    std::map<std::string_view, std::size_t> firstLineOf;
    // Per base name and class (1 to 3), as the filters select the conditions.
    std::map<std::string, std::array<std::size_t, 3>, std::less<>> classCounts;
    for (std::size_t i = 0; i < conditionLines.Lines.size(); ++i) {
        const std::string_view line = conditionLines.Lines[i];
        const std::size_t number = i + 1;
        const UnloadCondition record = ParseConditionLine(line);
        if (record.ObjectClass >= ClassDocuments && record.ObjectClass <= ClassDocumentRows)
            ++classCounts[record.BaseName][static_cast<std::size_t>(record.ObjectClass - ClassDocuments)];
        if (line.empty())
            continue;
        const bool utf8 = conditionsFile.CheckEncoding(number, line);
        CheckConditionLine(line, number, utf8, bases, conditionsFile);
        auto [first, isNew] = firstLineOf.emplace(line, number);
        if (!isNew)
            conditionsFile.Add(number, Joined({DuplicateCondition, std::to_string(first->second)}));
    }
    result.Findings.insert(result.Findings.end(), baseListFindings.begin(), baseListFindings.end());

    for (const ListedEntry& listed : entries) {
        if (!listed.Entry.Enabled)
            continue;
        BaseConditionCounts counts{listed.Entry.BaseName, listed.Entry.ArchiveName};
        if (auto found = classCounts.find(listed.Entry.BaseName); found != classCounts.end()) {
            counts.Documents = found->second[ClassDocuments - 1];
            counts.CatalogItems = found->second[ClassCatalogItems - 1];
            counts.DocumentRows = found->second[ClassDocumentRows - 1];
        }
        result.Bases.push_back(std::move(counts));
    }
    return result;
}

std::string FindingLine(const SettingsFinding& finding) {
    return Joined({FindingPrefix, finding.FileName, FindingLineWord, std::to_string(finding.LineNumber),
                   FindingSeparator, finding.Text});
}
