#pragma once
// The program's exit statuses, every mode's, in one place.

// A run with every enabled base done; the usage and the version; a settings check without findings.
inline constexpr int ExitDone = 0;
// Nothing was done: no settings folder could be used, or the command line is not ours.
inline constexpr int ExitNotStarted = 1;
// A run (or a dry run) that went through every base, at least one of which failed.
inline constexpr int ExitBaseFailed = 2;
// A settings check with findings.
inline constexpr int ExitFindings = 2;
// Another run still holds the settings folder: this one did nothing.
inline constexpr int ExitStillGoing = 4;
