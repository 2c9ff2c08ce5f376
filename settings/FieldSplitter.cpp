#include "settings/FieldSplitter.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Where the line has sixteen bytes from `at` on, the first comma or quote among them, or the first
// double quote that a comma follows, in one look (SSE2): fields are a few bytes long, so the first look
// mostly finds it. Sixteen when there is none among them; the caller then goes on byte by byte.
#if defined(__SSE2__)
constexpr std::size_t Look = 16;

// The first `Byte` among the sixteen bytes from `at` on; sixteen when there is none.
template <char Byte> inline unsigned FirstByte(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(Byte))));
    return found != 0 ? static_cast<unsigned>(__builtin_ctz(found)) : Look;
}

// Needs seventeen bytes from `at` on: the byte after each quote is looked at too.
inline unsigned FirstQuoteBeforeComma(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(next, _mm_set1_epi8(',')))));
    return found != 0 ? static_cast<unsigned>(__builtin_ctz(found)) : Look;
}
#endif

// The first `Byte` of `line` at `from` or later; the line's size when there is none. Where sixteen
// bytes are left the first look takes them at once; with `LookOn` the looks go on while sixteen are
// left (for quoted values, which run longer than fields do).
template <char Byte, bool LookOn> std::size_t FindByte(std::string_view line, std::size_t from) {
#if defined(__SSE2__)
    while (from + Look <= line.size()) {
        const unsigned found = FirstByte<Byte>(line.data() + from);
        if (found != Look)
            return from + found;
        from += Look;
        if (!LookOn)
            break;
    }
#endif
    while (from < line.size() && line[from] != Byte)
        ++from;
    return std::min(from, line.size());
}

// The first double quote at `from` or later that a comma follows; npos when there is none.
std::size_t FindQuoteBeforeComma(std::string_view line, std::size_t from) {
#if defined(__SSE2__)
    if (from + Look < line.size()) {
        const unsigned found = FirstQuoteBeforeComma(line.data() + from);
        if (found != Look)
            return from + found;
        from += Look;
    }
#endif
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

    const std::size_t comma = FindByte<',', false>(line, start + 1);
    if (comma < line.size()) {
        walk.Position = comma;
        return FieldPlace{begin, comma};
    }
    walk.Position = line.size();
    walk.AtEnd = true;
    return FieldPlace{begin, line.size()};
}

// Bytes [begin, end) of `line`, which a walk found inside it: a view made where it is asked for.
inline std::string_view PieceOf(std::string_view line, std::size_t begin, std::size_t end) {
    return std::string_view(line.data() + begin, end - begin);
}

} // namespace

std::size_t FindComma(std::string_view line, std::size_t from) {
    return FindByte<',', false>(line, from);
}

std::size_t FindQuote(std::string_view line, std::size_t from) {
    return FindByte<'"', true>(line, from);
}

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
    return PieceOf(line, place.Begin, place.End);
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
    return PieceOf(fields.Line, fields.Begins[k], fields.Ends[k]);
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

bool HasSortedListItem(const ValueListItems& items, std::string_view text) {
    return std::binary_search(items.Sorted.begin(), items.Sorted.end(), text);
}
