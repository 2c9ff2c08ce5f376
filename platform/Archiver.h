#pragma once
// The archiver of this system, the default RunArchiver entry of the system-call table.
// Windows: WinRAR, started without the command interpreter and waited for.
// Linux: an archiver of our own on libarchive with the meaning of WinRAR's "e" and "a".

#include "platform/Platform.h"

// Runs one command and returns its exit code with WinRAR's meanings, or one of our own results. On
// Windows it keeps the call's time limit itself; on Linux it runs in the calling process and
// native::RunArchiver keeps the limit around it.
int StartArchiver(const ArchiverCall& call);

// The parameter text of one WinRAR start: the command, the switches and the arguments joined by single
// blanks, a piece holding a blank put in double quotes. WinRAR reads its command line by its own rules
// (a double quote toggles quoting, a backslash is always an ordinary character), so a quoted folder
// keeps its one trailing backslash. Sets `refused` and gives an empty text when a piece cannot be
// handed over unchanged: an empty piece, one holding a double quote or a control character, or an
// argument beginning with "-" or "@", which WinRAR would take for a switch or a list file.
std::string ComposeArchiverParameters(const ArchiverCall& call, bool& refused);
