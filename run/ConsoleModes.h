#pragma once
// What the program does when its command line asks for the console rather than a run: the usage, the
// version, a usage error, the settings check. None of them writes a file.

#include "run/CommandLine.h"

#include <string>
#include <string_view>

// Answers `command` (any mode but Run) on the console and returns the exit status: 0 for the usage
// and the version, 1 for a usage error; the settings check gives 0 without findings, 2 with findings,
// 1 when a settings file cannot be read.
int AnswerOnConsole(const CommandLine& command);

// The settings folder that the settings argument names, as the prefix of the settings files' names.
// Trailing blanks are dropped, then the system's argument repair is made (SettingsFolderArgument).
// When the result + "1C_VEMA2.dat" does not exist but the result is an existing folder without its
// trailing separator, the separator is added; otherwise the argument is the plain prefix it always was.
std::string SettingsFolderOf(std::string_view argument);
