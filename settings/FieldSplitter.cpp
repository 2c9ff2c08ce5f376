#include "settings/FieldSplitter.h"

#include <algorithm>

namespace {

// The first double quote at `from` or later that a comma follows; npos when there is none.
// Values are short: a plain loop finds it sooner than calls would.
std::size_t FindQuoteBeforeComma(std::string_view line, std::size_t from) {
    for (std::size_t q = from; q + 1 < line.size(); ++q) {
        if (line[q] == '"' && line[q + 1] == ',')
            return q;
    }
    return std::string_view::npos;
}

// StepField's body, inlined into the line walks GetField and SplitLine, which run for every object
// judged, so that their place stays in registers.
inline FieldPlace StepOnce(FieldWalk& walk) {
    const std::string_view line = walk.Line;
    if (walk.AtEnd)
        return FieldPlace{line.size(), line.size()};

    const std::size_t start = walk.Position;
    // The first field begins at the start of the line; every later one just after its comma.
    const std::size_t begin = start == 0 ? 0 : start + 1;

    if (start + 1 < line.size() && line[start] == ',' && line[start + 1] == '"') {
        // Quoted field: the opening quote itself may close it when a comma follows it.
        const std::size_t q = FindQuoteBeforeComma(line, start + 1);
        if (q != std::string_view::npos) {
            walk.Position = q + 1;
            return FieldPlace{begin, q + 1};
        }
        // No closing quote and comma: the walk starts over at the start of the line, and the field
        // runs to the end of the line; at the start of the line itself the field is empty.
        walk.Position = 0;
        return begin == 0 ? FieldPlace{0, 0} : FieldPlace{begin, line.size()};
    }

    // Fields are short: a plain loop finds the comma sooner than a call would.
    std::size_t comma = start + 1;
    while (comma < line.size() && line[comma] != ',')
        ++comma;
    if (comma < line.size()) {
        walk.Position = comma;
        return FieldPlace{begin, comma};
    }
    walk.Position = line.size();
    walk.AtEnd = true;
    return FieldPlace{begin, line.size()};
}

} // namespace

FieldPlace StepField(FieldWalk& walk) {
    return StepOnce(walk);
}

std::string_view GetField(std::string_view line, int n) {
    if (n < 1)
        return {};
    FieldWalk walk{line};
    FieldPlace place;
    for (int step = 1; step <= n; ++step) {
        if (walk.AtEnd)
            return {};
        place = StepOnce(walk);
        if (walk.Position == 0 && !walk.AtEnd && step < n) {
            // Back at the start after `step` steps: the fields repeat with that period, so a large
            // field number costs no more than one period.
            n = step + (n - step) % step;
        }
    }
    return line.substr(place.Begin, place.End - place.Begin);
}

void SplitLine(LineFields& fields, std::string_view line, int largest) {
    fields.Line = line;
    fields.Count = 0;
    fields.Period = 0;
    fields.Complete = false;
    const int limit = std::min(largest, KeptFieldCount);
    FieldWalk walk{line};
    while (fields.Count < limit) {
        const FieldPlace place = StepOnce(walk);
        const auto k = static_cast<std::size_t>(fields.Count++);
        fields.Begins[k] = place.Begin;
        fields.Ends[k] = place.End;
        if (walk.AtEnd) {
            fields.Complete = true;
            break;
        }
        if (walk.Position == 0) {
            // The walk is where a new one starts: the next field is field 1 again.
            fields.Period = fields.Count;
            break;
        }
    }
}

std::string_view FieldOf(const LineFields& fields, int n) {
    if (n < 1)
        return {};
    if (n > fields.Count) {
        if (fields.Period > 0)
            n = (n - 1) % fields.Period + 1;
        else if (fields.Complete)
            return {};
        else
            return GetField(fields.Line, n);
    }
    const auto k = static_cast<std::size_t>(n - 1);
    return fields.Line.substr(fields.Begins[k], fields.Ends[k] - fields.Begins[k]);
}

std::size_t ListItemCount(std::string_view list) {
    std::size_t items = 1;
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i] == ',')
            ++items;
    }
    return items;
}

ValueListItems SplitValueList(std::string_view list) {
    ValueListItems items;
    const std::size_t count = ListItemCount(list);
    FieldWalk walk{list};
    for (std::size_t k = 0; k < count; ++k) {
        const FieldPlace place = StepField(walk);
        items.Sorted.push_back(list.substr(place.Begin, place.End - place.Begin));
        // Past the end every further item is empty, and after a walk back to the start the items
        // repeat those already taken: neither adds an item of its own.
        if (walk.AtEnd) {
            if (k + 1 < count)
                items.Sorted.emplace_back();
            break;
        }
        if (walk.Position == 0)
            break;
    }
    std::sort(items.Sorted.begin(), items.Sorted.end());
    items.Sorted.erase(std::unique(items.Sorted.begin(), items.Sorted.end()), items.Sorted.end());
    items.Sorted.shrink_to_fit();
    return items;
}

bool HasListItem(const ValueListItems& items, std::string_view text) {
    // A few items are looked through faster than they are halved.
    constexpr std::size_t FewItems = 8;
    if (items.Sorted.size() <= FewItems) {
        for (std::string_view item : items.Sorted) {
            if (SameText(item, text))
                return true;
        }
        return false;
    }
    return std::binary_search(items.Sorted.begin(), items.Sorted.end(), text);
}
