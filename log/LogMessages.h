#pragma once
// The texts the run log itself puts in front of what its writers say, as Windows-1251 bytes.

#include "platform/Cp1251.h"

// The line that says why the failure line right before it happened: five blanks, as the filters'
// count lines, then the cause.
inline constexpr auto CauseLineStart = Cp1251("     Причина: ");
