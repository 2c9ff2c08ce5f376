#pragma once
// The comma-separated field splitter that the whole system shares.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// Field n, counted from 1, of a line: a view into `line`. A field after the first that begins with a
// double quote runs to the next double quote followed by a comma, quotes kept. A field beyond the last
// is the empty text; the line is never read outside its bounds.
std::string_view GetField(std::string_view line, int n);

// The walk of GetField through a line, one step per field, for callers that take fields 1, 2, 3...
// of one line in turn (or need to know where a field stands). A new walk is at the start of the line.
struct FieldWalk {
    std::string_view Line;
    std::size_t Position = 0; // where the next step begins: 0, or the comma in front of the next field
    bool AtEnd = false;       // a plain step found no further comma: there is no next field
};

// Where one field stands in the line: bytes [Begin, End).
struct FieldPlace {
    std::size_t Begin = 0;
    std::size_t End = 0;
};

// The first comma of `line` at `from` or later; the line's size when there is none.
std::size_t FindComma(std::string_view line, std::size_t from);

// The first double quote of `line` at `from` or later; the line's size when there is none.
std::size_t FindQuote(std::string_view line, std::size_t from);

// Takes one step and returns the place of the field it delimits. After a quoted field without its
// closing quote and comma the walk goes back to the start of the line (Position 0, AtEnd false), so
// the fields after it repeat the fields from 1 on. A step taken when AtEnd is set gives the empty
// place at the end of the line.
FieldPlace StepField(FieldWalk& walk);

// ---- Several fields of one line from one walk -------------------------------------------------------

// How many fields of one line LineFields keeps; a field number above it is found by GetField itself.
inline constexpr int KeptFieldCount = 64;

// The first fields of one line, taken by one walk, so that many field numbers cost one walk: bytes
// [Begins[k], Ends[k]) are field k + 1 for k < Count; the places after Count are never set, so that a
// new record costs nothing to make. The walk stops at the end of the line (Complete: every later field
// is the empty text), when it comes back to the start after field Count (Period: the fields repeat from
// there on), or at the field number it was asked for.
struct LineFields {
    std::string_view Line;
    std::size_t Begins[KeptFieldCount];
    std::size_t Ends[KeptFieldCount];
    int Count = 0;
    int Period = 0;
    bool Complete = false;
};

// Walks `line` up to field `largest` (at most KeptFieldCount) into `fields`; nothing is allocated.
void SplitLine(LineFields& fields, std::string_view line, int largest);

// Field n of the split line: the same view as GetField(fields.Line, n), for every n.
std::string_view FieldOf(const LineFields& fields, int n);

// ---- Comma-separated lists --------------------------------------------------------------------------

// How many items a list has: one more than its commas, a comma in the very first place left out (it
// separates nothing). Item k is field k of the list, as GetField gives it.
std::size_t ListItemCount(std::string_view list);

// The distinct items of a list, sorted bytewise: views into the list.
struct ValueListItems {
    std::vector<std::string_view> Sorted;
};

// Splits `list` into its items once, for many membership tests.
ValueListItems SplitValueList(std::string_view list);

// Four bytes of a text from `at` on, as one number: SameText compares them, and the conditions' index
// hashes its short texts by them.
inline std::uint32_t TextWordAt(const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether two texts are equal byte for byte; made for the short texts of fields, names and kinds,
// which it compares four bytes at a time where it is called (a call to compare them would cost more
// than the comparing). From four bytes on, the first four and the last four are taken where they
// stand, over each other if need be, and the words between them in turn.
[[gnu::always_inline]] inline bool SameText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size())
        return false;
    if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }
    for (std::size_t i = 4; i + 4 < n; i += 4) {
        if (TextWordAt(a.data() + i) != TextWordAt(b.data() + i))
            return false;
    }
    return TextWordAt(a.data()) == TextWordAt(b.data()) &&
           TextWordAt(a.data() + n - 4) == TextWordAt(b.data() + n - 4);
}

// Whether `text` is among the sorted items, halving them.
bool HasSortedListItem(const ValueListItems& items, std::string_view text);

// True when `text` equals one of the items, byte for byte. A few items are looked through faster than
// they are halved, where the test is made.
inline bool HasListItem(const ValueListItems& items, std::string_view text) {
    constexpr std::size_t FewItems = 8;
    if (items.Sorted.size() > FewItems)
        return HasSortedListItem(items, text);
    for (std::string_view item : items.Sorted) {
        if (SameText(item, text))
            return true;
    }
    return false;
}
