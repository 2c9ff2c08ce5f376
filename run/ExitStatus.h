#pragma once
// The exit statuses of a run, for the scheduler that started it. When several apply, the first in this
// order is given: not started, settings folder held, log unusable, bases failed.

inline constexpr int RunCompleted = 0;       // every enabled base was done
inline constexpr int RunNotStarted = 1;      // no argument, or a settings file could not be used
inline constexpr int RunWithFailedBases = 2; // the run completed, and at least one base failed
inline constexpr int RunLogUnusable = 3; // the run log could not be opened or written; bases were processed
inline constexpr int SettingsFolderBusy = 4; // another run holds the settings folder
