#pragma once
// The archiver of this system, the default RunArchiver entry of the system-call table.
// Windows: WinRAR, started without the command interpreter and waited for.
// Linux: an archiver of our own on libarchive with the meaning of WinRAR's "e" and "a".

#include "platform/Platform.h"

// Runs one command and returns its exit code with WinRAR's meanings, or ArchiverNotStarted.
int StartArchiver(const ArchiverCall& call);
