#pragma once
// The verdict on one object line: the six condition types, their order and the type-6 latch.

#include "settings/UnloadConditions.h"

#include <string_view>

// Keep (true) or remove (false) the object whose tested line is `line`. Type 1 removes at once; each
// condition of types 2 to 6 overwrites the verdict, so the last decides; type 6 acts through
// `matchLatch`, which the caller clears once per document, row group or catalog group.
bool EvaluateConditions(SelectedConditions conditions, std::string_view line, bool& matchLatch);

// True when `field` equals one of the comma-separated items of `value` (items taken with GetField).
bool IsInValueList(std::string_view field, std::string_view value);
