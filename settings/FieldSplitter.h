#pragma once
// The comma-separated field splitter that the whole system shares.

#include <string_view>

// Field n, counted from 1, of a line: a view into `line`. A field after the first that begins with a
// double quote runs to the next double quote followed by a comma, quotes kept. A field beyond the last
// is the empty text; the line is never read outside its bounds.
std::string_view GetField(std::string_view line, int n);
