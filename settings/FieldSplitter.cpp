#include "settings/FieldSplitter.h"

namespace {

// The first double quote at `from` or later that a comma follows; npos when there is none.
std::size_t FindQuoteBeforeComma(std::string_view line, std::size_t from) {
    for (std::size_t q = line.find('"', from); q != std::string_view::npos; q = line.find('"', q + 1)) {
        if (q + 1 < line.size() && line[q + 1] == ',')
            return q;
    }
    return std::string_view::npos;
}

} // namespace

FieldPlace StepField(FieldWalk& walk) {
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

    const std::size_t comma = line.find(',', start + 1);
    if (comma != std::string_view::npos) {
        walk.Position = comma;
        return FieldPlace{begin, comma};
    }
    walk.Position = line.size();
    walk.AtEnd = true;
    return FieldPlace{begin, line.size()};
}

std::string_view GetField(std::string_view line, int n) {
    if (n < 1)
        return {};
    FieldWalk walk{line};
    FieldPlace place;
    for (int step = 1; step <= n; ++step) {
        if (walk.AtEnd)
            return {};
        place = StepField(walk);
        if (walk.Position == 0 && !walk.AtEnd && step < n) {
            // Back at the start after `step` steps: the fields repeat with that period, so a large
            // field number costs no more than one period.
            n = step + (n - step) % step;
        }
    }
    return line.substr(place.Begin, place.End - place.Begin);
}
