#pragma once
// Lines of a settings file read in binary: a line ends at LF, and a CR right before the LF is not part
// of it, on every system.

#include <cstddef>
#include <string_view>

// Takes the next line from `bytes` starting at `position` and moves `position` behind its line end.
// False when `position` is already at the end (no line is left). A last line without a line end is
// a line; bytes that end with a line end give no empty line after it.
bool NextLine(std::string_view bytes, std::size_t& position, std::string_view& line);

// How many lines NextLine takes from `bytes` from the start on.
std::size_t LineCount(std::string_view bytes);
