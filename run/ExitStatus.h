#pragma once
// The program's exit statuses, every mode's, in one place, for the scheduler that started it. When
// several apply to a run, the first in this order is given: not started, settings folder held, log
// unusable, bases failed.

// A run with every enabled base done; the usage and the version; a settings check without findings.
inline constexpr int ExitDone = 0;
// Nothing was done: no argument, a settings file that could not be used, or a command line not ours.
inline constexpr int ExitNotStarted = 1;
// A run (or a dry run) that went through every base, at least one of which failed.
inline constexpr int ExitBaseFailed = 2;
// A settings check with findings.
inline constexpr int ExitFindings = 2;
// The run log could not be opened or written; the bases were processed all the same.
inline constexpr int ExitLogUnusable = 3;
// Another run still holds the settings folder: this one did nothing.
inline constexpr int ExitStillGoing = 4;
