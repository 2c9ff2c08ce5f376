#pragma once
// Text for the person at the console: the usage, the version, the settings check. The texts are
// Windows-1251 bytes with "\n" line ends; each system shows them as its console reads text.
// ConsolePosix.cpp: UTF-8 on standard output and standard error, redirected or not.
// ConsoleWindows.cpp: a console gets the text through its own wide-character interface, whatever its
// code page; output redirected to a file or a pipe gets the console's code page and CR LF.

#include <string_view>

enum class ConsoleStream {
    Output, // standard output: what was asked for
    Error,  // standard error: why nothing was done
};

// Writes the text; false when it could not be written (nobody to tell then).
bool WriteConsoleText(ConsoleStream stream, std::string_view cp1251Text);
