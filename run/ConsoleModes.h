#pragma once
// What the program does when its command line asks for the console rather than a run: the usage, the
// version, a usage error, the settings check, the dry run. None of them writes a file.

#include "platform/Console.h"
#include "platform/Platform.h"
#include "run/CommandLine.h"

#include <string>
#include <string_view>

// Answers `command` (any mode but Run) on the console and returns the exit status (run/ExitStatus.h):
// 0 for the usage and the version, 1 for a usage error; the settings check gives 0 without findings,
// 2 with findings, 1 when a settings file cannot be read; the dry run gives what a run would.
int AnswerOnConsole(const CommandLine& command);

// Writes `text` and a line end to the console.
void Say(ConsoleStream stream, std::string text);

// Reads one settings file opened with `mode`. When it cannot, says why on the console with the run
// log's words (`missing` when there is no such file, `unreadable` when it cannot be read) and the
// file's path, and gives false.
bool ReadSettingsForConsole(const std::string& path, OpenMode mode, std::string_view missing,
                            std::string_view unreadable, std::string& bytes);

// The settings folder that the settings argument names, as the prefix of the settings files' names.
// Trailing blanks are dropped, then the system's argument repair is made (SettingsFolderArgument).
// When the result + "1C_VEMA2.dat" does not exist but the result is an existing folder without its
// trailing separator, the separator is added; otherwise the argument is the plain prefix it always was.
std::string SettingsFolderOf(std::string_view argument);
