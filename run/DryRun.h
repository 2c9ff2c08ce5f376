#pragma once
// The dry run: every enabled base of the settings folder is unpacked, read and filtered as a run
// would, and then, instead of being written back and packed, shown on the console as a table of the
// filters' counts. Nothing reaches the output folder or the run log; every work folder it made is
// removed, also after a failure.

#include <string>

// Dry-runs the settings folder that `argument` names and gives the exit status a run would give
// (run/ExitStatus.h): every base done, a base failed, or the settings could not be used.
int DryRunSettingsFolder(const std::string& argument);
