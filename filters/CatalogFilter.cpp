#include "filters/CatalogFilter.h"

#include "datafile/QuoteRuns.h"
#include "filters/ConditionEvaluation.h"
#include "filters/FilterMessages.h"
#include "settings/FieldSplitter.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The commas and quotes of a line of 16 to 64 bytes, a bit for each byte.
struct ShortLineMarks {
    std::uint64_t Commas = 0;
    std::uint64_t Quotes = 0;
};

constexpr std::size_t ShortLineSize = 64;

ShortLineMarks MarksOfShortLine(std::string_view line) {
    ShortLineMarks marks;
    const char* bytes = line.data();
    const std::size_t size = line.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time, the last look ending at the line's end (some bytes are marked twice).
    for (std::size_t at = 0;; at += 16) {
        if (at + 16 > size)
            at = size - 16;
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const auto commas =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(','))));
        const auto quotes =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'))));
        marks.Commas |= std::uint64_t{commas} << at;
        marks.Quotes |= std::uint64_t{quotes} << at;
        if (at + 16 >= size)
            break;
    }
#else
    for (std::size_t i = 0; i < size; ++i) {
        marks.Commas |= std::uint64_t{bytes[i] == ','} << i;
        marks.Quotes |= std::uint64_t{bytes[i] == '"'} << i;
    }
#endif
    return marks;
}

// Field 8 of a line of 16 to 64 bytes whose quotes behind its first field are only those of quoted
// values as the data file writes them: each value's opening quote right behind a comma, its closing
// quote right in front of one, no quote inside. The fields' ends are then the commas outside the
// values, from the first field's end on, found at once; the walk below gives the same on such a line,
// also where the last value is left open and runs to the line's end. `found` says whether the line
// has a field 8 (at `place`); false for any other line (`found` unset), which the walk then takes.
bool Field8OfPlainLine(std::string_view line, FieldPlace& place, bool& found) {
    const std::size_t size = line.size();
    if (size < 16 || size > ShortLineSize || line[0] == ',')
        return false; // a line that begins with a comma may have a quoted first field
    const ShortLineMarks marks = MarksOfShortLine(line);
    if (marks.Commas == 0) {
        found = false; // one field
        return true;
    }
    const auto firstEnd = static_cast<unsigned>(std::countr_zero(marks.Commas));
    const std::uint64_t behindFirst = (~std::uint64_t{0} << firstEnd) << 1;
    const std::uint64_t quotes = marks.Quotes & behindFirst;
    const std::uint64_t opening = quotes & (marks.Commas << 1);
    const std::uint64_t closing = quotes & (marks.Commas >> 1);
    const std::uint64_t inside = RunsOf(quotes); // from an opening quote up to its closing one
    if ((opening | closing) != quotes || (opening & closing) != 0 || (inside & opening) != opening ||
        (inside & closing) != 0)
        return false;
    // The ends of fields 1 to 7, then of field 8 (or the line's end).
    std::uint64_t ends = marks.Commas & ~inside & (~std::uint64_t{0} << firstEnd);
    for (int field = 1; field < 7; ++field)
        ends &= ends - 1;
    if (ends == 0) {
        found = false; // fewer than eight fields
        return true;
    }
    const auto begin = static_cast<std::size_t>(std::countr_zero(ends)) + 1;
    ends &= ends - 1;
    const std::size_t end = ends == 0 ? size : static_cast<std::size_t>(std::countr_zero(ends));
    place = FieldPlace{begin, end};
    found = true;
    return true;
}

// Where field 8 of `line` stands, when the line has one, by a walk of its fields. The walk is
// StepField's, except that a quoted value runs from its opening quote to the first closing quote
// followed by a comma as the data file writes values: the opening quote never closes it, and a doubled
// quote inside it is content even when a comma follows. Quotes that neither close nor double, and the
// first field, are taken as StepField takes them. It runs for every item of kind 214 that
// Field8OfPlainLine leaves to it, so the eight steps are one loop over the bytes.
bool Field8ByWalk(std::string_view line, FieldPlace& place) {
    const char* bytes = line.data();
    const std::size_t size = line.size();
    std::size_t at = 0; // where the next step begins: 0, or the comma in front of the next field
    for (int step = 1; step <= 8; ++step) {
        // A line whose walk ends (at its end), or starts over (at 0), before the eighth step has no
        // field 8 of its own.
        if (step > 1 && (at == 0 || at >= size))
            return false;
        const std::size_t begin = at == 0 ? 0 : at + 1;
        if (at + 1 < size && bytes[at] == ',' && bytes[at + 1] == '"') {
            std::size_t q = FindQuote(line, at + 2);
            for (; q < size; q = FindQuote(line, q + 1)) {
                if (q + 1 < size && bytes[q + 1] == ',')
                    break;
                if (q + 1 < size && bytes[q + 1] == '"')
                    ++q; // a doubled quote is content
            }
            if (q < size) {
                place = FieldPlace{begin, q + 1};
                at = q + 1;
            } else {
                // No closing quote and comma: the value runs to the end of the line, and the walk
                // starts over.
                place = begin == 0 ? FieldPlace{0, 0} : FieldPlace{begin, size};
                at = 0;
            }
            continue;
        }
        const std::size_t comma = FindComma(line, at + 1);
        place = FieldPlace{begin, comma};
        at = comma;
    }
    return true;
}

// Where field 8 of `line` stands, when the line has one and it is not the fixed text yet.
bool Field8ToReset(std::string_view line, FieldPlace& place) {
    bool found = false;
    if (!Field8OfPlainLine(line, place, found))
        found = Field8ByWalk(line, place);
    return found &&
           !SameText(std::string_view(line.data() + place.Begin, place.End - place.Begin), Field8Text);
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
