#pragma once
// The comma-separated field splitter that the whole system shares.

#include <cstddef>
#include <string_view>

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

// Takes one step and returns the place of the field it delimits. After a quoted field without its
// closing quote and comma the walk goes back to the start of the line (Position 0, AtEnd false), so
// the fields after it repeat the fields from 1 on. A step taken when AtEnd is set gives the empty
// place at the end of the line.
FieldPlace StepField(FieldWalk& walk);
